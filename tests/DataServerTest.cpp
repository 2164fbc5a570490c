// TModbusDataServer: its tables, and a Brevio client served from them over a pseudo-terminal bus.
#include "BlockingCalls.h"
#include "ComponentStore.h"
#include "ErrorMessage.h"
#include "ModbusDataServer.h"
#include "ModbusFileRecord.h"
#include "Pty.h"
#include "PtyPeer.h"
#include "RecordingClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::ErrorMessage;
using Testing::Join;
using Testing::LineForm;
using Testing::WaitFor;
using Testing::WithErrorCheck;
using Testing::TBus;
using Testing::TPty;
using Testing::TRecordingClient;

class TTestForm : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TTestForm"; }
};

// Each table may only reach as far as address 65535, so its largest count is 65536 minus its
// start, and its largest start is 65536 minus its count. Moving a table keeps its values by
// position. Growing it keeps the old items and adds zeros.
TEST(DataServerTest, TablesStayInsideTheAddressSpaceAndKeepTheirValuesWhenResized)
{
    TModbusDataServer server;
    EXPECT_EQ(server.HoldingRegisterCount(), 0);
    // With a count of 0, every index is refused, 0 included.
    EXPECT_EQ(ErrorMessage([&] { server.HoldingRegister(0); }), "Register index is invalid (0)");

    server.SetHoldingRegisterStart(65535);
    server.SetHoldingRegisterCount(1);
    // At start 65535 only one item fits: 65536 − 65535 = 1.
    EXPECT_EQ(ErrorMessage([&] { server.SetHoldingRegisterCount(2); }), "Value must be between 0 and 1");
    // The coil table still starts at 0, so its limit is the whole space of 65536 items.
    EXPECT_EQ(ErrorMessage([&] { server.SetCoilCount(65537); }), "Value must be between 0 and 65536");
    server.SetHoldingRegister(65535, 7);
    // The value stored at 65535 is item 0, so after the move it is found at 100.
    server.SetHoldingRegisterStart(100);
    EXPECT_EQ(server.HoldingRegister(100), 7) << "moving the table keeps item 0";
    // Growing from 1 to 3 items keeps item 0 (7) and makes 101 and 102 zero.
    server.SetHoldingRegisterCount(3);
    EXPECT_EQ(server.HoldingRegister(100), 7);
    EXPECT_EQ(server.HoldingRegister(102), 0);
    // With 3 items, the highest start is 65536 − 3 = 65533.
    EXPECT_EQ(ErrorMessage([&] { server.SetHoldingRegisterStart(65534); }), "Value must be between 0 and 65533");
    EXPECT_EQ(ErrorMessage([&] { server.HoldingRegister(103); }), "Register index is invalid (103)");
    // 99 is one below the start of 100, so it is outside the table, like 103 one past its end.
    EXPECT_EQ(ErrorMessage([&] { server.SetHoldingRegister(99, 1); }), "Register index is invalid (99)");

    server.SetCoilStart(10);
    server.SetCoilCount(2);
    server.SetCoil(11, true);
    EXPECT_TRUE(server.Coil(11));
    // The coils span 10 and 11, so 12 is one past the end; bit tables report errors with their own
    // wording.
    EXPECT_EQ(ErrorMessage([&] { server.Coil(12); }), "Discrete i/o index is invalid (12)");
    // The discrete input table was never given a count, so even index 0 is refused.
    EXPECT_EQ(ErrorMessage([&] { server.DiscreteInput(0); }), "Discrete i/o index is invalid (0)");
}

// One register written in each of 65535 files takes memory for those registers, not for 65535 whole files
// (1.3 GB); what was written reads back, and shrinking the file count still drops the files beyond.
TEST(DataServerTest, FileRecordsTakeMemoryForWhatWasWrittenOnly)
{
    TModbusDataServer server;
    server.SetFileCount(65535);
    // uordblks is the number of bytes the allocator has handed out, so the difference after the
    // loop is what the writes allocated.
    const std::size_t before = ::mallinfo2().uordblks;
    for (Integer file = 1; file <= 65535; ++file)
        server.SetFileRecord(static_cast<Word>(file), 9999, static_cast<Word>(file));
    const std::size_t used = ::mallinfo2().uordblks - before;
    // The bound is 64 MiB (64 << 20 = 67108864 bytes).
    EXPECT_LT(used, 64u << 20) << "bytes allocated for 65535 registers";
    EXPECT_EQ(server.FileRecord(65535, 9999), 65535);
    // A record never written in a file that holds a written record reads 0.
    EXPECT_EQ(server.FileRecord(65535, 9998), 0);
    // A file that was never written reads 0 as well.
    EXPECT_EQ(server.FileRecord(300, 0), 0);
    // Shrinking to 10 files and growing back to 20 keeps files 1 to 10 and clears 11 to 20.
    server.SetFileCount(10);
    server.SetFileCount(20);
    EXPECT_EQ(server.FileRecord(10, 9999), 10);
    EXPECT_EQ(server.FileRecord(11, 9999), 0) << "file 11 was dropped and comes back empty";
    // File 21 is beyond the count of 20.
    EXPECT_EQ(ErrorMessage([&] { server.FileRecord(21, 0); }), "Register index is invalid (0)");
    // Record numbers run from 0 to 9999, so 10000 is refused.
    EXPECT_EQ(ErrorMessage([&] { server.SetFileRecord(1, 10000, 1); }), "Register index is invalid (10000)");
}

// A data server's table geometry, its address and its two flags round-trip through the text form.
// Only values that differ from their defaults are written. The two server classes default
// ServeMaskAndReadWrite to opposite values, so each is set against its own default to force it
// into the text.
TEST(DataServerTest, TableGeometryIsStoredAndRestored)
{
    TTestForm form(nullptr);
    form.SetName("Form1");
    auto* server = new TModbusDataServer(&form);
    server->SetName("Server1");
    server->SetAddress(9);
    server->SetInputRegisterStart(65000);
    server->SetInputRegisterCount(536);
    server->SetCoilCount(16);
    server->SetServeMaskAndReadWrite(false); // on by default for a data server
    auto* plain = new TModbusServer(&form);
    plain->SetName("Server2");
    plain->SetServeMaskAndReadWrite(true); // off by default for a plain one
    server->SetAnswerOnWorkerThread(true);
    const std::string text = WriteComponent(form);
    // The text names each component with its class, which is what lets ReadComponent recreate a
    // TModbusDataServer rather than a plain server.
    EXPECT_NE(text.find("Server1: TModbusDataServer"), std::string::npos) << text;
    EXPECT_EQ(text.find("HoldingRegister"), std::string::npos) << "defaults are not stored\n" << text;
    EXPECT_NE(text.find("ServeMaskAndReadWrite = False"), std::string::npos) << text;
    EXPECT_NE(text.find("ServeMaskAndReadWrite = True"), std::string::npos) << text;

    TTestForm restored(nullptr);
    ReadComponent(text, restored);
    // The dynamic_cast also checks that the restored component has the data server's class.
    auto* copy = dynamic_cast<TModbusDataServer*>(restored.FindComponent("Server1"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Address(), 9);
    EXPECT_EQ(copy->InputRegisterStart(), 65000);
    EXPECT_EQ(copy->InputRegisterCount(), 536);
    EXPECT_EQ(copy->CoilCount(), 16);
    // The discrete input count was never set, so it comes back as its default of 0.
    EXPECT_EQ(copy->DiscreteInputCount(), 0);
    EXPECT_FALSE(copy->ServeMaskAndReadWrite());
    auto* plainCopy = dynamic_cast<TModbusServer*>(restored.FindComponent("Server2"));
    ASSERT_NE(plainCopy, nullptr);
    EXPECT_TRUE(plainCopy->ServeMaskAndReadWrite());
    // The two default-constructed objects confirm the defaults that the stored text was compared
    // against.
    EXPECT_TRUE(TModbusDataServer().ServeMaskAndReadWrite());
    EXPECT_FALSE(TModbusServer().ServeMaskAndReadWrite());
    EXPECT_TRUE(copy->AnswerOnWorkerThread());
}

// Each test runs in both transmission modes, with the server answering on the application thread and on the
// worker thread: whatever thread answers, the line sees the same.
class DataServerBusTest : public ::testing::TestWithParam<std::tuple<TTransmissionMode, bool>> {
protected:
    void SetUp() override
    {
        // Element 1 of the parameter selects the answering thread; element 0 is the transmission
        // mode used by Mode().
        Server.SetAnswerOnWorkerThread(std::get<1>(GetParam()));
        // Nodes 0 and 1 carry the client and the server, and node 2 of the three is left free for
        // SendRaw.
        Join(ClientLine, Bus, 0, cmClient, Mode());
        Join(ServerLine, Bus, 1, cmServer, Mode());
        // The resulting tables are coils 10–29, discrete inputs 100–107, holding registers
        // 1000–1009 and input registers 0–2.
        Server.SetAddress(5);
        Server.SetCoilStart(10);
        Server.SetCoilCount(20);
        Server.SetDiscreteInputStart(100);
        Server.SetDiscreteInputCount(8);
        Server.SetHoldingRegisterStart(1000);
        Server.SetHoldingRegisterCount(10);
        Server.SetInputRegisterCount(3);
        // The connection is attached after the tables are sized, so no request is served from an
        // unfinished layout.
        Server.SetConnection(&ServerLine);
    }

    TTransmissionMode Mode() const { return std::get<0>(GetParam()); }

    // The exception code of a finished transaction, 0 for a normal reply.
    Byte ExceptionOf(Cardinal id)
    {
        // Await blocks until the transaction with this id has finished.
        const TTransactionInfo info = Client.Await(id);
        // A timeout or any other outcome fails the test here, and the function then returns 0.
        EXPECT_TRUE(info.Reply == srNormalReply || info.Reply == srExceptionReply) << int(info.Reply);
        return info.Reply == srExceptionReply ? info.ExceptionCode : 0;
    }

    // Line bytes from bus node 2, then a pause long enough to end the frame.
    void SendRaw(const TFrameData& line)
    {
        // O_NOCTTY keeps the bus node from becoming the test process's controlling terminal.
        const int fd = open(Bus.NodePath(2).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_NE(fd, -1);
        EXPECT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
        // The predicate never holds, so this simply waits the full 100 ms; the silence ends the
        // frame before the descriptor is closed and before any later bytes.
        WaitFor([] { return false; }, 100ms);
        close(fd);
    }

    // Bus is declared first, so it is destroyed last, after the connections that sit on it.
    TBus Bus{3};
    TModbusConnection ClientLine;
    TModbusConnection ServerLine;
    TModbusDataServer Server;
    // Client is declared after ClientLine, so it is built after the line it uses and destroyed
    // before it.
    TRecordingClient Client{ClientLine, 5};
};

// The four instances are named, for example, "RTU", "RTUOnWorkerThread", "ASCII" and
// "ASCIIOnWorkerThread".
INSTANTIATE_TEST_SUITE_P(Modes, DataServerBusTest,
                         ::testing::Combine(::testing::Values(tmRTU, tmASCII), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == tmRTU ? "RTU" : "ASCII") +
                                    (std::get<1>(info.param) ? "OnWorkerThread" : "");
                         });

TEST_P(DataServerBusTest, ServesEveryTableWithoutEvents)
{
    TModbusClient& c = Client.Client;
    Server.SetDiscreteInput(101, true);
    Server.SetInputRegister(2, 0xBEEF);

    // This writes registers 1007, 1008 and 1009, the last three in the table.
    EXPECT_EQ(ExceptionOf(c.WriteMultipleRegisters(1007, {1, 2, 3})), 0);
    EXPECT_EQ(ExceptionOf(c.WriteSingleRegister(1000, 0x1234)), 0);
    EXPECT_EQ(Server.HoldingRegister(1009), 3);
    EXPECT_EQ(ExceptionOf(c.ReadHoldingRegisters(1000, 10)), 0);
    // The read shows 0x1234 at 1000 and 1, 2, 3 at 1007–1009; the registers in between were never
    // written and read 0.
    EXPECT_EQ(Client.Regs, (TRegValues{0x1234, 0, 0, 0, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(ExceptionOf(c.ReadInputRegisters(0, 3)), 0);
    EXPECT_EQ(Client.Regs, (TRegValues{0, 0, 0xBEEF}));

    // Coils 27 and 29 are set and 28 is cleared; with coil 10 from the next request, four coils
    // have been written.
    EXPECT_EQ(ExceptionOf(c.WriteMultipleCoils(27, {true, false, true})), 0);
    EXPECT_EQ(ExceptionOf(c.WriteSingleCoil(10, true)), 0);
    EXPECT_TRUE(Server.Coil(29));
    EXPECT_EQ(ExceptionOf(c.ReadCoils(10, 20)), 0);
    TBitValues coils(20, false);
    // Bit positions are relative to coil 10: coil 10 is 0, coil 27 is 17 and coil 29 is 19.
    coils[0] = coils[17] = coils[19] = true;
    EXPECT_EQ(Client.Bits, coils);
    EXPECT_EQ(ExceptionOf(c.ReadDiscreteInputs(100, 8)), 0);
    // Discrete input 101 is position 1 of the table that starts at 100.
    EXPECT_EQ(Client.Bits, (TBitValues{false, true, false, false, false, false, false, false}));

    // One item past either end of a table is an illegal address, and a refused write stores nothing.
    EXPECT_EQ(ExceptionOf(c.ReadHoldingRegisters(999, 2)), 2);
    // 1001 plus 10 items reaches 1010, one past the last register, 1009.
    EXPECT_EQ(ExceptionOf(c.ReadHoldingRegisters(1001, 10)), 2);
    EXPECT_EQ(ExceptionOf(c.ReadCoils(9, 1)), 2);
    EXPECT_EQ(ExceptionOf(c.ReadDiscreteInputs(108, 1)), 2);
    EXPECT_EQ(ExceptionOf(c.ReadInputRegisters(3, 1)), 2);
    // Register 1010 is outside the table, so the whole write is refused, and 1009 keeps the 3
    // written earlier.
    EXPECT_EQ(ExceptionOf(c.WriteMultipleRegisters(1009, {7, 7})), 2);
    EXPECT_EQ(Server.HoldingRegister(1009), 3);
    EXPECT_EQ(ExceptionOf(c.WriteSingleCoil(30, true)), 2);
    // The protocol's own checks still come first.
    EXPECT_EQ(ExceptionOf(c.InitCustomTransaction(0x03, {0x03, 0xE8, 0x00, 0x00}, false)), 3);
}

TEST_P(DataServerBusTest, EventsRefuseAndWatchWhatTheTablesAnswer)
{
    TModbusClient& c = Client.Client;
    std::vector<std::string> watched;
    // Function 0x05, write single coil, is refused, and the client then gets illegal function (1).
    Server.OnAcceptCommand = [](TComponent*, Byte command, bool& accept) {
        EXPECT_TRUE(accept) << "the data server accepts before the event is asked";
        accept = command != 0x05;
    };
    // A status other than the default makes the server refuse the whole request, here with illegal
    // data value (3).
    Server.OnCanWriteHoldingRegister = [](TComponent*, Word, Word value, TItemWriteStatus& status) {
        if (value > 100)
            status = iwsIllegalValue;
    };
    // The event reads the table back, which shows that the value is already stored when the event
    // is called.
    Server.OnSetHoldingRegisterValue = [&](TComponent*, Word addr, Word value) {
        watched.push_back(std::to_string(addr) + "=" + std::to_string(value) + " stored " +
                          std::to_string(Server.HoldingRegister(addr)));
    };
    // A reading event sees the table's answer and may change it: here it opens one register outside the table
    // and doubles what the table holds.
    Server.OnCanReadHoldingRegister = [](TComponent*, Word addr, bool& allow) { allow = allow || addr == 2000; };
    // The doubling applies to reads only: 5 and 50 stored come back as 10 and 100.
    Server.OnGetHoldingRegisterValue = [](TComponent*, Word, Word& value) { value = Word(value * 2); };

    EXPECT_EQ(ExceptionOf(c.WriteSingleCoil(10, true)), 1);
    EXPECT_FALSE(Server.Coil(10));
    // 500 is above 100, so the request is refused and even the acceptable 5 is not stored.
    EXPECT_EQ(ExceptionOf(c.WriteMultipleRegisters(1000, {5, 500})), 3);
    EXPECT_EQ(Server.HoldingRegister(1000), 0) << "a refusal stores nothing";
    EXPECT_EQ(ExceptionOf(c.WriteMultipleRegisters(1000, {5, 50})), 0);
    EXPECT_EQ(watched, (std::vector<std::string>{"1000=5 stored 5", "1001=50 stored 50"}));
    EXPECT_EQ(ExceptionOf(c.ReadHoldingRegisters(1000, 2)), 0);
    EXPECT_EQ(Client.Regs, (TRegValues{10, 100}));
    EXPECT_EQ(ExceptionOf(c.ReadHoldingRegisters(2000, 1)), 0);
    // Register 2000 is outside the table, so the table supplies 0, and doubled it is still 0.
    EXPECT_EQ(Client.Regs, (TRegValues{0}));
}

TEST_P(DataServerBusTest, AnswersTheOtherFunctionsToABrevioClient)
{
    TModbusClient& c = Client.Client;
    // The bits come back lowest first, so 0x81 gives bit 0 and bit 7 set.
    Server.SetExceptionStatus(0x81);
    // The reply carries the id bytes followed by the run indicator byte, which is 0x00 because the
    // indicator was set to false.
    Server.SetServerId("Brevio");
    Server.SetRunIndicator(false);
    Server.SetFileCount(1);
    Server.SetHoldingRegister(1000, 0x0012);

    EXPECT_EQ(ExceptionOf(c.ReadExceptionStatus()), 0);
    EXPECT_EQ(Client.Status, (TExceptionStatusValues{true, false, false, false, false, false, false, true}));
    EXPECT_EQ(ExceptionOf(c.ReportServerID()), 0);
    EXPECT_EQ(Client.ServerId, (TServerIdentificationData{'B', 'r', 'e', 'v', 'i', 'o', 0x00}));
    // The result is (current AND and-mask) OR (or-mask AND NOT and-mask): (0x12 & 0xF2) | (0x25 &
    // 0x0D) = 0x12 | 0x05 = 0x17.
    EXPECT_EQ(ExceptionOf(c.MaskWriteSingleRegister(1000, 0x00F2, 0x0025)), 0);
    EXPECT_EQ(Server.HoldingRegister(1000), 0x0017);
    // The write to 1001 happens before the read, so the read already sees 0x4444.
    EXPECT_EQ(ExceptionOf(c.ReadWriteMultipleRegisters(1000, 2, 1001, {0x4444})), 0);
    EXPECT_EQ(Client.Regs, (TRegValues{0x0017, 0x4444}));
    // The read part covers 1009–1010, one past the table, so the request is refused even though
    // its write part is in range.
    EXPECT_EQ(ExceptionOf(c.ReadWriteMultipleRegisters(1009, 2, 1001, {0x4444})), 2);

    TModbusFileRecordList writes;
    writes.Add(1, 100, std::vector<Word>{1, 2, 3});
    EXPECT_EQ(ExceptionOf(c.WriteFileRecord(writes)), 0);
    // The three values went to records 100, 101 and 102 of file 1.
    EXPECT_EQ(Server.FileRecord(1, 102), 3);
    TModbusFileRecordList reads;
    reads.Add(1, 101, 2);
    reads.Add(1, 0, 1);
    EXPECT_EQ(ExceptionOf(c.ReadFileRecord(reads)), 0);
    // The second sub-request reads record 0, which was never written and reads 0.
    EXPECT_EQ(Client.FileRecords, (std::vector<TRegValues>{{2, 3}, {0}}));
    TModbusFileRecordList missing;
    // With FileCount 1, file 2 does not exist, so the read gets illegal address (2).
    missing.Add(2, 0, 1);
    EXPECT_EQ(ExceptionOf(c.ReadFileRecord(missing)), 2);

    EXPECT_EQ(ExceptionOf(c.Diagnostics(daReturnQueryData)), 0);
    EXPECT_EQ(ExceptionOf(c.Diagnostics(daReturnDiagnosticRegister)), 0);
    EXPECT_EQ(ExceptionOf(c.Diagnostics(daClearOverrunCounterAndFlag)), 0);
    EXPECT_EQ(ExceptionOf(c.Diagnostics(daReturnServerMessageCount)), 0);
    // The count is the 12 requests since setup: the 8 requests above, the two refused ones among
    // them, and the 4 diagnostics. Clearing the overrun counter leaves this count alone.
    EXPECT_EQ(Client.DiagnosticResult, 12) << "the requests so far, this one included";
}

// Listen-only mode and the counters as the line shows them: a frame for another address and a damaged one
// come from a third node.
TEST_P(DataServerBusTest, ListenOnlyModeAndTheCountersOverTheLine)
{
    TModbusClient& c = Client.Client;
    // The short timeout lets the requests that go unanswered end quickly with srNone.
    ClientLine.SetReceiveTimeout(300);
    // The request that switches on listen-only mode gets no reply itself.
    EXPECT_EQ(Client.Await(c.Diagnostics(daForceListenOnlyMode)).Reply, srNone);
    EXPECT_EQ(Client.Await(c.WriteSingleRegister(1000, 7)).Reply, srNone);
    // In listen-only mode the write is not applied either.
    EXPECT_EQ(Server.HoldingRegister(1000), 0);
    EXPECT_EQ(Client.Await(c.Diagnostics(daReturnServerMessageCount)).Reply, srNone);
    // The 3 counts the switch request, the write and the message-count request, none of which were
    // answered.
    EXPECT_EQ(Server.DiagnosticCounters().ServerNoResponses, 3);
    // Restarting communications answers, leaves listen-only mode and clears the counters, so the
    // counts read below start here.
    EXPECT_EQ(ExceptionOf(c.Diagnostics(daRestartCommsOption)), 0);
    EXPECT_FALSE(Server.ListenOnly());

    TFrameData damaged = LineForm(Mode(), WithErrorCheck(Mode(), {0x05, 0x03, 0x00, 0x00, 0x00, 0x01}));
    // In RTU this flips a bit of the last PDU byte; in ASCII it flips a bit of an LRC character.
    // Either way the error check fails.
    damaged[damaged.size() - 3] ^= 0x01;
    SendRaw(damaged);
    // Address 9 is not the server's address, so this frame is seen on the bus but not answered.
    SendRaw(LineForm(Mode(), WithErrorCheck(Mode(), {0x09, 0x03, 0x00, 0x00, 0x00, 0x01})));
    EXPECT_EQ(ExceptionOf(c.ReadHoldingRegisters(999, 1)), 2);
    // The entries are read in this order, and each diagnostic request counts itself, so reordering
    // them changes the expected numbers.
    const std::pair<TDiagnosticAction, Word> expected[] = {
        {daReturnBusMessageCount, 3},        // the other address's request, the read, this request
        {daReturnBusCommErrorCount, 1},      // the damaged frame
        {daReturnBusExceptionErrorCount, 1}, // the read's exception reply
        {daReturnServerMessageCount, 5},     // the read and four diagnostics
        {daReturnServerNoReplyCount, 0},     // the restart cleared the listen-only ones
        {daReturnServerBusyCount, 0},
    };
    for (const auto& [action, count] : expected) {
        EXPECT_EQ(ExceptionOf(c.Diagnostics(action)), 0);
        EXPECT_EQ(Client.DiagnosticResult, count) << int(action);
    }
}

// The comm event counter and log as a client reads them over the line, and a FIFO queue at the edge of its
// limit; a request for another address comes from a third node.
TEST_P(DataServerBusTest, CommEventsAndFifoQueuesOverTheLine)
{
    TModbusClient& c = Client.Client;
    // A request for address 9 is seen by the server but is not addressed to it.
    SendRaw(LineForm(Mode(), WithErrorCheck(Mode(), {0x09, 0x03, 0x00, 0x00, 0x00, 0x01})));
    EXPECT_EQ(ExceptionOf(c.ReadHoldingRegisters(1000, 2)), 0);
    EXPECT_EQ(ExceptionOf(c.ReadHoldingRegisters(999, 1)), 2);
    const TCommEventCounterOutcome counter = GetCommEventCounterAndWait(c);
    ASSERT_TRUE(counter.Succeeded());
    EXPECT_EQ(counter.Status, 0);
    // Neither the exception reply nor the frame for address 9 counts as an event, and neither does
    // this fetch.
    EXPECT_EQ(counter.EventCount, 1) << "the read that succeeded";
    const TCommEventLogOutcome log = GetCommEventLogAndWait(c);
    ASSERT_TRUE(log.Succeeded());
    EXPECT_EQ(log.EventCount, 1);
    EXPECT_EQ(log.MessageCount, 5) << "the other address's request, both reads and both fetches";
    EXPECT_EQ(log.Events, (TCommEventLogData{0x80, 0x40, 0x80, 0x41, 0x80, 0x40, 0x80}));

    Server.SetFifoQueue(0x04DE, {0x01B8, 0x1284});
    // Queue 1 holds 31 values, the most a FIFO reply can carry.
    Server.SetFifoQueue(1, TRegValues(31, 7));
    const TRegistersOutcome fifo = ReadFifoQueueAndWait(c, 0x04DE);
    ASSERT_TRUE(fifo.Succeeded());
    EXPECT_EQ(fifo.Values, (TRegValues{0x01B8, 0x1284}));
    EXPECT_EQ(ReadFifoQueueAndWait(c, 1).Values, TRegValues(31, 7));
    // At 32 values the queue is over that limit, and the read gets illegal data value (3).
    Server.SetFifoQueue(1, TRegValues(32, 7));
    EXPECT_EQ(ReadFifoQueueAndWait(c, 1).Info.ExceptionCode, 3);
    // Queue 2 was never set, so the read gets illegal address (2).
    EXPECT_EQ(ReadFifoQueueAndWait(c, 2).Info.ExceptionCode, 2);
}

// A data server answering on the worker thread, with its client on the master side of a pseudo-terminal and
// on a thread of its own, so that the application thread can be blocked meanwhile.
class DataServerOnWorkerThreadTest : public ::testing::Test {
protected:
    using TClock = std::chrono::steady_clock;

    void SetUp() override
    {
        // The starts stay at 0, so the holding registers span 0–9 and the input registers 0–3.
        Server.SetHoldingRegisterCount(10);
        Server.SetInputRegisterCount(4);
        Server.SetInputRegister(2, 0xBEEF);
        Server.SetAnswerOnWorkerThread(true);
        Server.SetConnection(&Line);
        // The server owns the slave side of the pseudo-terminal; Exchange talks to it through the
        // master side.
        Line.SetPort(Pty.SlavePath());
        Line.SetConnectionMode(cmServer);
        Line.Open();
        // Requests written before the purge finishes would be discarded along with it.
        WaitFor([] { return false; }, 50ms); // the worker purges the line as it starts
    }

    // From the client's thread: sends the request ADU and returns the reply ADU, empty when none came
    // within Timeout.
    TFrameData Exchange(const TFrameData& adu, std::chrono::milliseconds timeout = 1000ms)
    {
        // The requests are framed in RTU with their CRC appended here.
        Pty.Write(WithErrorCheck(tmRTU, adu));
        // This returns an empty frame when nothing came within the timeout.
        return Pty.ReadFrame(timeout);
    }

    // Blocks the application thread for Period without handling any message, as a busy program does.
    static TClock::time_point BlockApplicationThread(std::chrono::milliseconds period)
    {
        // Sleeping processes no messages, so anything that needs the application thread waits
        // until this returns.
        std::this_thread::sleep_for(period);
        return TClock::now();
    }

    // Exchanges the requests from the client's thread while the application thread is blocked for Period.
    struct TBlockedRun {
        std::vector<TFrameData> Replies;
        // This is true when the client's last exchange finished before the application thread was
        // released.
        bool DoneWhileBlocked = false;
    };
    TBlockedRun ExchangeWhileBlocked(const std::vector<TFrameData>& requests, std::chrono::milliseconds period)
    {
        TBlockedRun run;
        TClock::time_point clientDone;
        std::thread client([&] {
            for (const TFrameData& request : requests)
                run.Replies.push_back(Exchange(request));
            // clientDone is written on the client thread and read only after join(), which orders
            // the two accesses.
            clientDone = TClock::now();
        });
        const TClock::time_point applicationBack = BlockApplicationThread(period);
        client.join();
        // If a reply had needed the application thread, the client would have finished after
        // applicationBack, making this false.
        run.DoneWhileBlocked = clientDone < applicationBack;
        return run;
    }

    TPty Pty;
    TModbusConnection Line;
    TModbusDataServer Server;
};

// The replies below run against the fixture's tables. The write of 1, 2, 3 to registers 3–5 is
// read back; input 2 returns 0xBEEF; register 9 gets 0x1234. Reading 9 and 10 runs past register
// 9, and coils were never given a count, so those two requests get illegal address (2).
TEST_F(DataServerOnWorkerThreadTest, AnswersWhileTheApplicationThreadIsBlockedAndItSeesTheWritesAfterwards)
{
    const struct {
        TFrameData Request;
        TFrameData Reply;
    } exchanges[] = {
        {{1, 0x10, 0, 3, 0, 3, 6, 0, 1, 0, 2, 0, 3}, {1, 0x10, 0, 3, 0, 3}},
        {{1, 0x03, 0, 3, 0, 3}, {1, 0x03, 6, 0, 1, 0, 2, 0, 3}},
        {{1, 0x04, 0, 2, 0, 1}, {1, 0x04, 2, 0xBE, 0xEF}},
        {{1, 0x06, 0, 9, 0x12, 0x34}, {1, 0x06, 0, 9, 0x12, 0x34}},
        {{1, 0x03, 0, 9, 0, 2}, {1, 0x83, 2}}, // one past the table
        {{1, 0x01, 0, 0, 0, 1}, {1, 0x81, 2}}, // no coils
    };
    std::vector<TFrameData> requests;
    for (const auto& exchange : exchanges)
        requests.push_back(exchange.Request);
    const TBlockedRun run = ExchangeWhileBlocked(requests, 1000ms);

    ASSERT_EQ(run.Replies.size(), std::size(exchanges));
    for (std::size_t i = 0; i < run.Replies.size(); ++i)
        EXPECT_EQ(run.Replies[i], WithErrorCheck(tmRTU, exchanges[i].Reply)) << "exchange " << i;
    EXPECT_TRUE(run.DoneWhileBlocked) << "every reply came while the application thread was blocked";
    EXPECT_EQ(Server.HoldingRegister(3), 1);
    EXPECT_EQ(Server.HoldingRegister(5), 3);
    EXPECT_EQ(Server.HoldingRegister(9), 0x1234);
    // All 6 requests count as server messages, and the 2 refused ones count as exceptions.
    EXPECT_EQ(Server.DiagnosticCounters().ServerMessages, 6);
    EXPECT_EQ(Server.DiagnosticCounters().BusExceptionErrors, 2);
}

TEST_F(DataServerOnWorkerThreadTest, AnAssignedEventBringsTheApplicationThreadBack)
{
    std::vector<std::thread::id> setters;
    // An assigned event must run on the application thread, so the worker can no longer answer on
    // its own.
    Server.OnSetHoldingRegisterValue = [&](TComponent*, Word, Word) { setters.push_back(std::this_thread::get_id()); };
    const TFrameData request{1, 0x06, 0, 4, 0, 7};
    TFrameData whileBlocked;
    TFrameData afterwards;
    // done is read on the application thread while the client thread writes it, hence the atomic.
    std::atomic<bool> done{false};
    std::thread client([&] {
        // 300 ms fall inside the 1000 ms block, so no reply can arrive in that window.
        whileBlocked = Exchange(request, 300ms);
        // The reply arrives only after the application thread returns from its block and handles
        // the pending write.
        afterwards = Pty.ReadFrame(5000ms);
        done = true;
    });
    BlockApplicationThread(1000ms);
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    client.join();

    EXPECT_EQ(whileBlocked, TFrameData{}) << "the event needs the application thread, which was blocked";
    // A write single register reply echoes the request.
    EXPECT_EQ(afterwards, WithErrorCheck(tmRTU, request));
    // The event ran exactly once, and on this thread, not on the worker.
    EXPECT_EQ(setters, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(Server.HoldingRegister(4), 7);

    // Without events the worker answers again, even while the application thread is blocked.
    Server.OnSetHoldingRegisterValue = nullptr;
    const TBlockedRun run = ExchangeWhileBlocked({{1, 0x03, 0, 4, 0, 1}}, 1000ms);
    // Register 4 still holds the 7 that the delayed write stored.
    EXPECT_EQ(run.Replies, std::vector<TFrameData>{WithErrorCheck(tmRTU, {1, 0x03, 2, 0, 7})});
    EXPECT_TRUE(run.DoneWhileBlocked);
}

} // namespace
} // namespace Brevio
