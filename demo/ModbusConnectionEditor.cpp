/*
 * Runs a modal dialog that edits the settings of one TModbusConnection. The constructor builds
 * both pages and the buttons, LoadFrom copies the connection into the controls, and showing the
 * dialog runs the handlers that enable, hide or relabel controls to match those values. Leaving a
 * page or pressing OK checks that page's number edits, and an error keeps the user where they are.
 * After acceptance WriteTo copies the controls back, closing and reopening an active connection
 * around the writes when a setting it refuses has changed. EditModbusConnection runs this sequence
 * in order: load, exec, then write only when accepted.
 */
#include "ModbusConnectionEditor.h"

#include "BrevioError.h"
#include "Controls.h"
#include "IntegerEdit.h"
#include "ModbusConnection.h"
#include "SerialPorts.h"
#include "Startup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <exception>
#include <memory>

namespace Corvane {

namespace {

using namespace Brevio;

// Upper bound of every CheckIntegerEdit call; it is larger than the largest signed 32-bit value,
// so it is held in a 64-bit type.
constexpr std::int64_t MaxCardinal = 4294967295;

// Item texts in the order of their enumerations, so an item's index is the property's ordinal.
const QStringList BaudRateItems{"110",   "300",   "600",   "1200",   "2400",   "4800",   "9600",   "14400",
                                "19200", "38400", "56000", "57600", "115200", "128000", "256000", "Custom"};
const QStringList DataBitsItems{"7 bits", "8 bits"};
const QStringList ParityItems{"None", "Odd", "Even"};
const QStringList StopBitsItems{"1 bit", "2 bits"};
const QStringList FlowControlItems{"None", "RTS Toggle", "RTS/CTS", "DTR/DSR"};
const QStringList TransmissionModeItems{"RTU", "ASCII"};
// WriteTo and the mode handlers compare this group's index against cmClient and cmServer, so this
// order decides which timing edits apply.
const QStringList ConnectionModeItems{"Client", "Server", "Monitor"};
const QStringList ThreadPriorityItems{"Idle", "Lowest", "Lower", "Normal", "Higher", "Highest", "Time Critical"};

// Sets the object name and hands back the same pointer with its concrete type, so creating, naming
// and storing a control fit in one expression.
template <class TWidget>
TWidget* Named(TWidget* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Each control here is placed by absolute geometry in its parent's coordinates; no layout manager
// moves it later.
QLineEdit* MakeEdit(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* edit = Named(new QLineEdit(parent), name);
    edit->setGeometry(geometry);
    return edit;
}

TRadioGroup* MakeRadioGroup(QWidget* parent, const char* name, const QString& caption, const QStringList& items,
                            int columns, const QRect& geometry)
{
    // The group takes its items and column count at construction; those items are what ItemIndex
    // indexes.
    auto* group = Named(new TRadioGroup(caption, items, columns, parent), name);
    group->setGeometry(geometry);
    return group;
}

// A label above its control, at the given corner.
QLabel* MakeLabelAbove(QWidget* parent, const char* name, const QString& caption, QWidget* buddy, int left, int top)
{
    // The buddy makes the caption's & mnemonic focus the control. adjustSize must come before move
    // so the label has its caption's size.
    auto* label = Named(new QLabel(caption, parent), name);
    label->setBuddy(buddy);
    label->adjustSize();
    label->move(left, top);
    return label;
}

// A label left of its control, on the control's middle line.
QLabel* MakeLabelBeside(QWidget* parent, const char* name, const QString& caption, QWidget* buddy, int left)
{
    auto* label = Named(new QLabel(caption, parent), name);
    label->setBuddy(buddy);
    label->adjustSize();
    // Centres the label on the buddy's height, rounding down: a buddy at y 72 with height 21 and a
    // label 15 high puts the label at 72 + 3 = 75. The buddy must already have its geometry.
    label->move(left, buddy->y() + (buddy->height() - label->height()) / 2);
    return label;
}

QString NumberText(Cardinal value)
{
    return QString::number(value);
}

// Reads the edit's number and casts it to Cardinal; meaningful only after a CheckIntegerEdit on
// the same edit has passed, as OKButtonClick guarantees before WriteTo runs.
Cardinal EditCardinal(const QLineEdit& edit)
{
    return static_cast<Cardinal>(IntegerEditValue(edit));
}

} // namespace

// The customize hint with title, system menu and close hints gives a title bar with only a close
// button, so the fixed-size dialog cannot be maximized.
TModbusConnectionEditForm::TModbusConnectionEditForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("ModbusConnectionEditForm"));
    setWindowTitle(QStringLiteral("ModbusConnectionEditForm"));
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);
    // Every control geometry below assumes this exact client size.
    setFixedSize(432, 440);

    // Created in Tab order: the pages, then the buttons below them.
    PageControl1 = Named(new TPageControl(this), "PageControl1");
    // The page creators need PageControl1 to exist, and they fill the fields the later handlers
    // use.
    PageControl1->setGeometry(8, 8, 417, 393);
    CreateSerialCommPage();
    CreateTransactionMgmtPage();
    // Asked before the current page changes; the switch goes ahead only if the page being left
    // passes its checks.
    PageControl1->OnChanging = [this] {
        bool allowChange = true;
        PageControl1Changing(allowChange);
        return allowChange;
    };
    PageControl1->OnChange = [this] { PageControl1Change(); };

    RTUDefaultsButton = Named(new QPushButton(QStringLiteral("Set &RTU Defaults"), this), "RTUDefaultsButton");
    RTUDefaultsButton->setGeometry(8, 408, 105, 25);
    ASCIIDefaultsButton = Named(new QPushButton(QStringLiteral("Set AS&CII Defaults"), this), "ASCIIDefaultsButton");
    ASCIIDefaultsButton->setGeometry(120, 408, 105, 25);
    OKButton = Named(new QPushButton(QStringLiteral("OK"), this), "OKButton");
    OKButton->setGeometry(256, 408, 81, 25);
    OKButton->setDefault(true);
    CancelButton = Named(new QPushButton(QStringLiteral("Cancel"), this), "CancelButton");
    CancelButton->setGeometry(344, 408, 81, 25);
    connect(RTUDefaultsButton, &QPushButton::clicked, this, [this] { RTUDefaultsButtonClick(); });
    connect(ASCIIDefaultsButton, &QPushButton::clicked, this, [this] { ASCIIDefaultsButtonClick(); });
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    // Cancel rejects at once, without any check and without touching the connection.
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Filled here, after the page exists, so LoadFrom's setCurrentIndex finds the items; the index
    // equals the TBaudRate ordinal.
    BaudRateComboBox->addItems(BaudRateItems);
    FillPortList();
    // The dialog always opens on the serial page, whatever page was last shown.
    PageControl1->setCurrentWidget(SerialCommTabSheet);

    // With no primary screen the dialog keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TModbusConnectionEditForm::CreateSerialCommPage()
{
    SerialCommTabSheet = Named(new QWidget, "SerialCommTabSheet");
    PageControl1->addTab(SerialCommTabSheet, QStringLiteral("Serial Communication"));
    QWidget* page = SerialCommTabSheet;

    PortComboBox = Named(new QComboBox(page), "PortComboBox");
    // Editable without inserting, so a port typed by hand is kept as the edit text and the list
    // stays exactly what FillPortList found.
    PortComboBox->setEditable(true);
    PortComboBox->setInsertPolicy(QComboBox::NoInsert);
    PortComboBox->setGeometry(8, 24, 193, 21);
    Label1 = MakeLabelAbove(page, "Label1", QStringLiteral("Serial &Port:"), PortComboBox, 8, 8);

    BaudRateComboBox = Named(new QComboBox(page), "BaudRateComboBox");
    BaudRateComboBox->setGeometry(208, 24, 193, 21);
    // All sixteen baud rates show at once, without a scroll bar.
    BaudRateComboBox->setMaxVisibleItems(BaudRateItems.size());
    Label2 = MakeLabelAbove(page, "Label2", QStringLiteral("&Baud Rate [bps]:"), BaudRateComboBox, 208, 8);
    // activated fires only on the user's choice, not on setCurrentIndex, which is why FormShow
    // calls the same handler after LoadFrom.
    connect(BaudRateComboBox, &QComboBox::activated, this, [this] { BaudRateComboBoxClick(); });
    // Sits under the combo box and is shown only while Custom is selected.
    CustomBaudRateEdit = MakeEdit(page, "CustomBaudRateEdit", {208, 48, 97, 21});

    EchoCheckBox = Named(new QCheckBox(QStringLiteral("Echo Query Before Reply"), page), "EchoCheckBox");
    EchoCheckBox->setGeometry(8, 56, 193, 17);

    DataBitsRadioGroup =
        MakeRadioGroup(page, "DataBitsRadioGroup", QStringLiteral("&Data Bits:"), DataBitsItems, 2, {8, 80, 193, 49});
    ParitySchemeRadioGroup =
        MakeRadioGroup(page, "ParitySchemeRadioGroup", QStringLiteral("P&arity:"), ParityItems, 1, {8, 136, 193, 89});
    StopBitsRadioGroup =
        MakeRadioGroup(page, "StopBitsRadioGroup", QStringLiteral("&Stop Bits:"), StopBitsItems, 2, {8, 232, 193, 49});
    FlowControlRadioGroup = MakeRadioGroup(page, "FlowControlRadioGroup", QStringLiteral("&Flow Control:"),
                                           FlowControlItems, 1, {208, 80, 193, 97});
    // The flow control choice decides which of the hold delay and the DTR and RTS boxes may be
    // used.
    FlowControlRadioGroup->OnClick = [this] { FlowControlRadioGroupClick(); };

    RTSHoldDelayEdit = MakeEdit(page, "RTSHoldDelayEdit", {216, 200, 97, 21});
    Label9 = MakeLabelAbove(page, "Label9", QStringLiteral("RTS &Hold Delay [ms]:"), RTSHoldDelayEdit, 216, 184);

    EnabledLinesGroupBox = Named(new QGroupBox(QStringLiteral("Enabled &Lines:"), page), "EnabledLinesGroupBox");
    EnabledLinesGroupBox->setGeometry(208, 232, 193, 49);
    DTREnabledCheckBox = Named(new QCheckBox(QStringLiteral("DTR"), EnabledLinesGroupBox), "DTREnabledCheckBox");
    DTREnabledCheckBox->setGeometry(8, 20, 73, 17);
    RTSEnabledCheckBox = Named(new QCheckBox(QStringLiteral("RTS"), EnabledLinesGroupBox), "RTSEnabledCheckBox");
    RTSEnabledCheckBox->setGeometry(88, 20, 73, 17);

    Bevel1 = Named(new QFrame(page), "Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(8, 288, 393, 5);

    TransmissionModeRadioGroup = MakeRadioGroup(page, "TransmissionModeRadioGroup", QStringLiteral("&Transmission Mode:"),
                                                TransmissionModeItems, 2, {8, 304, 193, 49});
    // Switching the mode changes only Label3's unit; the number in the silent interval edit is
    // kept.
    TransmissionModeRadioGroup->OnClick = [this] { TransmissionModeRadioGroupClick(); };
    SilentIntervalEdit = MakeEdit(page, "SilentIntervalEdit", {216, 320, 97, 21});
    // Label3's caption is replaced by TransmissionModeRadioGroupClick, which also sizes it again.
    Label3 = MakeLabelAbove(page, "Label3", QStringLiteral("Silent &Interval:"), SilentIntervalEdit, 216, 304);
}

void TModbusConnectionEditForm::CreateTransactionMgmtPage()
{
    TransactionMgmtTabSheet = Named(new QWidget, "TransactionMgmtTabSheet");
    PageControl1->addTab(TransactionMgmtTabSheet, QStringLiteral("Modbus Transaction Management"));
    QWidget* page = TransactionMgmtTabSheet;

    // Three columns put all three modes on one row.
    ConnectionModeRadioGroup = MakeRadioGroup(page, "ConnectionModeRadioGroup", QStringLiteral("&Connection Mode:"),
                                              ConnectionModeItems, 3, {8, 8, 393, 49});
    ConnectionModeRadioGroup->OnClick = [this] { ConnectionModeRadioGroupClick(); };

    RefetchDelayEdit = MakeEdit(page, "RefetchDelayEdit", {160, 72, 97, 21});
    // Each label starts at x 16 and is centred on its edit, which is why the edit is created
    // first.
    Label4 = MakeLabelBeside(page, "Label4", QStringLiteral("&Refetch Delay [ms]:"), RefetchDelayEdit, 16);
    SendTimeoutEdit = MakeEdit(page, "SendTimeoutEdit", {160, 104, 97, 21});
    Label5 = MakeLabelBeside(page, "Label5", QStringLiteral("&Send Timeout [ms]:"), SendTimeoutEdit, 16);
    ReceiveTimeoutEdit = MakeEdit(page, "ReceiveTimeoutEdit", {160, 136, 97, 21});
    Label6 = MakeLabelBeside(page, "Label6", QStringLiteral("R&eceive Timeout [ms]:"), ReceiveTimeoutEdit, 16);
    MaxRetriesEdit = MakeEdit(page, "MaxRetriesEdit", {160, 168, 97, 21});
    Label7 = MakeLabelBeside(page, "Label7", QStringLiteral("&Maximum Retries:"), MaxRetriesEdit, 16);
    TurnaroundDelayEdit = MakeEdit(page, "TurnaroundDelayEdit", {160, 200, 97, 21});
    Label8 = MakeLabelBeside(page, "Label8", QStringLiteral("T&urnaround Delay [ms]:"), TurnaroundDelayEdit, 16);

    ThreadPriorityRadioGroup = MakeRadioGroup(page, "ThreadPriorityRadioGroup", QStringLiteral("&Thread Priority:"),
                                              ThreadPriorityItems, 2, {8, 232, 393, 121});
}

// Fills the port list once per dialog, from the ports the system reports when the dialog is built.
void TModbusConnectionEditForm::FillPortList()
{
    std::vector<std::string> ports;
    EnumerateSerialPorts(ports);
    QStringList names;
    for (const std::string& port : ports)
        names.append(QString::fromStdString(port));
    // Alphabetical, ignoring letter case: COM10 before COM2, whatever order the system lists them in.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    // An empty result leaves the list empty; a port can still be typed.
    PortComboBox->addItems(names);
}

// Copies every setting into its control. Enumerations go straight in as indexes, relying on the
// item lists following enumeration order.
void TModbusConnectionEditForm::LoadFrom(const TModbusConnection& connection)
{
    // Set as edit text, so a configured port not present now still shows.
    PortComboBox->setEditText(QString::fromStdString(connection.Port()));
    BaudRateComboBox->setCurrentIndex(connection.BaudRate());
    CustomBaudRateEdit->setText(NumberText(connection.CustomBaudRate()));
    EchoCheckBox->setChecked(connection.EchoQueryBeforeReply());
    DataBitsRadioGroup->SetItemIndex(connection.DataBits());
    ParitySchemeRadioGroup->SetItemIndex(connection.Parity());
    StopBitsRadioGroup->SetItemIndex(connection.StopBits());
    FlowControlRadioGroup->SetItemIndex(connection.FlowControl());
    RTSHoldDelayEdit->setText(NumberText(connection.RTSHoldDelay()));
    DTREnabledCheckBox->setChecked(connection.DTREnabled());
    RTSEnabledCheckBox->setChecked(connection.RTSEnabled());
    TransmissionModeRadioGroup->SetItemIndex(connection.TransmissionMode());
    SilentIntervalEdit->setText(NumberText(connection.SilentInterval()));
    ConnectionModeRadioGroup->SetItemIndex(connection.ConnectionMode());
    ThreadPriorityRadioGroup->SetItemIndex(connection.ThreadPriority());
    // The timing getters read under the connection's lock.
    RefetchDelayEdit->setText(NumberText(connection.RefetchDelay()));
    SendTimeoutEdit->setText(NumberText(connection.SendTimeout()));
    ReceiveTimeoutEdit->setText(NumberText(connection.ReceiveTimeout()));
    MaxRetriesEdit->setText(NumberText(connection.MaxRetries()));
    TurnaroundDelayEdit->setText(NumberText(connection.TurnaroundDelay()));
}

// True only for an active connection where a setting differs that it will not change while open;
// everything else is written without closing.
bool TModbusConnectionEditForm::NeedsReopen(const TModbusConnection& connection) const
{
    // Exactly the settings an open connection refuses.
    return connection.Active() &&
           (PortComboBox->currentText().toStdString() != connection.Port() ||
            FlowControlRadioGroup->ItemIndex() != connection.FlowControl() ||
            DTREnabledCheckBox->isChecked() != connection.DTREnabled() ||
            RTSEnabledCheckBox->isChecked() != connection.RTSEnabled() ||
            TransmissionModeRadioGroup->ItemIndex() != connection.TransmissionMode() ||
            ConnectionModeRadioGroup->ItemIndex() != connection.ConnectionMode());
}

// A closed connection that NeedsReopen reports is opened again after the writes, even when one of
// them failed. Setters run in order, so those before a failing one have already changed the
// connection.
void TModbusConnectionEditForm::WriteTo(TModbusConnection& connection) const
{
    const bool reopen = NeedsReopen(connection);
    if (reopen)
        connection.Close();
    std::exception_ptr writeError;
    try {
        // Mode flags come from the dialog's choice, not the connection's current mode, so the
        // timings written fit the mode being set.
        const bool client = IsClientModeSelected();
        const bool server = ConnectionModeRadioGroup->ItemIndex() == cmServer;
        connection.SetPort(PortComboBox->currentText().toStdString());
        connection.SetBaudRate(static_cast<TBaudRate>(BaudRateComboBox->currentIndex()));
        // The custom rate is written only when Custom is chosen; otherwise the connection keeps
        // its previous custom value.
        if (BaudRateComboBox->currentIndex() == brCustom)
            connection.SetCustomBaudRate(EditCardinal(*CustomBaudRateEdit));
        connection.SetEchoQueryBeforeReply(EchoCheckBox->isChecked());
        connection.SetDataBits(static_cast<TDataBits>(DataBitsRadioGroup->ItemIndex()));
        connection.SetParity(static_cast<TParityScheme>(ParitySchemeRadioGroup->ItemIndex()));
        connection.SetStopBits(static_cast<TStopBits>(StopBitsRadioGroup->ItemIndex()));
        connection.SetFlowControl(static_cast<TFlowControl>(FlowControlRadioGroup->ItemIndex()));
        connection.SetRTSHoldDelay(EditCardinal(*RTSHoldDelayEdit));
        connection.SetDTREnabled(DTREnabledCheckBox->isChecked());
        connection.SetRTSEnabled(RTSEnabledCheckBox->isChecked());
        connection.SetTransmissionMode(static_cast<TTransmissionMode>(TransmissionModeRadioGroup->ItemIndex()));
        connection.SetSilentInterval(EditCardinal(*SilentIntervalEdit));
        connection.SetConnectionMode(static_cast<TConnectionMode>(ConnectionModeRadioGroup->ItemIndex()));
        connection.SetThreadPriority(static_cast<TThreadPriority>(ThreadPriorityRadioGroup->ItemIndex()));
        // Only the timings whose edits ConnectionModeRadioGroupClick enables for the chosen mode
        // are written; the others keep their current values.
        if (client)
            connection.SetRefetchDelay(EditCardinal(*RefetchDelayEdit));
        if (client || server)
            connection.SetSendTimeout(EditCardinal(*SendTimeoutEdit));
        if (client) {
            connection.SetReceiveTimeout(EditCardinal(*ReceiveTimeoutEdit));
            connection.SetMaxRetries(EditCardinal(*MaxRetriesEdit));
            connection.SetTurnaroundDelay(EditCardinal(*TurnaroundDelayEdit));
        }
    } catch (...) {
        // A connection closed for the writes is opened again whatever happened to them.
        if (!reopen)
            throw;
        // Stored so Open can still run; the write error is rethrown only if Open itself succeeds.
        writeError = std::current_exception();
    }
    if (reopen)
        connection.Open(); // an error here is the one passed on
    if (writeError)
        std::rethrow_exception(writeError);
}

bool TModbusConnectionEditForm::IsClientModeSelected() const
{
    return ConnectionModeRadioGroup->ItemIndex() == cmClient;
}

// FormShow runs before the base handler, so the controls already match the loaded values when the
// dialog appears.
void TModbusConnectionEditForm::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

// Brings every dependent control in line with the current values: custom rate visibility, flow
// control lines, silent interval unit, default buttons and the timing edits for the mode.
void TModbusConnectionEditForm::FormShow()
{
    BaudRateComboBoxClick();
    FlowControlRadioGroupClick();
    TransmissionModeRadioGroupClick();
    PageControl1Change();
    ConnectionModeRadioGroupClick();
}

// Checks the page being left; any exception blocks the change and is shown by the application's
// handler, so the user stays on the faulty page.
void TModbusConnectionEditForm::PageControl1Changing(bool& allowChange)
{
    try {
        if (PageControl1->currentWidget() == SerialCommTabSheet)
            CheckSerialCommPage();
        else
            CheckTransactionMgmtPage();
    } catch (...) {
        allowChange = false;
        Application().HandleException(this);
    }
}

// The default buttons set only serial page fields, so they are usable only there.
void TModbusConnectionEditForm::PageControl1Change()
{
    const bool serialPage = PageControl1->currentWidget() == SerialCommTabSheet;
    RTUDefaultsButton->setEnabled(serialPage);
    ASCIIDefaultsButton->setEnabled(serialPage);
}

void TModbusConnectionEditForm::BaudRateComboBoxClick()
{
    CustomBaudRateEdit->setVisible(BaudRateComboBox->currentIndex() == brCustom);
}

// Hold delay applies only to RTS Toggle. DTR is usable unless DTR/DSR drives it, and RTS only with
// None or DTR/DSR, because both RTS modes drive that line.
void TModbusConnectionEditForm::FlowControlRadioGroupClick()
{
    const int flow = FlowControlRadioGroup->ItemIndex();
    Label9->setEnabled(flow == fcRtsToggle);
    EnableEdit(*RTSHoldDelayEdit, flow == fcRtsToggle);
    DTREnabledCheckBox->setEnabled(flow != fcDtrDsr);
    RTSEnabledCheckBox->setEnabled(flow == fcNone || flow == fcDtrDsr);
}

void TModbusConnectionEditForm::TransmissionModeRadioGroupClick()
{
    // RTU counts the silent interval in character times, ASCII in milliseconds; the label follows
    // the selected mode.
    const QString unit =
        TransmissionModeRadioGroup->ItemIndex() == tmRTU ? QStringLiteral("character times") : QStringLiteral("ms");
    Label3->setText(QStringLiteral("Silent &Interval [%1]:").arg(unit));
    Label3->adjustSize();
}

// Client uses every timing; Server only the send timeout; Monitor none, so all five edits and
// their labels are disabled.
void TModbusConnectionEditForm::ConnectionModeRadioGroupClick()
{
    const int mode = ConnectionModeRadioGroup->ItemIndex();
    const bool client = mode == cmClient;
    Label4->setEnabled(client);
    EnableEdit(*RefetchDelayEdit, client);
    Label6->setEnabled(client);
    EnableEdit(*ReceiveTimeoutEdit, client);
    Label7->setEnabled(client);
    EnableEdit(*MaxRetriesEdit, client);
    Label8->setEnabled(client);
    EnableEdit(*TurnaroundDelayEdit, client);
    const bool sends = client || mode == cmServer;
    Label5->setEnabled(sends);
    EnableEdit(*SendTimeoutEdit, sends);
}

// RTU framing: 8 data bits, even parity, 1 stop bit, a silent interval of 4.
void TModbusConnectionEditForm::RTUDefaultsButtonClick()
{
    DataBitsRadioGroup->SetItemIndex(db8);
    ParitySchemeRadioGroup->SetItemIndex(psEven);
    StopBitsRadioGroup->SetItemIndex(sb1);
    TransmissionModeRadioGroup->SetItemIndex(tmRTU);
    SilentIntervalEdit->setText(QStringLiteral("4"));
}

// ASCII framing: 7 data bits, even parity, 1 stop bit, a silent interval of 1000.
void TModbusConnectionEditForm::ASCIIDefaultsButtonClick()
{
    DataBitsRadioGroup->SetItemIndex(db7);
    ParitySchemeRadioGroup->SetItemIndex(psEven);
    StopBitsRadioGroup->SetItemIndex(sb1);
    TransmissionModeRadioGroup->SetItemIndex(tmASCII);
    SilentIntervalEdit->setText(QStringLiteral("1000"));
}

// Checks both pages, not just the visible one, since the other may hold a value entered before it
// was left.
void TModbusConnectionEditForm::OKButtonClick()
{
    try {
        CheckSerialCommPage();
        CheckTransactionMgmtPage();
    } catch (...) {
        // The dialog stays open with the faulty edit focused where it can be.
        setResult(QDialog::Rejected);
        Application().HandleException(this);
        return;
    }
    // Reached only when both checks passed, so WriteTo later reads only numbers inside their
    // ranges.
    accept();
}

// Besides enabling, sets the edit's Base colour in all three colour groups, so a disabled edit
// shows the window colour and an enabled one the normal edit colour, whether the dialog is active
// or not.
void TModbusConnectionEditForm::EnableEdit(QLineEdit& edit, bool enabled)
{
    // Indexed by the enabled flag: the dialog's background (the classic button face) when disabled, the edit
    // colour when enabled.
    static constexpr QPalette::ColorRole EditColors[2] = {QPalette::Window, QPalette::Base};
    edit.setEnabled(enabled);
    const QPalette standard = QGuiApplication::palette();
    QPalette palette = edit.palette();
    // Taken from the application palette, not the edit's own, which this function has already
    // changed on earlier calls.
    const QColor colour = standard.color(QPalette::Active, EditColors[enabled ? 1 : 0]);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, colour);
    edit.setPalette(palette);
}

// Each check throws on the first edit outside its range, so later edits are left unchecked.
void TModbusConnectionEditForm::CheckSerialCommPage()
{
    if (BaudRateComboBox->currentIndex() == brCustom)
        CheckIntegerEdit<EBrevioError>(*CustomBaudRateEdit, 0, MaxCardinal);
    // Echo is enabled for client mode only, and this is refreshed on every check of the page.
    EchoCheckBox->setEnabled(IsClientModeSelected());
    CheckIntegerEdit<EBrevioError>(*RTSHoldDelayEdit, 0, MaxCardinal);
    CheckIntegerEdit<EBrevioError>(*SilentIntervalEdit, 0, MaxCardinal);
}

// Client-only edits are checked only in client mode; the send and receive timeouts are always
// checked.
void TModbusConnectionEditForm::CheckTransactionMgmtPage()
{
    const bool client = IsClientModeSelected();
    if (client)
        CheckIntegerEdit<EBrevioError>(*RefetchDelayEdit, 0, MaxCardinal);
    CheckIntegerEdit<EBrevioError>(*SendTimeoutEdit, 0, MaxCardinal);
    CheckIntegerEdit<EBrevioError>(*ReceiveTimeoutEdit, 0, MaxCardinal);
    if (client) {
        // At least one retry is required, unlike the other edits, which accept 0.
        CheckIntegerEdit<EBrevioError>(*MaxRetriesEdit, 1, MaxCardinal);
        CheckIntegerEdit<EBrevioError>(*TurnaroundDelayEdit, 0, MaxCardinal);
    }
}

// Returns false on Cancel with the connection unchanged, true after a successful write-back; any
// error from WriteTo reaches the caller instead.
bool EditModbusConnection(TModbusConnection& connection, const std::string& caption)
{
    // Freed on every way out, so an error of the write-back reaches the caller after the dialog is gone.
    const auto form = std::make_unique<TModbusConnectionEditForm>();
    form->setWindowTitle(QString::fromStdString(caption));
    form->LoadFrom(connection);
    if (form->exec() != QDialog::Accepted)
        return false;
    form->WriteTo(connection);
    return true;
}

} // namespace Corvane
