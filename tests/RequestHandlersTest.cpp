// Handlers passed with a request, and the waiting calls built on them, end to end over a pseudo-terminal whose
// far side the test answers; and the text of an outcome.
#include "Application.h"
#include "BlockingCalls.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "ModbusFileRecord.h"
#include "PtyPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::TPtyPeer;

// The outcome as one line: its text, then the values it carries.
std::string Values(const TBitValues& values)
{
    // Each bit becomes " 1" or " 0", so the coils {true, false, true} read from the reply byte
    // 0x05 give " 1 0 1".
    std::string text;
    for (const bool value : values)
        text += value ? " 1" : " 0";
    return text;
}

// Works for any container of integers. Each value gets a leading space, and an empty container
// adds nothing, so an outcome without values shows only its text.
template <class TNumbers>
std::string Numbers(const TNumbers& values)
{
    std::string text;
    for (const auto value : values)
        text += " " + std::to_string(value);
    return text;
}

std::string Summary(TModbusClient& client, const TWaitOutcome& outcome)
{
    // The "(pending) " prefix marks an outcome delivered without its transaction completing; the
    // rest is whatever OutcomeToStr makes of the transaction info.
    return (outcome.Completed ? "" : "(pending) ") + client.OutcomeToStr(outcome.Info);
}
std::string Summary(TModbusClient& client, const TBitsOutcome& outcome)
{
    // The cast selects the base overload above; without it the call would resolve back to this
    // overload.
    return Summary(client, static_cast<const TWaitOutcome&>(outcome)) + Values(outcome.Values);
}
std::string Summary(TModbusClient& client, const TRegistersOutcome& outcome)
{
    return Summary(client, static_cast<const TWaitOutcome&>(outcome)) + Numbers(outcome.Values);
}
std::string Summary(TModbusClient& client, const TDiagnosticsOutcome& outcome)
{
    // The diagnostic result is always appended as one number, so an echo that carries no counter
    // still shows " 0".
    return Summary(client, static_cast<const TWaitOutcome&>(outcome)) + " " + std::to_string(outcome.Result);
}
std::string Summary(TModbusClient& client, const TServerIDOutcome& outcome)
{
    return Summary(client, static_cast<const TWaitOutcome&>(outcome)) + Numbers(outcome.Data);
}
std::string Summary(TModbusClient& client, const TFileRecordsOutcome& outcome)
{
    // Each record is bracketed, so one record holding 9 and 10 reads " [ 9 10 ]".
    std::string text = Summary(client, static_cast<const TWaitOutcome&>(outcome));
    for (const TRegValues& record : outcome.Records)
        text += " [" + Numbers(record) + " ]";
    return text;
}
std::string Summary(TModbusClient& client, const TCustomOutcome& outcome)
{
    // The reply frame without its two CRC bytes.
    const TFrameData frame(outcome.Reply.begin(), outcome.Reply.end() - (outcome.Reply.size() >= 2 ? 2 : 0));
    // For the custom reply 01 41 09 and its CRC this yields " 1 65 9". Unlike the other kinds, the
    // address stays in.
    return Summary(client, static_cast<const TWaitOutcome&>(outcome)) + Numbers(frame);
}

TEST(RequestHandlersTest, EveryWaitingCallReturnsItsOwnKindOfOutcome)
{
    // The write reply below echoes reference type 6, file 4, record 1, length 1 and the value 7,
    // which ties these Add arguments to file 4 and record 1.
    TModbusFileRecordList toRead;
    toRead.Add(4, 1, 2);
    TModbusFileRecordList toWrite;
    toWrite.Add(4, 1, TRegValues{7});
    struct Case {
        const char* Name;
        std::function<std::string(TModbusClient&)> Call;
        TFrameData Reply; // address and PDU; empty for none
        std::string Expected;
    };
    // Worked replies: 0x1234 is 4660 and 0x012C is 300. Exception status 0x81 lists its bits
    // lowest first as 1 0 0 0 0 0 0 1. The echo 0x04D3 is 1235, not the 1234 written, so the reply
    // does not match. 0xC1 is function 0x41 with the exception bit, and code 6 reads as busy while
    // the frame is still appended.
    const std::string ok = "Transaction succeeded";
    const Case cases[] = {
        {"coils", [](auto& c) { return Summary(c, ReadCoilsAndWait(c, 0, 3)); }, {1, 1, 1, 0x05}, ok + " 1 0 1"},
        {"discrete inputs refused", [](auto& c) { return Summary(c, ReadDiscreteInputsAndWait(c, 0, 2)); },
         {1, 0x82, 0x02}, "Failed (server returned exception reply): Illegal data address"},
        {"holding", [](auto& c) { return Summary(c, ReadHoldingRegistersAndWait(c, 0, 2)); }, {1, 3, 4, 0, 7, 0, 8},
         ok + " 7 8"},
        {"input", [](auto& c) { return Summary(c, ReadInputRegistersAndWait(c, 0, 1)); }, {1, 4, 2, 0x12, 0x34},
         ok + " 4660"},
        {"single coil", [](auto& c) { return Summary(c, WriteSingleCoilAndWait(c, 3, true)); },
         {1, 5, 0, 3, 0xFF, 0}, ok},
        {"single register, wrong echo", [](auto& c) { return Summary(c, WriteSingleRegisterAndWait(c, 5, 1234)); },
         {1, 6, 0, 5, 0x04, 0xD3}, "Failed (reply does not match request)"},
        {"exception status", [](auto& c) { return Summary(c, ReadExceptionStatusAndWait(c)); }, {1, 7, 0x81},
         ok + " 1 0 0 0 0 0 0 1"},
        {"multiple coils", [](auto& c) { return Summary(c, WriteMultipleCoilsAndWait(c, 0, {true, false})); },
         {1, 0x0F, 0, 0, 0, 2}, ok},
        {"multiple registers", [](auto& c) { return Summary(c, WriteMultipleRegistersAndWait(c, 6, {8, 9})); },
         {1, 0x10, 0, 6, 0, 2}, ok},
        {"server id", [](auto& c) { return Summary(c, ReportServerIDAndWait(c)); }, {1, 0x11, 3, 0xAB, 0xCD, 0xFF},
         ok + " 171 205 255"},
        {"file record read", [&](auto& c) { return Summary(c, ReadFileRecordAndWait(c, toRead)); },
         {1, 0x14, 6, 5, 6, 0, 9, 0, 10}, ok + " [ 9 10 ]"},
        {"file record write", [&](auto& c) { return Summary(c, WriteFileRecordAndWait(c, toWrite)); },
         {1, 0x15, 9, 6, 0, 4, 0, 1, 0, 1, 0, 7}, ok},
        {"mask write", [](auto& c) { return Summary(c, MaskWriteSingleRegisterAndWait(c, 4, 0xF2, 0x25)); },
         {1, 0x16, 0, 4, 0, 0xF2, 0, 0x25}, ok},
        {"read/write", [](auto& c) { return Summary(c, ReadWriteMultipleRegistersAndWait(c, 0, 2, 10, {5})); },
         {1, 0x17, 4, 0, 1, 0, 2}, ok + " 1 2"},
        {"diagnostic counter", [](auto& c) { return Summary(c, DiagnosticsAndWait(c, daReturnBusMessageCount)); },
         {1, 8, 0, 0x0B, 0x01, 0x2C}, ok + " 300"},
        {"diagnostic echo", [](auto& c) { return Summary(c, DiagnosticsAndWait(c, daReturnQueryData)); },
         {1, 8, 0, 0, 0xA5, 0x37}, ok + " 0"},
        {"custom", [](auto& c) { return Summary(c, InitCustomTransactionAndWait(c, 0x41, {1, 2}, false)); },
         {1, 0x41, 9}, ok + " 1 65 9"},
        {"custom exception", [](auto& c) { return Summary(c, InitCustomTransactionAndWait(c, 0x41, {}, false)); },
         {1, 0xC1, 6}, "Failed (server returned exception reply): Server is busy 1 193 6"},
        {"silence", [](auto& c) { return Summary(c, ReadHoldingRegistersAndWait(c, 0, 1)); }, {},
         "Timed out (no reply)"},
    };
    // One peer serves every row in turn, so each row must take up exactly its own request before
    // the next row sends.
    TPtyPeer peer(tmRTU, 1, 300);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.Name);
        // The call waits on this thread, so the server answers from another.
        std::thread server([&] {
            // Every row's call sends a request, so an empty frame means none arrived. Rows with an
            // empty Reply send nothing back, which the silence row expects to time out.
            if (peer.NextFrame().empty())
                ADD_FAILURE() << "no request";
            else if (!row.Reply.empty())
                peer.Reply(row.Reply);
        });
        // Blocks until the reply is handled or the wait ends, while the thread above plays the
        // server.
        EXPECT_EQ(row.Call(peer.Client()), row.Expected);
        // Joined before the next row, so two server threads never read the same side of the pty at
        // once.
        server.join();
    }
}

TEST(RequestHandlersTest, EachHandlerGetsItsOwnOutcomeAfterTheEventsFire)
{
    TPtyPeer peer;
    TModbusClient& client = peer.Client();
    std::vector<std::string> log;
    client.OnHoldingRegistersRead = [&](TComponent*, const TTransactionInfo& info, Word, Word, const TRegValues&) {
        log.push_back("event " + std::to_string(info.ID));
    };
    client.OnTransactionProcessed = [&](TComponent*, const TTransactionInfo& info, Byte, bool) {
        log.push_back("processed " + std::to_string(info.ID));
    };
    // Both requests go out before either is answered. The log therefore shows the two transactions
    // handled one after the other in reply order, each with its events before its own handler.
    const Cardinal first = client.ReadHoldingRegisters(0, 1, [&](const TRegistersOutcome& outcome) {
        log.push_back("first " + std::to_string(outcome.Info.ID) + Numbers(outcome.Values));
    });
    const Cardinal second = client.ReadHoldingRegisters(5, 1, [&](const TRegistersOutcome& outcome) {
        log.push_back("second " + std::to_string(outcome.Info.ID) + Numbers(outcome.Values));
    });
    peer.Answer({1, 3, 2, 0, 7});
    peer.Answer({1, 3, 2, 0, 9});
    // WaitFor polls the condition until it holds or its timeout ends; six entries are three per
    // transaction.
    ASSERT_TRUE(TPtyPeer::WaitFor([&] { return log.size() == 6; })) << log.size();
    // The expected IDs come from the values the two calls returned.
    const std::string a = std::to_string(first);
    const std::string b = std::to_string(second);
    EXPECT_EQ(log, (std::vector<std::string>{"event " + a, "processed " + a, "first " + a + " 7", "event " + b,
                                             "processed " + b, "second " + b + " 9"}));
}

TEST(RequestHandlersTest, AnEventHandlerThatRaisesDoesNotKeepTheOutcomeFromItsRequest)
{
    TPtyPeer peer;
    std::vector<std::string> shown;
    // Exceptions raised by event handlers are routed to this hook, which collects their messages.
    Application().SetOnShowException([&](const std::string& message) { shown.push_back(message); });
    peer.Client().OnHoldingRegistersRead = [](TComponent*, const TTransactionInfo&, Word, Word, const TRegValues&) {
        throw std::runtime_error("event handler failed");
    };
    bool processed = false;
    peer.Client().OnTransactionProcessed = [&](TComponent*, const TTransactionInfo&, Byte, bool) { processed = true; };
    TRegistersOutcome received;
    int runs = 0;
    // Runs once with the parsed value even though the event before it raised.
    peer.Client().ReadHoldingRegisters(0, 1, [&](const TRegistersOutcome& outcome) {
        received = outcome;
        ++runs;
    });
    peer.Answer({1, 3, 2, 0, 7});
    // Both conditions are awaited together, since the handler run and the shown message arrive
    // separately.
    EXPECT_TRUE(TPtyPeer::WaitFor([&] { return runs == 1 && !shown.empty(); }));
    // Cleared before the checks, so the hook, which refers to the local vector, cannot outlive it.
    Application().SetOnShowException(nullptr);
    EXPECT_TRUE(received.Succeeded());
    EXPECT_EQ(received.Values, TRegValues{7});
    EXPECT_EQ(shown, std::vector<std::string>{"event handler failed"});
    EXPECT_FALSE(processed); // the events after a raising handler are skipped as before
}

TEST(RequestHandlersTest, AHandlerWhoseOutcomeCannotComeRunsOnceWithCompletedFalse)
{
    // Never opened; switching the client to it abandons the request made on the peer's connection.
    TModbusConnection other;
    struct Case {
        const char* Name;
        std::function<void(TPtyPeer&)> Before; // before the request
        std::function<void(TPtyPeer&)> After;  // right after it
    };
    const auto nothing = [](TPtyPeer&) {};
    const Case cases[] = {
        {"connection closed", nothing, [](TPtyPeer& p) { p.Connection().Close(); }},
        {"address changed", nothing, [](TPtyPeer& p) { p.Client().SetServerAddress(2); }},
        {"connection changed", nothing, [&](TPtyPeer& p) { p.Client().SetConnection(&other); }},
        {"broadcast", [](TPtyPeer& p) { p.Client().SetServerAddress(0); }, nothing},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.Name);
        // A fresh peer for each row keeps one row's dropped request from reaching the next row.
        TPtyPeer peer(tmRTU, 1, 300);
        // The broadcast row sets address 0 before the request, since a broadcast never gets a
        // reply. The other rows drop the request just after sending it.
        row.Before(peer);
        int runs = 0;
        TRegistersOutcome received;
        const Cardinal id = peer.Client().ReadHoldingRegisters(0, 1, [&](const TRegistersOutcome& outcome) {
            received = outcome;
            ++runs;
        });
        row.After(peer);
        EXPECT_EQ(runs, 0); // never inside the call that dropped the request
        // The abandoned handler is run later, here within two seconds, with Completed false and
        // the ID the call returned.
        EXPECT_TRUE(TPtyPeer::WaitFor([&] { return runs == 1; }, 2s));
        EXPECT_FALSE(received.Completed);
        EXPECT_EQ(received.Info.ID, id);
        // A reply that still comes is dropped by the connection, and the handler does not run again.
        if (peer.Connection().Active())
            peer.Reply({1, 3, 2, 0, 7});
        // The condition never holds, so this waits the full 400 ms, giving a late reply time to
        // reach the handler.
        TPtyPeer::WaitFor([] { return false; }, 400ms);
        EXPECT_EQ(runs, 1);
    }
}

TEST(RequestHandlersTest, ADestroyedClientReleasesItsHandlersWithoutRunningThem)
{
    TPtyPeer peer(tmRTU, 1, 300);
    int runs = 0;
    // Both handlers hold copies of this pointer, so watch expires only once the client has
    // destroyed both of them.
    auto state = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = state;
    {
        TModbusClient client;
        client.SetConnection(&peer.Connection());
        client.ReadHoldingRegisters(0, 1, [state, &runs](const TRegistersOutcome&) { ++runs; });
        client.SetServerAddress(2); // abandoned, waiting for the application's message handling
        client.ReadHoldingRegisters(0, 1, [state, &runs](const TRegistersOutcome&) { ++runs; });
        // Drops the local reference, leaving the handler copies as the only owners.
        state.reset();
    }
    EXPECT_TRUE(watch.expired());
    // A reply for address 2 after the client is gone must not run either handler.
    peer.Answer({2, 3, 2, 0, 7});
    TPtyPeer::WaitFor([] { return false; }, 400ms);
    EXPECT_EQ(runs, 0);
}

TEST(RequestHandlersTest, OutcomeTextsNameTheOutcomeAndTheExceptionCode)
{
    TModbusClient client;
    struct Case {
        TServerReply Reply;
        Byte Code;
        std::string Text;
    };
    // Each reply kind maps to fixed text. An exception code without a known name reads "Unknown
    // exception code", and a value outside the listed kinds falls back to the no-reply text.
    const Case cases[] = {
        {srNone, 0, "Timed out (no reply)"},
        {srInvalidFrame, 0, "Timed out (reply frame is corrupted)"},
        {srUnexpectedReply, 0, "Timed out (reply from unexpected server)"},
        {srUnmatchedReply, 0, "Failed (reply does not match request)"},
        {srExceptionReply, 2, "Failed (server returned exception reply): Illegal data address"},
        {srExceptionReply, 0x0B, "Failed (server returned exception reply): Unknown exception code"},
        {srNormalReply, 0, "Transaction succeeded"},
        {static_cast<TServerReply>(9), 0, "Timed out (no reply)"},
    };
    for (const Case& row : cases) {
        TTransactionInfo info;
        info.Reply = row.Reply;
        info.ExceptionCode = row.Code;
        EXPECT_EQ(client.OutcomeToStr(info), row.Text) << int(row.Reply);
    }
    // The application's own texts for exception codes carry over.
    client.OnTranslateExceptionCode = [](TComponent*, Byte code, std::string& text) {
        text = "Fehler " + std::to_string(code);
    };
    TTransactionInfo busy;
    busy.Reply = srExceptionReply;
    busy.ExceptionCode = 6;
    EXPECT_EQ(client.OutcomeToStr(busy), "Failed (server returned exception reply): Fehler 6");
}

} // namespace
} // namespace Brevio
