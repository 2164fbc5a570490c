// The precise frame timing on lines that deliver bytes in bursts, as USB serial adapters do: frames split by
// the adapter's latency timer arrive whole in both directions, a frame that really stops short still ends
// within the frame-gap tolerance, and a monitor splits the frames it reads together.
#include "AdapterLine.h"
#include "ApplicationWait.h"
#include "ModbusConnection.h"
#include "ModbusDataServer.h"
#include "Pty.h"
#include "PtyPeer.h"
#include "RecordingClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::TAdapterLine;
using Testing::TPty;
using Testing::TRecordingClient;
using Testing::WaitFor;

TFrameData Rtu(const TFrameData& adu)
{
    return Testing::WithErrorCheck(tmRTU, adu);
}

TFrameData Joined(std::initializer_list<TFrameData> frames)
{
    TFrameData joined;
    for (const TFrameData& frame : frames)
        joined.insert(joined.end(), frame.begin(), frame.end());
    return joined;
}

void Open(TModbusConnection& connection, const std::string& port, TConnectionMode mode, TFrameTiming timing = ftPrecise)
{
    connection.SetPort(port);
    connection.SetConnectionMode(mode);
    connection.SetFrameTiming(timing);
    connection.Open();
    // A listening worker purges the line when it starts; nothing is sent before that is done.
    WaitFor([] { return false; }, 50ms);
}

// A Brevio client reads ten registers (an 8-byte request, a 25-byte reply) from a Brevio server through an
// adapter. Its 20 ms latency timer stands for the common 16 ms one plus the host's delays, so a gap in a frame
// is longer than the 16 ms that the silence waits. Each packet size splits both frames first at that position,
// the small ones into many packets; every exchange must come back whole.
TEST(UsbAdapter, FramesSplitByTheLatencyTimerArriveWhole)
{
    for (std::size_t packet = 1; packet < 25; ++packet) {
        SCOPED_TRACE(packet);
        TAdapterLine line(20ms, packet);
        TModbusConnection serverLine;
        TModbusDataServer server;
        server.SetAddress(1);
        server.SetHoldingRegisterCount(10);
        for (Word i = 0; i < 10; ++i)
            server.SetHoldingRegister(i, static_cast<Word>(100 + i));
        server.SetConnection(&serverLine);
        Open(serverLine, line.PathB(), cmServer);
        TModbusConnection clientLine;
        TRecordingClient client(clientLine, 1, 5000);
        Open(clientLine, line.PathA(), cmClient);

        const TTransactionInfo info = client.Await(client.Client.ReadHoldingRegisters(0, 10));
        EXPECT_EQ(info.Reply, srNormalReply);
        EXPECT_EQ(client.Regs, (TRegValues{100, 101, 102, 103, 104, 105, 106, 107, 108, 109}));
    }
}

struct ShortReplyCase {
    const char* Name;
    Cardinal Tolerance;
    Cardinal ReceiveTimeout;
    std::chrono::milliseconds AtLeast;
    std::chrono::milliseconds Within; // generous: the machine may be loaded
};

// The first 10 bytes of a 25-byte reply, and nothing more: the frame ends once the tolerance has run out,
// or at the receive time-out when that comes first, and the client reports it invalid.
TEST(UsbAdapter, AFrameThatStopsShortEndsWithinTheTolerance)
{
    const TFrameData reply = Rtu({0x01, 0x03, 0x14, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10});
    const ShortReplyCase cases[] = {
        {"the tolerance ends it", 300, 10000, 300ms, 3000ms},
        {"the receive time-out ends it", 20000, 400, 0ms, 3000ms},
    };
    for (const ShortReplyCase& row : cases) {
        SCOPED_TRACE(row.Name);
        TPty pty;
        TModbusConnection connection;
        connection.SetFrameGapTolerance(row.Tolerance);
        TRecordingClient client(connection, 1, row.ReceiveTimeout);
        Open(connection, pty.SlavePath(), cmClient);
        const Cardinal id = client.Client.ReadHoldingRegisters(0, 10);
        ASSERT_FALSE(pty.ReadFrame(2s, 5ms).empty());
        const auto start = std::chrono::steady_clock::now();
        pty.Write(TFrameData(reply.begin(), reply.begin() + 10));
        const TTransactionInfo info = client.Await(id);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(info.Reply, srInvalidFrame);
        EXPECT_GE(elapsed, row.AtLeast);
        EXPECT_LT(elapsed, row.Within);
    }
}

struct CapturedFrame {
    Byte Address;
    Byte Code;
    TFrameData Data;
    bool operator==(const CapturedFrame&) const = default;
};

struct MonitorCase {
    const char* Name;
    TFrameTiming Timing;
    TFrameData Line; // written at once, as a monitor reads frames that came close together
    std::vector<CapturedFrame> Captured;
    int Invalid;
};

// A monitor that reads a request and its reply together splits them where the first one's length is in and
// its CRC holds, in both timings; where no length can be told or the CRC fails, the silence still decides.
TEST(UsbAdapter, AMonitorSplitsFramesItReadsTogether)
{
    const TFrameData request = Rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    const TFrameData reply = Rtu({0x01, 0x03, 0x02, 0x00, 0x2A});
    const TFrameData write = Rtu({0x07, 0x06, 0x00, 0x05, 0x12, 0x34});
    TFrameData damaged = request;
    damaged.back() ^= 0xFF;
    const CapturedFrame read{1, 0x03, {0x00, 0x00, 0x00, 0x01}};
    const CapturedFrame value{1, 0x03, {0x02, 0x00, 0x2A}};
    const CapturedFrame written{7, 0x06, {0x00, 0x05, 0x12, 0x34}};
    const MonitorCase cases[] = {
        {"a request and its reply", ftPrecise, Joined({request, reply}), {read, value}, 0},
        {"a write and its echo", ftPrecise, Joined({write, write}), {written, written}, 0},
        {"a request, its exception reply and the next request", ftPrecise,
         Joined({request, Rtu({0x01, 0x83, 0x02}), request}), {read, {1, 0x83, {0x02}}, read}, 0},
        {"a reply and a request", ftPrecise, Joined({reply, write}), {value, written}, 0},
        {"a damaged request and its reply", ftPrecise, Joined({damaged, reply}), {}, 1},
        {"an unknown function and a reply", ftPrecise, Joined({Rtu({0x01, 0x41, 0x00}), reply}), {}, 1},
        {"the silence-only timing", ftSilence, Joined({request, reply}), {read, value}, 0},
        {"the silence-only timing, a damaged request", ftSilence, Joined({damaged, reply}), {}, 1},
    };
    for (const MonitorCase& row : cases) {
        SCOPED_TRACE(row.Name);
        TPty pty;
        TModbusConnection connection;
        std::vector<CapturedFrame> captured;
        int invalid = 0;
        connection.OnInspectCapturedFrame = [&](TComponent*, Byte address, Byte code, const TFrameData& data) {
            captured.push_back({address, code, data});
        };
        connection.OnInvalidFrameDiscard = [&](TComponent*) { ++invalid; };
        Open(connection, pty.SlavePath(), cmMonitor, row.Timing);
        pty.Write(row.Line);
        WaitFor([&] { return captured.size() + static_cast<std::size_t>(invalid) >= row.Captured.size() + row.Invalid; }, 5s);
        WaitFor([] { return false; }, 100ms); // nothing more comes
        EXPECT_EQ(captured, row.Captured);
        EXPECT_EQ(invalid, row.Invalid);
        connection.OnInvalidFrameDiscard = nullptr; // the close ends the wait for a frame like one
    }
}

} // namespace
} // namespace Brevio
