// Requests as they reach the line, and the argument checks that refuse a request before anything is queued.
#include "ErrorMessage.h"
#include "ModbusFileRecord.h"
#include "PtyPeer.h"
#include "RequestLayout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Brevio::Testing {
namespace {

using TCommand = std::function<Cardinal(TModbusClient&)>;

// Builds an expected RTU line from the address and PDU bytes alone, leaving the trailing check
// bytes to WithErrorCheck so that cases need not spell them out.
TFrameData Rtu(const TFrameData& adu)
{
    return WithErrorCheck(tmRTU, adu);
}

// Copies each character as one byte with no terminator, so the expected ASCII line must include
// its leading colon and trailing CR LF.
TFrameData Ascii(const std::string& line)
{
    return TFrameData(line.begin(), line.end());
}

// Ten coil states shared by two tests; packed first value into the low bit, the first eight give
// 1,0,1,1,0,0,1,1 from bit 0 up, that is 0xCD, and the last two give 0x01.
const TBitValues TenCoils{true, false, true, true, false, false, true, true, true, false};

// Each case runs one command on a fresh peer and compares the exact bytes written to the line with
// the expected frame.
TEST(RequestEncoding, EveryCommandSendsItsRequestFrame)
{
    // One command with the mode and server address it runs under, and the full line it must
    // produce.
    struct Case {
        const char* Name;
        TTransmissionMode Mode;
        Byte Address;
        TCommand Command;
        TFrameData Line;
    };
    // Frames start with the server address, then the function code and big-endian fields; the
    // first cases and the later ones with literal bytes give the whole line, including the two
    // trailing check bytes.
    const std::vector<Case> cases = {
        {"read holding registers, RTU", tmRTU, 0x11, [](TModbusClient& c) { return c.ReadHoldingRegisters(0x6B, 3); },
         {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}},
        {"read holding registers, ASCII", tmASCII, 0x11,
         [](TModbusClient& c) { return c.ReadHoldingRegisters(0x6B, 3); }, Ascii(":1103006B00037E\r\n")},
        {"write single coil on", tmRTU, 1, [](TModbusClient& c) { return c.WriteSingleCoil(0xAC, true); },
         {0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00, 0x4C, 0x1B}},
        {"write multiple coils", tmRTU, 0x11, [](TModbusClient& c) { return c.WriteMultipleCoils(19, TenCoils); },
         {0x11, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01, 0xBF, 0x0B}},
        {"read coils", tmRTU, 1, [](TModbusClient& c) { return c.ReadCoils(0x13, 0x25); },
         Rtu({0x01, 0x01, 0x00, 0x13, 0x00, 0x25})},
        {"read discrete inputs", tmRTU, 1, [](TModbusClient& c) { return c.ReadDiscreteInputs(0xC4, 0x16); },
         Rtu({0x01, 0x02, 0x00, 0xC4, 0x00, 0x16})},
        {"read input registers", tmRTU, 1, [](TModbusClient& c) { return c.ReadInputRegisters(0xFFFF, 1); },
         Rtu({0x01, 0x04, 0xFF, 0xFF, 0x00, 0x01})},
        {"write single coil off", tmRTU, 1, [](TModbusClient& c) { return c.WriteSingleCoil(0xAC, false); },
         Rtu({0x01, 0x05, 0x00, 0xAC, 0x00, 0x00})},
        {"write single register", tmRTU, 1, [](TModbusClient& c) { return c.WriteSingleRegister(0x0102, 0xABCD); },
         Rtu({0x01, 0x06, 0x01, 0x02, 0xAB, 0xCD})},
        {"read exception status", tmRTU, 1, [](TModbusClient& c) { return c.ReadExceptionStatus(); },
         Rtu({0x01, 0x07})},
        {"write multiple registers", tmRTU, 1,
         [](TModbusClient& c) { return c.WriteMultipleRegisters(1, {0x000A, 0x0102}); },
         Rtu({0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02})},
        {"report server ID", tmRTU, 1, [](TModbusClient& c) { return c.ReportServerID(); }, Rtu({0x01, 0x11})},
        {"read file record", tmRTU, 1,
         [](TModbusClient& c) {
             // Each Add becomes a 7-byte sub-request (reference byte 0x06, file, record, length),
             // so three give the byte count 0x15 = 21; record 10000 is sent as 0x27 0x10.
             TModbusFileRecordList list;
             list.Add(4, 1, 2);
             list.Add(3, 9, 2);
             list.Add(1, 10000, 0);
             return c.ReadFileRecord(list);
         },
         Rtu({0x01, 0x14, 0x15, 0x06, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02, 0x06, 0x00, 0x03, 0x00, 0x09, 0x00, 0x02,
              0x06, 0x00, 0x01, 0x27, 0x10, 0x00, 0x00})},
        {"write file record", tmRTU, 1,
         [](TModbusClient& c) {
             TModbusFileRecordList list;
             // The register count sent for this record, 3, comes from the array length, and each
             // value follows the header high byte first, which is why the byte count is 0x14 = 13
             // + 7.
             const Word values[] = {0x06AF, 0x04BE, 0x100D};
             list.Add(4, 7, values);
             // A record with zero registers still sends its 7-byte header and no data.
             list.Add(5, 0, 0);
             return c.WriteFileRecord(list);
         },
         Rtu({0x01, 0x15, 0x14, 0x06, 0x00, 0x04, 0x00, 0x07, 0x00, 0x03, 0x06, 0xAF, 0x04, 0xBE, 0x10, 0x0D, 0x06,
              0x00, 0x05, 0x00, 0x00, 0x00, 0x00})},
        {"mask write register", tmRTU, 1,
         [](TModbusClient& c) { return c.MaskWriteSingleRegister(4, 0x00F2, 0x0025); },
         Rtu({0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25})},
        {"read/write multiple registers", tmRTU, 1,
         [](TModbusClient& c) { return c.ReadWriteMultipleRegisters(3, 6, 0x0E, {0x00FF, 0x00FF, 0x00FF}); },
         Rtu({0x01, 0x17, 0x00, 0x03, 0x00, 0x06, 0x00, 0x0E, 0x00, 0x03, 0x06, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF})},
        {"get comm event counter", tmRTU, 1, [](TModbusClient& c) { return c.GetCommEventCounter(); },
         {0x01, 0x0B, 0x41, 0xE7}},
        {"get comm event log, ASCII", tmASCII, 1, [](TModbusClient& c) { return c.GetCommEventLog(); },
         Ascii(":010CF3\r\n")},
        {"read FIFO queue", tmRTU, 1, [](TModbusClient& c) { return c.ReadFifoQueue(0x04DE); },
         {0x01, 0x18, 0x04, 0xDE, 0x03, 0x47}},
        {"read FIFO queue, ASCII", tmASCII, 1, [](TModbusClient& c) { return c.ReadFifoQueue(0x04DE); },
         Ascii(":011804DE05\r\n")},
    };
    // A new peer per case means every command is the first on its client, so each is expected to
    // return 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The peer is built with the mode and server address that the case's expected frame starts
        // with.
        TPtyPeer peer(c.Mode, c.Address, 50);
        // A return of 0 here means the command was accepted and queued, not refused by a raise.
        EXPECT_EQ(c.Command(peer.Client()), 0u);
        // NextFrame yields what the client wrote, so a wrong field, a wrong check value or a
        // missing terminator all show up here.
        EXPECT_EQ(peer.NextFrame(), c.Line);
    }
}

// 1976 coils, the most one write takes, should fill the line to 256 bytes and set the last data
// byte to all ones.
TEST(RequestEncoding, LargestWriteFillsTheBuffer)
{
    TPtyPeer peer(tmRTU, 1, 50);
    // Every value true, so each packed data byte is 0xFF.
    peer.Client().WriteMultipleCoils(0, TBitValues(MaxWriteBitCount, true));
    const TFrameData line = peer.NextFrame();
    ASSERT_EQ(line.size(), 256u); // address, a 253-byte PDU, CRC
    // Count 0x07B8 is 1976 and the byte count 247 is 1976 / 8; with the function code, start and
    // count fields that makes the 253-byte PDU.
    EXPECT_EQ(TFrameData(line.begin(), line.begin() + 7), (TFrameData{0x01, 0x0F, 0x00, 0x00, 0x07, 0xB8, 247}));
    // Index 253 is the last data byte: address at 0, PDU at 1 to 253, check bytes at 254 and 255.
    EXPECT_EQ(line[253], 0xFF);
}

// Each row: a command at its limit, which is queued, and one just past it, which raises and takes no ID.
TEST(RequestEncoding, LimitsAcceptTheEdgeAndRefuseOnePast)
{
    // Makes a list of count records of regCount registers each, all on file 1, record 0; count 0
    // gives an empty list.
    const auto fileRecords = [](int count, int regCount) {
        auto list = std::make_shared<TModbusFileRecordList>();
        for (int i = 0; i < count; ++i)
            list->Add(1, 0, regCount);
        return list;
    };
    // Accepted sits exactly on a limit and Refused just past it; Message is the exact text the
    // refusal raises.
    struct Case {
        const char* Name;
        TCommand Accepted;
        TCommand Refused;
        std::string Message;
    };
    // Range rows end exactly at the top of the address space (63528 + 2008, 65411 + 125, 65526 +
    // 10 all reach 65536) and refuse one further. The read/write rows show that the read count and
    // read range are checked before the write values, since those refusals name the read side.
    // File record rows hit request or reply size: one write record of 122 registers needs 2 + 7 +
    // 244 = 253 bytes against 255 for 123; two of 59 need 252 against 256 for 60; 35 read records
    // need 247 against 254 for 36.
    const std::vector<Case> cases = {
        {"read coils count", [](TModbusClient& c) { return c.ReadCoils(0, 2008); },
         [](TModbusClient& c) { return c.ReadCoils(0, 2009); }, "Discrete i/o count must be between 1 and 2008"},
        {"read coils zero", [](TModbusClient& c) { return c.ReadCoils(0, 1); },
         [](TModbusClient& c) { return c.ReadCoils(0, 0); }, "Discrete i/o count must be between 1 and 2008"},
        {"read coils range", [](TModbusClient& c) { return c.ReadCoils(65535, 1); },
         [](TModbusClient& c) { return c.ReadCoils(65535, 2); }, "Starting discrete i/o index is invalid (65535)"},
        {"read discrete inputs", [](TModbusClient& c) { return c.ReadDiscreteInputs(63528, 2008); },
         [](TModbusClient& c) { return c.ReadDiscreteInputs(63529, 2008); },
         "Starting discrete i/o index is invalid (63529)"},
        {"read holding registers", [](TModbusClient& c) { return c.ReadHoldingRegisters(0, 125); },
         [](TModbusClient& c) { return c.ReadHoldingRegisters(0, 126); }, "Register count must be between 1 and 125"},
        {"read input registers", [](TModbusClient& c) { return c.ReadInputRegisters(65411, 125); },
         [](TModbusClient& c) { return c.ReadInputRegisters(65412, 125); },
         "Starting register index is invalid (65412)"},
        {"write multiple coils", [](TModbusClient& c) { return c.WriteMultipleCoils(0, TBitValues(1976)); },
         [](TModbusClient& c) { return c.WriteMultipleCoils(0, TBitValues(1977)); },
         "Discrete i/o count must be between 1 and 1976"},
        {"write no coils", [](TModbusClient& c) { return c.WriteMultipleCoils(65535, TBitValues(1)); },
         [](TModbusClient& c) { return c.WriteMultipleCoils(0, {}); }, "Discrete i/o count must be between 1 and 1976"},
        {"write coils range", [](TModbusClient& c) { return c.WriteMultipleCoils(65526, TenCoils); },
         [](TModbusClient& c) { return c.WriteMultipleCoils(65527, TenCoils); },
         "Starting discrete i/o index is invalid (65527)"},
        {"write multiple registers", [](TModbusClient& c) { return c.WriteMultipleRegisters(65413, TRegValues(123)); },
         [](TModbusClient& c) { return c.WriteMultipleRegisters(0, TRegValues(124)); },
         "Register count must be between 1 and 123"},
        {"write no registers", [](TModbusClient& c) { return c.WriteMultipleRegisters(0, TRegValues(1)); },
         [](TModbusClient& c) { return c.WriteMultipleRegisters(0, {}); }, "Register count must be between 1 and 123"},
        {"write registers range", [](TModbusClient& c) { return c.WriteMultipleRegisters(65535, TRegValues(1)); },
         [](TModbusClient& c) { return c.WriteMultipleRegisters(65414, TRegValues(123)); },
         "Starting register index is invalid (65414)"},
        {"read/write, read count",
         [](TModbusClient& c) { return c.ReadWriteMultipleRegisters(0, 125, 0, TRegValues(121)); },
         [](TModbusClient& c) { return c.ReadWriteMultipleRegisters(0, 126, 0, TRegValues(122)); },
         "Register count must be between 1 and 125"},
        {"read/write, read range",
         [](TModbusClient& c) { return c.ReadWriteMultipleRegisters(65411, 125, 0, TRegValues(1)); },
         [](TModbusClient& c) { return c.ReadWriteMultipleRegisters(65412, 125, 0, TRegValues(0)); },
         "Starting register index is invalid (65412)"},
        {"read/write, write count",
         [](TModbusClient& c) { return c.ReadWriteMultipleRegisters(0, 1, 0, TRegValues(121)); },
         [](TModbusClient& c) { return c.ReadWriteMultipleRegisters(0, 125, 0, TRegValues(122)); },
         "Register count must be between 1 and 121"},
        {"read/write, write range",
         [](TModbusClient& c) { return c.ReadWriteMultipleRegisters(0, 1, 65415, TRegValues(121)); },
         [](TModbusClient& c) { return c.ReadWriteMultipleRegisters(0, 1, 65535, TRegValues(2)); },
         "Starting register index is invalid (65535)"},
        {"read file record, 35 records", [&](TModbusClient& c) { return c.ReadFileRecord(*fileRecords(35, 1)); },
         [&](TModbusClient& c) { return c.ReadFileRecord(*fileRecords(36, 1)); },
         "File record list is empty or invalid"},
        {"read file record, reply size", [&](TModbusClient& c) { return c.ReadFileRecord(*fileRecords(1, 124)); },
         [&](TModbusClient& c) { return c.ReadFileRecord(*fileRecords(1, 125)); },
         "File record list is empty or invalid"},
        {"read file record, empty", [&](TModbusClient& c) { return c.ReadFileRecord(*fileRecords(1, 0)); },
         [&](TModbusClient& c) { return c.ReadFileRecord(*fileRecords(0, 0)); },
         "File record list is empty or invalid"},
        {"write file record", [&](TModbusClient& c) { return c.WriteFileRecord(*fileRecords(1, 122)); },
         [&](TModbusClient& c) { return c.WriteFileRecord(*fileRecords(1, 123)); },
         "File record list is empty or invalid"},
        {"write file record, several", [&](TModbusClient& c) { return c.WriteFileRecord(*fileRecords(2, 59)); },
         [&](TModbusClient& c) { return c.WriteFileRecord(*fileRecords(2, 60)); },
         "File record list is empty or invalid"},
        {"write file record, empty", [&](TModbusClient& c) { return c.WriteFileRecord(*fileRecords(35, 0)); },
         [&](TModbusClient& c) { return c.WriteFileRecord(*fileRecords(0, 0)); },
         "File record list is empty or invalid"},
        {"diagnostic action", [](TModbusClient& c) { return c.Diagnostics(daClearOverrunCounterAndFlag); },
         [](TModbusClient& c) { return c.Diagnostics(static_cast<TDiagnosticAction>(15)); },
         "Diagnostic action was not recognized"},
        {"custom request data",
         [](TModbusClient& c) { return c.InitCustomTransaction(0x41, TFrameData(252), false); },
         [](TModbusClient& c) { return c.InitCustomTransaction(0x41, TFrameData(253), false); },
         "Invalid request data size (253)"},
    };
    // Nothing answers; the queued requests time out quickly.
    TPtyPeer peer(tmRTU, 1, 5);
    // Only accepted commands take an ID, so IDs should run 0, 1, 2 with no gaps.
    Cardinal expectedID = 0;
    // Refused runs before Accepted in each row, so an ID taken by a refusal would show up as a
    // mismatch on the accepted call right after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // ErrorMessage captures the text raised by the call; the refused command's return value is
        // never seen.
        EXPECT_EQ(ErrorMessage([&] { c.Refused(peer.Client()); }), c.Message);
        // The accepted command returns its queued request's ID, which must be the next one in
        // sequence.
        EXPECT_EQ(c.Accepted(peer.Client()), expectedID++);
    }
}

// With no connection, or with one that was never opened, every command must report the missing
// connection rather than its own bad argument, and none may take an ID.
TEST(RequestEncoding, ConnectionIsCheckedBeforeArguments)
{
    // All but the last three calls carry arguments that the limits test refuses; the last three
    // are valid, showing that even a well-formed request is refused without an active connection.
    const std::vector<TCommand> invalidCommands = {
        [](TModbusClient& c) { return c.ReadCoils(0, 0); },
        [](TModbusClient& c) { return c.ReadDiscreteInputs(65535, 2); },
        [](TModbusClient& c) { return c.ReadHoldingRegisters(0, 0); },
        [](TModbusClient& c) { return c.ReadInputRegisters(0, 126); },
        [](TModbusClient& c) { return c.WriteMultipleCoils(0, {}); },
        [](TModbusClient& c) { return c.WriteMultipleRegisters(0, {}); },
        [](TModbusClient& c) { return c.ReadWriteMultipleRegisters(0, 0, 0, {}); },
        [](TModbusClient& c) { return c.ReadFileRecord(TModbusFileRecordList()); },
        [](TModbusClient& c) { return c.WriteFileRecord(TModbusFileRecordList()); },
        [](TModbusClient& c) { return c.InitCustomTransaction(0x41, TFrameData(253), true); },
        [](TModbusClient& c) { return c.WriteSingleRegister(0, 0); },
        [](TModbusClient& c) { return c.ReadExceptionStatus(); },
        [](TModbusClient& c) { return c.Diagnostics(daReturnQueryData); },
    };
    // Constructed without being opened, so it acts as the closed-connection case.
    TModbusConnection connection;
    TModbusClient client;
    // The first pass sets no connection, the second a closed one; both must give the same message.
    for (bool connected : {false, true}) {
        client.SetConnection(connected ? &connection : nullptr);
        for (std::size_t i = 0; i < invalidCommands.size(); ++i) {
            // The label follows the connected flag: true is the closed connection, false is none.
            SCOPED_TRACE(testing::Message() << "command " << i << (connected ? ", closed connection" : ", none"));
            EXPECT_EQ(ErrorMessage([&] { invalidCommands[i](client); }), "There is no active connection");
        }
    }
    // Had any refused command taken an ID through this connection, the next ID would no longer be
    // 0.
    EXPECT_EQ(connection.GetNextUniqueID(), 0u) << "a refused command took an ID";
    // Detaches the client so it holds no pointer to the connection when both leave scope.
    client.SetConnection(nullptr);
}

} // namespace
} // namespace Brevio::Testing
