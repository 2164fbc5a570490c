// The precise frame timing: where an RTU frame ends before the silence, and the same end to end over a
// pseudo-terminal, in client and server mode, against the default silence-only timing.
#include "Application.h"
#include "FrameEnd.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "ModbusServer.h"
#include "ModbusTransaction.h"
#include "Pty.h"
#include "PtyPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::TPty;
using Testing::WithErrorCheck;

TFrameData Rtu(const TFrameData& adu)
{
    return WithErrorCheck(tmRTU, adu);
}

TFrameData Joined(const TFrameData& first, const TFrameData& second)
{
    TFrameData joined(first);
    joined.resize(first.size() + second.size());
    std::copy(second.begin(), second.end(), joined.begin() + static_cast<std::ptrdiff_t>(first.size()));
    return joined;
}

TFrameData Prefix(const TFrameData& frame, std::size_t size)
{
    return TFrameData(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
}

TFrameData WithBadCheck(const TFrameData& adu)
{
    TFrameData frame = Rtu(adu);
    frame.back() ^= 0xFF;
    return frame;
}

// ---- Where a frame ends ----

const TFrameData ReadOneRegister = Rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
const TFrameData WriteMultiple = Rtu({0x01, 0x10, 0x00, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02});
const TFrameData ReturnQueryData = Rtu({0x01, 0x08, 0x00, 0x00, 0x12, 0x34});
const TFrameData ReadFifoQueue = Rtu({0x01, 0x18, 0x04, 0xDE});

struct EndCase {
    const char* Name;
    TFrameEnd End;
    TFrameData Received;
    Integer Length; // of the whole frame the bytes begin with, or FrameIncomplete, or FrameUnpredictable
};

TEST(FrameEnd, TellsWhereAFrameEndsByItsFunction)
{
    const TFrameData reply = Rtu({0x01, 0x03, 0x02, 0x00, 0x2A});
    const TFrameEnd toRead = TFrameEnd::ReplyTo(ReadOneRegister.data(), 8, false);
    const TFrameEnd toDiagnostics = TFrameEnd::ReplyTo(ReturnQueryData.data(), 8, false);
    const TFrameEnd toReadWithEcho = TFrameEnd::ReplyTo(ReadOneRegister.data(), 8, true);
    const TFrameEnd toFifo = TFrameEnd::ReplyTo(ReadFifoQueue.data(), 6, false);
    const TFrameData fifoReply = Rtu({0x01, 0x18, 0x00, 0x06, 0x00, 0x02, 0x01, 0xB8, 0x12, 0x84});
    constexpr Integer incomplete = TFrameEnd::FrameIncomplete;
    constexpr Integer unpredictable = TFrameEnd::FrameUnpredictable;
    const EndCase cases[] = {
        {"a counted reply", toRead, reply, 7},
        {"one byte short", toRead, Prefix(reply, 6), incomplete},
        {"before its byte count", toRead, Prefix(reply, 2), incomplete},
        {"noise after the reply", toRead, Joined(reply, {0x5A, 0x5A}), 7},
        {"a check that fails", toRead, WithBadCheck({0x01, 0x03, 0x02, 0x00, 0x2A}), unpredictable},
        {"an exception reply", toRead, Rtu({0x01, 0x83, 0x02}), 5},
        {"another server's reply", toRead, Rtu({0x02, 0x03, 0x02, 0x00, 0x2A}), unpredictable},
        {"another function's reply", toRead, Rtu({0x01, 0x04, 0x02, 0x00, 0x2A}), unpredictable},
        {"the echo alone", toReadWithEcho, ReadOneRegister, incomplete},
        {"the echo and the reply", toReadWithEcho, Joined(ReadOneRegister, reply), 15},
        {"the diagnostics echo", toDiagnostics, ReturnQueryData, 8},
        // The FIFO queue's reply counts its bytes in a 16-bit word.
        {"a word-counted reply", toFifo, Joined(fifoReply, {0x5A}), 12},
        {"before its whole byte count", toFifo, Prefix(fifoReply, 3), incomplete},
        {"a word-counted reply one byte short", toFifo, Prefix(fifoReply, 11), incomplete},
        {"a request of the function code alone", TFrameEnd::Request(), Rtu({0x01, 0x0C}), 4},
        {"a request with one word", TFrameEnd::Request(), Joined(ReadFifoQueue, ReadOneRegister), 6},
        {"a fixed-size request", TFrameEnd::Request(), ReadOneRegister, 8},
        {"a counted request", TFrameEnd::Request(), WriteMultiple, 13},
        {"a counted request cut short", TFrameEnd::Request(), Prefix(WriteMultiple, 12), incomplete},
        {"an unknown code", TFrameEnd::Request(), Rtu({0x01, 0x41, 0x00}), unpredictable},
        // A server hears the other servers' replies: a whole one waits only for the silence after it.
        {"another server's whole reply", TFrameEnd::Request(), Rtu({0x02, 0x03, 0x02, 0x00, 0x2A}), unpredictable},
        {"another server's reply cut short", TFrameEnd::Request(), Prefix(Rtu({0x02, 0x03, 0x02, 0x00, 0x2A}), 6),
         incomplete},
        {"another server's exception reply", TFrameEnd::Request(), Rtu({0x02, 0x83, 0x02}), 5},
        {"an unpredicted frame", TFrameEnd::Unpredicted(), ReadOneRegister, unpredictable},
        // A monitor takes the first length of either layout at which the check holds.
        {"a monitored request", TFrameEnd::Monitored(), ReadOneRegister, 8},
        {"a monitored reply", TFrameEnd::Monitored(), reply, 7},
        {"a monitored request and its reply", TFrameEnd::Monitored(), Joined(ReadOneRegister, reply), 8},
        {"a monitored reply and a request", TFrameEnd::Monitored(), Joined(reply, ReadOneRegister), 7},
        {"a monitored reply cut short", TFrameEnd::Monitored(), Prefix(reply, 6), incomplete},
        {"a monitored frame whose check fails", TFrameEnd::Monitored(),
         WithBadCheck({0x01, 0x03, 0x02, 0x00, 0x2A, 0x00, 0x00}), unpredictable},
        // Nothing of these functions is longer, so noise cannot hold the frame open past them.
        {"a damaged write reply at its full length", TFrameEnd::Unpredicted(),
         WithBadCheck({0x01, 0x06, 0x00, 0x01, 0x00, 0x03}), 8},
        {"an exception flag past its length", toRead, {0x01, 0x83, 0x02, 0x00, 0x0A, 0x00}, 5},
        {"an unknown code at the largest frame", TFrameEnd::Unpredicted(), TFrameData(257, 0x41), 256},
        {"an unknown code below it", TFrameEnd::Unpredicted(), TFrameData(255, 0x41), unpredictable},
    };
    for (const EndCase& row : cases)
        EXPECT_EQ(row.End.CompleteLength(row.Received.data(), static_cast<Integer>(row.Received.size())),
                  row.Length)
            << row.Name;
}

// A request and a normal reply of every function whose lengths the tables know, and an exception reply.
struct FunctionFrames {
    const char* Name;
    TFrameData Request;
    TFrameData Reply;
};

const FunctionFrames EveryFunction[] = {
    {"read coils", Rtu({0x01, 0x01, 0x00, 0x13, 0x00, 0x0A}), Rtu({0x01, 0x01, 0x02, 0xCD, 0x01})},
    {"read discrete inputs", Rtu({0x01, 0x02, 0x00, 0xC4, 0x00, 0x16}), Rtu({0x01, 0x02, 0x03, 0xAC, 0xDB, 0x35})},
    {"read holding registers", ReadOneRegister, Rtu({0x01, 0x03, 0x02, 0x00, 0x2A})},
    {"read input registers", Rtu({0x01, 0x04, 0x00, 0x08, 0x00, 0x02}), Rtu({0x01, 0x04, 0x04, 0x00, 0x0A, 0x00, 0x0B})},
    {"write single coil", Rtu({0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00}), Rtu({0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00})},
    {"write single register", Rtu({0x01, 0x06, 0x00, 0x01, 0x00, 0x03}), Rtu({0x01, 0x06, 0x00, 0x01, 0x00, 0x03})},
    {"read exception status", Rtu({0x01, 0x07}), Rtu({0x01, 0x07, 0x6D})},
    {"diagnostics", ReturnQueryData, ReturnQueryData},
    {"comm event counter", Rtu({0x01, 0x0B}), Rtu({0x01, 0x0B, 0xFF, 0xFF, 0x01, 0x08})},
    {"comm event log", Rtu({0x01, 0x0C}), Rtu({0x01, 0x0C, 0x08, 0x00, 0x00, 0x01, 0x08, 0x01, 0x21, 0x20, 0x00})},
    {"write multiple coils", Rtu({0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01}),
     Rtu({0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A})},
    {"write multiple registers", WriteMultiple, Rtu({0x01, 0x10, 0x00, 0x00, 0x00, 0x02})},
    {"report server id", Rtu({0x01, 0x11}), Rtu({0x01, 0x11, 0x03, 0x42, 0x52, 0xFF})},
    {"read file record", Rtu({0x01, 0x14, 0x07, 0x06, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02}),
     Rtu({0x01, 0x14, 0x06, 0x05, 0x06, 0x0D, 0xFE, 0x00, 0x20})},
    {"write file record", Rtu({0x01, 0x15, 0x09, 0x06, 0x00, 0x04, 0x00, 0x07, 0x00, 0x01, 0x06, 0xAF}),
     Rtu({0x01, 0x15, 0x09, 0x06, 0x00, 0x04, 0x00, 0x07, 0x00, 0x01, 0x06, 0xAF})},
    {"mask write register", Rtu({0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25}),
     Rtu({0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25})},
    {"read/write registers", Rtu({0x01, 0x17, 0x00, 0x03, 0x00, 0x02, 0x00, 0x0E, 0x00, 0x01, 0x02, 0x00, 0xFF}),
     Rtu({0x01, 0x17, 0x04, 0x00, 0xFE, 0x0A, 0xCD})},
    {"read FIFO queue", ReadFifoQueue, Rtu({0x01, 0x18, 0x00, 0x06, 0x00, 0x02, 0x01, 0xB8, 0x12, 0x84})},
    {"device identification", Rtu({0x01, 0x2B, 0x0E, 0x01, 0x00}),
     Rtu({0x01, 0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x03, 0x41, 0x42, 0x43, 0x01, 0x01, 0x58})},
    {"an exception reply", ReadOneRegister, Rtu({0x01, 0x83, 0x02})},
};

// On a shared line a reply is followed by the next request (often to another server), and a request by its
// reply, closer than the silence timing can tell apart: the block read up to the silence splits into both,
// whoever listens. A block that is one frame, or that no run of whole frames explains, stays whole.
TEST(FrameEnd, ABlockOfFramesSplitsIntoThem)
{
    const TFrameData nextRequest = Rtu({0x02, 0x03, 0x00, 0x02, 0x00, 0x01});
    const TFrameEnd listeners[] = {TFrameEnd::Request(), TFrameEnd::Monitored(), TFrameEnd::Unpredicted()};
    const auto split = [](const TFrameEnd& end, const TFrameData& block) {
        return end.SplitLength(block.data(), static_cast<Integer>(block.size()));
    };
    for (const FunctionFrames& row : EveryFunction) {
        SCOPED_TRACE(row.Name);
        const TFrameEnd client = TFrameEnd::ReplyTo(row.Request.data(), static_cast<Integer>(row.Request.size()), false);
        const auto replySize = static_cast<Integer>(row.Reply.size());
        for (const TFrameEnd& end : listeners) {
            EXPECT_EQ(split(end, Joined(row.Reply, nextRequest)), replySize);
            EXPECT_EQ(split(end, Joined(row.Request, row.Reply)), static_cast<Integer>(row.Request.size()));
            EXPECT_EQ(split(end, row.Reply), replySize);
        }
        EXPECT_EQ(split(client, Joined(nextRequest, row.Reply)), static_cast<Integer>(nextRequest.size()));
        // In the precise timing a server that hears the reply waits for no byte a request would still lack.
        EXPECT_NE(TFrameEnd::Request().CompleteLength(row.Reply.data(), replySize), TFrameEnd::FrameIncomplete);
    }
    TFrameData damaged = ReadOneRegister;
    damaged.back() ^= 0xFF;
    const TFrameData reply = Rtu({0x01, 0x03, 0x02, 0x00, 0x2A});
    const TFrameData unknown = Rtu({0x01, 0x41, 0x00});
    const TFrameData notWhole[] = {Joined(damaged, reply), Joined(unknown, reply), Joined(reply, {0x5A}),
                                   Prefix(reply, 6)};
    for (const TFrameData& block : notWhole)
        EXPECT_EQ(split(TFrameEnd::Monitored(), block), static_cast<Integer>(block.size()));
    // A monitor's full area hands over the whole frames it begins with; the one still arriving is not among
    // them.
    const TFrameData full = Joined(Joined(ReadOneRegister, reply), Prefix(ReadOneRegister, 5));
    Integer runEnd = -1;
    EXPECT_EQ(TFrameEnd::Monitored().SplitPrefix(full.data(), static_cast<Integer>(full.size()), runEnd), 8);
    EXPECT_EQ(runEnd, 15);
    EXPECT_EQ(TFrameEnd::Request().SplitPrefix(full.data(), static_cast<Integer>(full.size()), runEnd), 0)
        << "only a monitor hands over part of a full area";
    EXPECT_EQ(TFrameEnd::Monitored().SplitPrefix(unknown.data(), static_cast<Integer>(unknown.size()), runEnd), 0);
    EXPECT_EQ(runEnd, 0);
}

// ---- End to end ----

// Writes one byte of noise every Period from another thread for three seconds, or until stopped, as a
// disturbed line does.
class TNoise {
public:
    TNoise(int fd, std::chrono::milliseconds period)
        : FThread([this, fd, period] {
              const std::uint8_t byte = 0x5A;
              const auto end = std::chrono::steady_clock::now() + 3s;
              while (!FStop && std::chrono::steady_clock::now() < end) {
                  if (write(fd, &byte, 1) != 1)
                      break;
                  std::this_thread::sleep_for(period);
              }
              FRunning = false;
          })
    {
    }
    ~TNoise() { Stop(); }
    void Stop()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
    }
    bool Running() const { return FRunning; }

private:
    std::atomic<bool> FStop{false};
    std::atomic<bool> FRunning{true};
    std::thread FThread;
};

class FrameTiming : public ::testing::Test {
protected:
    // SilentInterval 400 makes the precise silence about 200 ms at 19200 8E1, far longer than any gap the
    // tests leave on purpose, and 40 about 20 ms, far longer than the noise's period.
    void Open(TFrameTiming timing, Cardinal silentInterval = 400, TConnectionMode mode = cmClient)
    {
        Connection.SetPort(Pty.SlavePath());
        Connection.SetConnectionMode(mode);
        Connection.SetFrameTiming(timing);
        Connection.SetSilentInterval(silentInterval);
        Connection.SetReceiveTimeout(2000);
        Client.SetConnection(&Connection);
        Client.OnTransactionProcessed = [this](TComponent*, const TTransactionInfo& info, Byte, bool) {
            Done.push_back(info);
        };
        Client.OnHoldingRegistersRead = [this](TComponent*, const TTransactionInfo&, Word, Word,
                                                const TRegValues& values) { Values = values; };
        Connection.Open();
        // The worker empties the line when it starts; nothing is sent before that is done.
        Application().ProcessMessagesUntil([] { return false; }, 100ms);
    }
    TTransactionInfo Await()
    {
        EXPECT_TRUE(Application().ProcessMessagesUntil([this] { return !Done.empty(); }, 10s));
        return Done.empty() ? TTransactionInfo{} : Done.back();
    }
    // Reads the request the client sent, then answers with Chunks, Gap apart.
    void Answer(const std::vector<TFrameData>& chunks, std::chrono::milliseconds gap = 0ms)
    {
        ASSERT_FALSE(Pty.ReadFrame(2s, 5ms).empty());
        Pty.WriteWithGaps(chunks, gap);
    }

    TPty Pty;
    TModbusConnection Connection;
    TModbusClient Client;
    std::vector<TTransactionInfo> Done;
    TRegValues Values;
};

TEST_F(FrameTiming, TheDefaultIsTheSilenceAndTheFigureIsExposed)
{
    EXPECT_EQ(Connection.FrameTiming(), ftSilence);
    Open(ftSilence, 4);
    EXPECT_EQ(Connection.RealSilentInterval(), 16u);
    EXPECT_EQ(Connection.PreciseSilentInterval(), 2006u); // 3.5 characters of 11 bits at 19200 bps
}

struct NoisyReplyCase {
    TFrameTiming Timing;
    TServerReply Expected;
};

// A complete reply followed at once by a trickle of noise: the precise timing ends the frame at the reply,
// the silence-only timing hears no silence and glues the noise to it.
TEST_F(FrameTiming, ACompleteReplyEndsWithoutWaitingForTheSilence)
{
    for (const NoisyReplyCase row : {NoisyReplyCase{ftPrecise, srNormalReply}, NoisyReplyCase{ftSilence, srInvalidFrame}}) {
        SCOPED_TRACE(row.Timing);
        Connection.Close();
        Done.clear();
        Open(row.Timing, 40);
        Client.ReadHoldingRegisters(0, 1);
        Answer({Rtu({0x01, 0x03, 0x02, 0x00, 0x2A})});
        TNoise noise(Pty.Master(), 2ms);
        const TTransactionInfo info = Await();
        noise.Stop();
        EXPECT_EQ(info.Reply, row.Expected);
        if (row.Expected == srNormalReply) {
            EXPECT_EQ(Values, TRegValues{42});
        }
    }
}

// The reply's CRC fails at the length its byte count gives, and two more bytes make a frame that holds:
// the precise timing falls back to the silence instead of ending at the predicted length.
TEST_F(FrameTiming, AFailingCheckAtThePredictedLengthWaitsForTheSilence)
{
    Open(ftPrecise);
    const TFrameData longer = Rtu({0x01, 0x03, 0x02, 0x00, 0x2A, 0x11, 0x22});
    Client.ReadHoldingRegisters(0, 1);
    Answer({Prefix(longer, 7), TFrameData(longer.begin() + 7, longer.end())}, 20ms);
    EXPECT_EQ(Await().Reply, srNormalReply); // bytes after the values are ignored
    EXPECT_EQ(Values, TRegValues{42});
}

// A custom request's reply has no known length, so its frame ends only at the silence, whatever the gap
// inside it.
TEST_F(FrameTiming, AnUnpredictableReplyWaitsForTheSilence)
{
    Open(ftPrecise);
    TFrameData received;
    Client.OnCustomTransactionComplete = [&](TComponent*, TModbusTransaction& transaction, Byte) {
        const TModbusBuffer& reply = transaction.ReplyBuffer();
        received.assign(reply.StartPtr(), reply.StartPtr() + reply.Size());
    };
    Client.InitCustomTransaction(0x03, {0x00, 0x00, 0x00, 0x01}, false);
    const TFrameData reply = Rtu({0x01, 0x03, 0x02, 0x00, 0x2A});
    Answer({Prefix(reply, 3), TFrameData(reply.begin() + 3, reply.end())}, 20ms);
    EXPECT_EQ(Await().Reply, srNormalReply);
    EXPECT_EQ(received, reply);
}

// A damaged reply followed by noise that never leaves a silence: the frame ends at the largest length of
// its function, while the noise still runs, instead of lasting as long as the noise.
TEST_F(FrameTiming, NoiseCannotHoldAFrameOpenPastItsFunctionsLength)
{
    Open(ftPrecise, 40);
    Client.WriteSingleRegister(1, 3);
    Answer({WithBadCheck({0x01, 0x06, 0x00, 0x01, 0x00, 0x03})});
    TNoise noise(Pty.Master(), 2ms);
    const TTransactionInfo info = Await();
    EXPECT_TRUE(noise.Running());
    noise.Stop();
    EXPECT_EQ(info.Reply, srInvalidFrame);
}

// A server in the precise timing answers a request that noise follows at once.
TEST_F(FrameTiming, AServerEndsARequestAtItsLength)
{
    TModbusServer server;
    server.SetConnection(&Connection);
    server.OnAcceptCommand = [](TComponent*, Byte, bool& accept) { accept = true; };
    server.OnCanReadHoldingRegister = [](TComponent*, Word, bool& allow) { allow = true; };
    server.OnGetHoldingRegisterValue = [](TComponent*, Word, Word& value) { value = 42; };
    Open(ftPrecise, 40, cmServer);
    Pty.Write(ReadOneRegister);
    TNoise noise(Pty.Master(), 2ms);
    TFrameData reply;
    std::atomic<bool> read{false};
    std::thread reader([&] {
        reply = Pty.ReadFrame(5s, 5ms);
        read = true;
    });
    Application().ProcessMessagesUntil([&] { return read.load(); }, 6s);
    reader.join();
    EXPECT_TRUE(noise.Running());
    noise.Stop();
    EXPECT_EQ(reply, Rtu({0x01, 0x03, 0x02, 0x00, 0x2A}));
}

} // namespace
} // namespace Brevio
