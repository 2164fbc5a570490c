// End-to-end tests of `brevio monitor`: the test plays client and server on the master side of a
// pseudo-terminal and the monitor listens on the slave, decoding, pairing and timing what it hears.
#include "BrevioToolFixture.h"
#include "Pty.h"
#include "PtyPeer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace {

using namespace Brevio;
using namespace Brevio::Testing;
using namespace std::chrono_literals;
using TJson = nlohmann::ordered_json;

class MonitorTest : public ToolTest {
protected:
    // Ends a monitor that the test did not stop through Stop, without waiting for it, before the
    // base fixture tears down; after Stop has reset Monitor, nothing is left to end here.
    void TearDown() override
    {
        if (Monitor)
            Monitor->Finish(0ms);
        ToolTest::TearDown();
    }

    // The command is ToolPath, "monitor" and the slave path, followed by the extra arguments. The
    // ready line that is awaited depends on the output form: in JSON it is the "event":"ready"
    // text, and otherwise it is "Monitoring " followed by the slave path. If the wait fails, the
    // message carries the outcome that Finish reports.
    void StartMonitor(const std::vector<std::string>& extra = {})
    {
        Monitor.emplace(Join({ToolPath, "monitor", Pty.SlavePath()}, extra));
        // Only an element that is exactly "--json" selects the JSON ready line.
        const bool json = std::find(extra.begin(), extra.end(), "--json") != extra.end();
        ASSERT_NE(Monitor->WaitForLine(json ? "\"event\":\"ready\"" : "Monitoring " + Pty.SlavePath(), 20s), "")
            << Monitor->Finish(5s);
    }

    // Puts the frame on the line and waits until the monitor has printed Lines lines in all, ready line
    // included. The pause after lets the monitor's worker settle before the next frame.
    void Send(const TFrameData& line, std::size_t lines)
    {
        Pty.Write(line);
        // The count includes the ready line, so the first frame after StartMonitor waits for 2
        // lines.
        WaitForLines(lines);
        std::this_thread::sleep_for(30ms);
    }

    // Polls every 10 ms until the count is reached, the deadline passes or the monitor exits. A
    // monitor that has exited fails the assertion at once instead of holding the test for the
    // whole timeout.
    void WaitForLines(std::size_t lines, std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (LineCount() < lines && std::chrono::steady_clock::now() < deadline && !Monitor->Exited())
            std::this_thread::sleep_for(10ms);
        // On failure, everything the monitor printed is shown.
        ASSERT_GE(LineCount(), lines) << Monitor->Out();
    }

    // Counts newline characters, so a line the monitor is still writing, with no newline yet, does
    // not count.
    std::size_t LineCount() const
    {
        return static_cast<std::size_t>(std::count(Monitor->Out().begin(), Monitor->Out().end(), '\n'));
    }

    // getline drops the empty piece after the final newline, so for output that ends in a newline
    // the size matches LineCount.
    std::vector<std::string> OutputLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(Monitor->Out());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Sends SIGTERM, then waits up to 20 s. Resetting Monitor keeps TearDown from finishing it a
    // second time and lets a later StartMonitor emplace a new one.
    TProcessOutcome Stop()
    {
        Monitor->Signal(SIGTERM);
        TProcessOutcome outcome = Monitor->Finish(20s);
        Monitor.reset();
        return outcome;
    }

    TPty Pty;
    std::optional<TChildProcess> Monitor;
};

// Appends the RTU error check to the ADU so the bytes form a whole RTU frame.
TFrameData Rtu(const TFrameData& adu)
{
    return WithErrorCheck(tmRTU, adu);
}

// Each case is a request and its reply with the fields the monitor must decode from them. For
// ReadCoils, byte 0xCD read from bit 0 up gives 1,0,1,1,0,0,1,1, and 0x01 supplies the last two of
// the 10 coils, 1,0. For ReadHoldingRegisters, 0x022B gives 555.
TEST_F(MonitorTest, DecodesEveryFunctionAndPairsEachReplyInJson)
{
    struct Case {
        TFrameData Request;
        TFrameData Reply;
        const char* Name; // null for a code the library does not speak
        TJson RequestFields;
        TJson ReplyFields;
    };
    const Case cases[] = {
        {{1, 0x01, 0x00, 0x13, 0x00, 0x0A}, {1, 0x01, 0x02, 0xCD, 0x01}, "ReadCoils",
         {{"start", 19}, {"count", 10}}, {{"values", {1, 0, 1, 1, 0, 0, 1, 1, 1, 0}}}},
        {{1, 0x02, 0x00, 0x00, 0x00, 0x03}, {1, 0x02, 0x01, 0x05}, "ReadDiscreteInputs",
         {{"start", 0}, {"count", 3}}, {{"values", {1, 0, 1}}}},
        {{1, 0x03, 0x00, 0x6B, 0x00, 0x02}, {1, 0x03, 0x04, 0x02, 0x2B, 0x00, 0x00}, "ReadHoldingRegisters",
         {{"start", 107}, {"count", 2}}, {{"values", {555, 0}}}},
        {{1, 0x04, 0x00, 0x08, 0x00, 0x01}, {1, 0x04, 0x02, 0x00, 0x0A}, "ReadInputRegisters",
         {{"start", 8}, {"count", 1}}, {{"values", {10}}}},
        {{1, 0x05, 0x00, 0xAC, 0xFF, 0x00}, {1, 0x05, 0x00, 0xAC, 0xFF, 0x00}, "WriteSingleCoil",
         {{"address", 172}, {"value", 1}}, {{"address", 172}, {"value", 1}}},
        {{1, 0x06, 0x00, 0x01, 0x00, 0x03}, {1, 0x06, 0x00, 0x01, 0x00, 0x03}, "WriteSingleRegister",
         {{"address", 1}, {"value", 3}}, {{"address", 1}, {"value", 3}}},
        {{1, 0x07}, {1, 0x07, 0x6D}, "ReadExceptionStatus", TJson::object(), {{"status", 109}}},
        {{1, 0x08, 0x00, 0x00, 0xA5, 0x37}, {1, 0x08, 0x00, 0x00, 0xA5, 0x37}, "Diagnostics",
         {{"subFunction", 0}, {"data", {42295}}}, {{"subFunction", 0}, {"data", {42295}}}},
        {{1, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01}, {1, 0x0F, 0x00, 0x13, 0x00, 0x0A}, "WriteMultipleCoils",
         {{"start", 19}, {"count", 10}, {"values", {1, 0, 1, 1, 0, 0, 1, 1, 1, 0}}}, {{"start", 19}, {"count", 10}}},
        {{1, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02}, {1, 0x10, 0x00, 0x01, 0x00, 0x02},
         "WriteMultipleRegisters", {{"start", 1}, {"count", 2}, {"values", {10, 258}}}, {{"start", 1}, {"count", 2}}},
        {{1, 0x11}, {1, 0x11, 0x03, 0x42, 0xFF, 0x01}, "ReportServerID", TJson::object(), {{"id", "42FF01"}}},
        {{1, 0x14, 0x0E, 6, 0, 4, 0, 1, 0, 2, 6, 0, 3, 0, 9, 0, 2},
         {1, 0x14, 0x0C, 5, 6, 0x0D, 0xFE, 0x00, 0x20, 5, 6, 0x33, 0xCD, 0x00, 0x40}, "ReadFileRecord",
         {{"records",
           {{{"type", 6}, {"file", 4}, {"record", 1}, {"length", 2}},
            {{"type", 6}, {"file", 3}, {"record", 9}, {"length", 2}}}}},
         {{"records", {{{"type", 6}, {"values", {3582, 32}}}, {{"type", 6}, {"values", {13261, 64}}}}}}},
        {{1, 0x15, 0x0D, 6, 0, 4, 0, 7, 0, 3, 0x06, 0xAF, 0x04, 0xBE, 0x10, 0x0D},
         {1, 0x15, 0x0D, 6, 0, 4, 0, 7, 0, 3, 0x06, 0xAF, 0x04, 0xBE, 0x10, 0x0D}, "WriteFileRecord",
         {{"records", {{{"type", 6}, {"file", 4}, {"record", 7}, {"length", 3}, {"values", {1711, 1214, 4109}}}}}},
         {{"records", {{{"type", 6}, {"file", 4}, {"record", 7}, {"length", 3}, {"values", {1711, 1214, 4109}}}}}}},
        {{1, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25}, {1, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25},
         "MaskWriteSingleRegister", {{"address", 4}, {"and", 242}, {"or", 37}}, {{"address", 4}, {"and", 242}, {"or", 37}}},
        {{1, 0x17, 0x00, 0x03, 0x00, 0x06, 0x00, 0x0E, 0x00, 0x03, 0x06, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF},
         {1, 0x17, 0x0C, 0x00, 0xFE, 0x0A, 0xCD, 0x00, 0x01, 0x00, 0x03, 0x00, 0x0D, 0x00, 0xFF},
         "ReadWriteMultipleRegisters",
         {{"readStart", 3}, {"readCount", 6}, {"writeStart", 14}, {"writeCount", 3}, {"values", {255, 255, 255}}},
         {{"values", {254, 2765, 1, 3, 13, 255}}}},
        {{1, 0x0B}, {1, 0x0B, 0xFF, 0xFF, 0x00, 0x02}, "GetCommEventCounter", TJson::object(),
         {{"status", 65535}, {"eventCount", 2}}},
        {{1, 0x0C}, {1, 0x0C, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x05, 0x80, 0x40}, "GetCommEventLog", TJson::object(),
         {{"status", 0}, {"eventCount", 2}, {"messageCount", 5}, {"events", {128, 64}}}},
        {{1, 0x18, 0x04, 0xDE}, {1, 0x18, 0x00, 0x06, 0x00, 0x02, 0x01, 0xB8, 0x12, 0x84}, "ReadFifoQueue",
         {{"pointer", 1246}}, {{"values", {440, 4740}}}},
        {{1, 0x2B, 0x0E, 0x01, 0x00}, {1, 0x2B, 0x0E, 0x01, 0x81, 0x00, 0x00, 0x01, 0x00, 0x02, 0x41, 0x42},
         "ReadDeviceIdentification", {{"code", 1}, {"object", 0}},
         {{"code", 1}, {"conformity", 129}, {"moreFollows", 0}, {"nextObject", 0},
          {"objects", {{{"id", 0}, {"value", "4142"}}}}}},
        {{1, 0x41, 0x01, 0x02}, {1, 0x41, 0x03}, nullptr, {{"data", "0102"}}, {{"data", "03"}}},
    };
    StartMonitor({"--json"});
    // The ready line is already counted; each Send then expects one more line.
    std::size_t lines = 1;
    for (const auto& row : cases) {
        Send(Rtu(row.Request), ++lines);
        std::this_thread::sleep_for(20ms); // a response time of at least that
        Send(Rtu(row.Reply), ++lines);
    }
    const std::vector<std::string> output = OutputLines();
    // One ready line plus a request line and a reply line per case.
    ASSERT_EQ(output.size(), 1 + 2 * std::size(cases)) << Monitor->Out();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& row = cases[i];
        SCOPED_TRACE(row.Name ? row.Name : "unknown function");
        // Case i has its request at index 1 + 2i and its reply at 2 + 2i, because index 0 is the
        // ready line.
        const TJson request = TJson::parse(output[1 + 2 * i]);
        const TJson reply = TJson::parse(output[2 + 2 * i]);
        // A function with no name in the library is expected to show a JSON null.
        const TJson name = row.Name ? TJson(row.Name) : TJson();
        // The dumps of ordered_json are compared, so key order counts as well as values. The time
        // is copied from the line itself because it differs on every run.
        EXPECT_EQ(request.dump(), TJson({{"time", request["time"]}, {"event", "request"}, {"address", 1},
                                         {"function", row.Request[1]}, {"name", name}, {"fields", row.RequestFields}})
                                      .dump());
        // A reply with its request's very bytes may be that request sent again: no response time then.
        TJson expected = {{"time", reply["time"]}, {"event", "reply"}, {"address", 1}, {"function", row.Request[1]},
                          {"name", name}, {"fields", row.ReplyFields}};
        // Echoing functions such as WriteSingleCoil and Diagnostics reply with the request's
        // bytes, so these are the uncertain cases.
        if (row.Reply == row.Request) {
            expected["uncertain"] = true;
        } else {
            ASSERT_TRUE(reply.contains("ms")) << reply;
            // The reply was written at least 20 ms after the request, because of the sleep above
            // and the waits in Send.
            EXPECT_GE(reply["ms"].get<double>(), 20.0);
            expected["ms"] = reply["ms"];
        }
        EXPECT_EQ(reply.dump(), expected.dump());
        // 23 is the length of the format in the message.
        EXPECT_EQ(request["time"].get<std::string>().size(), 23u) << "YYYY-MM-DDTHH:MM:SS.mmm";
    }
    // A SIGTERM must end the monitor with status 0 and nothing on standard error.
    const TProcessOutcome outcome = Stop();
    EXPECT_EQ(outcome.Status, 0) << outcome;
    EXPECT_EQ(outcome.Err, "");
}

TEST_F(MonitorTest, ExceptionsUnansweredRequestsBroadcastsAndInvalidFrames)
{
    // A 300 ms timeout lets the unanswered step below show its line within Send's 10 s wait.
    StartMonitor({"--timeout", "300"});
    struct Step {
        TFrameData Line;
        std::vector<std::string> Shows; // the lines it adds, each a part of one
    };
    const Step steps[] = {
        {Rtu({1, 0x03, 0x00, 0x00, 0x00, 0x01}), {" request 1 ReadHoldingRegisters start=0 count=1"}},
        {Rtu({1, 0x83, 0x02}), {" reply 1 ReadHoldingRegisters exception 2 Illegal data address ("}},
        // No reply within the time-out.
        {Rtu({7, 0x06, 0x00, 0x05, 0x12, 0x34}),
         {" request 7 WriteSingleRegister address=5 value=4660", " unanswered 7 WriteSingleRegister address=5 value=4660 ("}},
        // A broadcast waits for nothing; a request the next one overtakes is unanswered at once.
        {Rtu({0, 0x0F, 0x00, 0x00, 0x00, 0x03, 0x01, 0x05}), {" request 0 WriteMultipleCoils start=0 count=3 values=1,0,1"}},
        {Rtu({2, 0x01, 0x00, 0x00, 0x00, 0x01}), {" request 2 ReadCoils start=0 count=1"}},
        {Rtu({3, 0x01, 0x00, 0x00, 0x00, 0x01}),
         {" unanswered 2 ReadCoils start=0 count=1 (", " request 3 ReadCoils start=0 count=1"}},
        // A reply from another server is no reply to the pending request; a reply with no request heard
        // is a reply all the same, with every bit of its bytes.
        {Rtu({4, 0x01, 0x01, 0x01}), {" reply 4 ReadCoils values=1,0,0,0,0,0,0,0"}},
        {Rtu({3, 0x01, 0x01, 0x01}), {" reply 3 ReadCoils values=1 ("}},
        {Rtu({5, 0x84, 0x0B}), {" reply 5 ReadInputRegisters exception 11 Unknown exception code"}},
        {Rtu({0, 0x10, 0x00, 0x01, 0x00, 0x02, 0x03, 0x00, 0x0A, 0x01}),
         {" request 0 WriteMultipleRegisters data 00 01 00 02 03 00 0A 01: fields do not follow the function's layout"}},
        {Rtu({9, 0x99}), {" reply 9 function 25 data -: an exception reply carries one byte"}},
        {{':', '1', '1'}, {" invalid 3A 31 31: too short (3 bytes)"}},
    };
    // Starts at 1 for the ready line; each step adds the number of lines it shows.
    std::size_t lines = 1;
    for (const auto& step : steps) {
        lines += step.Shows.size();
        Send(step.Line, lines);
        const std::vector<std::string> output = OutputLines();
        // The step's lines are the last Shows.size() lines, in the order listed. Each is matched
        // as a part because lines begin with a time and replies end with a timing.
        for (std::size_t i = 0; i < step.Shows.size(); ++i)
            EXPECT_NE(output[lines - step.Shows.size() + i].find(step.Shows[i]), std::string::npos)
                << step.Shows[i] << "\n" << Monitor->Out();
    }
    // Longer than the 300 ms timeout, so any request still pending would have printed its
    // unanswered line before the count below.
    std::this_thread::sleep_for(400ms);
    const TProcessOutcome outcome = Stop();
    EXPECT_EQ(outcome.Status, 0) << outcome;
    EXPECT_EQ(std::count(outcome.Out.begin(), outcome.Out.end(), '\n'), static_cast<long>(lines))
        << "nothing more, and no unanswered broadcast\n" << outcome.Out;
}

TEST_F(MonitorTest, FiltersSelectWhatIsPrintedButPairingSeesEveryFrame)
{
    // The lower-case name and the hexadecimal code 0x06 both select a function; a frame is printed
    // only if it passes the address filter and matches one of the function filters.
    StartMonitor({"--filter-address", "2", "--filter-function", "readholdingregisters", "--filter-function", "0x06"});
    Send(Rtu({2, 0x03, 0x00, 0x01, 0x00, 0x01}), 2);
    Send(Rtu({2, 0x03, 0x02, 0x00, 0x07}), 3);
    // Another address, another function, an invalid frame: not printed, and no pairing is lost.
    Pty.Write(Rtu({1, 0x03, 0x00, 0x01, 0x00, 0x01}));
    std::this_thread::sleep_for(100ms);
    Pty.Write(Rtu({1, 0x03, 0x02, 0x00, 0x07}));
    std::this_thread::sleep_for(100ms);
    Pty.Write(Rtu({2, 0x04, 0x00, 0x01, 0x00, 0x01}));
    std::this_thread::sleep_for(100ms);
    // Only three bytes long, so these cannot form a valid RTU frame.
    Pty.Write({0x02, 0x06, 0x00});
    std::this_thread::sleep_for(100ms);
    Send(Rtu({2, 0x06, 0x00, 0x01, 0x00, 0x09}), 4);
    // The same bytes again are printed as the reply, which shows that the unprinted frames before
    // them left pairing intact.
    Send(Rtu({2, 0x06, 0x00, 0x01, 0x00, 0x09}), 5);
    const TProcessOutcome outcome = Stop();
    EXPECT_EQ(outcome.Status, 0) << outcome;
    std::vector<std::string> lines; // after the ready line, without the time stamps
    std::istringstream in(outcome.Out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find(' ') + 1));
    // Removes the ready line.
    lines.erase(lines.begin());
    const std::vector<std::string> expected = {
        "request 2 ReadHoldingRegisters start=1 count=1",
        "reply 2 ReadHoldingRegisters values=7",
        "request 2 WriteSingleRegister address=1 value=9",
        "reply 2 WriteSingleRegister address=1 value=9",
    };
    ASSERT_EQ(lines.size(), expected.size()) << outcome.Out;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i].substr(0, expected[i].size()), expected[i]) << outcome.Out;
}

// A request and its reply that reach the monitor in one read are still two frames, paired and timed. A
// "reply" with the very bytes of its request, as a write repeated to a server that does not answer gives,
// is marked uncertain in both forms instead of being timed.
TEST_F(MonitorTest, SplitsARequestAndItsReplyReadTogetherAndDoubtsAReplyThatRepeatsItsRequest)
{
    const TFrameData request = Rtu({1, 0x03, 0x00, 0x00, 0x00, 0x01});
    const TFrameData reply = Rtu({1, 0x03, 0x02, 0x00, 0x2A});
    TFrameData together = request;
    // The request and the reply go to the line in a single write.
    together.insert(together.end(), reply.begin(), reply.end());
    const TFrameData write = Rtu({1, 0x06, 0x00, 0x00, 0x00, 0x05});
    // Each form gets its own monitor; Stop resets Monitor so StartMonitor can emplace a new one.
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "json" : "text");
        StartMonitor(json ? std::vector<std::string>{"--json"} : std::vector<std::string>{});
        // Three lines in all: ready, request and reply, all from the one write.
        Send(together, 3);
        Send(write, 4);
        std::this_thread::sleep_for(200ms);
        // The repeated write comes 200 ms after the first, so it is heard as a reply that carries
        // the request's bytes; that is the line at index 4.
        Send(write, 5);
        const std::vector<std::string> output = OutputLines();
        ASSERT_EQ(Stop().Status, 0);
        if (json) {
            EXPECT_EQ(TJson::parse(output[1])["event"], "request") << output[1];
            const TJson answer = TJson::parse(output[2]);
            // 0x002A is 42.
            EXPECT_EQ(answer["fields"].dump(), R"({"values":[42]})") << answer;
            EXPECT_TRUE(answer.contains("ms")) << answer;
            const TJson doubtful = TJson::parse(output[4]);
            EXPECT_EQ(doubtful["event"], "reply") << doubtful;
            EXPECT_EQ(doubtful["uncertain"], true) << doubtful;
            EXPECT_FALSE(doubtful.contains("ms")) << doubtful;
        } else {
            EXPECT_NE(output[1].find(" request 1 ReadHoldingRegisters start=0 count=1"), std::string::npos) << output[1];
            EXPECT_NE(output[2].find(" reply 1 ReadHoldingRegisters values=42 ("), std::string::npos) << output[2];
            EXPECT_NE(output[4].find(" reply 1 WriteSingleRegister address=0 value=5 (uncertain: the request's own "
                                     "bytes)"),
                      std::string::npos)
                << output[4];
            // The uncertain reply carries no timing in text form either.
            EXPECT_EQ(output[4].find(" ms)"), std::string::npos) << output[4];
        }
    }
}

TEST_F(MonitorTest, AsciiFramesAndTheirErrorCheck)
{
    StartMonitor({"--mode", "ascii", "--json"});
    // The request is address 0x11 (17), start 0x006B (107) and count 3, checked below.
    Send(LineForm(tmASCII, WithErrorCheck(tmASCII, {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03})), 2);
    TFrameData wrong = LineForm(tmASCII, WithErrorCheck(tmASCII, {0x11, 0x03, 0x06, 0xAE, 0x41, 0x56, 0x52, 0x43, 0x40}));
    wrong[wrong.size() - 3] ^= 0x01; // last digit of the LRC
    Send(wrong, 3);
    // Seven hex digits, an odd count, between ':' and CR LF; the expected problem is the format
    // message below.
    Send({':', '1', '1', '0', '3', '0', '0', '0', '\r', '\n'}, 4);
    const std::vector<std::string> output = OutputLines();
    const TJson request = TJson::parse(output[1]);
    EXPECT_EQ(request["name"], "ReadHoldingRegisters");
    EXPECT_EQ(request["address"], 17);
    EXPECT_EQ(request["fields"].dump(), R"({"start":107,"count":3})");
    const TJson invalid = TJson::parse(output[2]);
    EXPECT_EQ(invalid["event"], "invalid");
    EXPECT_EQ(invalid["problem"].get<std::string>().rfind("LRC error (received ", 0), 0u) << invalid;
    // 3A and 31 are the ASCII codes of ':' and '1', so the data holds the raw line bytes, not the
    // decoded frame.
    EXPECT_EQ(invalid["data"].get<std::string>().substr(0, 4), "3A31") << "the line bytes as heard";
    // A frame that fails its check gives no address.
    EXPECT_FALSE(invalid.contains("address")) << invalid;
    EXPECT_EQ(TJson::parse(output[3])["problem"], "not an ASCII frame (':', hex digits, CR LF)");
    EXPECT_EQ(Stop().Status, 0);
}

// Each bad value must give status 2 with its message and no output on standard output.
TEST_F(MonitorTest, RefusesBadFilterAndTimeOutValues)
{
    const struct {
        std::vector<std::string> Args;
        std::string Err;
    } cases[] = {
        {{"--filter-function", "ReadEverything"}, "--filter-function: 'ReadEverything' is neither"},
        {{"--filter-function", "128"}, "--filter-function: '128' is neither"},
        {{"--filter-address", "256"}, "--filter-address must be between 0 and 255"},
        {{"--timeout", "0"}, "--timeout must be between 1 and 3600000"},
    };
    for (const auto& row : cases) {
        const TProcessOutcome outcome = Tool(Join({"monitor", Pty.SlavePath()}, row.Args));
        EXPECT_EQ(outcome.Status, 2) << outcome;
        EXPECT_NE(outcome.Err.find(row.Err), std::string::npos) << outcome;
        EXPECT_EQ(outcome.Out, "") << "refused before it listens";
    }
}

} // namespace
