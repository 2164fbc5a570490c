// The example programs, run as a user runs them: the client against the tool's simulator, the monitor on a
// line the test drives.
#include "ChildProcess.h"
#include "Pty.h"
#include "PtyPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::TChildProcess;
using Testing::TProcessOutcome;
namespace fs = std::filesystem;

#if defined(BREVIO_EXAMPLE_CLIENT) && defined(BREVIO_TOOL)
TEST(Examples, ClientReadsTenRegistersFromTheSimulator)
{
    std::string dir = (fs::temp_directory_path() / "brevio-example-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string link = dir + "/dev";
    TChildProcess simulator({BREVIO_TOOL, "serve", "--pty", link, "--init", "pattern"});
    ASSERT_FALSE(simulator.WaitForLine("Serving on", 20s).empty());

    const TProcessOutcome read = TChildProcess({BREVIO_EXAMPLE_CLIENT, link}).Finish(30s);
    EXPECT_EQ(read.Status, 0) << read;
    std::string expected;
    for (int i = 0; i < 10; ++i)
        expected += "holding register " + std::to_string(i) + " = " + std::to_string(i) + "\n";
    EXPECT_EQ(read.Out, expected);

    // The user learns which port failed and why, and what became of a request that got no answer.
    const TProcessOutcome missing = TChildProcess({BREVIO_EXAMPLE_CLIENT, dir + "/none"}).Finish(30s);
    EXPECT_EQ(missing.Status, 1);
    EXPECT_EQ(missing.Err, "Could not open serial port " + dir + "/none: No such file or directory\n");
    Testing::TPty silent;
    const TProcessOutcome unanswered = TChildProcess({BREVIO_EXAMPLE_CLIENT, silent.SlavePath()}).Finish(30s);
    EXPECT_EQ(unanswered.Status, 1);
    EXPECT_EQ(unanswered.Err, silent.SlavePath() + ": Timed out (no reply)\n");
    EXPECT_EQ(unanswered.Out, "");

    simulator.Signal(SIGTERM);
    simulator.Finish(20s);
    fs::remove_all(dir);
}
#endif

#if defined(BREVIO_EXAMPLE_GATEWAY) && defined(BREVIO_TOOL)
// Two ports polled at once, each by a thread that owns its connection and client: 50 reads on each, every one
// answered.
TEST(Examples, GatewayPollsTwoSimulatorsAtOnceEachOnItsOwnThread)
{
    std::string dir = (fs::temp_directory_path() / "brevio-gateway-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string a = dir + "/a", b = dir + "/b";
    TChildProcess first({BREVIO_TOOL, "serve", "--pty", a, "--init", "pattern"});
    TChildProcess second({BREVIO_TOOL, "serve", "--pty", b, "--init", "pattern"});
    ASSERT_FALSE(first.WaitForLine("Serving on", 20s).empty());
    ASSERT_FALSE(second.WaitForLine("Serving on", 20s).empty());

    const TProcessOutcome polled = TChildProcess({BREVIO_EXAMPLE_GATEWAY, "50", a, b}).Finish(60s);
    EXPECT_EQ(polled.Status, 0) << polled;
    EXPECT_EQ(polled.Err, "");
    std::istringstream lines(polled.Out);
    std::string text;
    int fromA = 0, fromB = 0;
    while (std::getline(lines, text)) {
        fromA += text == a + ": 0 1 2 3";
        fromB += text == b + ": 0 1 2 3";
        EXPECT_TRUE(text == a + ": 0 1 2 3" || text == b + ": 0 1 2 3") << text;
    }
    EXPECT_EQ(fromA, 50);
    EXPECT_EQ(fromB, 50);

    for (TChildProcess* simulator : {&first, &second}) {
        simulator->Signal(SIGTERM);
        simulator->Finish(20s);
    }
    fs::remove_all(dir);
}
#endif

#ifdef BREVIO_EXAMPLE_MONITOR
TEST(Examples, MonitorPrintsTheFramesOnTheLine)
{
    Testing::TPty line;
    TChildProcess monitor({BREVIO_EXAMPLE_MONITOR, line.SlavePath(), "2"});
    ASSERT_FALSE(monitor.WaitForLine("Listening on", 20s).empty());
    // A request and its reply, a silence apart, as a client and a server put them on the line; again until the
    // monitor has heard two frames, since its worker clears the line once as it starts.
    const TFrameData request = Testing::WithErrorCheck(tmRTU, {0x01, 0x03, 0x00, 0x10, 0x00, 0x02});
    const TFrameData reply = Testing::WithErrorCheck(tmRTU, {0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08});
    for (int i = 0; i < 100 && !monitor.Exited(); ++i) {
        line.WriteWithGaps({request, reply}, 100ms);
        std::this_thread::sleep_for(100ms); // the silence that ends the reply
    }
    const TProcessOutcome heard = monitor.Finish(30s);
    EXPECT_EQ(heard.Status, 0) << heard;
    std::istringstream lines(heard.Out);
    std::string text;
    std::getline(lines, text);
    EXPECT_EQ(text, "Listening on " + line.SlavePath());
    int frames = 0;
    while (std::getline(lines, text)) {
        ++frames;
        EXPECT_TRUE(text == "server   1 function 03 data 00 10 00 02" ||
                    text == "server   1 function 03 data 04 00 07 00 08")
            << text;
    }
    EXPECT_EQ(frames, 2);
}
#endif

#ifdef BREVIO_EXAMPLE_LOGGER
TEST(Examples, LoggerPairsAndDecodesTheTrafficAndNamesADamagedFrame)
{
    Testing::TPty line;
    TChildProcess logger({BREVIO_EXAMPLE_LOGGER, line.SlavePath(), "6"});
    ASSERT_FALSE(logger.WaitForLine("Listening on", 20s).empty());
    // A request, its reply and a frame whose error check is wrong, a silence apart, until the logger has printed
    // six lines (its worker clears the line once as it starts).
    const TFrameData request = Testing::WithErrorCheck(tmRTU, {0x01, 0x03, 0x00, 0x10, 0x00, 0x02});
    const TFrameData reply = Testing::WithErrorCheck(tmRTU, {0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08});
    const TFrameData damaged = {0x01, 0x06, 0x00, 0x05, 0x01, 0x2C, 0x00, 0x00};
    for (int i = 0; i < 100 && !logger.Exited(); ++i) {
        line.WriteWithGaps({request, reply, damaged}, 100ms);
        std::this_thread::sleep_for(100ms);
    }
    const TProcessOutcome heard = logger.Finish(30s);
    EXPECT_EQ(heard.Status, 0) << heard;
    EXPECT_NE(heard.Out.find("\nrequest 1 ReadHoldingRegisters start=16 count=2\n"), std::string::npos) << heard.Out;
    EXPECT_NE(heard.Out.find("\nreply 1 ReadHoldingRegisters values=7,8 ("), std::string::npos) << heard.Out;
    EXPECT_NE(heard.Out.find("\ninvalid 01 06 00 05 01 2C 00 00: CRC error (received 0000, computed "),
              std::string::npos)
        << heard.Out;
}
#endif

#if defined(BREVIO_EXAMPLE_SERVER) && defined(BREVIO_EXAMPLE_MONITOR) && defined(BREVIO_TOOL)
// As the README has the user try them: the server and the monitor each on their own end of one line of
// pseudo-terminals, the tool's client on a third.
TEST(Examples, ServerAndMonitorShareALineOfPseudoTerminalsWithTheTool)
{
    std::string dir = (fs::temp_directory_path() / "brevio-line-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string a = dir + "/ttyA", b = dir + "/ttyB", c = dir + "/ttyC";
    TChildProcess line({"/usr/bin/env", "python3", BREVIO_PTY_LINE, a, b, c});
    ASSERT_FALSE(line.WaitForLine("Line ready", 20s).empty()) << line.Out();
    TChildProcess server({BREVIO_EXAMPLE_SERVER, a});
    ASSERT_FALSE(server.WaitForLine("Serving on", 20s).empty());
    TChildProcess monitor({BREVIO_EXAMPLE_MONITOR, c, "2"});
    ASSERT_FALSE(monitor.WaitForLine("Listening on", 20s).empty());

    // Both workers clear their line once as they start; a write that comes before that is asked again.
    TProcessOutcome write;
    for (int i = 0; i < 20 && write.Status != 0; ++i)
        write = TChildProcess({BREVIO_TOOL, "write", b, "holding", "5", "300"}).Finish(30s);
    EXPECT_EQ(write.Status, 0) << write;
    EXPECT_FALSE(server.WaitForLine("holding register 5 := 300", 20s).empty());
    const TProcessOutcome heard = monitor.Finish(30s);
    EXPECT_EQ(heard.Status, 0) << heard;
    EXPECT_NE(heard.Out.find("server   1 function 06 data 00 05 01 2C\n"), std::string::npos) << heard.Out;

    server.Signal(SIGTERM);
    server.Finish(20s);
    line.Signal(SIGTERM);
    EXPECT_EQ(line.Finish(20s).Status, 0);
    EXPECT_FALSE(fs::exists(a)); // the links go with the line
    fs::remove_all(dir);
}
#endif

#ifdef BREVIO_EXAMPLE_SERVER
TEST(Examples, ServerAnswersFromItsTablesAndPrintsWrites)
{
    Testing::TPty line;
    TChildProcess server({BREVIO_EXAMPLE_SERVER, line.SlavePath()});
    ASSERT_FALSE(server.WaitForLine("Serving on", 20s).empty());
    // The request again until an answer comes, since the server's worker clears the line once as it starts.
    const auto ask = [&line](const TFrameData& request) {
        TFrameData reply;
        for (int i = 0; i < 40 && reply.empty(); ++i) {
            line.Write(Testing::WithErrorCheck(tmRTU, request));
            reply = line.ReadFrame(500ms);
        }
        return reply;
    };
    EXPECT_EQ(ask({0x01, 0x03, 0x00, 0x07, 0x00, 0x02}),
              Testing::WithErrorCheck(tmRTU, {0x01, 0x03, 0x04, 0x00, 70, 0x00, 80}));
    EXPECT_EQ(ask({0x01, 0x06, 0x00, 0x05, 0x01, 0x2C}), Testing::WithErrorCheck(tmRTU, {0x01, 0x06, 0x00, 0x05, 0x01, 0x2C}));
    EXPECT_EQ(ask({0x01, 0x03, 0x00, 0x05, 0x00, 0x01}), Testing::WithErrorCheck(tmRTU, {0x01, 0x03, 0x02, 0x01, 0x2C}));
    // Register 100 is outside its table: "illegal data address".
    EXPECT_EQ(ask({0x01, 0x03, 0x00, 0x64, 0x00, 0x01}), Testing::WithErrorCheck(tmRTU, {0x01, 0x83, 0x02}));
    server.Signal(SIGTERM);
    const TProcessOutcome stopped = server.Finish(20s);
    EXPECT_EQ(stopped.Out, "Serving on " + line.SlavePath() + "\nholding register 5 := 300\n");
}
#endif

} // namespace
} // namespace Brevio
