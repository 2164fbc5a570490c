// The guard after an exchange that got no valid reply: the next send waits until the line has been quiet for
// GuardTime, dropping what arrives meanwhile, so a server's late reply is never taken for the next request's.
// On a scripted port, whose writes carry their times.
#include "ApplicationWait.h"
#include "ModbusClient.h"
#include "PtyPeer.h"
#include "ScriptedConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::WaitFor;
using Testing::WithErrorCheck;

// A reply to a read of one holding register, carrying Value.
TFrameData Reply(Word value)
{
    return WithErrorCheck(tmRTU, {0x01, 0x03, 0x02, Byte(value >> 8), Byte(value)});
}

// One chunk of what the line carries: its bytes, arriving Gap after the chunk before (or after the write).
struct TChunk {
    TFrameData Bytes;
    std::chrono::milliseconds Gap;
};

class LineGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        Client.SetConnection(&Connection);
        Client.OnHoldingRegistersRead = [this](TComponent*, const TTransactionInfo& info, Word, Word,
                                               const TRegValues& values) {
            Done.push_back({info.Reply, info.Retries, values.empty() ? Word(0) : values[0]});
        };
        Connection.SetReceiveTimeout(50);
        // Write N (from 0) is answered with Answers[N], when there is one.
        Connection.Script->SetOnWrite([this](const TFrameData&) {
            const std::size_t write = Connection.Script->Writes().size() - 1;
            if (write < Answers.size())
                for (const TChunk& chunk : Answers[write])
                    Connection.Script->Feed(chunk.Bytes, chunk.Gap);
        });
    }

    struct TOutcome {
        TServerReply Reply;
        Cardinal Retries;
        Word Value;
    };
    Testing::TScriptedConnection Connection;
    TModbusClient Client;
    std::vector<std::vector<TChunk>> Answers;
    std::vector<TOutcome> Done;
};

TEST_F(LineGuard, ALateReplyIsNeverTakenForTheNextRequestsReply)
{
    TFrameData damaged = Reply(0x1111);
    damaged.back() ^= 0xFF;
    const TFrameData unmatched = WithErrorCheck(tmRTU, {0x01, 0x04, 0x02, 0x11, 0x11});
    struct Case {
        const char* Name;
        std::vector<TChunk> First; // what the line carries after the first request
        TServerReply FirstReply;
    };
    // The first request's own reply comes 80 ms after it, 30 ms after its time-out.
    const Case cases[] = {
        {"no reply in time", {{Reply(0x1111), 80ms}}, srNone},
        {"a damaged frame, then the late reply", {{damaged, 5ms}, {Reply(0x1111), 75ms}}, srInvalidFrame},
        {"an unmatched frame, then the late reply", {{unmatched, 5ms}, {Reply(0x1111), 75ms}}, srUnmatchedReply},
    };
    Connection.Open();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        Done.clear();
        const std::size_t first = Connection.Script->Writes().size();
        Answers.assign(first, {});
        Answers.push_back(row.First);
        Answers.push_back({{Reply(0x2222), 5ms}});
        Client.ReadHoldingRegisters(0, 1);
        Client.ReadHoldingRegisters(0, 1);
        ASSERT_TRUE(WaitFor([&] { return Done.size() == 2; }));
        EXPECT_EQ(Done[0].Reply, row.FirstReply);
        EXPECT_EQ(Done[1].Reply, srNormalReply);
        EXPECT_EQ(Done[1].Value, 0x2222) << "the second request's own reply, not the first's late one";
        const auto writes = Connection.Script->Writes();
        ASSERT_EQ(writes.size(), first + 2);
        EXPECT_GE(writes[first + 1].Time - writes[first].Time, 80ms + std::chrono::milliseconds(Connection.GuardTime()))
            << "sent once the line has been quiet for the guard time after the late reply";
    }
}

TEST_F(LineGuard, AValidReplyLeavesTheNextSendUndelayed)
{
    Connection.SetGuardTime(5000);
    const TFrameData exception = WithErrorCheck(tmRTU, {0x01, 0x83, 0x02});
    Answers = {{{Reply(1), 5ms}}, {{exception, 5ms}}, {{Reply(3), 5ms}}};
    Connection.Open();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        Client.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(WaitFor([&] { return Done.size() == 3; }));
    EXPECT_EQ(Done[1].Reply, srExceptionReply);
    EXPECT_EQ(Done[2].Value, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << "no guard after a normal or an exception reply";
}

TEST_F(LineGuard, ALineThatNeverFallsQuietFailsTheAttemptUnsent)
{
    Connection.SetGuardTime(50);
    Connection.SetReceiveTimeout(100);
    Connection.SetMaxRetries(2);
    Answers = {{}, {}, {{Reply(7), 5ms}}};
    Connection.Open();
    Client.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(WaitFor([&] { return Done.size() == 1; }));
    EXPECT_EQ(Done[0].Retries, 2u);
    // Noise, a byte every 10 ms for 1.5 s: never the 50 ms of quiet the guard waits for.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 150; ++i)
        Connection.Script->Feed({0x55}, 10ms);
    Client.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(WaitFor([&] { return Done.size() == 2; }));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Done[1].Reply, srNone);
    EXPECT_EQ(Done[1].Retries, 2u);
    EXPECT_EQ(Connection.Script->Writes().size(), 2u) << "nothing is sent into a busy line";
    // Each attempt gives up once the line stayed busy for ReceiveTimeout + GuardTime: 300 ms in all.
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 1400ms) << "the noise lasts longer; the attempts do not wait for its end";
    // Once the line is quiet again the next request goes out and gets its answer.
    WaitFor([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      start + 1600ms - std::chrono::steady_clock::now()));
    Client.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(WaitFor([&] { return Done.size() == 3; }));
    EXPECT_EQ(Done[2].Reply, srNormalReply);
    EXPECT_EQ(Done[2].Value, 7);
}

// A close lets the exchange under way make every attempt, each after its guard, whatever the guard time; only a
// close that abandons the exchange ends the guard's wait, and sends nothing more.
TEST_F(LineGuard, ACloseSendsTheRemainingAttemptsUnlessItAbandonsThem)
{
    struct Case {
        Cardinal Guard;
        bool Abandon;
        std::size_t Writes;
    };
    for (const Case& row : {Case{100, false, 3}, Case{0, false, 3}, Case{60000, true, 1}}) {
        SCOPED_TRACE(testing::Message() << "GuardTime " << row.Guard << (row.Abandon ? ", abandoned" : ""));
        Connection.SetGuardTime(row.Guard);
        Connection.SetAbandonExchangeOnClose(row.Abandon);
        Connection.SetReceiveTimeout(200);
        Connection.SetMaxRetries(3);
        Connection.Open();
        const std::size_t before = Connection.Script->Writes().size();
        Client.ReadHoldingRegisters(0, 1);
        // The first attempt got no reply from the silent server: the second one's guard is under way (with
        // GuardTime 0, the second attempt's receive).
        WaitFor([] { return false; }, 250ms);
        const auto closing = std::chrono::steady_clock::now();
        Connection.Close();
        EXPECT_EQ(Connection.Script->Writes().size() - before, row.Writes);
        EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s);
    }
}

} // namespace
} // namespace Brevio
