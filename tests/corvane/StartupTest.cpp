/*
 * Tests the startup pieces of the program. The first tests call WithFullStop, the error display
 * that InstallErrorDisplay sets up, and ParseCommandLine in this process. The rest start the built
 * program as a child through QProcess and check its exit code and standard error. The error-box
 * test depends on order: the zero-delay timer is queued before the exception is handled, so it
 * fires inside the box's own modal loop and can close it.
 */
#include "Startup.h"

#include "Application.h"
#include "BrevioError.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace Corvane {
namespace {

// The cases pin the boundary at the full stop itself: letters, digits, '/' and ':' get one
// appended, while '-', ')', the quote, a space and '.' itself are left as they are, and the empty
// string stays empty.
TEST(ErrorDisplay, AppendsAFullStopOnlyAfterCharactersAboveIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Could not open serial port", "Could not open serial port."},
        {"Value must be between 0 and 65535", "Value must be between 0 and 65535."},
        {"'abc' is not a valid integer value", "'abc' is not a valid integer value."},
        {"ends with a quote'", "ends with a quote'"},
        {"Timed out (no reply)", "Timed out (no reply)"},
        {"Already a sentence.", "Already a sentence."},
        {"trailing space ", "trailing space "},
        {"a dash -", "a dash -"},
        {"a slash /", "a slash /."},
        {"a colon:", "a colon:."},
        {"", ""},
    };
    // The streamed text names the failing input, since several cases expect their input back
    // unchanged.
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(WithFullStop(QString::fromUtf8(text)).toStdString(), shown) << "text: '" << text << "'";
}

TEST(ErrorDisplay, ShowsACriticalBoxTitledWithTheApplicationTitle)
{
    InstallErrorDisplay();
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    // The box is modal: look at it and close it from inside its own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        // Exactly one button means the box offers only OK.
        buttons = static_cast<int>(box->buttons().size());
        // Clicking OK ends the box's modal loop, so HandleException below can return.
        box->button(QMessageBox::Ok)->click();
    });
    try {
        throw Brevio::EBrevioError("Could not open serial port");
    } catch (...) {
        // Called inside the catch block, where the thrown error is still the current exception.
        Brevio::Application().HandleException(nullptr);
    }
    // Removes the application's error display hook, so later tests in this process do not open
    // boxes.
    Brevio::Application().SetOnShowException(nullptr);
    EXPECT_EQ(title.toStdString(), "Corvane");
    // The thrown message with a full stop added, as in the first punctuation case.
    EXPECT_EQ(text.toStdString(), "Could not open serial port.");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
}

TEST(CommandLine, TakesOnePortNameAtMost)
{
    const std::vector<const char*> none{"corvane"};
    const std::vector<const char*> port{"corvane", "/dev/ttyUSB0"};
    EXPECT_TRUE(ParseCommandLine(1, none.data()).Valid);
    EXPECT_FALSE(ParseCommandLine(1, none.data()).Port);
    EXPECT_TRUE(ParseCommandLine(2, port.data()).Valid);
    EXPECT_EQ(ParseCommandLine(2, port.data()).Port, "/dev/ttyUSB0");

    // Refused: a second port, anything starting with '-', and an empty port name.
    const std::vector<std::vector<const char*>> refused{
        {"corvane", "ttyS0", "ttyS1"}, {"corvane", "--help"}, {"corvane", "-p"}, {"corvane", ""}};
    for (const auto& args : refused)
        EXPECT_FALSE(ParseCommandLine(static_cast<int>(args.size()), args.data()).Valid) << args[1];
}

// Runs the program with Arguments; Unset names environment variables to remove.
struct TRun {
    int ExitCode;
    std::string Errors;
};
// ExitCode is -1 when the program crashed, ended by a signal or ran past 30 seconds, so callers
// can tell those apart from a real status.
TRun RunProgram(const QStringList& arguments, const QStringList& unset = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : unset)
        environment.remove(name);
    process.setProcessEnvironment(environment);
    // CORVANE_PROGRAM is the path of the built program, fixed when the tests are built.
    process.start(QStringLiteral(CORVANE_PROGRAM), arguments);
    // Every run here ends by itself; a hang fails the test rather than the whole suite.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {-1, "did not finish"};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardError().toStdString()};
}

TEST(Program, RefusesUnknownArgumentsWithItsUsage)
{
    // Two ports and an unknown option must both end with status 2 and the usage text on standard
    // error.
    for (const QStringList& arguments : {QStringList{"ttyS0", "ttyS1"}, QStringList{"--port"}}) {
        const TRun run = RunProgram(arguments);
        EXPECT_EQ(run.ExitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_NE(run.Errors.find("Usage:"), std::string::npos) << run.Errors;
    }
}

TEST(Program, LeavesQtsOwnOptionsToQt)
{
    QProcess process;
    process.start(QStringLiteral(CORVANE_PROGRAM),
                  {"-platform", "offscreen", "-style", "fusion", "-reverse", "/dev/null"});
    ASSERT_TRUE(process.waitForStarted(30000));
    // Refused options end the program at once with status 2; taken ones leave its window running.
    const bool ended = process.waitForFinished(2000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    EXPECT_FALSE(ended) << "exit code " << process.exitCode() << ": " << process.readAllStandardError().toStdString();
}

TEST(Program, SaysSoWhenThereIsNoDisplay)
{
    // With these three variables removed, the program has no display to open and must report it
    // rather than crash; -1 from RunProgram would mean a crash or a hang.
    const TRun run = RunProgram({}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_NE(run.ExitCode, 0);
    EXPECT_NE(run.ExitCode, -1) << "crashed or hung instead of saying so";
    EXPECT_NE(run.Errors.find("no display"), std::string::npos) << run.Errors;
}

} // namespace
} // namespace Corvane
