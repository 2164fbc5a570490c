// The tool through a port that is pulled out and plugged back in under the same name (a relay that replaces the
// pseudo-terminal behind a link): with --reconnect a poll and a simulator carry on; without it the tool exits
// with status 3.
#include "BrevioToolFixture.h"
#include "ApplicationWait.h"
#include "Pty.h"
#include "PtyRelay.h"

#include "ModbusClient.h"
#include "ModbusConnection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace Brevio;
using namespace Brevio::Testing;
using namespace std::chrono_literals;

// The tool's simulator behind a relay: clients open Adapter, which the relay pulls and plugs.
class ReconnectTest : public ToolTest {
protected:
    // If the base SetUp skipped or failed, Adapter stays empty and nothing else is prepared.
    void SetUp() override
    {
        ToolTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The name in the test directory that the relay pulls and plugs.
        Adapter = Dir + "/adapter";
    }

    void TearDown() override
    {
        // The relay goes before Far is closed, because it was given Far.
        Relay.reset();
        if (Far >= 0)
            close(Far);
        ToolTest::TearDown();
    }

    // The relay to the simulator's pseudo-terminal, which it opens as one more user of its line.
    void RelayToServer()
    {
        // Link is the simulator's line; the relay reaches it through Far.
        StartServer({"--parity", "none"});
        // Nonblocking, not taken as the controlling terminal, and closed on exec.
        Far = open(Link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(Far, 0);
        MakeRaw(Far);
        // Clients open Adapter, and the relay carries their bytes to and from Far.
        Relay.emplace(Adapter, Far);
    }

    std::string Adapter;
    int Far = -1;
    std::optional<TPtyRelay> Relay;
};

TEST_F(ReconnectTest, PollsCarryOnThroughAPulledPortAndSayLostMeanwhile)
{
    RelayToServer();
    // The adapter keeps being pulled and plugged while the poll below runs.
    Relay->StartCycling(600ms, 300ms);
    // 25 polls, 100 ms apart, one JSON line each.
    const TProcessOutcome outcome = Tool({"read", Adapter, "holding", "0", "2", "--parity", "none", "--interval",
                                          "100", "--count", "25", "--reconnect", "--json"});
    // Status 3 would mean a loss ended the tool despite --reconnect.
    EXPECT_NE(outcome.Status, 3) << outcome;
    std::istringstream lines(outcome.Out);
    std::string line;
    int polls = 0, normal = 0, lost = 0, resumed = 0;
    std::string last;
    while (std::getline(lines, line)) {
        const auto json = nlohmann::json::parse(line);
        if (!json.contains("outcome"))
            continue; // the summary
        ++polls;
        const std::string kind = json["outcome"];
        if (kind == "normal") {
            ++normal;
            EXPECT_EQ(json["values"], nlohmann::json({0, 1})) << line;
            // Counts each normal poll that directly follows a lost one, which is a recovery.
            resumed += last == "lost";
        } else if (kind == "lost") {
            ++lost;
            EXPECT_EQ(json["status"], "Failed (serial port lost)") << line;
        }
        last = kind;
    }
    // Every poll is reported, at least one loss and one recovery are seen, and most polls still
    // succeed.
    EXPECT_EQ(polls, 25) << outcome;
    EXPECT_GE(lost, 1) << outcome;
    EXPECT_GE(resumed, 1) << outcome;
    EXPECT_GE(normal, 10) << outcome;
    // The tool reports both the loss and the return on standard error.
    EXPECT_NE(outcome.Err.find("Serial port " + Adapter + " lost; opening it again every 50 ms"), std::string::npos)
        << outcome;
    EXPECT_NE(outcome.Err.find("Serial port " + Adapter + " is back"), std::string::npos) << outcome;
}

TEST_F(ReconnectTest, WithoutReconnectAPollEndsAtTheLossWithStatus3)
{
    RelayToServer();
    TChildProcess poll(Join({ToolPath}, {"read", Adapter, "holding", "0", "1", "--parity", "none", "--interval",
                                         "100"}));
    // " 0 0" is register 0 holding 0, so polling has begun before the pull.
    EXPECT_FALSE(poll.WaitForLine(" 0 0", 5s).empty()) << "polling";
    Relay->Pull();
    const TProcessOutcome outcome = poll.Finish(5s);
    EXPECT_EQ(outcome.Status, 3) << outcome;
    // A single read does not keep the port open, so --reconnect is refused with status 2.
    EXPECT_EQ(Tool({"read", Adapter, "holding", "0", "1", "--reconnect"}).Status, 2)
        << "--reconnect needs a command that keeps the port open";
}

// `serve --reconnect` answers again once its port is back; --keep-open, its retired name, does the same.
TEST_F(ReconnectTest, ServerAnswersAgainAfterItsPortReturns)
{
    // The same check runs for both spellings, each with a fresh pseudo-terminal, relay and server.
    for (const char* flag : {"--reconnect", "--keep-open"}) {
        SCOPED_TRACE(flag);
        TPty far;
        // The server serves Adapter, the relay joins it to far's master, and the client uses far's
        // slave.
        TPtyRelay relay(Adapter, far.Master());
        TChildProcess server(Join({ToolPath}, {"serve", Adapter, "--init", "pattern", "--parity", "none", flag}));
        ASSERT_FALSE(server.WaitForLine("Serving on", 10s).empty());
        TModbusConnection line;
        line.SetPort(far.SlavePath());
        line.SetParity(psNone);
        line.SetReceiveTimeout(300);
        TModbusClient client;
        client.SetConnection(&line);
        line.Open();
        // Reinstalls the handlers on every call, reads holding register 3 and waits for the
        // transaction to end. It returns true only for a normal reply of 3, the value --init
        // pattern gives register 3.
        const auto read = [&] {
            std::optional<TTransactionInfo> done;
            TRegValues values;
            client.OnHoldingRegistersRead = [&](TComponent*, const TTransactionInfo&, Word, Word,
                                                const TRegValues& regs) { values = regs; };
            client.OnTransactionProcessed = [&](TComponent*, const TTransactionInfo& info, Byte, bool) {
                done = info;
            };
            client.ReadHoldingRegisters(3, 1);
            WaitFor([&] { return done.has_value(); });
            return done && done->Reply == srNormalReply && values == TRegValues{3};
        };
        // The condition is never true, so this waits the full 100 ms.
        WaitFor([] { return false; }, 100ms);
        EXPECT_TRUE(read());
        relay.Pull();
        EXPECT_FALSE(server.WaitForErrorLine("lost; opening it again", 5s).empty());
        std::this_thread::sleep_for(300ms);
        relay.Plug();
        EXPECT_FALSE(server.WaitForErrorLine("is back", 5s).empty());
        bool answered = false;
        // Up to ten tries, because reads right after the port returns may fail.
        for (int attempt = 0; attempt < 10 && !answered; ++attempt)
            answered = read();
        EXPECT_TRUE(answered);
        // The client's line is closed before the server is signalled to stop, and the stop must
        // give status 0.
        line.Close();
        server.Signal(SIGTERM);
        const TProcessOutcome outcome = server.Finish(10s);
        EXPECT_EQ(outcome.Status, 0) << outcome;
    }
}

} // namespace
