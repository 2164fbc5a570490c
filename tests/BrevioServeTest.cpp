// End-to-end tests of `brevio serve`: tables per address, loading and saving them, live values and fault
// injection, with the tool's own client commands as the client.
#include "BrevioToolFixture.h"
#include "Pty.h"
#include "PtyPeer.h"

#include "Application.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "ModbusFileRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace Brevio::Testing;
using namespace std::chrono;
using namespace std::chrono_literals;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ServeTest : public ToolTest {
protected:
    // `brevio read LINK ARGS`: its standard output, or the outcome's text when it failed.
    std::string Read(const std::vector<std::string>& args)
    {
        const TProcessOutcome outcome = Tool(Join({"read", Link}, args));
        return outcome.Status == 0 ? outcome.Out : std::to_string(outcome.Status) + " " + outcome.Err;
    }
};

TEST_F(ServeTest, EachAddressHasItsOwnTablesUnlessShared)
{
    const std::string file = Dir + "/tables.txt";
    std::ofstream(file) << "# initial values\n"
                           "holding 0-2 7\n"
                           "3 coils 5 1   # server 3 only\n"
                           "input 9 0x10\n";
    const std::string saved = Dir + "/saved.txt";
    Server.emplace(Join({ToolPath, "serve", "--pty", Link},
                        {"--address", "1", "--address", "3", "--load", file, "--save", saved}));
    ASSERT_NE(Server->WaitForLine("Serving on", 20s), "") << Server->Finish(5s);
    EXPECT_EQ(Read({"holding", "0", "4", "--address", "3"}), "0 7\n1 7\n2 7\n3 0\n");
    EXPECT_EQ(Read({"coils", "5", "--address", "3"}), "5 1\n");
    EXPECT_EQ(Read({"coils", "5", "--address", "1"}), "5 0\n");
    EXPECT_EQ(Tool({"write", Link, "holding", "1", "500", "--address", "3"}).Status, 0);
    EXPECT_EQ(Read({"holding", "1", "--address", "3"}), "1 500\n");
    EXPECT_EQ(Read({"holding", "1", "--address", "1"}), "1 7\n");
    const TProcessOutcome outcome = StopServer();
    EXPECT_EQ(outcome.Status, 0) << outcome;
    EXPECT_EQ(ReadFile(saved), "# brevio serve tables: [SERVER] TABLE FIRST[-LAST] VALUE; items not listed are 0\n"
                               "1 holding 0-2 7\n"
                               "1 input 9 16\n"
                               "3 coils 5 1\n"
                               "3 holding 0 7\n"
                               "3 holding 1 500\n"
                               "3 holding 2 7\n"
                               "3 input 9 16\n");

    // Loading the saved file restores the tables; with --shared a write to one address shows at every one.
    StartServer({"--address", "1", "--address", "3", "--shared", "--load", saved});
    EXPECT_EQ(Read({"holding", "1", "--address", "1"}), "1 500\n") << "3's tables serve both";
    EXPECT_EQ(Read({"coils", "5", "--address", "1"}), "5 1\n");
    EXPECT_EQ(Tool({"write", Link, "coils", "6", "1", "--address", "1"}).Status, 0);
    EXPECT_EQ(Read({"coils", "6", "--address", "3"}), "6 1\n");
}

TEST_F(ServeTest, LiveValuesChangeOnceASecond)
{
    StartServer({"--increment", "holding:5", "--increment", "coils:0-1", "--random", "input:0-9"});
    const std::string before = Read({"input", "0", "10"});
    std::this_thread::sleep_for(2500ms);
    const TProcessOutcome holding = Tool({"read", Link, "holding", "5", "--json"});
    ASSERT_EQ(holding.Status, 0) << holding;
    // At least two ticks in 2.5 s; a loaded machine may have let a third pass.
    const auto at = holding.Out.find("\"values\":[");
    ASSERT_NE(at, std::string::npos) << holding.Out;
    const int value = std::stoi(holding.Out.substr(at + 10));
    EXPECT_GE(value, 7) << holding.Out;
    EXPECT_LE(value, 9) << holding.Out;
    const std::string coils = Read({"coils", "0", "2"});
    EXPECT_TRUE(coils == "0 0\n1 1\n" || coils == "0 1\n1 0\n") << coils;
    EXPECT_NE(Read({"input", "0", "10"}), before) << "ten random registers all kept their pattern value";
}

TEST_F(ServeTest, InjectedFaultsAsTheClientSeesThem)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Serve;
        std::vector<std::string> Read;           // after "read LINK"
        std::vector<std::string> Outcomes;       // of consecutive reads: output, or status and error
        std::string Verbose = {};                // a part of the simulator's output
    };
    const std::vector<std::string> read = {"holding", "4", "--timeout", "300"};
    const Case cases[] = {
        {"exception every 2nd", {"--exception", "6", "--every", "2"}, read,
         {"4 4\n", "1 Failed (server returned exception reply): Server is busy\n", "4 4\n"}},
        {"exception code beyond the table", {"--exception", "0x0B"}, read,
         {"1 Failed (server returned exception reply): Unknown exception code\n"}},
        {"drop every 2nd", {"--drop-every", "2", "--verbose"}, read, {"4 4\n", "1 Timed out (no reply)\n", "4 4\n"},
         " dropped 1 ReadHoldingRegisters values=4 ("},
        {"corrupt every reply, RTU", {"--corrupt-every", "1", "--verbose"}, read,
         {"1 Timed out (reply frame is corrupted)\n"}, " corrupted 1 ReadHoldingRegisters values=4 ("},
        {"corrupt every reply, ASCII", {"--corrupt-every", "1", "--mode", "ascii"}, Join(read, {"--mode", "ascii"}),
         {"1 Timed out (reply frame is corrupted)\n"}},
        {"noise before", {"--garbage-before-every", "1"}, read, {"1 Timed out (reply frame is corrupted)\n"}},
        // A frame whose length its function tells ends there at once: the noise after it is not heard.
        {"noise after, fast frame end", {"--garbage-after-every", "2", "--verbose"}, read, {"4 4\n", "4 4\n"},
         " garbage-after 1 ReadHoldingRegisters values=4 ("},
        {"noise after, silence frame end", {"--garbage-after-every", "1"}, Join(read, {"--frame-end", "silence"}),
         {"1 Timed out (reply frame is corrupted)\n"}},
        {"another address", {"--other-address-every", "1"}, read, {"1 Timed out (no reply)\n"}},
        {"another function", {"--other-function-every", "1"}, read, {"1 Failed (reply does not match request)\n"}},
        {"split", {"--split-every", "1"}, read, {"1 Timed out (reply frame is corrupted)\n"}},
        {"cut short", {"--cut-every", "1", "--mode", "ascii"}, Join(read, {"--mode", "ascii"}),
         {"1 Timed out (reply frame is corrupted)\n"}},
        {"delay beyond the time-out", {"--delay", "600"}, read, {"1 Timed out (no reply)\n"}},
        {"delay within the time-out", {"--delay", "300"}, {"holding", "4", "--timeout", "5000"}, {"4 4\n"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        StartServer(row.Serve);
        for (const auto& expected : row.Outcomes) {
            const auto start = steady_clock::now();
            EXPECT_EQ(Read(row.Read), expected);
            if (row.Serve[0] == "--delay")
                EXPECT_GE(steady_clock::now() - start, 300ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(650)); // a late reply has come and gone
        }
        const TProcessOutcome outcome = StopServer();
        EXPECT_EQ(outcome.Status, 0) << outcome;
        EXPECT_NE(outcome.Out.find(row.Verbose), std::string::npos) << outcome;
        if (row.Serve[0] == "--drop-every") {
            EXPECT_EQ(Count(outcome.Out, " dropped "), 1u) << outcome;
            EXPECT_EQ(Count(outcome.Out, " reply 1 "), 2u) << outcome;
        }
    }

    // A write answered with the injected exception changes nothing.
    StartServer({"--exception", "3"});
    const TProcessOutcome write = Tool({"write", Link, "holding", "8", "99"});
    EXPECT_EQ(write.Status, 1) << write;
    EXPECT_EQ(write.Err, "Failed (server returned exception reply): Illegal data value\n");
    StopServer();
    StartServer({"--exception", "3", "--every", "2"});
    EXPECT_EQ(Read({"holding", "8"}), "8 8\n");
    EXPECT_EQ(Tool({"write", Link, "holding", "8", "99"}).Status, 1);
    EXPECT_EQ(Read({"holding", "8"}), "8 8\n");
}

// RTU carries no transaction id: a reply that comes after its request's time-out would be taken for the next
// request's reply, and was for every second poll here. The client's guard swallows it, so the polls time out.
// A reply may still come in time for its own request when the client was held off the CPU for 10 ms right
// after its send, which a loaded machine does now and then: a poll or two may be normal, not every second one.
TEST_F(ServeTest, LateRepliesAreNotTakenForTheNextPoll)
{
    StartServer({"--delay", "50"});
    const TProcessOutcome polls =
        Tool({"read", Link, "holding", "0", "--interval", "10", "--count", "20", "--timeout", "40", "--json"});
    EXPECT_EQ(polls.Status, 1) << polls;
    const std::size_t normal = Count(polls.Out, "\"outcome\":\"normal\"");
    EXPECT_LE(normal, 2u) << polls;
    EXPECT_EQ(Count(polls.Out, "\"outcome\":\"timeout\"") + normal, 20u) << polls;
}

// The save replaces the file through a rename: a file that another name still links to keeps its old contents
// (written in place, it would have been cut short first), and no temporary file stays behind.
TEST_F(ServeTest, SaveReplacesTheFileWhole)
{
    const std::string saved = Dir + "/saved.txt";
    const std::string before = Dir + "/before.txt";
    std::ofstream(saved) << "holding 7 70\n";
    std::filesystem::create_hard_link(saved, before);
    Server.emplace(Join({ToolPath, "serve", "--pty", Link}, {"--load", saved, "--save", saved}));
    ASSERT_NE(Server->WaitForLine("Serving on", 20s), "") << Server->Finish(5s);
    EXPECT_EQ(Tool({"write", Link, "coils", "3", "1"}).Status, 0);
    const TProcessOutcome outcome = StopServer();
    EXPECT_EQ(outcome.Status, 0) << outcome;
    EXPECT_EQ(ReadFile(saved), "# brevio serve tables: [SERVER] TABLE FIRST[-LAST] VALUE; items not listed are 0\n"
                               "1 coils 3 1\n"
                               "1 holding 7 70\n");
    EXPECT_EQ(ReadFile(before), "holding 7 70\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"before.txt", "saved.txt"}));
}

// The faults count the replies the simulator sends: a request for another address or a broadcast gets none,
// and takes no fault's turn. The log names as dropped the reply the client missed.
TEST_F(ServeTest, FaultsCountOnlyTheRepliesSent)
{
    struct Step {
        std::vector<std::string> Args; // the command, then its arguments after LINK
        std::string Outcome;            // output, or status and error
    };
    const std::vector<std::string> read = {"read", "holding", "4", "--timeout", "300"};
    const Step otherAddress = {{"read", "holding", "4", "--timeout", "300", "--address", "9"}, "1 Timed out (no reply)\n"};
    const Step broadcast = {{"write", "holding", "4", "5", "--address", "0"}, ""};
    const struct {
        const char* Name;
        std::vector<std::string> Serve;
        std::vector<Step> Steps;
        std::string Log = {}; // the simulator's log, from the first reply on, without times
    } cases[] = {
        {"drop every 2nd after another address", {"--drop-every", "2", "--verbose"},
         {otherAddress, {read, "4 4\n"}, {read, "1 Timed out (no reply)\n"}},
         "reply 1 ReadHoldingRegisters values=4 dropped 1 ReadHoldingRegisters values=4"},
        {"corrupt every 2nd after another address", {"--corrupt-every", "2"},
         {otherAddress, {read, "4 4\n"}, {read, "1 Timed out (reply frame is corrupted)\n"}}},
        {"exception every 2nd after a broadcast", {"--exception", "6", "--every", "2"},
         {broadcast, {read, "4 5\n"}, {read, "1 Failed (server returned exception reply): Server is busy\n"}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        StartServer(row.Serve);
        for (const Step& step : row.Steps) {
            const TProcessOutcome outcome = Tool(Join({step.Args[0], Link}, {step.Args.begin() + 1, step.Args.end()}));
            EXPECT_EQ(outcome.Status == 0 ? outcome.Out : std::to_string(outcome.Status) + " " + outcome.Err,
                      step.Outcome);
        }
        const TProcessOutcome outcome = StopServer();
        std::string log; // the events with their fields: "reply 1 ReadHoldingRegisters values=4 ..."
        std::istringstream lines(outcome.Out);
        for (std::string line; std::getline(lines, line);) {
            const auto event = line.find(' ');
            const auto time = line.find(" (");
            if (line.find(" reply ") != std::string::npos || line.find(" dropped ") != std::string::npos)
                log += (log.empty() ? "" : " ") + line.substr(event + 1, time - event - 1);
        }
        EXPECT_EQ(log, row.Log) << outcome;
    }
}

// A request that comes while a reply waits out --delay is not heard, as a device that busy would not hear it:
// answered after the delay it would reach the client in the place of the reply to a later request.
TEST_F(ServeTest, RequestsDuringTheDelayAreNotAnsweredLate)
{
    StartServer({"--delay", "400"});
    const int fd = ::open(Link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_NE(fd, -1);
    Brevio::Testing::MakeRaw(fd);
    const auto request = [](Brevio::Byte start) {
        return WithErrorCheck(Brevio::tmRTU, {1, 0x03, 0x00, start, 0x00, 0x01});
    };
    const Brevio::TFrameData first = request(1);
    const Brevio::TFrameData second = request(2);
    ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::this_thread::sleep_for(150ms);
    ASSERT_EQ(::write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    Brevio::TFrameData heard;
    for (const auto end = steady_clock::now() + 1500ms; steady_clock::now() < end;) {
        std::uint8_t buffer[256];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0)
            heard.insert(heard.end(), buffer, buffer + count);
        else
            std::this_thread::sleep_for(10ms);
    }
    ::close(fd);
    EXPECT_EQ(heard, WithErrorCheck(Brevio::tmRTU, {1, 0x03, 0x02, 0x00, 0x01})) << "only the first is answered";
}

// The bytes each fault puts on the line for one request, with when each arrived, read raw from the link.
struct TTimedBytes {
    Brevio::TFrameData Bytes;
    std::vector<steady_clock::time_point> Times; // one per byte
};

TTimedBytes Exchange(const std::string& link, const Brevio::TFrameData& request, milliseconds listen)
{
    TTimedBytes heard;
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd == -1)
        return heard;
    Brevio::Testing::MakeRaw(fd);
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()))
        for (const auto end = steady_clock::now() + listen; steady_clock::now() < end;) {
            std::uint8_t buffer[256];
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            for (ssize_t i = 0; i < count; ++i) {
                heard.Bytes.push_back(buffer[i]);
                heard.Times.push_back(steady_clock::now());
            }
            if (count <= 0)
                std::this_thread::sleep_for(2ms);
        }
    ::close(fd);
    return heard;
}

// Each fault's reply byte for byte, RTU and ASCII: noise around it, another address or function under a
// correct check, a pause that splits it, or its first half alone.
TEST_F(ServeTest, EachFaultPutsItsReplyOnTheLine)
{
    using Brevio::TFrameData;
    const TFrameData garbage = {0xFF, 0x00, 0x5A};
    const auto line = [](Brevio::TTransmissionMode mode, const TFrameData& adu) {
        return LineForm(mode, WithErrorCheck(mode, adu));
    };
    const auto join = [](TFrameData head, const TFrameData& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const auto half = [](const TFrameData& bytes) { return TFrameData(bytes.begin(), bytes.begin() + bytes.size() / 2); };
    const TFrameData rtu = line(Brevio::tmRTU, {1, 0x03, 0x02, 0x00, 0x04});
    const TFrameData ascii = line(Brevio::tmASCII, {1, 0x03, 0x02, 0x00, 0x04});
    const struct {
        const char* Option;
        Brevio::TTransmissionMode Mode;
        TFrameData Heard;
        std::size_t SplitAt = 0; // the byte that follows the pause
    } cases[] = {
        {"--garbage-before-every", Brevio::tmRTU, join(garbage, rtu)},
        {"--garbage-after-every", Brevio::tmRTU, join(rtu, garbage)},
        {"--other-address-every", Brevio::tmRTU, line(Brevio::tmRTU, {2, 0x03, 0x02, 0x00, 0x04})},
        {"--other-address-every", Brevio::tmASCII, line(Brevio::tmASCII, {2, 0x03, 0x02, 0x00, 0x04})},
        {"--other-function-every", Brevio::tmRTU, line(Brevio::tmRTU, {1, 0x02, 0x02, 0x00, 0x04})},
        {"--other-function-every", Brevio::tmASCII, line(Brevio::tmASCII, {1, 0x02, 0x02, 0x00, 0x04})},
        {"--split-every", Brevio::tmRTU, rtu, rtu.size() / 2},
        {"--split-every", Brevio::tmASCII, ascii, ascii.size() / 2},
        {"--cut-every", Brevio::tmRTU, half(rtu)},
        {"--cut-every", Brevio::tmASCII, half(ascii)},
    };
    for (const auto& row : cases) {
        const bool isAscii = row.Mode == Brevio::tmASCII;
        SCOPED_TRACE(std::string(row.Option) + (isAscii ? " ascii" : " rtu"));
        StartServer({row.Option, "2", "--mode", isAscii ? "ascii" : "rtu"});
        const TFrameData request = line(row.Mode, {1, 0x03, 0x00, 0x04, 0x00, 0x01});
        EXPECT_EQ(Exchange(Link, request, 400ms).Bytes, isAscii ? ascii : rtu) << "the first reply is whole";
        const TTimedBytes heard = Exchange(Link, request, 600ms);
        EXPECT_EQ(heard.Bytes, row.Heard);
        if (row.SplitAt != 0 && heard.Times.size() == row.Heard.size()) {
            EXPECT_GE(heard.Times[row.SplitAt] - heard.Times[row.SplitAt - 1], 100ms);
            EXPECT_LT(heard.Times[row.SplitAt - 1] - heard.Times[0], 50ms);
        }
        StopServer();
    }
}

// The codes beyond the tables, through the library's own client: file records written and read back, and the
// simulator's identification.
TEST_F(ServeTest, AnswersFileRecordsAndItsIdentification)
{
    Server.emplace(Join({ToolPath, "serve", "--pty", Link}, {}));
    ASSERT_NE(Server->WaitForLine("Serving on", 20s), "") << Server->Finish(5s);
    Brevio::TModbusConnection connection;
    connection.SetPort(Link);
    Brevio::TModbusClient client;
    client.SetConnection(&connection);
    std::vector<Brevio::TServerReply> replies;
    client.OnTransactionProcessed = [&](Brevio::TComponent*, const Brevio::TTransactionInfo& info, Brevio::Byte,
                                        bool) { replies.push_back(info.Reply); };
    std::vector<Brevio::Word> read;
    client.OnFileRecordRead = [&](Brevio::TComponent*, const Brevio::TTransactionInfo&,
                                  Brevio::TModbusFileRecordList& list) {
        for (Brevio::Integer i = 0; i < list.Items(0).RegCount(); ++i)
            read.push_back(list.Items(0).RegValues(i));
    };
    std::string id;
    client.OnServerIdentificationReport = [&](Brevio::TComponent*, const Brevio::TTransactionInfo&, Brevio::Integer,
                                              const Brevio::TServerIdentificationData& data) {
        id.assign(data.begin(), data.end());
    };
    connection.Open();
    const auto pump = [&](std::size_t count) {
        return Brevio::Application().ProcessMessagesUntil([&] { return replies.size() >= count; }, 10s);
    };

    Brevio::TModbusFileRecordList written;
    const Brevio::Word values[] = {0x1234, 0xBEEF, 7};
    written.Add(300, 9997, values);
    client.WriteFileRecord(written);
    ASSERT_TRUE(pump(1));
    Brevio::TModbusFileRecordList wanted;
    wanted.Add(300, 9996, 4);
    client.ReadFileRecord(wanted);
    ASSERT_TRUE(pump(2));
    client.ReportServerID();
    ASSERT_TRUE(pump(3));
    EXPECT_EQ(replies, std::vector<Brevio::TServerReply>(3, Brevio::srNormalReply));
    EXPECT_EQ(read, (std::vector<Brevio::Word>{0, 0x1234, 0xBEEF, 7}));
    EXPECT_NE(id.find("brevio serve"), std::string::npos) << id;
}

// A mapped table holds only its ranges, and a request that reaches past them gets exception 2 as from a real
// device; a table no map names holds everything, and COUNT 0 leaves a table empty.
TEST_F(ServeTest, MapsLimitWhatEachTableHolds)
{
    StartServer({"--map", "holding:10:5", "--map", "holding:100:1", "--map", "coils:0:0"});
    const std::string illegal = "1 Failed (server returned exception reply): Illegal data address\n";
    const struct {
        std::vector<std::string> Args; // after LINK
        std::string Outcome;           // output, or status and error
    } cases[] = {
        {{"read", "holding", "10", "5"}, "10 10\n11 11\n12 12\n13 13\n14 14\n"},
        {{"read", "holding", "100"}, "100 100\n"},
        {{"read", "holding", "9"}, illegal},
        {{"read", "holding", "14", "2"}, illegal}, // one past the end
        {{"read", "holding", "99", "2"}, illegal},
        {{"write", "holding", "14", "1", "2"}, illegal},
        {{"read", "holding", "14"}, "14 14\n"}, // the refused write stored nothing
        {{"mask", "15", "0", "1"}, illegal},
        {{"rw", "10", "1", "15", "1"}, illegal},
        {{"read", "coils", "0"}, illegal},
        {{"write", "coils", "0", "1"}, illegal},
        {{"read", "input", "65535"}, "65535 65535\n"},
        {{"read", "discrete", "0", "3"}, "0 0\n1 1\n2 0\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(row.Args));
        const TProcessOutcome outcome = Tool(Join({row.Args[0], Link}, {row.Args.begin() + 1, row.Args.end()}));
        EXPECT_EQ(outcome.Status == 0 ? outcome.Out : std::to_string(outcome.Status) + " " + outcome.Err, row.Outcome);
    }
}

// One client on one open link while commands on the simulator's standard input change its faults and values:
// each command is acknowledged, and the next request sees it; a bad one is answered and changes nothing.
TEST_F(ServeTest, CommandsOnStandardInputChangeBehaviourWhileServing)
{
    Server.emplace(Join({ToolPath, "serve", "--pty", Link}, {"--init", "pattern", "--map", "holding:0:10", "--commands"}),
                   soCaptured, siPipe);
    ASSERT_NE(Server->WaitForLine("Serving on", 20s), "") << Server->Finish(5s);
    Brevio::TModbusConnection connection;
    connection.SetPort(Link);
    connection.SetReceiveTimeout(400);
    Brevio::TModbusClient client;
    client.SetConnection(&connection);
    std::optional<Brevio::TTransactionInfo> finished;
    client.OnTransactionProcessed = [&](Brevio::TComponent*, const Brevio::TTransactionInfo& info, Brevio::Byte,
                                        bool) { finished = info; };
    Brevio::Word value = 0;
    client.OnHoldingRegistersRead = [&](Brevio::TComponent*, const Brevio::TTransactionInfo&, Brevio::Word,
                                        Brevio::Word, const Brevio::TRegValues& values) { value = values.at(0); };
    connection.Open();
    // Holding register 4 as the client sees it: its value, "exception N", or the outcome's name.
    const auto read = [&] {
        finished.reset();
        client.ReadHoldingRegisters(4, 1);
        if (!Brevio::Application().ProcessMessagesUntil([&] { return finished.has_value(); }, 10s))
            return std::string("no outcome");
        switch (finished->Reply) {
        case Brevio::srNormalReply: return std::to_string(value);
        case Brevio::srExceptionReply: return "exception " + std::to_string(finished->ExceptionCode);
        case Brevio::srNone: return std::string("none");
        default: return std::string("other ") + std::to_string(finished->Reply);
        }
    };
    const struct {
        std::string Command;
        std::string Answer; // on standard error
        std::vector<std::string> Reads;
    } steps[] = {
        {"exception 4 every 3", "ok: exception 4 every 3", {"4", "4", "exception 4", "4", "4", "exception 4"}},
        {"set holding 4 1234", "ok: set 1 item", {"1234", "1234", "exception 4"}}, // values keep the count
        {"exception off", "ok: exception off", {"1234", "1234", "1234"}},
        {"drop-every 2", "ok: drop-every 2", {"1234", "none", "1234"}},
        {"frobnicate 3", "error: unknown command 'frobnicate'", {"none", "1234"}},
        {"delay 70000", "error: delay must be between 0 and 60000, not 70000; ignored", {"none"}},
        {"clear", "ok: clear", {"1234", "1234"}},
        {"  delay   500 ", "ok: delay 500", {"none"}},
        {"delay 0", "ok: delay 0", {"1234"}},
        {"1 input 4 77", "error: unknown command '1'", {"1234"}},
        // A line over the limit is refused whole: its tail is no command of its own.
        {std::string(4097, 'x') + " delay 777", "error: line longer than 4096 bytes; ignored", {"1234"}},
        {"set holding 100 5", "error: set: holding 100 is outside the --map of server 1; ignored", {"1234"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Command.substr(0, 40));
        ASSERT_TRUE(Server->Input(step.Command + "\n"));
        EXPECT_NE(Server->WaitForErrorLine(step.Answer, 10s), "");
        std::vector<std::string> reads;
        for (std::size_t i = 0; i < step.Reads.size(); ++i)
            reads.push_back(read());
        EXPECT_EQ(reads, step.Reads);
        std::this_thread::sleep_for(600ms); // a late reply has come and gone
    }
    connection.Close();
    const TProcessOutcome outcome = StopServer();
    EXPECT_EQ(outcome.Status, 0) << outcome;
    // One answer per command, and nothing else: an error is never acknowledged as well.
    std::istringstream lines(outcome.Err);
    std::vector<std::string> answers;
    for (std::string line; std::getline(lines, line);)
        answers.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(answers, (std::vector<std::string>{"ok:", "ok:", "ok:", "ok:", "error:", "error:", "ok:", "ok:", "ok:",
                                                 "error:", "error:", "error:"}))
        << outcome;
}

TEST_F(ServeTest, RefusesBadTablesItemsAndFaults)
{
    const std::string bad = Dir + "/bad.txt";
    std::ofstream(bad) << "holding 1 2\nholding 3-2 1\n";
    const std::string bit = Dir + "/bit.txt";
    std::ofstream(bit) << "coils 1 2\n";
    const std::string other = Dir + "/other.txt";
    std::ofstream(other) << "9 holding 1 2\n";
    const std::string longLine = Dir + "/long-line.txt";
    std::ofstream(longLine) << "holding 0 1\nholding 1 " << std::string(5000, '1') << "\n";
    const std::string longNumber = Dir + "/long-number.txt";
    std::ofstream(longNumber) << "holding 1 " << std::string(4000, '9') << "\n";
    const std::string fields = Dir + "/fields.txt";
    std::string manyFields;
    for (int i = 0; i < 2000; ++i)
        manyFields += "a ";
    std::ofstream(fields) << manyFields << "\n";
    const std::string control = Dir + "/control.txt";
    std::ofstream(control) << "holding 1 \x1b[2J7\n";
    const struct {
        std::vector<std::string> Args;
        std::string Err;
    } cases[] = {
        {{"--load", Dir + "/missing"}, "--load: cannot read " + Dir + "/missing: No such file or directory"},
        {{"--load", bad}, bad + ":2: items: 'holding:3-2' ends before it starts"},
        {{"--load", bit}, bit + ":1: value must be between 0 and 1, not 2"},
        {{"--load", other}, other + ":1: server address 9 is not served"},
        {{"--increment", "registers:1"}, "--increment: 'registers' is not a table"},
        {{"--random", "holding"}, "--random: 'holding' is not TABLE:ADDRESS or TABLE:FIRST-LAST"},
        {{"--increment", "holding:65536"}, "--increment must be between 0 and 65535, not 65536"},
        {{"--exception", "0"}, "--exception must be between 1 and 255, not 0"},
        {{"--exception", "2", "--every", "0"}, "--every must be between 1 and 1000000, not 0"},
        {{"--delay", "60001"}, "--delay must be between 0 and 60000, not 60001"},
        {{"--drop-every", "-1"}, "--drop-every: '-1' is not a number"},
        {{"--map", "holding:1"}, "--map: 'holding:1' is not TABLE:START:COUNT"},
        {{"--map", "register:1:1"}, "--map: 'register' is not a table"},
        {{"--map", "holding:65535:2"}, "--map COUNT must be between 0 and 1, not 2"},
        {{"--load", ""}, "--load: no file named"},
        {{"--load", Dir}, "--load: " + Dir + " is not a regular file"},
        {{"--load", longLine}, longLine + ":2: line longer than 4096 bytes"},
        {{"--load", longNumber}, longNumber + ":1: value: '999999999"},
        {{"--load", fields}, fields + ":1: expected [SERVER] TABLE FIRST[-LAST] VALUE"},
        {{"--load", control}, control + ":1: value: '\\x1B[2J7' is not a number"},
        // A save that cannot succeed is refused before the session, not found at its end.
        {{"--save", ""}, "--save: no file named"},
        {{"--save", Dir}, "--save: " + Dir + " is not a regular file"},
        {{"--save", "/dev/full"}, "--save: /dev/full is not a regular file"},
        {{"--save", Dir + "/missing/tables.txt"}, "--save: the folder of " + Dir + "/missing/tables.txt does not exist"},
    };
    for (const auto& row : cases) {
        const TProcessOutcome outcome = Tool(Join({"serve", "--pty", Link}, row.Args));
        EXPECT_EQ(outcome.Status, 2) << outcome;
        EXPECT_NE(outcome.Err.find(row.Err), std::string::npos) << row.Err << "\n" << outcome;
        EXPECT_LT(outcome.Err.size(), 600u) << "a message quotes the file's text cut short";
        EXPECT_EQ(outcome.Err.find('\x1b'), std::string::npos) << "control bytes show escaped";
        EXPECT_FALSE(std::filesystem::exists(Link)) << "nothing served";
    }
}

} // namespace
