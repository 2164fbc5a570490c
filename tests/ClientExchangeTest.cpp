// The client exchange loop end to end: a connection on the slave side of a pseudo-terminal, the test
// answering as the server on the master side, outcomes observed through the client's events.
#include "Application.h"
#include "ApplicationWait.h"
#include "BrevioError.h"
#include "ErrorMessage.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "Pty.h"
#include "PtyPeer.h"
#include "ScriptedConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::LineForm;
using Testing::ShownErrors;
using Testing::TPty;
using Testing::WaitFor;
using Testing::WithErrorCheck;

// Process CPU time (all threads) in milliseconds.
double CpuMilliseconds()
{
    // The struct is zero-initialised, so every field has a defined value before getrusage fills
    // it.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds are scaled up by 1000 and microseconds scaled down by 1000, so both parts are in
    // milliseconds. For example, 1 s of user time plus 250000 us of system time gives 1000 + 250 =
    // 1250 ms.
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// The connection runs on the slave side of a pseudo-terminal while the test plays the server on
// the master side. Done collects every completed transaction in order, and Log interleaves
// completions with any frame events a test hooks.
class ClientExchange : public ::testing::Test {
protected:
    // Everything is configured before Connection.Open. Tests that hook connection events set those
    // handlers before calling Open, and tests that change the receive timeout do so after it.
    void Open(TTransmissionMode mode = tmRTU)
    {
        // The mode is kept so that Line builds replies in the same framing the connection uses.
        Mode = mode;
        Connection.SetPort(Pty.SlavePath());
        Connection.SetTransmissionMode(mode);
        Connection.SetReceiveTimeout(150);
        Client.SetConnection(&Connection);
        // Each completion appends to both Done and Log. Log therefore shows where completions fall
        // among the send and receive events.
        Client.OnTransactionProcessed = [this](TComponent*, const TTransactionInfo& info, Byte, bool) {
            Done.push_back(info);
            Log.push_back("Done");
        };
        Connection.Open();
    }
    // Line adds the mode's error check to a bare ADU first and then puts the result in the mode's
    // line form.
    TFrameData Line(const TFrameData& adu) const { return LineForm(Mode, WithErrorCheck(Mode, adu)); }
    // These are the bytes the client should send for ReadHoldingRegisters(0x6B, 1) to server 1.
    TFrameData ReadRequest() const { return Line({0x01, 0x03, 0x00, 0x6B, 0x00, 0x01}); }
    // WaitDone counts completions since Done was last cleared and returns what WaitFor returns.
    // The tests assert that result, so a timeout fails the test instead of hanging it.
    bool WaitDone(std::size_t count = 1) { return WaitFor([&] { return Done.size() >= count; }); }

    TTransmissionMode Mode = tmRTU;
    TPty Pty;
    TModbusConnection Connection;
    TModbusClient Client;
    std::vector<TTransactionInfo> Done;
    std::vector<std::string> Log;
};

struct OutcomeCase {
    const char* Name;
    Cardinal MaxRetries;
    // Per attempt, the frames the server sends back (each after a pause longer than the silence).
    std::vector<std::vector<TFrameData>> Attempts;
    TServerReply Reply;
    // Retries counts every attempt, the first included. A transaction answered on its first
    // attempt reports 1.
    Cardinal Retries;
    Byte ExceptionCode;
};

TEST_F(ClientExchange, OutcomesAreClassified)
{
    // The good reply is the answer to ReadHoldingRegisters(0x6B, 1): server 1, function 3, two
    // data bytes holding 0x002A, and the RTU check.
    const TFrameData good = WithErrorCheck(tmRTU, {0x01, 0x03, 0x02, 0x00, 0x2A});
    TFrameData badCrc = good;
    // Flipping every bit of the last check byte makes the frame fail its check, while leaving its
    // length and address intact.
    badCrc.back() ^= 0xFF;
    // In the row "no reply after the retries", MaxRetries is 2 and both attempts go unanswered, so
    // the result is srNone with Retries 2. In "garbled, then good", the invalid first reply leads
    // to a second attempt, which succeeds with Retries 2. "unmatched" and "exception" replies end
    // the transaction after one attempt even when MaxRetries is 3.
    const std::vector<OutcomeCase> table{
        {"normal", 1, {{good}}, srNormalReply, 1, 0},
        {"exception", 3, {{WithErrorCheck(tmRTU, {0x01, 0x83, 0x02})}}, srExceptionReply, 1, 2},
        {"unmatched, no retry", 3, {{WithErrorCheck(tmRTU, {0x01, 0x04, 0x02, 0x00, 0x2A})}}, srUnmatchedReply, 1, 0},
        {"invalid frame", 1, {{badCrc}}, srInvalidFrame, 1, 0},
        {"no reply after the retries", 2, {{}, {}}, srNone, 2, 0},
        {"garbled, then good", 2, {{badCrc}, {good}}, srNormalReply, 2, 0},
        {"another server passed over", 1, {{WithErrorCheck(tmRTU, {0x05, 0x03, 0x02, 0x00, 0x01}), good}},
         srNormalReply, 1, 0},
        {"exception code 0x0B", 1, {{WithErrorCheck(tmRTU, {0x01, 0x83, 0x0B})}}, srExceptionReply, 1, 0x0B},
        // The exception bit with a normal reply's length: neither an exception reply nor a value.
        {"exception bit, normal length", 3, {{WithErrorCheck(tmRTU, {0x01, 0x83, 0x02, 0x00, 0x0A})}},
         srUnmatchedReply, 1, 0},
    };
    // One Open serves every row. Done is cleared per row, so Done[0] is always the row's own
    // transaction.
    Open();
    for (const auto& row : table) {
        SCOPED_TRACE(row.Name);
        Done.clear();
        Connection.SetMaxRetries(row.MaxRetries);
        Client.ReadHoldingRegisters(0x6B, 1);
        // For each expected attempt, the request must show up again on the master side before that
        // attempt's replies are written. This also confirms that a retry really resends the
        // request.
        for (const auto& replies : row.Attempts) {
            EXPECT_EQ(Pty.ReadFrame(2s), ReadRequest());
            for (const auto& reply : replies) {
                Pty.Write(reply);
                // The 40 ms pause is longer than the RTU silent interval, so consecutive replies
                // within one attempt reach the client as separate frames.
                std::this_thread::sleep_for(40ms);
            }
        }
        ASSERT_TRUE(WaitDone());
        EXPECT_EQ(Done[0].Reply, row.Reply);
        EXPECT_EQ(Done[0].Retries, row.Retries);
        EXPECT_EQ(Done[0].ExceptionCode, row.ExceptionCode);
        // Only exception codes up to 8 map to a named exception; 0x0B must come out as seUnknown,
        // while ExceptionCode still keeps the raw value.
        if (row.Reply == srExceptionReply) {
            EXPECT_EQ(Done[0].Exception, row.ExceptionCode <= 8 ? TServerException(row.ExceptionCode) : seUnknown);
        }
        // No request may appear within 50 ms after the completion, which shows the client made no
        // attempt beyond the ones the row expects.
        EXPECT_TRUE(Pty.ReadFrame(50ms).empty()) << "no further attempt";
    }
}

TEST_F(ClientExchange, FrameEventsArriveInOrderBeforeTheCompletion)
{
    // Both frame handlers are set before Open, and they write to the same Log as the completion
    // handler, so the order check below covers all three events.
    Connection.OnFrameSend = [this](TComponent*, const TFrameData& data) {
        Log.push_back("Send " + std::to_string(data.size()));
    };
    Connection.OnFrameReceive = [this](TComponent*, const TFrameData& data) {
        Log.push_back("Receive " + std::to_string(data.size()));
    };
    Open();
    Connection.SetMaxRetries(2);
    Client.ReadHoldingRegisters(0x6B, 1);
    // The first request goes unanswered, so only the 150 ms receive timeout makes the client send
    // the second request read next.
    EXPECT_EQ(Pty.ReadFrame(2s), ReadRequest()); // first attempt: no answer
    EXPECT_EQ(Pty.ReadFrame(2s), ReadRequest());
    Pty.Write(Line({0x01, 0x03, 0x02, 0x00, 0x2A}));
    ASSERT_TRUE(WaitDone());
    // Each request is 6 ADU bytes plus a 2-byte check, which gives 8. The reply is 5 ADU bytes
    // plus 2, which gives 7. The receive event must come before Done.
    EXPECT_EQ(Log, (std::vector<std::string>{"Send 8", "Send 8", "Receive 7", "Done"}));
    EXPECT_EQ(Done[0].Retries, 2u);
}

TEST_F(ClientExchange, RtuFrameEndsAtTheSilence)
{
    Open();
    // The default settings give a silent interval of 16. The 60 ms and 2 ms gaps used below lie on
    // either side of it.
    EXPECT_EQ(Connection.RealSilentInterval(), 16u);
    const TFrameData reply = Line({0x01, 0x03, 0x02, 0x00, 0x2A});
    Client.ReadHoldingRegisters(0x6B, 1);
    EXPECT_EQ(Pty.ReadFrame(2s), ReadRequest());
    // A gap longer than the silence splits the reply: only the first burst is taken as the frame.
    Pty.WriteWithGaps({TFrameData(reply.begin(), reply.begin() + 3), TFrameData(reply.begin() + 3, reply.end())}, 60ms);
    // Only the first 3-byte burst is taken as the frame, and it fails its check, so the reply is
    // reported as an invalid frame.
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Done[0].Reply, srInvalidFrame);

    // The same reply with a gap well inside the silence is one frame.
    Client.ReadHoldingRegisters(0x6B, 1);
    EXPECT_EQ(Pty.ReadFrame(2s), ReadRequest());
    Pty.WriteWithGaps({TFrameData(reply.begin(), reply.begin() + 3), TFrameData(reply.begin() + 3, reply.end())}, 2ms);
    // Done is not cleared between the two halves, so the second transaction is Done[1] and the
    // wait is for two completions.
    ASSERT_TRUE(WaitDone(2));
    EXPECT_EQ(Done[1].Reply, srNormalReply);
}

TEST_F(ClientExchange, AsciiFraming)
{
    // text turns a string into frame bytes. cat appends one frame to another. lower lower-cases
    // every byte, which leaves the colon, CR and LF unchanged.
    auto text = [](const std::string& s) { return TFrameData(s.begin(), s.end()); };
    auto cat = [](TFrameData a, const TFrameData& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto lower = [](TFrameData line) {
        for (auto& c : line)
            c = static_cast<std::uint8_t>(std::tolower(c));
        return line;
    };
    Open(tmASCII);
    const TFrameData good = Line({0x01, 0x03, 0x02, 0x00, 0x2A});
    // A0 01 puts a letter only in the high digit of a pair; 0A 01 puts letters in low digits.
    const TFrameData highLetters = Line({0x01, 0x03, 0x02, 0xA0, 0x01});
    const TFrameData lowLetters = Line({0x01, 0x03, 0x02, 0x0A, 0x01});
    // Inside a frame, a CR followed by anything but LF ends the receive with a fragment.
    const TFrameData body(good.begin(), good.end() - 2);
    struct Row {
        const char* Name;
        std::vector<TFrameData> Chunks; // sent a few milliseconds apart, well inside the silence
        TServerReply Reply;
    };
    // For example, in "a second colon starts anew" the partial ":0103" is dropped when the good
    // frame's own colon arrives, so the good frame is read as normal. The two lower-case rows show
    // that lower-case letters are accepted in a pair's high digit but not in its low digit.
    const std::vector<Row> table{
        {"garbage before the colon", {cat(text("xx"), good)}, srNormalReply},
        {"a second colon starts anew", {cat(text(":0103"), good)}, srNormalReply},
        {"CR without LF while collecting", {body, text("\rX\r\n")}, srInvalidFrame},
        {"bytes after LF ignored", {cat(good, text("zz"))}, srNormalReply},
        {"lower-case high digits", {lower(highLetters)}, srNormalReply},
        {"lower-case low digits", {lower(lowLetters)}, srInvalidFrame},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.Name);
        Done.clear();
        Client.ReadHoldingRegisters(0x6B, 1);
        EXPECT_EQ(Pty.ReadFrame(2s), ReadRequest());
        Pty.WriteWithGaps(row.Chunks, 5ms);
        ASSERT_TRUE(WaitDone());
        EXPECT_EQ(Done[0].Reply, row.Reply);
        // This reads and discards any request the client sends within 30 ms, such as a retry. The
        // next row's ReadFrame then sees only that row's own request.
        Pty.ReadFrame(30ms);
    }
}

TEST_F(ClientExchange, HookedDescriptorIsUsedAndLeftOpen)
{
    // The test opens the slave itself, non-blocking and not as a controlling terminal, and hands
    // the descriptor to the connection through OnGetHookedPortHandle instead of letting it open
    // the port.
    const int fd = ::open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Connection.SetHookExistingPort(true);
    Connection.OnGetHookedPortHandle = [fd](TComponent*, NativeUInt& handle) { handle = static_cast<NativeUInt>(fd); };
    Open();
    Client.ReadHoldingRegisters(0x6B, 1);
    EXPECT_EQ(Pty.ReadFrame(2s), ReadRequest());
    Pty.Write(Line({0x01, 0x03, 0x02, 0x00, 0x2A}));
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Done[0].Reply, srNormalReply);
    Connection.Close();
    // fcntl with F_GETFD returns -1 on a closed descriptor, so success here shows that Close left
    // fd open.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "a hooked descriptor belongs to its provider";
    ::close(fd);
}

TEST_F(ClientExchange, CloseDuringAnExchangeCompletesItAndDropsEverything)
{
    Open();
    // The longer receive timeout keeps the first exchange waiting on the line while Close runs.
    Connection.SetReceiveTimeout(300);
    Client.ReadHoldingRegisters(0x6B, 1);
    Client.ReadHoldingRegisters(0x6B, 1);
    Client.ReadHoldingRegisters(0x6B, 1);
    EXPECT_EQ(Pty.ReadFrame(2s), ReadRequest());
    // Of the three requests, the one already sent is not counted, leaving the two still queued.
    EXPECT_EQ(Connection.CountPendingTransactions(nullptr), 2);
    const auto start = std::chrono::steady_clock::now();
    Connection.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // A transaction cut short by Close is never reported, so no completion arrives even within 200
    // ms.
    EXPECT_FALSE(WaitFor([&] { return !Done.empty(); }, 200ms));
    EXPECT_TRUE(Pty.ReadFrame(50ms).empty()) << "queued requests are never sent";
}

TEST_F(ClientExchange, CloseAbandonsTheExchangeWhenAsked)
{
    struct Case {
        const char* Name;
        TTransmissionMode Mode;
        bool Noise; // ASCII characters without a colon: each one renews the wait for a frame
    };
    const Case cases[] = {{"silent line", tmRTU, false}, {"endless noise", tmASCII, true}};
    // The property is set while the connection is closed. The throw at the next step shows that
    // changing it while open is refused.
    Connection.SetAbandonExchangeOnClose(true);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        Done.clear();
        Open(row.Mode);
        EXPECT_THROW(Connection.SetAbandonExchangeOnClose(false), EBrevioError);
        // A long receive timeout, three attempts and a long refetch delay would keep the exchange
        // alive far past the 3 s bound. Only the abandon can end it that quickly.
        Connection.SetReceiveTimeout(10000);
        Connection.SetMaxRetries(3);
        Connection.SetRefetchDelay(10000);
        Client.ReadHoldingRegisters(0x6B, 1);
        Client.ReadHoldingRegisters(0x6B, 1);
        EXPECT_EQ(Pty.ReadFrame(2s), ReadRequest());
        std::atomic<bool> closed{false};
        // The noise thread writes one 'x' every 5 ms until closed is set. For the silent-line row,
        // its loop ends at once.
        std::thread noise([&] {
            while (row.Noise && !closed) {
                Pty.Write({'x'});
                std::this_thread::sleep_for(5ms);
            }
        });
        // The 100 ms pause lets the first exchange settle into waiting for a reply before Close is
        // timed.
        std::this_thread::sleep_for(100ms);
        const auto start = std::chrono::steady_clock::now();
        Connection.Close(); // would take 60 s without the property
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // The noise is stopped only after the close has been timed, so it keeps renewing the wait
        // throughout Close.
        closed = true;
        noise.join();
        EXPECT_LT(elapsed, 3s);
        EXPECT_FALSE(WaitFor([&] { return !Done.empty(); }, 200ms)) << "a closed connection reports nothing";
        EXPECT_TRUE(Pty.ReadFrame(50ms).empty()) << "neither a further attempt nor the queued request is sent";
    }
    // The next open starts clean: nothing of the abandon is left over.
    Open();
    // A normal exchange on the reopened connection shows that the abandon left no state behind.
    Connection.SetMaxRetries(1);
    Connection.SetRefetchDelay(0);
    Client.ReadHoldingRegisters(0x6B, 1);
    EXPECT_EQ(Pty.ReadFrame(2s), ReadRequest());
    Pty.Write(Line({0x01, 0x03, 0x02, 0x00, 0x2A}));
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Done[0].Reply, srNormalReply);
}

TEST_F(ClientExchange, FreedOrReaddressedClientHearsNothing)
{
    Open();
    const TFrameData reply = Line({0x01, 0x03, 0x02, 0x00, 0x2A});
    Client.ReadHoldingRegisters(0x6B, 1);
    EXPECT_EQ(Pty.ReadFrame(2s), ReadRequest());
    // The address changes after the request has gone out, so the reply from server 1 no longer
    // matches the client and is never reported.
    Client.SetServerAddress(2);
    Pty.Write(reply);
    EXPECT_FALSE(WaitFor([&] { return !Done.empty(); }, 400ms));

    // The second client shares the connection. It is destroyed while its request is still waiting
    // on the line, and the reply that follows must not reach its handler.
    auto other = std::make_unique<TModbusClient>();
    other->SetConnection(&Connection);
    bool heard = false;
    other->OnTransactionProcessed = [&](TComponent*, const TTransactionInfo&, Byte, bool) { heard = true; };
    other->ReadHoldingRegisters(0x6B, 1);
    EXPECT_EQ(Pty.ReadFrame(2s), ReadRequest());
    other.reset();
    Pty.Write(reply);
    EXPECT_FALSE(WaitFor([&] { return heard; }, 400ms));
}

TEST_F(ClientExchange, VanishedDeviceIsReportedOnceWithoutSpinning)
{
    ShownErrors shown;
    int lost = 0;
    Connection.OnDeviceLost = [&](TComponent*) { ++lost; };
    Open();
    // The master side is closed before any request, so the first send finds the device gone.
    Pty.CloseMaster();
    Client.ReadHoldingRegisters(0x6B, 1);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Done[0].Reply, srNone);
    Client.ReadHoldingRegisters(0x6B, 1);
    ASSERT_TRUE(WaitDone(2));
    EXPECT_EQ(Done[1].Reply, srNone);
    // The loss is reported once across both transactions, with a message that names the slave path
    // and a single OnDeviceLost event.
    ASSERT_EQ(shown.Messages.size(), 1u);
    EXPECT_NE(shown.Messages[0].find(Pty.SlavePath()), std::string::npos) << shown.Messages[0];
    EXPECT_EQ(lost, 1);

    // Less than 100 ms of CPU over a 500 ms sleep shows that the worker blocks rather than polling
    // the dead port.
    const double before = CpuMilliseconds();
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(CpuMilliseconds() - before, 100.0);
    Connection.Close();
    EXPECT_FALSE(Connection.Active());
}

TEST(ServerModeWait, VanishedDeviceLeavesTheWorkerIdleAndCloseEndsTheWaitAtOnce)
{
    ShownErrors shown;
    TPty pty;
    TModbusConnection connection;
    connection.SetPort(pty.SlavePath());
    connection.SetConnectionMode(cmServer);
    int discarded = 0;
    connection.OnInvalidFrameDiscard = [&](TComponent*) { ++discarded; };
    connection.Open();
    pty.CloseMaster();
    // The error message shows that the server-mode worker has found the loss. The idle check
    // starts only after that.
    ASSERT_TRUE(WaitFor([&] { return !shown.Messages.empty(); }, 2s));
    const int discardedBefore = discarded;
    const double before = CpuMilliseconds();
    // WaitFor with a predicate that is never true serves as a 500 ms sleep, during which CPU use
    // is measured.
    WaitFor([] { return false; }, 500ms);
    EXPECT_LT(CpuMilliseconds() - before, 100.0);
    EXPECT_EQ(shown.Messages.size(), 1u);

    const auto start = std::chrono::steady_clock::now();
    connection.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // Close ends the worker's wait, and that ended wait counts as exactly one more invalid-frame
    // discard.
    EXPECT_EQ(discarded, discardedBefore + 1) << "the wait ended by the close reports one discard";
}

TEST(MonitorModeWait, CloseEndsAnInfiniteWaitAtOnce)
{
    TPty pty;
    TModbusConnection connection;
    connection.SetPort(pty.SlavePath());
    connection.SetConnectionMode(cmMonitor);
    int discarded = 0;
    connection.OnInvalidFrameDiscard = [&](TComponent*) { ++discarded; };
    connection.Open();
    // The pause lets the monitor-mode worker enter its wait for a frame, so the timed Close has
    // that wait to end.
    WaitFor([] { return false; }, 100ms);
    const auto start = std::chrono::steady_clock::now();
    connection.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(discarded, 1);
}

// RTS toggling and bounded sends, on a scripted port that records line changes with timestamps.
class ScriptedExchange : public ::testing::Test {
protected:
    // SetUp attaches the client and records completions, but does not open the connection, so each
    // test sets port options before calling Open. The 50 ms receive timeout keeps unanswered
    // attempts short.
    void SetUp() override
    {
        Client.SetConnection(&Connection);
        Client.OnTransactionProcessed = [this](TComponent*, const TTransactionInfo& info, Byte, bool) {
            Done.push_back(info);
        };
        Connection.SetReceiveTimeout(50);
    }
    Testing::TScriptedConnection Connection;
    TModbusClient Client;
    std::vector<TTransactionInfo> Done;
};

TEST_F(ScriptedExchange, RtsToggleRaisesBeforeTheFrameAndLowersAfterTheHoldDelay)
{
    Connection.SetFlowControl(fcRtsToggle);
    Connection.SetRTSHoldDelay(30);
    Connection.Open();
    // Line changes made while opening are counted first, so that only changes caused by the
    // exchange are checked.
    const auto changesAtOpen = Connection.Script->LineChanges().size();
    Client.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(WaitFor([&] { return !Done.empty(); }));
    const auto writes = Connection.Script->Writes();
    const auto changes = Connection.Script->LineChanges();
    ASSERT_EQ(writes.size(), 1u);
    // The exchange must cause exactly two changes: RTS up and then RTS down.
    ASSERT_EQ(changes.size(), changesAtOpen + 2);
    const auto& up = changes[changesAtOpen];
    const auto& down = changes[changesAtOpen + 1];
    EXPECT_EQ(up.Line, Testing::TModemLine::RTS);
    EXPECT_TRUE(up.On);
    EXPECT_LE(up.Time, writes[0].Time);
    EXPECT_EQ(down.Line, Testing::TModemLine::RTS);
    EXPECT_FALSE(down.On);
    // RTS is lowered at least the 30 ms hold delay after the write's recorded time.
    EXPECT_GE(down.Time - writes[0].Time, 30ms);
}

TEST_F(ScriptedExchange, OtherFlowControlLeavesRtsAlone)
{
    // Each flow mode gets a fresh Close and Open with an empty Done. The check is that the
    // exchange adds no line change at all.
    for (TFlowControl flow : {fcNone, fcRtsCts, fcDtrDsr}) {
        SCOPED_TRACE(flow);
        Connection.Close();
        Connection.SetFlowControl(flow);
        Connection.Open();
        Done.clear();
        const auto changesAtOpen = Connection.Script->LineChanges().size();
        Client.ReadHoldingRegisters(0, 1);
        ASSERT_TRUE(WaitFor([&] { return !Done.empty(); }));
        EXPECT_EQ(Connection.Script->LineChanges().size(), changesAtOpen);
    }
}

TEST_F(ScriptedExchange, SendThatCannotCompleteFailsWithinTheSendTimeout)
{
    Connection.SetSendTimeout(100);
    Connection.SetMaxRetries(2);
    Connection.Open();
    // Held writes never finish, so each attempt can end only through the 100 ms send timeout.
    Connection.Script->HoldWrites(true);
    const auto start = std::chrono::steady_clock::now();
    Client.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(WaitFor([&] { return !Done.empty(); }));
    EXPECT_EQ(Done[0].Reply, srNone);
    // Both attempts time out in their sends, which still counts as two attempts without a reply.
    EXPECT_EQ(Done[0].Retries, 2u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // A close while a send is held back still ends.
    Client.ReadHoldingRegisters(0, 1);
    // Three writes are two from the first transaction plus the new one, so Close starts while the
    // new send is held back.
    ASSERT_TRUE(Connection.Script->WaitForWrites(3, 2s));
    const auto closing = std::chrono::steady_clock::now();
    Connection.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 3s);
}

TEST_F(ScriptedExchange, CloseEndsASendWithoutTimeLimitThatIsHeldBack)
{
    Connection.SetSendTimeout(0);
    Connection.Open();
    Connection.Script->HoldWrites(true);
    Client.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(Connection.Script->WaitForWrites(1, 2s));
    const auto closing = std::chrono::steady_clock::now();
    Connection.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 3s);
    // The held write was never marked completed, so Close ended the send rather than waiting for
    // it.
    EXPECT_FALSE(Connection.Script->Writes()[0].Completed);
}

// A close lets a frame that is leaving the port finish, so no device sees it cut; AbandonExchangeOnClose cuts it.
TEST_F(ScriptedExchange, CloseLetsAFrameOnItsWayFinishUnlessTheExchangeIsAbandoned)
{
    for (const bool abandon : {false, true}) {
        SCOPED_TRACE(abandon ? "abandoned" : "not abandoned");
        Connection.SetAbandonExchangeOnClose(abandon);
        // Every write takes 2000 ms on the line. A close that waits for the frame therefore takes
        // at least that long after the write starts.
        Connection.Script->SetWriteLineTime(2000ms);
        Connection.Open();
        const std::size_t first = Connection.Script->Writes().size();
        Client.ReadHoldingRegisters(0, 1);
        ASSERT_TRUE(Connection.Script->WaitForWrites(first + 1, 2s));
        const auto closing = std::chrono::steady_clock::now();
        Connection.Close();
        const auto closed = std::chrono::steady_clock::now();
        const auto write = Connection.Script->Writes().at(first);
        EXPECT_EQ(write.Completed, !abandon);
        if (abandon) {
            EXPECT_LT(closed - closing, 1500ms) << "cut at once";
        } else {
            EXPECT_GE(closed - write.Time, 2000ms) << "the close waited for the frame";
        }
    }
}

TEST_F(ScriptedExchange, LostDeviceEndsTheRunningAndQueuedTransactionsAtOnce)
{
    ShownErrors shown;
    int sends = 0;
    Connection.OnFrameSend = [&](TComponent*, const TFrameData&) { ++sends; };
    // The largest Cardinal value as MaxRetries means that only the device loss can end these
    // transactions.
    Connection.SetMaxRetries(4294967295u);
    Connection.Open();
    // One exchange first, so the loss is found by the send of the next one rather than while idle.
    Client.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(Connection.Script->WaitForWrites(1, 5s));
    Connection.Script->Hangup();
    for (int i = 0; i < 3; ++i)
        Client.ReadHoldingRegisters(0, 1);
    // Four completions are expected: the exchange on the line plus the three queued after the
    // hangup.
    ASSERT_TRUE(WaitFor([&] { return Done.size() == 4; }));
    for (const auto& info : Done)
        EXPECT_EQ(info.Reply, srNone);
    EXPECT_EQ(Done[1].Retries, 1u);
    EXPECT_EQ(Done[3].Retries, 1u) << "a queued transaction counts as one attempt without a reply";
    for (const auto& info : Done)
        EXPECT_TRUE(info.DeviceLost) << "the one on the line too";
    WaitFor([] { return false; }, 100ms);
    // OnFrameSend may count the send that found the loss, but only the first write ever reached
    // the script.
    EXPECT_LE(sends, 2);
    EXPECT_EQ(shown.Messages.size(), 1u);
    EXPECT_EQ(Connection.Script->Writes().size(), 1u);
}

TEST(ClientModeOnly, ClientRequestsAndBroadcastsOutsideClientModeAreRefusedBeforeAnIdIsTaken)
{
    for (TConnectionMode mode : {cmServer, cmMonitor}) {
        SCOPED_TRACE(mode);
        Testing::TScriptedConnection connection;
        TModbusClient client;
        client.SetConnection(&connection);
        connection.SetConnectionMode(mode);
        connection.Open();
        constexpr const char* Refused = "Connection must be in client mode for the requested action to be performed";
        // Requests through a client and broadcasts on the connection are refused with the same
        // message in both server and monitor modes.
        EXPECT_EQ(Testing::ErrorMessage([&] { client.ReadHoldingRegisters(0, 1); }), Refused);
        EXPECT_EQ(Testing::ErrorMessage([&] { client.Diagnostics(daReturnQueryData); }), Refused);
        EXPECT_EQ(Testing::ErrorMessage([&] { connection.WriteSingleRegister(1, 2); }), Refused);
        // None of the refused calls took an id, so the next id is still 0.
        EXPECT_EQ(connection.GetNextUniqueID(), 0u);
    }
}

TEST_F(ScriptedExchange, BroadcastIsSentOnceAndNeverReported)
{
    Connection.SetTurnaroundDelay(50);
    Connection.Open();
    // The broadcast goes out through the connection itself, with address 0 as its first byte, and
    // it produces no completion.
    Connection.WriteSingleRegister(1, 0x1234);
    Client.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(WaitFor([&] { return !Done.empty(); }));
    const auto writes = Connection.Script->Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].Data[0], 0);
    // The second write comes at least the 50 ms turnaround delay after the broadcast.
    EXPECT_GE(writes[1].Time - writes[0].Time, 50ms) << "the turnaround holds the line";
    EXPECT_EQ(Done.size(), 1u);
    // The single completion belongs to the client's read from address 1.
    EXPECT_EQ(Done[0].Address, 1);
}

} // namespace
} // namespace Brevio
