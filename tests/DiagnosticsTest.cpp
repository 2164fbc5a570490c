// Diagnostics (function 0x08) and custom transactions, end to end on a pseudo-terminal.
#include "ErrorMessage.h"
#include "PtyPeer.h"
#include "RequestLayout.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace Brevio::Testing {
namespace {

// Holds the three values one diagnostics event reports, so a test can compare them after the wait
// has ended.
struct TDiagnosticsOutcome {
    TServerReply Reply = srNone;
    TDiagnosticAction Action = daReturnQueryData;
    Word Result = 0;
};

// Fixture pairing an RTU client with a pseudo-terminal peer that plays the server; the constructor
// hooks OnDiagnostics so each finished action, answered or not, lands in Outcome.
class Diagnostics : public testing::Test {
protected:
    explicit Diagnostics(Byte address = 1, Cardinal receiveTimeout = 1000) : Peer(tmRTU, address, receiveTimeout)
    {
        // The handler overwrites Outcome on every event, which is why Exchange clears it before
        // sending.
        Peer.Client().OnDiagnostics = [this](TComponent*, const TTransactionInfo& info, TDiagnosticAction action,
                                             Word result) {
            Outcome = TDiagnosticsOutcome{info.Reply, action, result};
        };
    }

    // Sends the action, checks its request PDU, answers with Reply (nothing when empty) and waits for the event.
    void Exchange(TDiagnosticAction action, const TFrameData& requestPdu, const TFrameData& replyPdu)
    {
        // Without this reset, the wait below would succeed at once on the previous case's outcome.
        Outcome.reset();
        Peer.Client().Diagnostics(action);
        // The expected ADU is the server address followed by the PDU; WithErrorCheck appends the
        // RTU check so the comparison covers the whole frame on the line.
        TFrameData request{Peer.Client().ServerAddress()};
        request.insert(request.end(), requestPdu.begin(), requestPdu.end());
        EXPECT_EQ(Peer.NextFrame(), WithErrorCheck(tmRTU, request));
        // An empty reply PDU leaves the peer silent, so the client has to run into its receive
        // timeout, which still raises the event.
        if (!replyPdu.empty()) {
            TFrameData reply{Peer.Client().ServerAddress()};
            reply.insert(reply.end(), replyPdu.begin(), replyPdu.end());
            Peer.Reply(reply);
        }
        // ASSERT_TRUE only returns from this helper, so callers check Outcome again before reading
        // it.
        ASSERT_TRUE(TPtyPeer::WaitFor([&] { return Outcome.has_value(); })) << "no diagnostics event";
    }

    TPtyPeer Peer;
    std::optional<TDiagnosticsOutcome> Outcome;
};

TEST_F(Diagnostics, EveryActionSendsItsSubFunctionAndReadsItsReply)
{
    // Each case gives the expected request PDU, the PDU the peer answers with, and the reply kind
    // and result the event must report.
    struct Case {
        TDiagnosticAction Action;
        TFrameData Request;
        TFrameData Reply;
        TServerReply Outcome;
        Word Result;
    };
    // Echo actions count as unmatched when any echoed byte differs, as the second row (0x38
    // against 0x37) and the wrong sub-function 0x0C in the bus message count row show. Counter
    // actions return their two data bytes big-endian, so 0x01 0x2C gives 300. In the last row 0x88
    // is 0x08 with its high bit set, so the reply reads as an exception and the result stays 0.
    const std::vector<Case> cases = {
        {daReturnQueryData, {0x08, 0x00, 0x00, 0xA5, 0x37}, {0x08, 0x00, 0x00, 0xA5, 0x37}, srNormalReply, 0},
        {daReturnQueryData, {0x08, 0x00, 0x00, 0xA5, 0x37}, {0x08, 0x00, 0x00, 0xA5, 0x38}, srUnmatchedReply, 0},
        {daRestartCommsOption, {0x08, 0x00, 0x01, 0x00, 0x00}, {0x08, 0x00, 0x01, 0x00, 0x00}, srNormalReply, 0},
        {daRestartCommsOptionAndClearEventLog, {0x08, 0x00, 0x01, 0xFF, 0x00}, {0x08, 0x00, 0x01, 0xFF, 0x00},
         srNormalReply, 0},
        {daRestartCommsOptionAndClearEventLog, {0x08, 0x00, 0x01, 0xFF, 0x00}, {0x08, 0x00, 0x01, 0x00, 0x00},
         srUnmatchedReply, 0},
        {daReturnDiagnosticRegister, {0x08, 0x00, 0x02, 0x00, 0x00}, {0x08, 0x00, 0x02, 0x12, 0x34}, srNormalReply,
         0x1234},
        {daForceListenOnlyMode, {0x08, 0x00, 0x04, 0x00, 0x00}, {0x08, 0x00, 0x04, 0x00, 0x07}, srNormalReply, 7},
        {daClearCountersAndDiagnosticRegister, {0x08, 0x00, 0x0A, 0x00, 0x00}, {0x08, 0x00, 0x0A, 0x00, 0x00},
         srNormalReply, 0},
        {daClearCountersAndDiagnosticRegister, {0x08, 0x00, 0x0A, 0x00, 0x00}, {0x08, 0x00, 0x0A, 0x00, 0x01},
         srUnmatchedReply, 0},
        {daReturnBusMessageCount, {0x08, 0x00, 0x0B, 0x00, 0x00}, {0x08, 0x00, 0x0B, 0x01, 0x2C}, srNormalReply, 300},
        {daReturnBusMessageCount, {0x08, 0x00, 0x0B, 0x00, 0x00}, {0x08, 0x00, 0x0C, 0x01, 0x2C}, srUnmatchedReply, 0},
        {daReturnBusCommErrorCount, {0x08, 0x00, 0x0C, 0x00, 0x00}, {0x08, 0x00, 0x0C, 0x00, 0x0C}, srNormalReply, 12},
        {daReturnBusExceptionErrorCount, {0x08, 0x00, 0x0D, 0x00, 0x00}, {0x08, 0x00, 0x0D, 0x00, 0x0D},
         srNormalReply, 13},
        {daReturnServerMessageCount, {0x08, 0x00, 0x0E, 0x00, 0x00}, {0x08, 0x00, 0x0E, 0xFF, 0xFF}, srNormalReply,
         0xFFFF},
        {daReturnServerNoReplyCount, {0x08, 0x00, 0x0F, 0x00, 0x00}, {0x08, 0x00, 0x0F, 0x00, 0x0F}, srNormalReply,
         15},
        {daReturnServerNegativeAcknowledgeCount, {0x08, 0x00, 0x10, 0x00, 0x00}, {0x08, 0x00, 0x10, 0x00, 0x10},
         srNormalReply, 16},
        {daReturnServerBusyCount, {0x08, 0x00, 0x11, 0x00, 0x00}, {0x08, 0x00, 0x11, 0x00, 0x11}, srNormalReply, 17},
        {daReturnBusCharacterOverrunCount, {0x08, 0x00, 0x12, 0x00, 0x00}, {0x08, 0x00, 0x12, 0x00, 0x12},
         srNormalReply, 18},
        {daClearOverrunCounterAndFlag, {0x08, 0x00, 0x14, 0x00, 0x00}, {0x08, 0x00, 0x14, 0x00, 0x00}, srNormalReply,
         0},
        {daReturnServerBusyCount, {0x08, 0x00, 0x11, 0x00, 0x00}, {0x88, 0x01}, srExceptionReply, 0},
    };
    // All cases share one client and peer, so each Exchange relies on the previous one having
    // finished.
    for (const Case& c : cases) {
        // Without the trace, a failure inside the loop would not show which row caused it.
        SCOPED_TRACE(testing::Message() << "action " << int{c.Action} << ", reply " << testing::PrintToString(c.Reply));
        Exchange(c.Action, c.Request, c.Reply);
        ASSERT_TRUE(Outcome);
        EXPECT_EQ(Outcome->Action, c.Action);
        EXPECT_EQ(Outcome->Reply, c.Outcome);
        EXPECT_EQ(Outcome->Result, c.Result);
    }
}

class DiagnosticsWithoutAnswer : public Diagnostics {
protected:
    // The receive timeout drops to 50 so the unanswered exchange ends quickly.
    DiagnosticsWithoutAnswer() : Diagnostics(1, 50) {}
};

TEST_F(DiagnosticsWithoutAnswer, ListenOnlyIsAwaitedLikeEveryAction)
{
    // Listen-only mode gets no reply here, yet the client still waits for one and then reports
    // srNone with a zero result.
    Exchange(daForceListenOnlyMode, {0x08, 0x00, 0x04, 0x00, 0x00}, {});
    EXPECT_EQ(Outcome->Action, daForceListenOnlyMode);
    EXPECT_EQ(Outcome->Reply, srNone);
    EXPECT_EQ(Outcome->Result, 0);
}

// Two actions share sub-function 0x0001 in the table above, and the lookup returns the one without
// event-log clearing; 0x0003 and 0x0013 appear nowhere in that table and are refused with the
// diagnostic error, as is 0xFFFF.
TEST(DiagnosticSubFunctions, LookupFindsTheFirstActionAndRefusesUnknownCodes)
{
    EXPECT_EQ(SubFunctionToDiagnosticAction(0x0001), daRestartCommsOption);
    EXPECT_EQ(SubFunctionToDiagnosticAction(0x0014), daClearOverrunCounterAndFlag);
    for (Word code : {0x0003, 0x0013, 0xFFFF})
        EXPECT_EQ(ErrorMessage([&] { SubFunctionToDiagnosticAction(code); }), "Diagnostic action was not recognized");
}

// Snapshot of one custom transaction: its info, the command byte and copies of the raw query and
// reply buffers.
struct TCustomOutcome {
    TTransactionInfo Info;
    Byte Command = 0;
    TFrameData Query;
    TFrameData Reply;
};

// Fixture for custom transactions to server 5; it records the custom-complete event, the generic
// processed event and whether the typed holding-register event fired.
class CustomTransactions : public testing::Test {
protected:
    explicit CustomTransactions(Byte address = 5, Cardinal receiveTimeout = 1000)
        : Peer(tmRTU, address, receiveTimeout)
    {
        TModbusClient& client = Peer.Client();
        client.OnCustomTransactionComplete = [this](TComponent*, TModbusTransaction& transaction, Byte command) {
            // Copies Size bytes from StartPtr, so the captured frames include the address and
            // error check, which is why the tests compare them against WithErrorCheck output.
            const auto bytes = [](const TModbusBuffer& b) { return TFrameData(b.StartPtr(), b.StartPtr() + b.Size()); };
            Custom = TCustomOutcome{transaction.Info, command, bytes(transaction.QueryBuffer()),
                                    bytes(transaction.ReplyBuffer())};
        };
        client.OnTransactionProcessed = [this](TComponent*, const TTransactionInfo& info, Byte command, bool custom) {
            Processed = info;
            ProcessedCommand = command;
            ProcessedCustom = custom;
        };
        // Any call of the typed handler sets the flag, whatever its arguments.
        client.OnHoldingRegistersRead = [this](auto&&...) { TypedEventFired = true; };
    }

    // With promiscuous set, a reply from any server address is accepted instead of only one from
    // the addressed server.
    void Send(Byte command, const TFrameData& data, bool promiscuous)
    {
        Peer.Client().InitCustomTransaction(command, data, promiscuous);
    }

    // Waits on the processed event; the tests expect Custom to be filled by the time it arrives.
    void AwaitOutcome() { ASSERT_TRUE(TPtyPeer::WaitFor([&] { return Processed.has_value(); })); }

    TPtyPeer Peer;
    std::optional<TCustomOutcome> Custom;
    std::optional<TTransactionInfo> Processed;
    Byte ProcessedCommand = 0;
    bool ProcessedCustom = false;
    bool TypedEventFired = false;
};

TEST_F(CustomTransactions, RequestDataIsSentUnchangedAndTheReplyLeftToTheHandler)
{
    // Empty data yields a two-byte ADU, address and command only; the reply's extra bytes 0xDE
    // 0xAD reach the handler undecoded.
    Send(0x41, {}, false);
    EXPECT_EQ(Peer.NextFrame(), WithErrorCheck(tmRTU, {0x05, 0x41}));
    Peer.Reply({0x05, 0x41, 0xDE, 0xAD});
    AwaitOutcome();
    ASSERT_TRUE(Custom);
    EXPECT_EQ(Custom->Command, 0x41);
    EXPECT_EQ(Custom->Info.Reply, srNormalReply);
    EXPECT_EQ(Custom->Query, WithErrorCheck(tmRTU, {0x05, 0x41}));
    EXPECT_EQ(Custom->Reply, WithErrorCheck(tmRTU, {0x05, 0x41, 0xDE, 0xAD}));
    EXPECT_EQ(ProcessedCommand, 0x41);
    EXPECT_TRUE(ProcessedCustom);
}

TEST_F(CustomTransactions, StandardFunctionCodeFiresNoTypedEvent)
{
    // Function 0x03 sent as a custom transaction must be reported only as custom, so the
    // holding-register handler must stay silent.
    Send(0x03, {0x00, 0x00, 0x00, 0x01}, false);
    Peer.Answer({0x05, 0x03, 0x02, 0x12, 0x34});
    AwaitOutcome();
    ASSERT_TRUE(Custom);
    EXPECT_EQ(Custom->Info.Reply, srNormalReply);
    EXPECT_TRUE(ProcessedCustom);
    EXPECT_FALSE(TypedEventFired);
}

TEST_F(CustomTransactions, ExceptionReplyCarriesItsCode)
{
    Send(0x41, {0x01}, false);
    // 0xC1 is 0x41 with its high bit set, so the reply counts as an exception whose code 2 maps to
    // seIllegalDataAddress.
    Peer.Answer({0x05, 0xC1, 0x02});
    AwaitOutcome();
    ASSERT_TRUE(Custom);
    EXPECT_EQ(Custom->Info.Reply, srExceptionReply);
    EXPECT_EQ(Custom->Info.ExceptionCode, 2);
    EXPECT_EQ(Custom->Info.Exception, seIllegalDataAddress);
}

TEST_F(CustomTransactions, PromiscuousReplyReportsTheServerThatAnswered)
{
    Send(0x41, {0x01}, true);
    // The request goes to server 5 but server 7 answers; in promiscuous mode both events report 7.
    Peer.Answer({0x07, 0x41, 0x01});
    AwaitOutcome();
    ASSERT_TRUE(Custom);
    EXPECT_EQ(Custom->Info.Reply, srNormalReply);
    EXPECT_EQ(Custom->Info.Address, 7);
    EXPECT_EQ(Processed->Address, 7);
}

class CustomTransactionsWithoutAnswer : public CustomTransactions {
protected:
    // A short receive timeout lets the ignored reply end in a timeout quickly.
    CustomTransactionsWithoutAnswer() : CustomTransactions(5, 100) {}
};

TEST_F(CustomTransactionsWithoutAnswer, OtherServerIsPassedOverUnlessPromiscuous)
{
    Send(0x41, {0x01}, false);
    // Without promiscuous mode the reply from 7 is passed over, the wait times out with srNone and
    // the reported address stays 5.
    Peer.Answer({0x07, 0x41, 0x01});
    AwaitOutcome();
    ASSERT_TRUE(Custom);
    EXPECT_EQ(Custom->Info.Reply, srNone);
    EXPECT_EQ(Custom->Info.Address, 5);
    EXPECT_EQ(Processed->Address, 5);
}

TEST_F(CustomTransactionsWithoutAnswer, LargestRequestFillsTheBuffer)
{
    TFrameData data(MaxCustomDataSize);
    // Fills the data with 0, 1, 2 and so on, each cast to Byte.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<Byte>(i);
    Send(0x64, data, false);
    TFrameData adu{0x05, 0x64};
    adu.insert(adu.end(), data.begin(), data.end());
    const TFrameData line = Peer.NextFrame();
    // 256 bytes is address 1 plus command 1 plus data plus the 2-byte RTU check, so this pins
    // MaxCustomDataSize at 252 and shows the largest request goes out whole.
    EXPECT_EQ(line.size(), 256u);
    EXPECT_EQ(line, WithErrorCheck(tmRTU, adu));
}

class CustomTransactionsToAddressZero : public CustomTransactions {
protected:
    // The client addresses server 0 instead of 5.
    CustomTransactionsToAddressZero() : CustomTransactions(0) {}
};

TEST_F(CustomTransactionsToAddressZero, AreAwaitedAndDelivered)
{
    Send(0x41, {0x01}, false);
    // The client waits for and accepts a reply from address 0 rather than treating the request as
    // send-only.
    Peer.Answer({0x00, 0x41, 0x01});
    AwaitOutcome();
    ASSERT_TRUE(Custom);
    EXPECT_EQ(Custom->Info.Reply, srNormalReply);
    EXPECT_EQ(Custom->Info.Address, 0);
}

} // namespace
} // namespace Brevio::Testing
