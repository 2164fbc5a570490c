// The functions beyond the first eight on the server side (0x07, 0x08, 0x11, 0x14-0x17): byte-exact replies of
// a data server in both transmission modes, the limits, broadcasts, listen-only mode and the counters, and
// when a plain TModbusServer serves them at all. Requests are handed to the server as its connection's
// server loop hands them over.
#include "ErrorMessage.h"
#include "ModbusConnection.h"
#include "ModbusDataServer.h"
#include "ModbusFileRecord.h"
#include "ModbusTransaction.h"
#include "Pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Brevio {
namespace {

using Testing::ErrorMessage;
using Testing::TPty;

TFrameData Hex(const std::string& text)
{
    std::istringstream in(text);
    TFrameData bytes;
    unsigned value = 0;
    while (in >> std::hex >> value)
        bytes.push_back(Byte(value));
    return bytes;
}

class ServerFunctionsTest : public ::testing::TestWithParam<TTransmissionMode> {
protected:
    void SetUp() override
    {
        Connection.SetPort(Pty.SlavePath());
        Connection.SetConnectionMode(cmServer);
        Connection.SetTransmissionMode(GetParam());
        Connection.Open();
        Server.SetConnection(&Connection);
        Server.SetHoldingRegisterCount(130);
        Server.SetHoldingRegister(4, 0x0012);
        Server.SetExceptionStatus(0x81);
        Server.SetServerId("BRV");
        Server.SetFileCount(2);
        Server.SetFileRecord(1, 2, 0x0DFE);
        Server.SetFileRecord(1, 3, 0x0020);
        Server.SetFileRecord(2, 9, 0x33CD);
    }

    // The ADU and its error check as the query, processed; returns the reply buffer, error check included.
    TFrameData Process(const TFrameData& adu)
    {
        TModbusBuffer& query = Transaction.QueryBuffer();
        query.SetSize(0);
        query.PutBlock(adu.data(), Integer(adu.size()));
        Connection.EmitErrorCheck(query);
        Transaction.Info.Address = adu[0];
        Transaction.ReplyBuffer().SetSize(0);
        Server.ProcessTransaction(Transaction);
        const TModbusBuffer& reply = Transaction.ReplyBuffer();
        return TFrameData(reply.StartPtr(), reply.StartPtr() + reply.Size());
    }

    // A request to the server's address 1 with the PDU; returns the reply's function code and exception code
    // (0 for a normal reply) and its size without the error check.
    struct TOutcome {
        Byte Code;
        Byte Exception;
        std::size_t Size;
    };
    TOutcome Outcome(const TFrameData& pdu)
    {
        TFrameData adu{1};
        adu.insert(adu.end(), pdu.begin(), pdu.end());
        const TFrameData reply = Process(adu);
        EXPECT_GE(reply.size(), 3u);
        if (reply.size() < 3)
            return {0, 0, 0};
        const bool exception = (reply[1] & 0x80) != 0;
        return {reply[1], exception ? reply[2] : Byte(0), reply.size() - Connection.GetErrorCheckSize()};
    }

    TPty Pty;
    TModbusConnection Connection;
    TModbusDataServer Server;
    TModbusTransaction Transaction{256};
};

INSTANTIATE_TEST_SUITE_P(Modes, ServerFunctionsTest, ::testing::Values(tmRTU, tmASCII),
                         [](const auto& info) { return info.param == tmRTU ? "RTU" : "ASCII"; });

struct TByteCase {
    const char* Name;
    const char* Request; // address and PDU
    const char* RtuReply;
    const char* AsciiReply; // the decoded frame: address, PDU, LRC
};

// Data: holding registers 0 .. 129 (register 4 holds 0x0012), exception status 0x81, server ID "BRV" running,
// files 1 and 2 (file 1 records 2 and 3 hold 0x0DFE and 0x0020, file 2 record 9 holds 0x33CD).
constexpr TByteCase ByteCases[] = {
    {"ReadExceptionStatus", "01 07", "01 07 81 E2 50", "01 07 81 77"},
    {"ReportServerID", "01 11", "01 11 04 42 52 56 FF 33 08", "01 11 04 42 52 56 FF 01"},
    {"MaskWriteRegister", "01 16 00 04 00 F2 00 25", "01 16 00 04 00 F2 00 25 67 EE", "01 16 00 04 00 F2 00 25 CE"},
    {"ReadWriteMultipleRegisters", "01 17 00 00 00 02 00 00 00 02 04 AA AA BB BB", "01 17 04 AA AA BB BB CA 5C", "01 17 04 AA AA BB BB 1A"},
    {"ReadFileRecord", "01 14 0E 06 00 01 00 02 00 02 06 00 02 00 09 00 01", "01 14 0A 05 06 0D FE 00 20 03 06 33 CD 41 83", "01 14 0A 05 06 0D FE 00 20 03 06 33 CD A2"},
    {"WriteFileRecord", "01 15 0D 06 00 01 00 07 00 03 06 AF 04 BE 10 0D", "01 15 0D 06 00 01 00 07 00 03 06 AF 04 BE 10 0D C7 C7", "01 15 0D 06 00 01 00 07 00 03 06 AF 04 BE 10 0D 38"},
    {"DiagnosticsReturnQueryData", "01 08 00 00 A5 37", "01 08 00 00 A5 37 DA 8D", "01 08 00 00 A5 37 1B"},
    {"DiagnosticsChangeAsciiDelimiter", "01 08 00 03 3A 00", "01 08 00 03 3A 00 02 AB", "01 08 00 03 3A 00 BA"},
    {"DiagnosticsReturnDiagnosticRegister", "01 08 00 02 00 00", "01 08 00 02 00 00 41 CB", "01 08 00 02 00 00 F5"},
    {"MaskWriteOutsideTheTable", "01 16 02 00 00 F2 00 25", "01 96 02 CE 61", "01 96 02 67"},
    {"MaskWriteWithoutOrMask", "01 16 00 04 00 F2", "01 96 03 0F A1", "01 96 03 66"},
    {"ReadWriteReadingOnePastTheLimit", "01 17 00 00 00 7E 00 00 00 01 02 00 00", "01 97 03 0E 31", "01 97 03 65"},
    {"ReadWriteWithAWrongByteCount", "01 17 00 00 00 01 00 00 00 01 03 00 00 00", "01 97 03 0E 31", "01 97 03 65"},
    {"ReadWriteBeyondTheAddressSpace", "01 17 FF FF 00 02 00 00 00 01 02 00 00", "01 97 02 CF F1", "01 97 02 66"},
    {"ReadFileRecordByteCountTooSmall", "01 14 06 06 00 01 00 00 00 01", "01 94 03 0E C1", "01 94 03 68"},
    {"ReadFileRecordReferenceType7", "01 14 07 07 00 01 00 00 00 01", "01 94 02 CF 01", "01 94 02 69"},
    {"ReadFileRecordBeyondRecord9999", "01 14 07 06 00 01 27 0F 00 02", "01 94 02 CF 01", "01 94 02 69"},
    {"ReadFileRecordOfAMissingFile", "01 14 07 06 00 03 00 00 00 01", "01 94 02 CF 01", "01 94 02 69"},
    {"WriteFileRecordDataShorterThanItsLength", "01 15 09 06 00 01 00 00 00 02 12 34", "01 95 03 0F 51", "01 95 03 67"},
    {"DiagnosticsUnknownSubFunction", "01 08 00 05 00 00", "01 88 01 87 C0", "01 88 01 76"},
    {"DiagnosticsRestartWithOtherData", "01 08 00 01 12 34", "01 88 03 06 01", "01 88 03 74"},
    {"DiagnosticsListenOnlyWithData", "01 08 00 04 00 01", "01 88 03 06 01", "01 88 03 74"},
    {"AnUnknownFunction", "01 41 00", "01 C1 01 B0 50", "01 C1 01 3D"},
};

TEST_P(ServerFunctionsTest, RepliesAreExactInBothModes)
{
    for (const TByteCase& c : ByteCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Process(Hex(c.Request)), Hex(GetParam() == tmRTU ? c.RtuReply : c.AsciiReply));
    }
    // What the writes among them stored.
    EXPECT_EQ(Server.HoldingRegister(4), 0x0017);
    EXPECT_EQ(Server.HoldingRegister(1), 0xBBBB);
    EXPECT_EQ(Server.FileRecord(1, 9), 0x100D);
}

TEST_P(ServerFunctionsTest, LimitsAreServedAtTheEdgeAndRefusedOnePast)
{
    const auto readWrite = [](Word readCount, Word writeCount) {
        TFrameData pdu{0x17, 0, 0, Byte(readCount >> 8), Byte(readCount), 0, 0, Byte(writeCount >> 8),
                       Byte(writeCount), Byte(2 * writeCount)};
        pdu.insert(pdu.end(), 2 * std::size_t{writeCount}, 0x11);
        return pdu;
    };
    EXPECT_EQ(Outcome(readWrite(125, 1)).Size, 2u + 1 + 250);
    EXPECT_EQ(Outcome(readWrite(1, 121)).Exception, 0);
    TFrameData oneMore = readWrite(1, 121); // 122 values do not fit in an RTU frame: the fields say 122
    oneMore[8] = 122;
    oneMore[9] = 244;
    EXPECT_EQ(Outcome(oneMore).Exception, 3);
    EXPECT_EQ(Outcome(readWrite(0, 1)).Exception, 3);

    // Read file record: 35 sub-requests; a byte count for 36 (no frame holds them); a reply that fills the PDU
    // and one a register longer. Sizes count the address byte.
    const auto readFile = [](int records, Word regCount) {
        TFrameData pdu{0x14, Byte(7 * records)};
        for (int i = 0; i < records; ++i)
            pdu.insert(pdu.end(), {6, 0, 1, 0, Byte(i), Byte(regCount >> 8), Byte(regCount)});
        return pdu;
    };
    EXPECT_EQ(Outcome(readFile(35, 1)).Size, 1u + 2 + 35 * 4);
    TFrameData tooMany = readFile(35, 1);
    tooMany[1] = 7 * 36;
    EXPECT_EQ(Outcome(tooMany).Exception, 3);
    EXPECT_EQ(Outcome(readFile(1, 124)).Size, 1u + 2 + 2 + 248);
    EXPECT_EQ(Outcome(readFile(1, 125)).Exception, 3);

    // Write file record: one record of 122 registers fills the PDU.
    const auto writeFile = [](Word regCount) {
        TFrameData pdu{0x15, Byte(7 + 2 * regCount), 6, 0, 2, 0, 0, Byte(regCount >> 8), Byte(regCount)};
        pdu.insert(pdu.end(), 2 * std::size_t{regCount}, 0x22);
        return pdu;
    };
    EXPECT_EQ(Outcome(writeFile(122)).Size, 1u + 253);
    EXPECT_EQ(Server.FileRecord(2, 121), 0x2222);
    TFrameData tooLong = writeFile(122);
    tooLong[1] = 252; // no frame holds 123 registers: the byte count one past the limit stands for them
    EXPECT_EQ(Outcome(tooLong).Exception, 3);

    // Report server ID: 250 bytes and the run indicator fill the PDU.
    Server.SetServerId(std::string(250, 'x'));
    EXPECT_EQ(Outcome({0x11}).Size, 1u + 253);
    EXPECT_EQ(ErrorMessage([&] { Server.SetServerId(std::string(251, 'x')); }), "Value must be between 0 and 250");
}

// Requests of a fixed length that carry more bytes are of the wrong length, and refused with code 3 as a short
// request is, broadcasts included (the reads write their refusals, which are never sent).
TEST_P(ServerFunctionsTest, RequestsLongerThanTheirFunctionAreRefused)
{
    const struct {
        const char* Name;
        TFrameData Pdu;
        Byte Exception;
    } cases[] = {
        {"comm event counter", {0x0B}, 0},
        {"comm event counter and a byte", {0x0B, 0x00}, 3},
        {"comm event log", {0x0C}, 0},
        {"comm event log and two bytes", {0x0C, 0x00, 0x00}, 3},
        {"device identification", {0x2B, 0x0E, 0x01, 0x00}, 0},
        {"device identification and a byte", {0x2B, 0x0E, 0x01, 0x00, 0x00}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Outcome(c.Pdu).Exception, c.Exception);
        TFrameData broadcast{0};
        broadcast.insert(broadcast.end(), c.Pdu.begin(), c.Pdu.end());
        const TFrameData written = Process(broadcast);
        ASSERT_GE(written.size(), 3u);
        EXPECT_EQ(written[1] & 0x80 ? written[2] : 0, c.Exception);
    }
}

TEST_P(ServerFunctionsTest, BroadcastsFollowTheReadAndWriteRules)
{
    // Writes store but leave no reply, not even an exception.
    EXPECT_TRUE(Process(Hex("00 16 00 04 00 F2 00 25")).empty());
    EXPECT_EQ(Server.HoldingRegister(4), 0x0017);
    EXPECT_TRUE(Process(Hex("00 15 09 06 00 01 00 05 00 01 AB CD")).empty());
    EXPECT_EQ(Server.FileRecord(1, 5), 0xABCD);
    EXPECT_TRUE(Process(Hex("00 17 00 00 00 01 00 00 00 01 03 00 00 00")).empty());
    // Reads write their replies as the first eight do; the worker sends none of them.
    EXPECT_EQ(Process(Hex("00 14 06 06 00 01 00 00 00 01")).size(), 3u + Connection.GetErrorCheckSize());
    EXPECT_EQ(Process(Hex("00 07")).size(), 3u + Connection.GetErrorCheckSize());
    // A broadcast may silence every server.
    EXPECT_TRUE(Process(Hex("00 08 00 04 00 00")).empty());
    EXPECT_TRUE(Server.ListenOnly());
}

TEST_P(ServerFunctionsTest, ListenOnlyAnswersNothingButCountsUntilARestart)
{
    EXPECT_TRUE(Process(Hex("01 08 00 04 00 00")).empty());
    ASSERT_TRUE(Server.ListenOnly());
    EXPECT_TRUE(Process(Hex("01 03 00 00 00 01")).empty());
    EXPECT_TRUE(Process(Hex("01 06 00 00 12 34")).empty());
    EXPECT_EQ(Server.HoldingRegister(0), 0) << "listen-only mode takes no action";
    EXPECT_TRUE(Process(Hex("01 08 00 0E 00 00")).empty()) << "not even diagnostics";
    EXPECT_EQ(Server.DiagnosticCounters().ServerMessages, 4);
    EXPECT_EQ(Server.DiagnosticCounters().ServerNoResponses, 4);

    // The restart is answered, ends listen-only mode and clears the counters; then requests count again.
    TFrameData restart = Process(Hex("01 08 00 01 FF 00"));
    restart.resize(restart.size() - Connection.GetErrorCheckSize());
    EXPECT_EQ(restart, Hex("01 08 00 01 FF 00"));
    EXPECT_FALSE(Server.ListenOnly());
    EXPECT_EQ(Server.DiagnosticCounters(), TDiagnosticCounters{});
    Process(Hex("01 03 00 00 00 01"));
    Process(Hex("01 03 02 00 00 01")); // outside the table: an exception reply
    Process(Hex("00 06 00 00 00 01")); // a broadcast: no reply
    const TDiagnosticCounters counters = Server.DiagnosticCounters();
    EXPECT_EQ(counters.ServerMessages, 3);
    EXPECT_EQ(counters.BusExceptionErrors, 1);
    EXPECT_EQ(counters.ServerNoResponses, 1);
    EXPECT_EQ(Outcome({0x08, 0x00, 0x0E, 0x00, 0x00}).Size, 6u);
    TFrameData count = Process(Hex("01 08 00 0E 00 00"));
    EXPECT_EQ(count[5], 5) << "the request that asks counts itself";
    Process(Hex("01 08 00 0A 00 00"));
    EXPECT_EQ(Server.DiagnosticCounters(), TDiagnosticCounters{});
}

TEST_P(ServerFunctionsTest, BusyAndNegativeAcknowledgeRepliesAreCounted)
{
    Server.OnGetHoldingRegisterValue = [this](TComponent*, Word addr, Word&) {
        Server.EmitExceptionReply(addr == 0 ? seServerBusy : seNegativeAcknowledge);
    };
    EXPECT_EQ(Outcome({0x03, 0, 0, 0, 1}).Exception, 6);
    EXPECT_EQ(Outcome({0x03, 0, 1, 0, 1}).Exception, 7);
    EXPECT_EQ(Outcome({0x03, 0, 1, 0, 1}).Exception, 7);
    const TDiagnosticCounters counters = Server.DiagnosticCounters();
    EXPECT_EQ(counters.BusExceptionErrors, 3);
    EXPECT_EQ(counters.ServerBusy, 1);
    EXPECT_EQ(counters.ServerNegativeAcknowledges, 2);
}

TEST_P(ServerFunctionsTest, AFailingValueEventAnswersServerFailure)
{
    Server.OnGetExceptionStatus = [](TComponent*, Byte&) { throw std::runtime_error("broken"); };
    Server.OnSetFileRecord = [](TComponent*, const TModbusFileRecord&) { throw std::runtime_error("broken"); };
    Server.OnGetFileRecord = [](TComponent*, TModbusFileRecord& record) { record.SetRegCount(2); };
    EXPECT_EQ(Outcome({0x07}).Exception, 4);
    EXPECT_EQ(Outcome(Hex("15 09 06 00 01 00 00 00 01 12 34")).Exception, 4);
    EXPECT_EQ(Outcome(Hex("14 07 06 00 01 00 00 00 01")).Exception, 4) << "a record resized by its event";
    // Not to a broadcast.
    EXPECT_TRUE(Process(Hex("00 07")).empty());
}

// The comm event counter counts the requests completed without an exception (diagnostics and the fetches of
// the counter left out); the log holds a byte per request heard and per reply sent, most recent first.
TEST_P(ServerFunctionsTest, CommEventCounterAndLogFollowWhatTheServerHeard)
{
    const bool rtu = GetParam() == tmRTU;
    Process(Hex("01 03 00 00 00 01"));
    Process(Hex("01 03 02 00 00 01")); // outside the table: exception 2
    Process(Hex("00 06 00 00 00 01")); // a broadcast write: no reply
    EXPECT_EQ(Process(Hex("01 0B")), Hex(rtu ? "01 0B 00 00 00 02 25 CA" : "01 0B 00 00 00 02 F2"));
    // Received (0x80, 0xC0 for the broadcast), sent normal (0x40) or with exception 1-3 (0x41). The message
    // count is the bus message counter, which only the connection's server loop moves.
    EXPECT_EQ(Process(Hex("01 0C")),
              Hex(rtu ? "01 0C 0E 00 00 00 02 00 00 80 40 80 C0 41 80 40 80 D2 98"
                      : "01 0C 0E 00 00 00 02 00 00 80 40 80 C0 41 80 40 80 62"));
    EXPECT_EQ(Server.CommEventCount(), 2) << "neither fetch counts";

    // Listen-only mode is logged (0x04), and so is every request it hears (0x20 added); the restart clears the
    // counter and logs itself (0x00) before its reply.
    Process(Hex("01 08 00 04 00 00"));
    Process(Hex("01 03 00 00 00 01"));
    Process(Hex("01 08 00 01 00 00"));
    TCommEventLogData log = Server.CommEventLog();
    log.resize(7);
    EXPECT_EQ(log, Hex("40 00 A0 A0 04 80 40"));
    EXPECT_EQ(Server.CommEventCount(), 0);
    Process(Hex("01 03 00 00 00 01"));
    EXPECT_EQ(Server.CommEventCount(), 1);
    Process(Hex("01 08 00 0A 00 00"));
    EXPECT_EQ(Server.CommEventCount(), 0) << "clear counters clears it too";
    // A restart with data FF00 also clears the log.
    Process(Hex("01 08 00 01 FF 00"));
    EXPECT_EQ(Server.CommEventLog(), Hex("40 00"));

    // The log keeps the 64 most recent events.
    for (int i = 0; i < 40; ++i)
        Process(Hex("01 03 00 00 00 01"));
    EXPECT_EQ(Server.CommEventCount(), 40);
    const TFrameData reply = Process(Hex("01 0C"));
    EXPECT_EQ(reply.size(), 3u + 70 + Connection.GetErrorCheckSize());
    EXPECT_EQ(reply[2], 70) << "6 + 64 events";
}

TEST_P(ServerFunctionsTest, FifoQueueIsReadAsSetUpToTheProtocolLimit)
{
    const bool rtu = GetParam() == tmRTU;
    Server.SetFifoQueue(0x04DE, {0x01B8, 0x1284});
    Server.SetFifoQueue(7, {});
    EXPECT_EQ(Process(Hex("01 18 04 DE")),
              Hex(rtu ? "01 18 00 06 00 02 01 B8 12 84 19 18" : "01 18 00 06 00 02 01 B8 12 84 90"));
    EXPECT_EQ(Process(Hex("01 18 00 07")), Hex(rtu ? "01 18 00 02 00 00 80 08" : "01 18 00 02 00 00 E5"));
    EXPECT_EQ(Process(Hex("01 18 00 08")), Hex(rtu ? "01 98 02 CA 01" : "01 98 02 65")) << "no queue there";
    EXPECT_EQ(Process(Hex("01 18 04")), Hex(rtu ? "01 98 03 0B C1" : "01 98 03 64")) << "a request cut short";

    const TRegValues full(31, 0xABCD);
    Server.SetFifoQueue(7, full);
    EXPECT_EQ(Outcome({0x18, 0x00, 0x07}).Size, 1u + 1 + 2 + 2 + 62);
    TRegValues tooLong = full;
    tooLong.push_back(0x0001);
    Server.SetFifoQueue(7, tooLong);
    EXPECT_EQ(Outcome({0x18, 0x00, 0x07}).Exception, 3);
    EXPECT_EQ(Server.FifoQueue(7), tooLong) << "a refused read leaves the queue";

    Server.RemoveFifoQueue(7);
    EXPECT_EQ(Outcome({0x18, 0x00, 0x07}).Exception, 2);
    EXPECT_EQ(ErrorMessage([&] { Server.FifoQueue(7); }), "Register index is invalid (7)");
}

// A plain server opts in to each function through the event it needs; until then the function is refused
// as before, without asking OnAcceptCommand.
// A plain TModbusServer (address 1) on an open RTU connection that accepts every command it serves and notes
// each in Asked; Process hands it a request as the server loop does and returns the reply without its error
// check.
struct TPlainServer {
    TPlainServer()
    {
        Connection.SetPort(Pty.SlavePath());
        Connection.SetConnectionMode(cmServer);
        Connection.Open();
        Server.SetConnection(&Connection);
        Server.OnAcceptCommand = [this](TComponent*, Byte command, bool& accept) {
            Asked.push_back(command);
            accept = true;
        };
    }

    TFrameData Process(const std::string& adu)
    {
        TModbusBuffer& query = Transaction.QueryBuffer();
        query.SetSize(0);
        const TFrameData bytes = Hex(adu);
        query.PutBlock(bytes.data(), Integer(bytes.size()));
        Connection.EmitErrorCheck(query);
        Transaction.Info.Address = 1;
        Transaction.ReplyBuffer().SetSize(0);
        Server.ProcessTransaction(Transaction);
        const TModbusBuffer& reply = Transaction.ReplyBuffer();
        return TFrameData(reply.StartPtr(), reply.StartPtr() + std::max(0, reply.Size() - 2));
    }

    TPty Pty;
    TModbusConnection Connection;
    TModbusTransaction Transaction{256};
    TModbusServer Server; // after the connection, so that it leaves the connection first
    std::vector<int> Asked;
};

TEST(ServerFunctionsOptIn, EachFunctionIsServedOnlyWithItsEvent)
{
    TPlainServer plain;
    TModbusServer& server = plain.Server;
    std::vector<int>& asked = plain.Asked;
    server.OnCanReadHoldingRegister = [](TComponent*, Word, bool& allow) { allow = true; };
    server.OnCanWriteHoldingRegister = [](TComponent*, Word, Word, TItemWriteStatus& status) {
        status = iwsAllowWrite;
    };
    Word reg = 0x00F0;
    const auto process = [&](const std::string& adu) { return plain.Process(adu).at(1); };
    const char* const requests[] = {"01 07", "01 08 00 00 12 34", "01 11", "01 14 07 06 00 01 00 00 00 01",
                                    "01 15 09 06 00 01 00 00 00 01 12 34", "01 16 00 00 FF FF 00 00",
                                    "01 17 00 00 00 01 00 00 00 01 02 00 00"};
    for (const char* request : requests)
        EXPECT_EQ(process(request), Hex(request)[1] | 0x80) << request;
    EXPECT_TRUE(asked.empty());

    server.OnGetExceptionStatus = [](TComponent*, Byte& status) { status = 0x42; };
    server.OnGetDiagnosticRegister = [](TComponent*, Word& value) { value = 0x0102; };
    server.OnGetServerIdentification = [](TComponent*, TServerIdentificationData& id, bool& running) {
        id = {0x10};
        running = true;
    };
    server.OnCanReadFileRecord = [](TComponent*, const TModbusFileRecord&, bool& allow) { allow = true; };
    server.OnGetFileRecord = [](TComponent*, TModbusFileRecord& record) { record.SetRegValues(0, 0x5555); };
    server.OnCanWriteFileRecord = [](TComponent*, const TModbusFileRecord&, TItemWriteStatus& status) {
        status = iwsAllowWrite;
    };
    std::vector<Word> fileWrites;
    server.OnSetFileRecord = [&](TComponent*, const TModbusFileRecord& record) {
        fileWrites.push_back(record.RegValues(0));
    };
    server.OnGetHoldingRegisterValue = [&](TComponent*, Word, Word& value) { value = reg; };
    server.OnSetHoldingRegisterValue = [&](TComponent*, Word, Word value) { reg = value; };
    // Mask write and read/write use the holding register events, which a server of the eight functions
    // assigns anyway: they wait for their own opt-in.
    for (const char* request : requests)
        EXPECT_EQ(process(request), Hex(request)[1] | (Hex(request)[1] >= 0x16 ? 0x80 : 0)) << request;
    EXPECT_EQ(asked, (std::vector<int>{0x07, 0x08, 0x11, 0x14, 0x15}));
    EXPECT_EQ(reg, 0x00F0) << "neither request wrote";
    EXPECT_EQ(fileWrites, (std::vector<Word>{0x1234}));

    server.SetServeMaskAndReadWrite(true);
    asked.clear();
    for (const char* request : {requests[5], requests[6]})
        EXPECT_EQ(process(request), Hex(request)[1]) << request;
    EXPECT_EQ(asked, (std::vector<int>{0x16, 0x17}));
    EXPECT_EQ(reg, 0x0000) << "the read/write request wrote 0 after the mask write kept 0x00F0";
}

// Get comm event counter, get comm event log and read FIFO queue: refused as unknown functions until their
// events are assigned; then the events give the answer, starting from the server's own counter and log.
TEST(ServerFunctionsOptIn, CommEventsAndFifoQueueAreServedOnlyWithTheirEvents)
{
    TPlainServer plain;
    TModbusServer& server = plain.Server;
    std::vector<int>& asked = plain.Asked;
    const auto process = [&](const std::string& adu) { return plain.Process(adu); };
    EXPECT_EQ(process("01 0B"), Hex("01 8B 01"));
    EXPECT_EQ(process("01 0C"), Hex("01 8C 01"));
    EXPECT_EQ(process("01 18 00 01"), Hex("01 98 01"));
    EXPECT_TRUE(asked.empty());

    server.OnGetCommEventCounter = [](TComponent*, Word& status, Word& count) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(count, 0) << "three refusals count nothing";
        status = 0xFFFF;
    };
    TCommEventLogData heard;
    server.OnGetCommEventLog = [&](TComponent*, Word&, Word&, Word&, TCommEventLogData& events) { heard = events; };
    server.OnGetFifoQueue = [](TComponent*, Word address, TRegValues& values) {
        if (address == 2)
            throw std::runtime_error("broken");
        values = {address};
    };
    EXPECT_EQ(process("01 0B"), Hex("01 0B FF FF 00 00"));
    EXPECT_EQ(process("01 18 00 01"), Hex("01 98 02")) << "the permission event defaults to no";
    server.OnCanReadFifoQueue = [](TComponent*, Word, bool& allow) { allow = true; };
    EXPECT_EQ(process("01 18 00 01"), Hex("01 18 00 04 00 01 00 01"));
    EXPECT_EQ(process("01 18 00 02"), Hex("01 98 04"));
    EXPECT_EQ(process("01 0C").size(), 3u + 6 + 15);
    // Received (0x80); sent normal (0x40), with exception 1-3 (0x41) or 4 (0x42).
    EXPECT_EQ(heard, Hex("80 42 80 40 80 41 80 40 80 41 80 41 80 41 80"));
    server.OnGetCommEventLog = [](TComponent*, Word&, Word&, Word&, TCommEventLogData& events) {
        events.assign(65, 0x80);
    };
    EXPECT_EQ(process("01 0C"), Hex("01 8C 04")) << "more than the protocol's 64 events";
    EXPECT_EQ(asked, (std::vector<int>{0x0B, 0x18, 0x18, 0x18, 0x0C, 0x0C}));
}

} // namespace
} // namespace Brevio
