/*
 * Exercises the Modbus connection settings dialog through real mouse and keyboard events and
 * checks what it reads from and writes to a TModbusConnection. EditorTest builds a fresh form with
 * Open, loads it from Connection and shows it without a modal loop, so a test can click tabs,
 * buttons and radio items and then inspect the controls or call WriteTo. RunDialog instead goes
 * through EditModbusConnection and acts on the dialog from a zero-delay timer inside its modal
 * loop. ActiveConnectionTest opens Connection on a pseudo terminal first, to tell settings applied
 * in place from those that close and reopen the line. Reported errors land in Errors and are
 * compared by their text.
 */
#include "ModbusConnectionEditor.h"

#include "BrevioError.h"
#include "ComponentStore.h"
#include "Controls.h"
#include "CorvaneTestSupport.h"
#include "ModbusConnection.h"
#include "Pty.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace Corvane {
namespace {

using namespace Brevio;

// Returns the Base colour of one edit's own palette, which the tests compare with the application
// palette to see whether a disabled edit is painted in the window colour.
QColor BaseColour(const QLineEdit& edit)
{
    return edit.palette().color(QPalette::Base);
}
// Application Base colour, expected on an enabled edit.
const QColor EnabledColour()
{
    return QGuiApplication::palette().color(QPalette::Base);
}
// Application Window colour, expected on a disabled edit.
const QColor DisabledColour()
{
    return QGuiApplication::palette().color(QPalette::Window);
}

// Non-default values for every setting.
void SetUnusualSettings(TModbusConnection& connection)
{
    connection.SetPort("ttyUSB7");
    connection.SetCustomBaudRate(1234); // selects brCustom, so before the rate
    // Set after the custom rate, because SetCustomBaudRate selects brCustom; the result is
    // BaudRate br9600 with CustomBaudRate still 1234.
    connection.SetBaudRate(br9600);
    connection.SetEchoQueryBeforeReply(true);
    connection.SetDataBits(db7);
    connection.SetParity(psOdd);
    connection.SetStopBits(sb2);
    connection.SetFlowControl(fcRtsToggle);
    connection.SetRTSHoldDelay(5);
    connection.SetDTREnabled(false);
    connection.SetRTSEnabled(false);
    // ASCII mode gives the silent interval in milliseconds, so 1000 here is read under the "[ms]"
    // label.
    connection.SetTransmissionMode(tmASCII);
    connection.SetSilentInterval(1000);
    // ConnectionMode is not set here; the load test expects the form to show cmClient.
    connection.SetThreadPriority(tpLowest);
    connection.SetRefetchDelay(11);
    connection.SetSendTimeout(22);
    connection.SetReceiveTimeout(33);
    connection.SetMaxRetries(4);
    connection.SetTurnaroundDelay(55);
}

// Each test gets its own Errors, Connection and form; members are destroyed in reverse order, so
// the form goes before the connection it was loaded from.
class EditorTest : public ::testing::Test {
protected:
    // Builds the dialog for Connection and shows it without a modal loop.
    void Open()
    {
        // Assigning a new form destroys any earlier one, so a test may call Open several times and
        // each dialog starts from the current Connection.
        Form = std::make_unique<TModbusConnectionEditForm>();
        // Loaded before show, because the tests expect the dependent controls to match the loaded
        // values as soon as the dialog appears.
        Form->LoadFrom(Connection);
        Form->show();
        Form->activateWindow();
        // Focus checks and synthetic clicks depend on an active window; a fatal failure here only
        // leaves Open, not the calling test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    }

    // Presses OK; returns whether the dialog accepted.
    bool PressOK()
    {
        QTest::mouseClick(Form->OKButton, Qt::LeftButton);
        // A refused OK leaves the dialog visible, so both the result and the visibility must agree
        // before this counts as acceptance.
        return Form->result() == QDialog::Accepted && !Form->isVisible();
    }

    void ClickTab(int index)
    {
        QTabBar* bar = Form->PageControl1->tabBar();
        // Clicks the centre of the tab on the tab bar, so the change goes through the same veto a
        // user meets; setCurrentIndex is not vetoed, as the retry test shows.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }

    // Clicks the radio button itself: its cell may be wider than the part that takes clicks.
    void Select(TRadioGroup& group, int index)
    {
        QRadioButton* button = group.Button(index);
        // x = 6 falls on the indicator at the left, and the assertion confirms the click really
        // changed the selection.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
        ASSERT_EQ(group.ItemIndex(), index);
    }

    // Collects the messages the dialog reports; tests compare them by text and Clear them between
    // steps.
    Testing::TErrorCapture Errors;
    TModbusConnection Connection;
    std::unique_ptr<TModbusConnectionEditForm> Form;
};

TEST_F(EditorTest, LoadsEverySettingAndWritesItBack)
{
    SetUnusualSettings(Connection);
    Open();
    EXPECT_EQ(Form->PortComboBox->currentText().toStdString(), "ttyUSB7");
    EXPECT_EQ(Form->BaudRateComboBox->currentText().toStdString(), "9600");
    EXPECT_EQ(Form->CustomBaudRateEdit->text().toStdString(), "1234");
    EXPECT_TRUE(Form->EchoCheckBox->isChecked());
    EXPECT_EQ(Form->DataBitsRadioGroup->ItemIndex(), db7);
    EXPECT_EQ(Form->ParitySchemeRadioGroup->ItemIndex(), psOdd);
    EXPECT_EQ(Form->StopBitsRadioGroup->ItemIndex(), sb2);
    EXPECT_EQ(Form->FlowControlRadioGroup->ItemIndex(), fcRtsToggle);
    EXPECT_EQ(Form->RTSHoldDelayEdit->text().toStdString(), "5");
    EXPECT_FALSE(Form->DTREnabledCheckBox->isChecked());
    EXPECT_FALSE(Form->RTSEnabledCheckBox->isChecked());
    EXPECT_EQ(Form->TransmissionModeRadioGroup->ItemIndex(), tmASCII);
    EXPECT_EQ(Form->SilentIntervalEdit->text().toStdString(), "1000");
    EXPECT_EQ(Form->ConnectionModeRadioGroup->ItemIndex(), cmClient);
    EXPECT_EQ(Form->ThreadPriorityRadioGroup->ItemIndex(), tpLowest);
    EXPECT_EQ(Form->RefetchDelayEdit->text().toStdString(), "11");
    EXPECT_EQ(Form->SendTimeoutEdit->text().toStdString(), "22");
    EXPECT_EQ(Form->ReceiveTimeoutEdit->text().toStdString(), "33");
    EXPECT_EQ(Form->MaxRetriesEdit->text().toStdString(), "4");
    EXPECT_EQ(Form->TurnaroundDelayEdit->text().toStdString(), "55");
    // 9600 is selected, so the custom rate edit holds 1234 but stays hidden.
    EXPECT_FALSE(Form->CustomBaudRateEdit->isVisible());
    // The label's unit follows the transmission mode; ASCII reads in milliseconds.
    EXPECT_EQ(Form->Label3->text().toStdString(), "Silent &Interval [ms]:");
    EXPECT_EQ(Form->PageControl1->currentWidget(), Form->SerialCommTabSheet);

    // On failure, prints the first captured message, which is usually the validation that refused
    // OK.
    ASSERT_TRUE(PressOK()) << (Errors.Messages().empty() ? "" : Errors.Messages()[0]);
    TModbusConnection copy;
    Form->WriteTo(copy);
    // The custom rate is written only when "Custom" is selected.
    Connection.SetCustomBaudRate(19200);
    // Reselects 9600, because SetCustomBaudRate switched Connection to brCustom, as in
    // SetUnusualSettings.
    Connection.SetBaudRate(br9600);
    // Compares the serialised forms, so any field the form failed to write or wrote differently
    // shows up as a mismatch.
    EXPECT_EQ(WriteComponent(copy), WriteComponent(Connection));
}

TEST_F(EditorTest, CustomBaudRateIsShownCheckedAndWrittenOnlyWhenSelected)
{
    Open();
    // Text that is not a number sits in the hidden edit; OK still succeeds because the edit is
    // checked only while "Custom" is selected.
    Form->CustomBaudRateEdit->setText("not a rate");
    EXPECT_TRUE(PressOK()) << "a hidden custom rate was checked";

    Open();
    Form->BaudRateComboBox->setFocus();
    QTest::keyClick(Form->BaudRateComboBox, Qt::Key_End); // picks the last item, "Custom"
    ASSERT_EQ(Form->BaudRateComboBox->currentText().toStdString(), "Custom");
    EXPECT_TRUE(Form->CustomBaudRateEdit->isVisible());
    // 4294967296 is 2^32, one above the largest accepted value 4294967295, so OK is refused.
    Form->CustomBaudRateEdit->setText("4294967296");
    EXPECT_FALSE(PressOK());
    EXPECT_EQ(Errors.Messages(), std::vector<std::string>{"Value must be between 0 and 4294967295"});
    // The refused value's edit receives the focus so it can be corrected.
    EXPECT_EQ(QApplication::focusWidget(), Form->CustomBaudRateEdit);
    Form->CustomBaudRateEdit->setText("250000");
    ASSERT_TRUE(PressOK());
    Form->WriteTo(Connection);
    EXPECT_EQ(Connection.BaudRate(), brCustom);
    EXPECT_EQ(Connection.CustomBaudRate(), 250000u);

    // Connection now holds brCustom, so this dialog opens with the edit visible; Home selects the
    // first item and hides it.
    Open();
    QTest::keyClick(Form->BaudRateComboBox, Qt::Key_Home);
    EXPECT_FALSE(Form->CustomBaudRateEdit->isVisible());
}

TEST_F(EditorTest, FlowControlEnablesItsDependentControls)
{
    struct TCase {
        TFlowControl Flow;
        bool HoldDelay, Dtr, Rts;
    };
    // Expected enabled state of the hold delay, DTR box and RTS box for each flow control mode.
    const TCase cases[] = {
        {fcNone, false, true, true},
        {fcRtsToggle, true, true, false},
        {fcRtsCts, false, true, false},
        {fcDtrDsr, false, false, true},
    };
    // One form serves all cases, so each selection is checked as a change from the previous mode,
    // not only as a loaded value.
    Open();
    for (const TCase& c : cases) {
        // Labels any failure in the loop with the mode's name.
        SCOPED_TRACE(FlowControlNames[c.Flow]);
        Select(*Form->FlowControlRadioGroup, c.Flow);
        EXPECT_EQ(Form->Label9->isEnabled(), c.HoldDelay);
        EXPECT_EQ(Form->RTSHoldDelayEdit->isEnabled(), c.HoldDelay);
        EXPECT_EQ(BaseColour(*Form->RTSHoldDelayEdit), c.HoldDelay ? EnabledColour() : DisabledColour());
        EXPECT_EQ(Form->DTREnabledCheckBox->isEnabled(), c.Dtr);
        EXPECT_EQ(Form->RTSEnabledCheckBox->isEnabled(), c.Rts);
    }
}

TEST_F(EditorTest, ShowMatchesTheDependentControlsToTheLoadedValues)
{
    Connection.SetFlowControl(fcDtrDsr);
    Connection.SetConnectionMode(cmMonitor);
    // brCustom is set directly, with no custom rate, to check that the edit is shown for the mode
    // alone.
    Connection.SetBaudRate(brCustom);
    Open();
    EXPECT_TRUE(Form->CustomBaudRateEdit->isVisible());
    EXPECT_FALSE(Form->DTREnabledCheckBox->isEnabled());
    EXPECT_FALSE(Form->RTSHoldDelayEdit->isEnabled());
    // With the default transmission mode the label reads in character times, unlike the ASCII case
    // above.
    EXPECT_EQ(Form->Label3->text().toStdString(), "Silent &Interval [character times]:");
    EXPECT_FALSE(Form->SendTimeoutEdit->isEnabled());
    // At show the defaults buttons are enabled; the page-change test sees them disabled on the
    // second page.
    EXPECT_TRUE(Form->RTUDefaultsButton->isEnabled());
    EXPECT_TRUE(Form->ASCIIDefaultsButton->isEnabled());
}

TEST_F(EditorTest, ConnectionModeEnablesTheTimingsItUsesAndWritesOnlyThose)
{
    struct TCase {
        TConnectionMode Mode;
        bool ClientOnly, Send;
    };
    // Client uses every timing, server only the send timeout, monitor none of them.
    const TCase cases[] = {{cmClient, true, true}, {cmServer, false, true}, {cmMonitor, false, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(ConnectionModeNames[c.Mode]);
        // A default connection, so every edit that is not written leaves a known default behind.
        TModbusConnection target;
        Open();
        // Shows the timing page so the radio buttons there can take Select's real click.
        Form->PageControl1->RequestPage(1);
        Select(*Form->ConnectionModeRadioGroup, c.Mode);
        const std::pair<QLabel*, QLineEdit*> clientOnly[] = {{Form->Label4, Form->RefetchDelayEdit},
                                                             {Form->Label6, Form->ReceiveTimeoutEdit},
                                                             {Form->Label7, Form->MaxRetriesEdit},
                                                             {Form->Label8, Form->TurnaroundDelayEdit}};
        for (const auto& [label, edit] : clientOnly) {
            EXPECT_EQ(label->isEnabled(), c.ClientOnly) << label->objectName().toStdString();
            EXPECT_EQ(edit->isEnabled(), c.ClientOnly) << edit->objectName().toStdString();
            EXPECT_EQ(BaseColour(*edit), c.ClientOnly ? EnabledColour() : DisabledColour());
        }
        EXPECT_EQ(Form->Label5->isEnabled(), c.Send);
        EXPECT_EQ(Form->SendTimeoutEdit->isEnabled(), c.Send);
        EXPECT_EQ(BaseColour(*Form->SendTimeoutEdit), c.Send ? EnabledColour() : DisabledColour());

        // Values go into every edit, including disabled ones, to show that only the enabled ones
        // are written.
        Form->RefetchDelayEdit->setText("7");
        Form->SendTimeoutEdit->setText("8");
        Form->ReceiveTimeoutEdit->setText("9");
        Form->MaxRetriesEdit->setText("10");
        Form->TurnaroundDelayEdit->setText("11");
        ASSERT_TRUE(PressOK());
        Form->WriteTo(target);
        EXPECT_EQ(target.ConnectionMode(), c.Mode);
        // Edits left unwritten keep target's defaults: refetch 0, timeouts 1000, retries 1,
        // turnaround 100; in server mode, for example, send becomes 8 while receive stays 1000.
        EXPECT_EQ(target.RefetchDelay(), c.ClientOnly ? 7u : 0u);
        EXPECT_EQ(target.SendTimeout(), c.Send ? 8u : 1000u);
        EXPECT_EQ(target.ReceiveTimeout(), c.ClientOnly ? 9u : 1000u);
        EXPECT_EQ(target.MaxRetries(), c.ClientOnly ? 10u : 1u);
        EXPECT_EQ(target.TurnaroundDelay(), c.ClientOnly ? 11u : 100u);
    }
}

TEST_F(EditorTest, OutsideClientModeOnlyTheCheckedTimingsBlockOK)
{
    Connection.SetConnectionMode(cmServer);
    Open();
    // Neither checked nor written outside client mode.
    Form->MaxRetriesEdit->setText("0");
    Form->RefetchDelayEdit->setText("x");
    Form->TurnaroundDelayEdit->setText("-1");
    // Checked in every mode, even while disabled.
    Form->ReceiveTimeoutEdit->setText("soon");
    // Exactly one message arrives, for the receive timeout, which shows the other three bad values
    // were skipped.
    EXPECT_FALSE(PressOK());
    EXPECT_EQ(Errors.Messages(), std::vector<std::string>{"'soon' is not a valid integer value"});
    Form->ReceiveTimeoutEdit->setText("500");
    // With the receive timeout fixed, the invalid texts still in the other three edits do not stop
    // OK.
    EXPECT_TRUE(PressOK());
}

TEST_F(EditorTest, MaxRetriesZeroInClientModeBlocksOK)
{
    Open();
    // The timing page must be showing for the edit to take the focus after the refusal.
    ClickTab(1);
    ASSERT_EQ(Form->PageControl1->currentIndex(), 1);
    // In client mode the retry count starts at 1, so 0 is out of range.
    Form->MaxRetriesEdit->setText("0");
    EXPECT_FALSE(PressOK());
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Errors.Messages(), std::vector<std::string>{"Value must be between 1 and 4294967295"});
    EXPECT_EQ(QApplication::focusWidget(), Form->MaxRetriesEdit);

    // From the other page the edit cannot take the focus, and the dialog stays where it is.
    Errors.Clear();
    // Leaving the page is vetoed by the same range check, and it reports once.
    ClickTab(0);
    ASSERT_EQ(Form->PageControl1->currentIndex(), 1) << "left a page with an invalid number";
    EXPECT_EQ(Errors.Messages().size(), 1u);
    Errors.Clear();
    // setCurrentIndex is not vetoed, so this reaches the first page with the invalid edit still on
    // the second.
    Form->PageControl1->setCurrentIndex(0);
    EXPECT_FALSE(PressOK());
    EXPECT_EQ(Errors.Messages(), std::vector<std::string>{"Value must be between 1 and 4294967295"});
    EXPECT_EQ(Form->PageControl1->currentIndex(), 0);
}

TEST_F(EditorTest, AnInvalidNumberBlocksThePageChange)
{
    Open();
    // Checked when the page is left, not as it is typed.
    Form->SilentIntervalEdit->setText("abc");
    ClickTab(1);
    EXPECT_EQ(Form->PageControl1->currentIndex(), 0);
    EXPECT_EQ(Errors.Messages(), std::vector<std::string>{"'abc' is not a valid integer value"});
    EXPECT_EQ(QApplication::focusWidget(), Form->SilentIntervalEdit);

    // The keyboard is vetoed the same way.
    Errors.Clear();
    QTest::keyClick(Form->SilentIntervalEdit, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(Form->PageControl1->currentIndex(), 0);
    EXPECT_EQ(Errors.Messages().size(), 1u);

    Form->SilentIntervalEdit->setText("8");
    // A valid number lets the page change go through.
    ClickTab(1);
    EXPECT_EQ(Form->PageControl1->currentIndex(), 1);
    // Both defaults buttons are disabled while the second page is showing and are enabled again
    // after returning.
    EXPECT_FALSE(Form->RTUDefaultsButton->isEnabled());
    EXPECT_FALSE(Form->ASCIIDefaultsButton->isEnabled());

    // One above 4294967295 again, now on the second page, which vetoes the way back.
    Form->SendTimeoutEdit->setText("4294967296");
    ClickTab(0);
    EXPECT_EQ(Form->PageControl1->currentIndex(), 1);
    // back(), since the earlier message was not cleared.
    EXPECT_EQ(Errors.Messages().back(), "Value must be between 0 and 4294967295");
    Form->SendTimeoutEdit->setText("1");
    ClickTab(0);
    EXPECT_EQ(Form->PageControl1->currentIndex(), 0);
    EXPECT_TRUE(Form->RTUDefaultsButton->isEnabled());
}

TEST_F(EditorTest, EchoBoxFollowsTheConnectionModeOnlyOnceTheSerialPageIsChecked)
{
    Connection.SetConnectionMode(cmServer);
    Open();
    // At load the box is enabled even in server mode.
    EXPECT_TRUE(Form->EchoCheckBox->isEnabled());
    ClickTab(1);
    // The page change disables it for server mode.
    EXPECT_FALSE(Form->EchoCheckBox->isEnabled());
    Select(*Form->ConnectionModeRadioGroup, cmClient);
    // Choosing client alone does not re-enable it.
    EXPECT_FALSE(Form->EchoCheckBox->isEnabled());
    ClickTab(0);
    // Only a round trip through the pages brings the box back in line with client mode.
    ClickTab(1);
    EXPECT_TRUE(Form->EchoCheckBox->isEnabled());
}

TEST_F(EditorTest, DefaultsButtonsSetTheFrameSettingsOfTheirMode)
{
    SetUnusualSettings(Connection); // ASCII, 7 bits, odd parity, 2 stop bits, RTS toggle
    Open();
    // RTU defaults: 8 data bits, even parity, 1 stop bit, RTU mode and a silent interval of 4
    // character times.
    QTest::mouseClick(Form->RTUDefaultsButton, Qt::LeftButton);
    EXPECT_EQ(Form->DataBitsRadioGroup->ItemIndex(), db8);
    EXPECT_EQ(Form->ParitySchemeRadioGroup->ItemIndex(), psEven);
    EXPECT_EQ(Form->StopBitsRadioGroup->ItemIndex(), sb1);
    EXPECT_EQ(Form->TransmissionModeRadioGroup->ItemIndex(), tmRTU);
    EXPECT_EQ(Form->SilentIntervalEdit->text().toStdString(), "4");
    EXPECT_EQ(Form->Label3->text().toStdString(), "Silent &Interval [character times]:");
    // Untouched: baud rate, flow control, lines and the other page.
    EXPECT_EQ(Form->BaudRateComboBox->currentIndex(), br9600);
    EXPECT_EQ(Form->FlowControlRadioGroup->ItemIndex(), fcRtsToggle);
    EXPECT_FALSE(Form->DTREnabledCheckBox->isChecked());
    EXPECT_EQ(Form->RefetchDelayEdit->text().toStdString(), "11");

    // Stop bits go back to 2 so that the ASCII defaults visibly reset them to 1.
    Form->StopBitsRadioGroup->SetItemIndex(sb2);
    QTest::mouseClick(Form->ASCIIDefaultsButton, Qt::LeftButton);
    // ASCII defaults: 7 data bits, even parity, 1 stop bit and a silent interval of 1000 ms.
    EXPECT_EQ(Form->DataBitsRadioGroup->ItemIndex(), db7);
    EXPECT_EQ(Form->ParitySchemeRadioGroup->ItemIndex(), psEven);
    EXPECT_EQ(Form->StopBitsRadioGroup->ItemIndex(), sb1);
    EXPECT_EQ(Form->TransmissionModeRadioGroup->ItemIndex(), tmASCII);
    EXPECT_EQ(Form->SilentIntervalEdit->text().toStdString(), "1000");
    EXPECT_EQ(Form->Label3->text().toStdString(), "Silent &Interval [ms]:");
}

TEST_F(EditorTest, TabEntersEachRadioGroupAtItsCheckedItem)
{
    Connection.SetParity(psOdd);
    Connection.SetFlowControl(fcRtsToggle);
    Open();
    Form->PortComboBox->setFocus();
    std::vector<std::string> visited;
    // Twelve Tab presses starting from the port combo box, recording each focused widget.
    for (int i = 0; i < 12; ++i) {
        QWidget* focused = QApplication::focusWidget();
        // Radio buttons have no object name here, so their caption identifies them instead.
        visited.push_back(focused->objectName().isEmpty() ? focused->property("text").toString().toStdString()
                                                          : focused->objectName().toStdString());
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    // Odd and RTS Toggle come from the checked items, not the first ones. The hidden custom rate
    // edit is skipped, and so is the RTS box, which RTS toggle disables.
    EXPECT_EQ(visited, (std::vector<std::string>{"PortComboBox", "BaudRateComboBox", "EchoCheckBox", "8 bits", "Odd",
                                                 "1 bit", "RTS Toggle", "RTSHoldDelayEdit", "DTREnabledCheckBox",
                                                 "RTU", "SilentIntervalEdit", "RTUDefaultsButton"}));
}

TEST_F(EditorTest, PortListIsSortedIgnoringCaseAndLeavesThePortText)
{
    // A port missing from the list must survive as edit text, not be replaced by a list entry.
    Connection.SetPort("no such port");
    Open();
    EXPECT_EQ(Form->PortComboBox->currentText().toStdString(), "no such port");
    // Checks each adjacent pair; with fewer than two entries the loop does not run.
    for (int i = 1; i < Form->PortComboBox->count(); ++i)
        EXPECT_LE(Form->PortComboBox->itemText(i - 1).compare(Form->PortComboBox->itemText(i), Qt::CaseInsensitive), 0);
}

// Runs EditModbusConnection with Operate acting on the shown dialog from inside its modal loop.
bool RunDialog(TModbusConnection& connection, const std::function<void(TModbusConnectionEditForm&)>& operate,
               QString* caption = nullptr)
{
    // A zero-delay timer fires once event processing resumes, which happens inside the modal loop
    // of EditModbusConnection; the reference captures hold because RunDialog returns only after
    // the dialog closes.
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TModbusConnectionEditForm*>(QApplication::activeModalWidget());
        if (form == nullptr) {
            // A non-fatal failure; operate is skipped when no settings dialog is the active modal
            // widget.
            ADD_FAILURE() << "no settings dialog is shown";
            return;
        }
        if (caption != nullptr)
            *caption = form->windowTitle();
        operate(*form);
    });
    // Returns what EditModbusConnection returns: true after OK, false after Cancel or Esc in these
    // tests.
    return EditModbusConnection(connection, "Test Caption");
}

TEST_F(EditorTest, CancelWritesNothing)
{
    SetUnusualSettings(Connection);
    // Serialised before the dialog, so any field that Cancel let through would show as a
    // difference.
    const std::string before = WriteComponent(Connection);
    QString caption;
    const bool result = RunDialog(
        Connection,
        [](TModbusConnectionEditForm& form) {
            // Changes across both pages, including a defaults button and a mode switch, none of
            // which may reach Connection.
            form.PortComboBox->setEditText("ttyS9");
            form.RTUDefaultsButton->click();
            form.ConnectionModeRadioGroup->SetItemIndex(cmMonitor);
            form.SendTimeoutEdit->setText("1");
            form.CancelButton->click();
        },
        &caption);
    EXPECT_FALSE(result);
    // The caption passed to EditModbusConnection becomes the window title.
    EXPECT_EQ(caption.toStdString(), "Test Caption");
    EXPECT_EQ(WriteComponent(Connection), before);

    // Esc is a Cancel too.
    EXPECT_FALSE(RunDialog(Connection, [](TModbusConnectionEditForm& form) {
        form.PortComboBox->setEditText("ttyS9");
        QTest::keyClick(&form, Qt::Key_Escape);
    }));
    EXPECT_EQ(WriteComponent(Connection), before);
}

TEST_F(EditorTest, OKStaysOpenUntilTheNumbersAreValid)
{
    int presses = 0;
    EXPECT_TRUE(RunDialog(Connection, [&](TModbusConnectionEditForm& form) {
        // Not an integer, so the first OK is refused and the dialog stays open inside the modal
        // loop.
        form.SilentIntervalEdit->setText("9x");
        form.OKButton->click();
        ++presses;
        // Reached only while the dialog is still showing, so presses == 2 shows the first OK was
        // refused.
        if (form.isVisible()) {
            form.SilentIntervalEdit->setText("9");
            QTest::keyClick(form.SilentIntervalEdit, Qt::Key_Return); // Enter presses the default button, OK
            ++presses;
        }
    }));
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(Errors.Messages(), std::vector<std::string>{"'9x' is not a valid integer value"});
    // The second, valid value was written after the dialog closed.
    EXPECT_EQ(Connection.SilentInterval(), 9u);
}

// Opens Connection on one pseudo terminal's slave side before each test and counts closes, so a
// test can tell a setting applied in place from one that reopens the line.
class ActiveConnectionTest : public EditorTest {
protected:
    void SetUp() override
    {
        // Second is unused here; it gives the reopen test a real path to move to.
        Connection.SetPort(First.SlavePath());
        // Counts every close, so a reopen shows as one more close while Active stays true.
        Connection.OnBeforeClose = [this](TComponent*) { ++Closes; };
        Connection.Open();
        ASSERT_TRUE(Connection.Active());
    }
    // Closed while its line still exists.
    void TearDown() override { Connection.Close(); }

    Brevio::Testing::TPty First;
    Brevio::Testing::TPty Second;
    int Closes = 0;
};

// Baud rate, silent interval and receive timeout all take effect with the line left open: no close
// is counted.
TEST_F(ActiveConnectionTest, ABaudRateChangeAppliesWithoutReopening)
{
    EXPECT_TRUE(RunDialog(Connection, [](TModbusConnectionEditForm& form) {
        form.BaudRateComboBox->setCurrentIndex(br115200);
        form.SilentIntervalEdit->setText("6");
        form.ReceiveTimeoutEdit->setText("250");
        form.OKButton->click();
    }));
    EXPECT_TRUE(Connection.Active());
    EXPECT_EQ(Closes, 0);
    EXPECT_EQ(Connection.BaudRate(), br115200);
    EXPECT_EQ(Connection.SilentInterval(), 6u);
    EXPECT_EQ(Connection.ReceiveTimeout(), 250u);
    EXPECT_TRUE(Errors.Messages().empty());
}

TEST_F(ActiveConnectionTest, ChangingARefusedSettingReopens)
{
    // Each change alone forces a reopen; they are applied one dialog at a time to the same
    // Connection, so the settings accumulate.
    const std::function<void(TModbusConnectionEditForm&)> changes[] = {
        [&](TModbusConnectionEditForm& form) { form.PortComboBox->setEditText(QString::fromStdString(Second.SlavePath())); },
        [](TModbusConnectionEditForm& form) { form.FlowControlRadioGroup->SetItemIndex(fcRtsToggle); },
        [](TModbusConnectionEditForm& form) { form.DTREnabledCheckBox->setChecked(false); },
        [](TModbusConnectionEditForm& form) { form.RTSEnabledCheckBox->setChecked(false); },
        [](TModbusConnectionEditForm& form) { form.TransmissionModeRadioGroup->SetItemIndex(tmASCII); },
        [](TModbusConnectionEditForm& form) { form.ConnectionModeRadioGroup->SetItemIndex(cmMonitor); },
    };
    int expectedCloses = 0;
    for (const auto& change : changes) {
        EXPECT_TRUE(RunDialog(Connection, [&](TModbusConnectionEditForm& form) {
            change(form);
            form.OKButton->click();
        }));
        ++expectedCloses;
        // Exactly one close per dialog, and the line is open again afterwards.
        EXPECT_EQ(Closes, expectedCloses);
        EXPECT_TRUE(Connection.Active());
    }
    // Every setting from the six dialogs stays in force after its reopen.
    EXPECT_EQ(Connection.Port(), Second.SlavePath());
    EXPECT_EQ(Connection.FlowControl(), fcRtsToggle);
    EXPECT_FALSE(Connection.DTREnabled());
    EXPECT_FALSE(Connection.RTSEnabled());
    EXPECT_EQ(Connection.TransmissionMode(), tmASCII);
    EXPECT_EQ(Connection.ConnectionMode(), cmMonitor);
    EXPECT_TRUE(Errors.Messages().empty());
}

TEST_F(ActiveConnectionTest, AFailedReopenIsPassedOnAfterTheDialogIsFreed)
{
    // Guarded pointer; it becomes null when the dialog is destroyed, which shows whether it was
    // freed before the error reached this test.
    QPointer<TModbusConnectionEditForm> dialog;
    std::string message;
    try {
        // The path does not exist, so the reopen must fail.
        RunDialog(Connection, [&](TModbusConnectionEditForm& form) {
            dialog = &form;
            form.PortComboBox->setEditText("/nonexistent/ttyCorvane");
            form.BaudRateComboBox->setCurrentIndex(br38400);
            form.OKButton->click();
        });
        // Reached only if RunDialog returned without throwing.
        ADD_FAILURE() << "the failed reopen was not passed on";
    } catch (const EBrevioError& error) {
        message = error.what();
        EXPECT_TRUE(dialog.isNull()) << "the dialog was still alive when the error arrived";
    }
    EXPECT_EQ(message, "Could not open serial port");
    // The failed reopen leaves the connection closed.
    EXPECT_FALSE(Connection.Active());
    // The values written before the reopen stay written.
    EXPECT_EQ(Connection.Port(), "/nonexistent/ttyCorvane");
    EXPECT_EQ(Connection.BaudRate(), br38400);
}

} // namespace
} // namespace Corvane
