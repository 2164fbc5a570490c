// A shared RS-485 line paced at 19200 baud: several servers, a master and monitors, each node hearing every
// other node's frames, with the master polling back to back and leaving only a little more than the
// protocol's 3.5-character silence after each reply. Every server must answer every request that follows
// another server's reply, and every monitor must capture every frame, in both frame timings.
#include "ApplicationWait.h"
#include "BlockingCalls.h"
#include "Bus.h"
#include "ChildProcess.h"
#include "ModbusConnection.h"
#include "ModbusDataServer.h"
#include "Platform/SerialDevice.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::TBus;
using Testing::TChildProcess;

constexpr unsigned Baud = 19200;
// The master's pause after each exchange: the line then falls silent for a little more than 3.5 characters
// (1.82 ms), far less than the 16 ms that the silence timing waits for.
constexpr Cardinal MasterGap = 3;

struct TCapture {
    Byte Address;
    Byte Code;
    bool operator==(const TCapture&) const = default;
};

void Configure(TModbusConnection& connection, const std::string& port, TConnectionMode mode, TFrameTiming timing)
{
    connection.SetPort(port);
    connection.SetConnectionMode(mode);
    connection.SetFrameTiming(timing);
    connection.SetBaudRate(br19200);
    connection.SetParity(psNone);
}

// A Brevio server for Address on its own connection; holding register i holds i, so the value read tells
// which server answered.
struct TLineServer {
    TLineServer(const std::string& port, Byte address, TFrameTiming timing)
    {
        Configure(Connection, port, cmServer, timing);
        Server.SetAddress(address);
        Server.SetHoldingRegisterCount(16);
        for (Word i = 0; i < 16; ++i)
            Server.SetHoldingRegister(i, i);
        Server.SetAnswerOnWorkerThread(true); // five servers in one process do not queue for one thread
        Server.SetConnection(&Connection);
        Connection.Open();
    }
    ~TLineServer() { Server.SetConnection(nullptr); }
    TModbusConnection Connection;
    TModbusDataServer Server;
};

// Brevio servers 1 to Count on the first Count nodes of Bus.
std::vector<std::unique_ptr<TLineServer>> StartServers(const TBus& bus, int count, TFrameTiming timing)
{
    std::vector<std::unique_ptr<TLineServer>> servers;
    for (int i = 0; i < count; ++i)
        servers.push_back(std::make_unique<TLineServer>(bus.NodePath(i), static_cast<Byte>(i + 1), timing));
    return servers;
}

struct TLineMonitor {
    TLineMonitor(const std::string& port, TFrameTiming timing, TTransmissionMode mode = tmRTU)
    {
        Configure(Connection, port, cmMonitor, timing);
        Connection.SetTransmissionMode(mode);
        Connection.OnInspectCapturedFrame = [this](TComponent*, Byte address, Byte code, const TFrameData&) {
            Captured.push_back({address, code});
        };
        Connection.OnInvalidFrameDiscard = [this](TComponent*) { ++Invalid; };
        Connection.Open();
    }
    ~TLineMonitor() { Connection.OnInvalidFrameDiscard = nullptr; } // the close ends the wait like a bad frame
    TModbusConnection Connection;
    std::vector<TCapture> Captured;
    int Invalid = 0;
};

struct TPolls {
    int Right = 0;
    int Wrong = 0;
    int Failed = 0;
};

// Reads holding register A of each server A from 1 to Servers, Rounds times, through a Brevio master.
TPolls PollWithBrevio(const std::string& port, TFrameTiming timing, int servers, int rounds)
{
    TModbusConnection connection;
    Configure(connection, port, cmClient, timing);
    connection.SetReceiveTimeout(500);
    connection.SetMaxRetries(1);
    connection.SetRefetchDelay(MasterGap);
    TModbusClient client;
    client.SetConnection(&connection);
    connection.Open();
    Application().ProcessMessagesUntil([] { return false; }, 50ms); // the worker's start-up purge
    TPolls polls;
    for (int round = 0; round < rounds; ++round) {
        for (int address = 1; address <= servers; ++address) {
            client.SetServerAddress(static_cast<Byte>(address));
            const TRegistersOutcome outcome = ReadHoldingRegistersAndWait(client, static_cast<Word>(address), 1);
            if (!outcome.Succeeded())
                ++polls.Failed;
            else if (outcome.Values == TRegValues{static_cast<Word>(address)})
                ++polls.Right;
            else
                ++polls.Wrong;
        }
    }
    client.SetConnection(nullptr);
    return polls;
}

// The frames a master polling Servers servers Rounds times puts on the line, with the servers' replies.
std::vector<TCapture> ExpectedCaptures(int servers, int rounds)
{
    std::vector<TCapture> frames;
    for (int round = 0; round < rounds; ++round)
        for (int address = 1; address <= servers; ++address)
            frames.insert(frames.end(), 2, TCapture{static_cast<Byte>(address), 0x03});
    return frames;
}

class SharedLine : public testing::TestWithParam<TFrameTiming> {};

// Five Brevio servers in one timing, a Brevio master in the precise timing (which leaves the shortest
// silences), and two monitors, one in each timing. The servers' replies and the next request come closer
// together than the silence timing's 16 ms, and with the precise servers the line is never silent that long
// while the polls run, so the silence-timed monitor reads many frames in one block.
TEST_P(SharedLine, ServersAnswerAndMonitorsCaptureEveryFrame)
{
    constexpr int servers = 5;
    constexpr int rounds = 12;
    TBus bus(servers + 3, false, TBus::CharacterTime(Baud));
    const auto lineServers = StartServers(bus, servers, GetParam());
    TLineMonitor silenceMonitor(bus.NodePath(servers + 1), ftSilence);
    TLineMonitor preciseMonitor(bus.NodePath(servers + 2), ftPrecise);

    const TPolls polls = PollWithBrevio(bus.NodePath(servers), ftPrecise, servers, rounds);
    EXPECT_EQ(polls.Right, servers * rounds);
    EXPECT_EQ(polls.Wrong, 0);

    const std::vector<TCapture> expected = ExpectedCaptures(servers, rounds);
    Testing::WaitFor([&] { return silenceMonitor.Captured.size() >= expected.size(); }, 2s); // the last silence
    Testing::WaitFor([&] { return preciseMonitor.Captured.size() >= expected.size(); }, 2s);
    for (TLineMonitor* monitor : {&silenceMonitor, &preciseMonitor}) {
        SCOPED_TRACE(monitor == &silenceMonitor ? "the silence-timed monitor" : "the precise monitor");
        EXPECT_EQ(monitor->Captured, expected);
        EXPECT_EQ(monitor->Invalid, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(ServerTimings, SharedLine, testing::Values(ftSilence, ftPrecise),
                         [](const auto& info) { return info.param == ftSilence ? "Silence" : "Precise"; });

// An ASCII frame as it goes on the line: the colon, the ADU and its LRC in hexadecimal, CR LF.
std::string AsciiFrame(const TFrameData& adu)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string line = ":";
    Byte sum = 0;
    for (const Byte byte : adu) {
        sum = static_cast<Byte>(sum + byte);
        line += {digits[byte >> 4], digits[byte & 0x0F]};
    }
    const Byte lrc = static_cast<Byte>(-sum);
    line += {digits[lrc >> 4], digits[lrc & 0x0F], '\r', '\n'};
    return line;
}

// ASCII frames end at their CR LF, not at a silence, so frames back to back on a busy line come apart in
// both timings; the start of the next frame that one read takes with the LF before it is kept for the next.
TEST(SharedLineAscii, AMonitorCapturesFramesBackToBack)
{
    TBus bus(2); // unpaced: the monitor reads all three frames at once
    TLineMonitor monitor(bus.NodePath(1), ftSilence, tmASCII);
    const auto sender = OpenSerialDevice(bus.NodePath(0));
    ASSERT_NE(sender, nullptr);
    Application().ProcessMessagesUntil([] { return false; }, 50ms); // the monitor's start-up purge
    // A request to server 1, its reply and a request to server 2, with no silence between them.
    const std::string line = AsciiFrame({0x01, 0x03, 0x00, 0x01, 0x00, 0x01}) + AsciiFrame({0x01, 0x03, 0x02, 0x00, 0x01}) +
                             AsciiFrame({0x02, 0x03, 0x00, 0x02, 0x00, 0x01});
    ASSERT_TRUE(sender->Write(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), 1000));
    Testing::WaitFor([&] { return monitor.Captured.size() >= 3; }, 2s);
    EXPECT_EQ(monitor.Captured, (std::vector<TCapture>{{1, 0x03}, {1, 0x03}, {2, 0x03}}));
    EXPECT_EQ(monitor.Invalid, 0);
}

// ---- Interoperability: libmodbus's master and servers on the same line ----

#ifdef BREVIO_LIBMODBUS_POLLER
TPolls PollWithLibmodbus(const std::string& port, int servers, int rounds)
{
    TChildProcess poller({BREVIO_LIBMODBUS_POLLER, port, "1", std::to_string(servers), std::to_string(rounds),
                          std::to_string(MasterGap * 1000)});
    const std::string line = poller.WaitForLine("{", 60s);
    EXPECT_FALSE(line.empty()) << "the poller printed nothing";
    if (line.empty())
        return {};
    const nlohmann::json result = nlohmann::json::parse(line.substr(line.find('{')));
    return {result["right"].get<int>(), result["wrong"].get<int>(), result["failed"].get<int>()};
}

// libmodbus's master polls Brevio's servers, in either timing.
TEST_P(SharedLine, LibmodbusMasterGetsEveryPollRight)
{
    constexpr int servers = 3;
    constexpr int rounds = 10;
    TBus bus(servers + 1, false, TBus::CharacterTime(Baud));
    const auto lineServers = StartServers(bus, servers, GetParam());
    const TPolls polls = PollWithLibmodbus(bus.NodePath(servers), servers, rounds);
    EXPECT_EQ(polls.Right, servers * rounds);
    EXPECT_EQ(polls.Wrong, 0);
}
#endif

#ifdef BREVIO_LIBMODBUS_SERVER
// Brevio's master polls libmodbus's servers.
TEST(SharedLineInterop, BrevioMasterPollsLibmodbusServers)
{
    constexpr int servers = 3;
    constexpr int rounds = 10;
    TBus bus(servers + 1, false, TBus::CharacterTime(Baud));
    std::vector<std::unique_ptr<TChildProcess>> peers;
    for (int i = 0; i < servers; ++i) {
        peers.push_back(std::make_unique<TChildProcess>(
            std::vector<std::string>{BREVIO_LIBMODBUS_SERVER, bus.NodePath(i), std::to_string(i + 1)}));
        ASSERT_FALSE(peers.back()->WaitForLine("ready", 20s).empty());
    }
    const TPolls polls = PollWithBrevio(bus.NodePath(servers), ftPrecise, servers, rounds);
    EXPECT_EQ(polls.Right, servers * rounds);
    EXPECT_EQ(polls.Wrong, 0);
}
#endif

} // namespace
} // namespace Brevio
