/*
 * Drives the main form through its buttons, keys and edits, with a TRegisterResponder on the
 * master end of a pseudo-terminal whose slave path the form's connection opens. Each test gets a
 * fresh form, shown and active, and error messages collected by Errors instead of modal boxes.
 * Transactions complete asynchronously, so results are read only after RunEventLoopUntil sees the
 * status line leave its progress text or a button become enabled again. The form is destroyed
 * before the responder, so the connection closes while the other end is still served.
 */
#include "MainForm.h"

#include "Controls.h"
#include "CorvaneTestSupport.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "ModbusConnectionEditor.h"
#include "Pty.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace Corvane {
namespace {

using namespace std::chrono_literals;
using Testing::RunEventLoopFor;
using Testing::RunEventLoopUntil;

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Form = std::make_unique<TMainForm>();
        Form->show();
        Form->activateWindow();
        // Asserted so that no test sends keys or clicks to a window that is not active, where
        // focus checks would not hold.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    }

    void TearDown() override
    {
        // The form and its connection go first, then the responder; the Pty member outlives both,
        // so the responder's thread stops before the descriptors it polls close.
        Form.reset();
        Responder.reset();
    }

    // Opens the connection on a pseudo-terminal with a register server on its other end, through the
    // Connect button.
    void ConnectToServer(bool withServer = true)
    {
        if (withServer)
            Responder = std::make_unique<Testing::TRegisterResponder>(Pty.Master());
        Form->ModbusConnection1->SetPort(Pty.SlavePath());
        // A 150 ms receive timeout keeps the cases without a server short.
        Form->ModbusConnection1->SetReceiveTimeout(150);
        QTest::mouseClick(Form->ConnectButton, Qt::LeftButton);
        // The open happens during the click, so Active is checked at once; the count of captured
        // messages is printed to hint at a refused open.
        ASSERT_TRUE(Form->ModbusConnection1->Active()) << Errors.Messages().size();
        // The enabled states follow the connection only once the event loop has run, so the button
        // is waited for rather than checked right after the click.
        ASSERT_TRUE(RunEventLoopUntil([&] { return Form->ReadButton->isEnabled(); }));
    }

    // Clicks Read with Address typed in; returns the status line right after the click.
    std::string Read(const char* address)
    {
        Form->ReadAddressEdit->setText(QString::fromUtf8(address));
        QTest::mouseClick(Form->ReadButton, Qt::LeftButton);
        // Read straight after the click, before the event loop runs, so an accepted request still
        // shows its progress text here.
        return ReadStatus();
    }
    std::string Write(const char* address, const char* value)
    {
        Form->WriteAddressEdit->setText(QString::fromUtf8(address));
        Form->WriteValueEdit->setText(QString::fromUtf8(value));
        QTest::mouseClick(Form->WriteButton, Qt::LeftButton);
        return WriteStatus();
    }
    std::string ReadStatus() const { return Form->ReadStatusEdit->text().toStdString(); }
    std::string WriteStatus() const { return Form->WriteStatusEdit->text().toStdString(); }

    // Runs the event loop until the status line leaves its progress text; returns it.
    std::string FinishedReadStatus()
    {
        // The result of the wait is not checked; on a time-out the progress text is returned and
        // the caller's comparison fails with it.
        RunEventLoopUntil([&] { return ReadStatus() != "Read transaction is being processed..."; });
        return ReadStatus();
    }
    std::string FinishedWriteStatus()
    {
        RunEventLoopUntil([&] { return WriteStatus() != "Write transaction is being processed..."; });
        return WriteStatus();
    }

    // Each action with its button: enabled states must agree.
    std::vector<bool> EnabledActions() const
    {
        // Order of the resulting vector: settings, connect, disconnect, read, write.
        const std::pair<QAction*, QPushButton*> pairs[] = {
            {Form->ConnectionSettingsAction, Form->SettingsButton}, {Form->ConnectionOpenAction, Form->ConnectButton},
            {Form->ConnectionCloseAction, Form->DisconnectButton},  {Form->RegisterReadAction, Form->ReadButton},
            {Form->RegisterWriteAction, Form->WriteButton}};
        std::vector<bool> enabled;
        for (const auto& [action, button] : pairs) {
            // Each action is compared with its button as it is collected, so a mismatch is
            // reported with the action's name.
            EXPECT_EQ(action->isEnabled(), button->isEnabled()) << action->objectName().toStdString();
            enabled.push_back(action->isEnabled());
        }
        return enabled;
    }

    Testing::TErrorCapture Errors;
    Brevio::Testing::TPty Pty;
    std::unique_ptr<Testing::TRegisterResponder> Responder;
    std::unique_ptr<TMainForm> Form;
};

TEST_F(MainFormTest, StartsClosedWithOnlySettingsAndConnectEnabled)
{
    EXPECT_EQ(Form->windowTitle().toStdString(), "Corvane");
    EXPECT_FALSE(Form->ModbusConnection1->Active());
    // The form's own settings: a higher thread priority, port COM1 and client server address 1,
    // with the client bound to the connection.
    EXPECT_EQ(Form->ModbusConnection1->ThreadPriority(), Brevio::tpHigher);
    EXPECT_EQ(Form->ModbusConnection1->Port(), "COM1");
    EXPECT_EQ(Form->ModbusClient1->Connection(), Form->ModbusConnection1);
    EXPECT_EQ(Form->ModbusClient1->ServerAddress(), 1);
    EXPECT_EQ(Form->ModbusConnection1->ClientCount(), 1);

    // The 20 ms run lets the enabled states settle before they are read.
    RunEventLoopFor(20ms);
    EXPECT_EQ(EnabledActions(), (std::vector<bool>{true, true, false, false, false}));
    EXPECT_EQ(ReadStatus(), "n/a");
    EXPECT_EQ(WriteStatus(), "n/a");
    // The prompts are real text, not placeholders, so clicking Read at once parses them and is
    // refused, as the refused-input test shows.
    EXPECT_EQ(Form->ReadAddressEdit->text().toStdString(), "<insert address here>");
    EXPECT_EQ(Form->WriteAddressEdit->text().toStdString(), "<insert address here>");
    EXPECT_EQ(Form->WriteValueEdit->text().toStdString(), "<insert value here>");
    for (QLineEdit* status : {Form->ReadStatusEdit, Form->WriteStatusEdit}) {
        EXPECT_TRUE(status->isReadOnly());
        EXPECT_FALSE(status->hasFrame());
        EXPECT_TRUE(status->font().bold());
    }
}

TEST_F(MainFormTest, ActionsCarryTheirCategoriesCaptionsAndHintsToTheButtons)
{
    struct TCase {
        QAction* Action;
        QPushButton* Button;
        const char* Name;
        const char* Category;
        const char* Caption;
        const char* Hint;
    };
    const TCase cases[] = {
        {Form->ConnectionSettingsAction, Form->SettingsButton, "ConnectionSettingsAction", "Connection", "&Settings...",
         "Edit Modbus connection settings"},
        {Form->ConnectionOpenAction, Form->ConnectButton, "ConnectionOpenAction", "Connection", "&Connect",
         "Open Modbus connection"},
        {Form->ConnectionCloseAction, Form->DisconnectButton, "ConnectionCloseAction", "Connection", "&Disconnect",
         "Close Modbus connection"},
        {Form->RegisterReadAction, Form->ReadButton, "RegisterReadAction", "Modbus commands", "&Read", ""},
        {Form->RegisterWriteAction, Form->WriteButton, "RegisterWriteAction", "Modbus commands", "&Write", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Action->objectName().toStdString(), c.Name);
        // Every action belongs to ActionList1, and its category is a dynamic property.
        EXPECT_EQ(c.Action->parent(), Form->ActionList1);
        EXPECT_EQ(c.Action->property("category").toString().toStdString(), c.Category);
        EXPECT_EQ(c.Button->text().toStdString(), c.Caption);
        EXPECT_EQ(c.Button->toolTip().toStdString(), c.Hint);
    }
}

TEST_F(MainFormTest, TabSkipsTheStatusLinesAndDisabledButtons)
{
    Form->SettingsButton->setFocus();
    std::vector<std::string> visited;
    for (int i = 0; i < 5; ++i) {
        // Each Tab goes to the widget that has the focus now, so every key starts from where the
        // last one left off.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    // Five tabs wrap back to SettingsButton: the read-only status lines and the disabled
    // Disconnect, Read and Write buttons are skipped.
    EXPECT_EQ(visited, (std::vector<std::string>{"ConnectButton", "ReadAddressEdit", "WriteAddressEdit",
                                                 "WriteValueEdit", "SettingsButton"}));
}

TEST_F(MainFormTest, AccessKeysOfTheLabelsFocusTheirEdits)
{
    const std::pair<Qt::Key, QLineEdit*> cases[] = {
        {Qt::Key_E, Form->ReadAddressEdit}, {Qt::Key_G, Form->WriteAddressEdit}, {Qt::Key_V, Form->WriteValueEdit}};
    for (const auto& [key, edit] : cases) {
        Form->SettingsButton->setFocus();
        // Alt with the key goes to the form; the label's access key moves the focus to its edit.
        QTest::keyClick(Form.get(), key, Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), edit) << edit->objectName().toStdString();
    }
}

TEST_F(MainFormTest, ConnectAndDisconnectFlipTheEnabledActions)
{
    ConnectToServer();
    EXPECT_EQ(EnabledActions(), (std::vector<bool>{false, false, true, true, true}));
    // The close happens during the click, but Connect is re-enabled only once the event loop has
    // run.
    QTest::mouseClick(Form->DisconnectButton, Qt::LeftButton);
    EXPECT_FALSE(Form->ModbusConnection1->Active());
    ASSERT_TRUE(RunEventLoopUntil([&] { return Form->ConnectButton->isEnabled(); }));
    EXPECT_EQ(EnabledActions(), (std::vector<bool>{true, true, false, false, false}));
    EXPECT_TRUE(Errors.Messages().empty());
}

TEST_F(MainFormTest, AFailedOpenIsShownAndLeavesTheConnectionClosed)
{
    Form->ModbusConnection1->SetPort("/nonexistent/ttyCorvane");
    QTest::mouseClick(Form->ConnectButton, Qt::LeftButton);
    // A failed open shows exactly one message, and the connection stays inactive.
    EXPECT_EQ(Errors.Messages(), std::vector<std::string>{"Could not open serial port"});
    EXPECT_FALSE(Form->ModbusConnection1->Active());
    RunEventLoopFor(20ms);
    EXPECT_EQ(EnabledActions(), (std::vector<bool>{true, true, false, false, false}));
}

TEST_F(MainFormTest, ReadShowsProgressThenTheValue)
{
    ConnectToServer();
    // The value is set before the click; the responder answers from its own table.
    Responder->SetRegister(7, 4711);
    EXPECT_EQ(Read("7"), "Read transaction is being processed...");
    EXPECT_EQ(FinishedReadStatus(), "Value 4711 has been read from holding register 7");
    EXPECT_TRUE(Errors.Messages().empty());
}

TEST_F(MainFormTest, WrittenValueIsReadBack)
{
    ConnectToServer();
    EXPECT_EQ(Write("0", "65535"), "Write transaction is being processed...");
    EXPECT_EQ(FinishedWriteStatus(), "Value 65535 has been written to holding register 0");
    // Read from the responder's table under its lock, showing that the write reached the server
    // and not only the status line.
    EXPECT_EQ(Responder->Register(0), 65535);
    // Read is waited for until it is enabled again before it is clicked.
    ASSERT_TRUE(RunEventLoopUntil([&] { return Form->ReadButton->isEnabled(); }));
    Read("0");
    EXPECT_EQ(FinishedReadStatus(), "Value 65535 has been read from holding register 0");
}

TEST_F(MainFormTest, AcceptsAddressesInEveryIntegerForm)
{
    ConnectToServer();
    // A leading space, the $, 0x and x prefixes and a plus sign each give the address beside them.
    const std::pair<const char*, int> cases[] = {{" 10", 10}, {"$1F", 31}, {"0x1F", 31}, {"x1f", 31}, {"+3", 3}};
    for (const auto& [text, address] : cases) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(RunEventLoopUntil([&] { return Form->ReadButton->isEnabled(); }));
        // Each register holds 1000 plus its address, so a value left over from an earlier case
        // would show.
        Responder->SetRegister(static_cast<Brevio::Word>(address), static_cast<Brevio::Word>(1000 + address));
        Read(text);
        EXPECT_EQ(FinishedReadStatus(), "Value " + std::to_string(1000 + address) +
                                            " has been read from holding register " + std::to_string(address));
        // LastAddress shows which address the parsed text put on the line.
        EXPECT_EQ(Responder->LastAddress(), address);
    }
    EXPECT_TRUE(Errors.Messages().empty());
}

TEST_F(MainFormTest, RefusedInputsShowTheirMessageFocusTheEditAndSendNothing)
{
    ConnectToServer();
    const std::pair<const char*, const char*> cases[] = {
        {"<insert address here>", "'<insert address here>' is not a valid integer value"},
        {"10 ", "'10 ' is not a valid integer value"},
        {"", "'' is not a valid integer value"},
        {"65536", "Value must be between 0 and 65535"},
        {"-1", "Value must be between 0 and 65535"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        Errors.Clear();
        Form->SettingsButton->setFocus();
        // The status stays at n/a because the input is refused before any transaction is made.
        EXPECT_EQ(Read(text), "n/a");
        EXPECT_EQ(Errors.Messages(), std::vector<std::string>{message});
        EXPECT_EQ(QApplication::focusWidget(), Form->ReadAddressEdit);
        // Nothing is queued either, for any client.
        EXPECT_EQ(Form->ModbusConnection1->CountPendingTransactions(nullptr), 0);
    }
    // Write checks the address, then the value, each focusing its own edit.
    Errors.Clear();
    // Address 1 is valid and 70000 is above 65535, so the value edit is the one refused and
    // focused.
    EXPECT_EQ(Write("1", "70000"), "n/a");
    EXPECT_EQ(Errors.Messages(), std::vector<std::string>{"Value must be between 0 and 65535"});
    EXPECT_EQ(QApplication::focusWidget(), Form->WriteValueEdit);
    Errors.Clear();
    // Here the value is valid and the address is not, so the address edit takes the focus.
    EXPECT_EQ(Write("<insert address here>", "5"), "n/a");
    EXPECT_EQ(Errors.Messages(), std::vector<std::string>{"'<insert address here>' is not a valid integer value"});
    EXPECT_EQ(QApplication::focusWidget(), Form->WriteAddressEdit);

    RunEventLoopFor(100ms);
    // 100 ms of event loop gives any request that had been queued time to reach the responder; a
    // count of zero means none went out.
    EXPECT_EQ(Responder->RequestCount(), 0) << "a refused input reached the line";
}

TEST_F(MainFormTest, AcceptsTheHighestAddress)
{
    ConnectToServer();
    // The server has no register 65535, so the reply is an exception, but the request went out.
    Read("65535");
    // The responder has only 100 registers, so it answers with exception code 2, shown as Illegal
    // data address.
    EXPECT_EQ(FinishedReadStatus(), "Failed (server returned exception reply): Illegal data address");
    // 65535 is accepted as an address and goes on the line.
    EXPECT_EQ(Responder->LastAddress(), 65535);
    EXPECT_TRUE(Errors.Messages().empty());
}

TEST_F(MainFormTest, ExceptionRepliesShowTheExceptionText)
{
    // The text is wider than its line: the line shows its start, and its tool tip the whole of it.
    const auto showsItsStart = [](const QLineEdit& status) {
        // Confirms the case applies: the text really is wider than the line.
        EXPECT_GT(QFontMetrics(status.font()).horizontalAdvance(status.text()), status.width());
        // The cursor at position 0 is what makes the line show the start of the text.
        EXPECT_EQ(status.cursorPosition(), 0);
        EXPECT_EQ(status.toolTip(), status.text());
    };
    ConnectToServer();
    // 200 and, for the write, 300 are both beyond the 100 registers, so both get exception code 2.
    Read("200");
    EXPECT_EQ(FinishedReadStatus(), "Failed (server returned exception reply): Illegal data address");
    showsItsStart(*Form->ReadStatusEdit);
    // Write is waited for until it is enabled again after the read.
    ASSERT_TRUE(RunEventLoopUntil([&] { return Form->WriteButton->isEnabled(); }));
    Write("300", "1");
    EXPECT_EQ(FinishedWriteStatus(), "Failed (server returned exception reply): Illegal data address");
    showsItsStart(*Form->WriteStatusEdit);
}

TEST_F(MainFormTest, NoServerTimesOut)
{
    // The master end is open but nobody answers, so the 150 ms receive timeout ends each
    // transaction with no reply.
    ConnectToServer(false);
    EXPECT_EQ(Read("1"), "Read transaction is being processed...");
    EXPECT_EQ(FinishedReadStatus(), "Timed out (no reply)");
    ASSERT_TRUE(RunEventLoopUntil([&] { return Form->WriteButton->isEnabled(); }));
    Write("1", "2");
    EXPECT_EQ(FinishedWriteStatus(), "Timed out (no reply)");
}

TEST_F(MainFormTest, TransactionInfoToStrCoversEveryOutcome)
{
    const std::pair<Brevio::TServerReply, const char*> cases[] = {
        {Brevio::srNone, "Timed out (no reply)"},
        {Brevio::srInvalidFrame, "Timed out (reply frame is corrupted)"},
        {Brevio::srUnexpectedReply, "Timed out (reply from unexpected server)"},
        {Brevio::srUnmatchedReply, "Failed (reply does not match request)"},
        {Brevio::srExceptionReply, "Failed (server returned exception reply): Server is busy"},
        {Brevio::srNormalReply, "Transaction succeeded"},
    };
    for (const auto& [reply, text] : cases) {
        // A default-built info record with only Reply and ExceptionCode set; code 6 is the
        // server-busy exception and appears only in the exception reply's text.
        Brevio::TTransactionInfo info;
        info.Reply = reply;
        info.ExceptionCode = 6;
        EXPECT_EQ(Form->TransactionInfoToStr(info).toStdString(), text);
    }
}

TEST_F(MainFormTest, InServerModeAReadIsRefusedWithTheLibrarysMessage)
{
    // A server-mode worker never takes client requests: the library refuses them up front.
    Form->ModbusConnection1->SetConnectionMode(Brevio::cmServer);
    ConnectToServer(false);
    const std::string before = ReadStatus();
    // The status line keeps whatever it showed, since the refusal comes before the progress text
    // is set.
    EXPECT_EQ(Read("1"), before);
    EXPECT_EQ(Errors.Messages(),
              std::vector<std::string>{"Connection must be in client mode for the requested action to be performed"});
    RunEventLoopFor(100ms);
    // The connection stays open after the refusal.
    EXPECT_EQ(EnabledActions(), (std::vector<bool>{false, false, true, true, true}));
}

TEST_F(MainFormTest, SettingsOpensTheDialogWithItsCaption)
{
    QString caption;
    // A zero-time timer fires once the modal dialog's own event loop runs; the click does not
    // return until the dialog closes, so the dialog is closed from here.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TModbusConnectionEditForm*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        caption = dialog->windowTitle();
        dialog->CancelButton->click();
    });
    QTest::mouseClick(Form->SettingsButton, Qt::LeftButton);
    EXPECT_EQ(caption.toStdString(), "Modbus Connection Settings");
    EXPECT_TRUE(Errors.Messages().empty());
}

TEST_F(MainFormTest, ClosingTheWindowWithAnOpenConnectionClosesItSilently)
{
    ConnectToServer();
    bool closed = false;
    // Set after connecting, so only the close at destruction is recorded.
    Form->ModbusConnection1->OnAfterClose = [&](Brevio::TComponent*) { closed = true; };
    // A read is left pending, so the connection is closed during a transaction.
    Read("1");
    Form->close();
    // Destroying the form closes the connection; the flag must be set by the time reset returns.
    Form.reset();
    EXPECT_TRUE(closed);
    // Any error display queued during the close would arrive during this run; none may.
    RunEventLoopFor(50ms);
    EXPECT_TRUE(Errors.Messages().empty());
}

} // namespace
} // namespace Corvane
