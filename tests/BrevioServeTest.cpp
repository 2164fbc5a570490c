// End-to-end tests of `brevio serve`: tables per address, loading and saving them, live values and fault
// injection, with the tool's own client commands as the client.
#include "BrevioToolFixture.h"

#include "Application.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "ModbusFileRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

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

TEST_F(ServeTest, RefusesBadTablesItemsAndFaults)
{
    const std::string bad = Dir + "/bad.txt";
    std::ofstream(bad) << "holding 1 2\nholding 3-2 1\n";
    const std::string bit = Dir + "/bit.txt";
    std::ofstream(bit) << "coils 1 2\n";
    const std::string other = Dir + "/other.txt";
    std::ofstream(other) << "9 holding 1 2\n";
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
    };
    for (const auto& row : cases) {
        const TProcessOutcome outcome = Tool(Join({"serve", "--pty", Link}, row.Args));
        EXPECT_EQ(outcome.Status, 2) << outcome;
        EXPECT_NE(outcome.Err.find(row.Err), std::string::npos) << row.Err << "\n" << outcome;
        EXPECT_FALSE(std::filesystem::exists(Link)) << "nothing served";
    }
}

} // namespace
