/*
 * Builds the demo's main window from three parts. The Modbus components come from a stored
 * description and stay owned by a root the window holds. The controls sit at fixed pixel
 * positions. The actions are bound to the buttons and re-enabled on every idle pass. The read and
 * write actions check the edits and queue one request; the client's handlers later replace the
 * "being processed" text in a status line with the outcome.
 */
#include "MainForm.h"

#include "ComponentStore.h"
#include "Controls.h"
#include "IntegerEdit.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "ModbusConnectionEditor.h"

#include <QAction>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <stdexcept>

namespace Corvane {

namespace {

// The window's stored description: the components it owns and their settings that differ from the defaults.
constexpr const char* MainFormDescription = R"(object MainForm: TMainForm
  object ModbusConnection1: TModbusConnection
    ThreadPriority = tpHigher
  end
  object ModbusClient1: TModbusClient
    Connection = ModbusConnection1
  end
end
)";

// The root of the stored description; it owns the window's components.
class TMainFormComponents : public Brevio::TComponent {
public:
    // The root has no owner; the window holds it through FComponents and decides when it is
    // destroyed.
    TMainFormComponents() : TComponent(nullptr) {}
    ~TMainFormComponents() override { Destroying(); }
    // Returns the type named in the description's first line, "object MainForm: TMainForm".
    std::string ClassName() const override { return "TMainForm"; }
};

// Throws std::logic_error when the root has no component of that name, or when it is of another
// type, since dynamic_cast then gives null.
template <class T>
T* FindOwned(const Brevio::TComponent& root, const char* name)
{
    auto* component = dynamic_cast<T*>(root.FindComponent(name));
    if (component == nullptr)
        throw std::logic_error(std::string("The stored description has no ") + name);
    return component;
}

QLabel* MakeLabel(const QString& caption, QWidget* parent, const char* name)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QLineEdit* MakeEdit(const QString& text, QWidget* parent, const char* name, const QRect& geometry)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(geometry);
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    return button;
}

// A label left of its edit, on the edit's middle line, sized to its text.
void PlaceLabelBeside(QLabel& label, const QWidget& edit, int left)
{
    // The label is sized first, so its own height is used in the centring. For an edit at y 32
    // with height 21 and a label 15 high, the label lands at y 35.
    label.adjustSize();
    label.move(left, edit.y() + (edit.height() - label.height()) / 2);
}

// A status line: written only by the program, bold, borderless on the button face, out of the Tab order.
void MakeStatusLine(QLineEdit& edit)
{
    edit.setReadOnly(true);
    edit.setFrame(false);
    // Click focus keeps the line out of the Tab chain while a click can still select its text.
    edit.setFocusPolicy(Qt::ClickFocus);
    QFont font = edit.font();
    font.setBold(true);
    edit.setFont(font);
    QPalette palette = edit.palette();
    // No fill of its own: the line shows the face of the box it sits in (which some styles tint slightly),
    // so only the text stands out.
    palette.setColor(QPalette::Base, Qt::transparent);
    edit.setPalette(palette);
}

// A text longer than its line shows its start (setText leaves the cursor, and so the view, at its end), and
// the whole of it where the user points.
void ShowStatus(QLineEdit& edit, const QString& text)
{
    edit.setText(text);
    edit.setCursorPosition(0);
    edit.setToolTip(text);
}

} // namespace

// The order of the three calls matters. The update handlers that CreateActions runs at once read
// ModbusConnection1, and BindButtonToAction needs the buttons that CreateControls makes.
TMainForm::TMainForm(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Corvane"));
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);
    // The window cannot be resized, so every geometry below is an absolute position inside it.
    setFixedSize(512, 280);

    CreateComponents();
    CreateControls();
    CreateActions();

    // Centred on the screen when first shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TMainForm::~TMainForm()
{
    // The components go first: closing the connection may still deliver events, which must not reach
    // half-destroyed controls.
    if (ModbusClient1 != nullptr) {
        // These handlers capture this; cleared first, a reply that arrives while the connection
        // shuts down reaches no member function.
        ModbusClient1->OnHoldingRegistersRead = nullptr;
        ModbusClient1->OnSingleRegisterWrite = nullptr;
    }
    // Destroys the root and the components it owns here in the body, before the QWidget base
    // destroys the child controls.
    FComponents.reset();
}

void TMainForm::CreateComponents()
{
    // The root stays local until the lookups and the handler wiring succeed. If ReadComponent or
    // FindOwned throws, the root is destroyed here and the form never owns a half-read
    // description.
    auto root = std::make_unique<TMainFormComponents>();
    Brevio::ReadComponent(MainFormDescription, *root);
    ModbusConnection1 = FindOwned<Brevio::TModbusConnection>(*root, "ModbusConnection1");
    ModbusClient1 = FindOwned<Brevio::TModbusClient>(*root, "ModbusClient1");
    // Each handler only forwards to a member function of the same name.
    ModbusClient1->OnHoldingRegistersRead = [this](Brevio::TComponent* sender, const Brevio::TTransactionInfo& info,
                                                   Brevio::Word startReg, Brevio::Word regCount,
                                                   const Brevio::TRegValues& regValues) {
        ModbusClient1HoldingRegistersRead(sender, info, startReg, regCount, regValues);
    };
    ModbusClient1->OnSingleRegisterWrite = [this](Brevio::TComponent* sender, const Brevio::TTransactionInfo& info,
                                                  Brevio::Word regAddr, Brevio::Word regValue) {
        ModbusClient1SingleRegisterWrite(sender, info, regAddr, regValue);
    };
    FComponents = std::move(root);
}

void TMainForm::CreateControls()
{
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, width(), 41);
    SettingsButton = MakeButton(Panel1, "SettingsButton", {8, 8, 81, 25});
    ConnectButton = MakeButton(Panel1, "ConnectButton", {95, 8, 81, 25});
    DisconnectButton = MakeButton(Panel1, "DisconnectButton", {184, 8, 81, 25});

    // The input edits are as wide as their placeholder texts need in this font (at least the classic 121
    // pixels), and their buttons follow them.
    const int editWidth = std::max(121, fontMetrics().horizontalAdvance(QStringLiteral("<insert address here>")) + 14);
    const int buttonLeft = 120 + editWidth + 7;

    GroupBox1 = new QGroupBox(QStringLiteral("Reading a Value of Holding Register"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 48, 497, 97);
    // The ampersand makes Alt+E a mnemonic, and the buddy passes it on to the edit. The write
    // box's labels use G and V.
    ReadAddressLabel = MakeLabel(QStringLiteral("R&egister address:"), GroupBox1, "ReadAddressLabel");
    ReadAddressEdit = MakeEdit(QStringLiteral("<insert address here>"), GroupBox1, "ReadAddressEdit", {120, 32, editWidth, 21});
    ReadAddressLabel->setBuddy(ReadAddressEdit);
    PlaceLabelBeside(*ReadAddressLabel, *ReadAddressEdit, 8);
    ReadButton = MakeButton(GroupBox1, "ReadButton", {buttonLeft, 32, 81, 21});
    ReadStatusLabel = MakeLabel(QStringLiteral("Last read status:"), GroupBox1, "ReadStatusLabel");
    // Starting at 120 with a width of 369, the status line ends at 489, leaving the same 8-pixel
    // margin on the right of the 497-pixel box as on the left.
    ReadStatusEdit = MakeEdit(QStringLiteral("n/a"), GroupBox1, "ReadStatusEdit", {120, 64, 369, 21});
    MakeStatusLine(*ReadStatusEdit);
    PlaceLabelBeside(*ReadStatusLabel, *ReadStatusEdit, 8);

    GroupBox2 = new QGroupBox(QStringLiteral("Writing a Value of Holding Register"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(8, 152, 497, 121);
    WriteAddressLabel = MakeLabel(QStringLiteral("Re&gister address:"), GroupBox2, "WriteAddressLabel");
    WriteAddressEdit = MakeEdit(QStringLiteral("<insert address here>"), GroupBox2, "WriteAddressEdit", {120, 32, editWidth, 21});
    WriteAddressLabel->setBuddy(WriteAddressEdit);
    PlaceLabelBeside(*WriteAddressLabel, *WriteAddressEdit, 8);
    WriteValueLabel = MakeLabel(QStringLiteral("&Value to write:"), GroupBox2, "WriteValueLabel");
    WriteValueEdit = MakeEdit(QStringLiteral("<insert value here>"), GroupBox2, "WriteValueEdit", {120, 56, editWidth, 21});
    WriteValueLabel->setBuddy(WriteValueEdit);
    PlaceLabelBeside(*WriteValueLabel, *WriteValueEdit, 8);
    WriteButton = MakeButton(GroupBox2, "WriteButton", {buttonLeft, 56, 81, 21});
    WriteStatusLabel = MakeLabel(QStringLiteral("Last write status:"), GroupBox2, "WriteStatusLabel");
    WriteStatusEdit = MakeEdit(QStringLiteral("n/a"), GroupBox2, "WriteStatusEdit", {120, 88, 369, 21});
    MakeStatusLine(*WriteStatusEdit);
    PlaceLabelBeside(*WriteStatusLabel, *WriteStatusEdit, 8);

    // Panel1, GroupBox1, GroupBox2; the status lines are not in the chain.
    setTabOrder(SettingsButton, ConnectButton);
    setTabOrder(ConnectButton, DisconnectButton);
    setTabOrder(DisconnectButton, ReadAddressEdit);
    setTabOrder(ReadAddressEdit, ReadButton);
    setTabOrder(ReadButton, WriteAddressEdit);
    setTabOrder(WriteAddressEdit, WriteValueEdit);
    setTabOrder(WriteValueEdit, WriteButton);
}

void TMainForm::CreateActions()
{
    ActionList1 = new TActionList(this);
    ActionList1->setObjectName(QStringLiteral("ActionList1"));
    ConnectionSettingsAction = ActionList1->AddAction(
        "ConnectionSettingsAction", "Connection", QStringLiteral("&Settings..."),
        QStringLiteral("Edit Modbus connection settings"), [this] { ConnectionSettingsActionExecute(); },
        [this] { ConnectionSettingsActionUpdate(); });
    ConnectionOpenAction = ActionList1->AddAction(
        "ConnectionOpenAction", "Connection", QStringLiteral("&Connect"), QStringLiteral("Open Modbus connection"),
        [this] { ConnectionOpenActionExecute(); }, [this] { ConnectionOpenActionUpdate(); });
    ConnectionCloseAction = ActionList1->AddAction(
        "ConnectionCloseAction", "Connection", QStringLiteral("&Disconnect"), QStringLiteral("Close Modbus connection"),
        [this] { ConnectionCloseActionExecute(); }, [this] { ConnectionCloseActionUpdate(); });
    // Read and Write have no hint, so the bound buttons show no tooltip or status tip at all.
    RegisterReadAction = ActionList1->AddAction(
        "RegisterReadAction", "Modbus commands", QStringLiteral("&Read"), QString(),
        [this] { RegisterReadActionExecute(); }, [this] { RegisterReadActionUpdate(); });
    RegisterWriteAction = ActionList1->AddAction(
        "RegisterWriteAction", "Modbus commands", QStringLiteral("&Write"), QString(),
        [this] { RegisterWriteActionExecute(); }, [this] { RegisterWriteActionUpdate(); });

    BindButtonToAction(*SettingsButton, *ConnectionSettingsAction);
    BindButtonToAction(*ConnectButton, *ConnectionOpenAction);
    BindButtonToAction(*DisconnectButton, *ConnectionCloseAction);
    BindButtonToAction(*ReadButton, *RegisterReadAction);
    BindButtonToAction(*WriteButton, *RegisterWriteAction);
    // The first idle pass would do this too; doing it now means the window never shows a wrong state.
    ActionList1->UpdateActions();
}

// The first three replies are worded as timeouts and the next two as failures. A value outside the
// enum gives an empty text.
QString TMainForm::TransactionInfoToStr(const Brevio::TTransactionInfo& info) const
{
    switch (info.Reply) {
    case Brevio::srNone:
        return QStringLiteral("Timed out (no reply)");
    case Brevio::srInvalidFrame:
        return QStringLiteral("Timed out (reply frame is corrupted)");
    case Brevio::srUnexpectedReply:
        return QStringLiteral("Timed out (reply from unexpected server)");
    case Brevio::srUnmatchedReply:
        return QStringLiteral("Failed (reply does not match request)");
    case Brevio::srExceptionReply:
        return QStringLiteral("Failed (server returned exception reply): ") +
               QString::fromStdString(ModbusClient1->ExceptionCodeToStr(info.ExceptionCode));
    case Brevio::srNormalReply:
        return QStringLiteral("Transaction succeeded");
    }
    return QString();
}

// A new request is allowed only while the connection is active and counts no pending transactions,
// so each window queues at most one request at a time.
bool TMainForm::CanQueueRequest() const
{
    return ModbusConnection1->Active() && ModbusConnection1->CountPendingTransactions(nullptr) == 0;
}

void TMainForm::ConnectionSettingsActionExecute()
{
    EditModbusConnection(*ModbusConnection1, "Modbus Connection Settings");
}

void TMainForm::ConnectionSettingsActionUpdate()
{
    // Settings, like Connect, is enabled only while the connection is closed; Disconnect is
    // enabled only while it is open.
    ConnectionSettingsAction->setEnabled(!ModbusConnection1->Active());
}

void TMainForm::ConnectionOpenActionExecute()
{
    ModbusConnection1->Open();
}

void TMainForm::ConnectionOpenActionUpdate()
{
    ConnectionOpenAction->setEnabled(!ModbusConnection1->Active());
}

void TMainForm::ConnectionCloseActionExecute()
{
    ModbusConnection1->Close();
}

void TMainForm::ConnectionCloseActionUpdate()
{
    ConnectionCloseAction->setEnabled(ModbusConnection1->Active());
}

void TMainForm::RegisterReadActionExecute()
{
    // The check throws before anything is sent. The edit has then taken the focus, and the guarded
    // action shows the message. It also bounds the value to 0..65535 before the cast, so
    // IntegerEditValue cannot throw here.
    CheckIntegerEdit<std::runtime_error>(*ReadAddressEdit, 0, 65535);
    const auto address = static_cast<Brevio::Word>(IntegerEditValue(*ReadAddressEdit));
    ModbusClient1->ReadHoldingRegisters(address, 1, nullptr);
    // This text is set once the request is queued; the read handler later overwrites it with the
    // outcome.
    ShowStatus(*ReadStatusEdit, QStringLiteral("Read transaction is being processed..."));
}

void TMainForm::RegisterReadActionUpdate()
{
    RegisterReadAction->setEnabled(CanQueueRequest());
}

void TMainForm::RegisterWriteActionExecute()
{
    // Both edits are checked before either is read, so one bad field means no request at all.
    CheckIntegerEdit<std::runtime_error>(*WriteAddressEdit, 0, 65535);
    CheckIntegerEdit<std::runtime_error>(*WriteValueEdit, 0, 65535);
    const auto address = static_cast<Brevio::Word>(IntegerEditValue(*WriteAddressEdit));
    const auto value = static_cast<Brevio::Word>(IntegerEditValue(*WriteValueEdit));
    ModbusClient1->WriteSingleRegister(address, value, nullptr);
    ShowStatus(*WriteStatusEdit, QStringLiteral("Write transaction is being processed..."));
}

void TMainForm::RegisterWriteActionUpdate()
{
    RegisterWriteAction->setEnabled(CanQueueRequest());
}

void TMainForm::ModbusClient1HoldingRegistersRead(Brevio::TComponent* /*sender*/, const Brevio::TTransactionInfo& info,
                                                  Brevio::Word startReg, Brevio::Word /*regCount*/,
                                                  const Brevio::TRegValues& regValues)
{
    // On a normal reply the first value is shown, as in "Value 7 has been read from holding
    // register 3". An empty value list falls back to the reply status.
    if (info.Reply == Brevio::srNormalReply && !regValues.empty())
        ShowStatus(*ReadStatusEdit,
                   QStringLiteral("Value %1 has been read from holding register %2").arg(regValues[0]).arg(startReg));
    else
        ShowStatus(*ReadStatusEdit, TransactionInfoToStr(info));
}

void TMainForm::ModbusClient1SingleRegisterWrite(Brevio::TComponent* /*sender*/, const Brevio::TTransactionInfo& info,
                                                 Brevio::Word regAddr, Brevio::Word regValue)
{
    // The text is built from the address and value the handler passes in.
    if (info.Reply == Brevio::srNormalReply)
        ShowStatus(*WriteStatusEdit,
                   QStringLiteral("Value %1 has been written to holding register %2").arg(regValue).arg(regAddr));
    else
        ShowStatus(*WriteStatusEdit, TransactionInfoToStr(info));
}

} // namespace Corvane
