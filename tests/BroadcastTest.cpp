// The connection's own broadcast writes: their frames, their checks, and that nothing comes back for them.
#include "ErrorMessage.h"
#include "PtyPeer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Brevio::Testing {
namespace {

using TBroadcast = std::function<Cardinal(TModbusConnection&)>;

// Ten coil values used by several cases; packed least significant bit first they give 0xCD
// (1,0,1,1,0,0,1,1) and then 0x01 (1,0).
const TBitValues TenCoils{true, false, true, true, false, false, true, true, true, false};

// Each case runs on a fresh peer, so the write is the first on its connection and must return ID
// 0, and the frame the peer receives must carry unit address 0.
TEST(Broadcast, WritesGoToAddressZero)
{
    struct Case {
        const char* Name;
        TTransmissionMode Mode;
        TBroadcast Write;
        // Expected bytes on the line, check included; the ASCII case spells it out:
        // 00+06+00+01+12+34 sums to 0x4D, whose two's complement 0xB3 appears as 'B' '3' before CR
        // LF.
        TFrameData Line;
    };
    // In the multiple-coils frame, 00 13 is the start 19, 00 0A the count 10, 02 the byte count
    // and CD 01 the packed TenCoils.
    const std::vector<Case> cases = {
        {"single register, RTU", tmRTU, [](TModbusConnection& c) { return c.WriteSingleRegister(1, 0x1234); },
         {0x00, 0x06, 0x00, 0x01, 0x12, 0x34, 0xD4, 0xAC}},
        {"single register, ASCII", tmASCII, [](TModbusConnection& c) { return c.WriteSingleRegister(1, 0x1234); },
         {':', '0', '0', '0', '6', '0', '0', '0', '1', '1', '2', '3', '4', 'B', '3', '\r', '\n'}},
        {"single coil", tmRTU, [](TModbusConnection& c) { return c.WriteSingleCoil(0x10, true); },
         WithErrorCheck(tmRTU, {0x00, 0x05, 0x00, 0x10, 0xFF, 0x00})},
        {"multiple coils", tmRTU, [](TModbusConnection& c) { return c.WriteMultipleCoils(19, TenCoils); },
         WithErrorCheck(tmRTU, {0x00, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01})},
        {"multiple registers", tmRTU,
         [](TModbusConnection& c) { return c.WriteMultipleRegisters(1, {0x000A, 0x0102}); },
         WithErrorCheck(tmRTU, {0x00, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPtyPeer peer(c.Mode);
        EXPECT_EQ(c.Write(peer.Connection()), 0u);
        EXPECT_EQ(peer.NextFrame(), c.Line);
    }
}

// Each pair sits on either side of a limit: counts of 1976 coils or 123 registers, and ranges that
// must end at address 65535 or below, e.g. 65526 plus 10 coils ends exactly at 65535 while 65527
// would pass it; the range refusal names the starting index.
TEST(Broadcast, LimitsAreThoseOfTheClientCommands)
{
    struct Case {
        const char* Name;
        TBroadcast Accepted;
        TBroadcast Refused;
        std::string Message;
    };
    const std::vector<Case> cases = {
        {"coil count", [](TModbusConnection& c) { return c.WriteMultipleCoils(0, TBitValues(1976)); },
         [](TModbusConnection& c) { return c.WriteMultipleCoils(0, TBitValues(1977)); },
         "Discrete i/o count must be between 1 and 1976"},
        {"no coils", [](TModbusConnection& c) { return c.WriteMultipleCoils(65535, TBitValues(1)); },
         [](TModbusConnection& c) { return c.WriteMultipleCoils(0, {}); },
         "Discrete i/o count must be between 1 and 1976"},
        {"coil range", [](TModbusConnection& c) { return c.WriteMultipleCoils(65526, TenCoils); },
         [](TModbusConnection& c) { return c.WriteMultipleCoils(65527, TenCoils); },
         "Starting discrete i/o index is invalid (65527)"},
        {"register count", [](TModbusConnection& c) { return c.WriteMultipleRegisters(65413, TRegValues(123)); },
         [](TModbusConnection& c) { return c.WriteMultipleRegisters(0, TRegValues(124)); },
         "Register count must be between 1 and 123"},
        {"no registers", [](TModbusConnection& c) { return c.WriteMultipleRegisters(0, TRegValues(1)); },
         [](TModbusConnection& c) { return c.WriteMultipleRegisters(0, {}); },
         "Register count must be between 1 and 123"},
        {"register range", [](TModbusConnection& c) { return c.WriteMultipleRegisters(65534, {1, 2}); },
         [](TModbusConnection& c) { return c.WriteMultipleRegisters(65535, {1, 2}); },
         "Starting register index is invalid (65535)"},
    };
    // One peer serves every case and expectedID rises only on accepted writes, so a refused write
    // must not use up an ID.
    TPtyPeer peer;
    Cardinal expectedID = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorMessage([&] { c.Refused(peer.Connection()); }), c.Message);
        EXPECT_EQ(c.Accepted(peer.Connection()), expectedID++);
    }
}

// A default-constructed connection is inactive; the last two writes also carry bad arguments, so
// getting the connection message proves that check runs first, and the counter staying at 0 shows
// no ID was taken.
TEST(Broadcast, ClosedConnectionIsReportedBeforeArguments)
{
    const std::vector<TBroadcast> writes = {
        [](TModbusConnection& c) { return c.WriteSingleCoil(0, true); },
        [](TModbusConnection& c) { return c.WriteSingleRegister(0, 0); },
        [](TModbusConnection& c) { return c.WriteMultipleCoils(0, {}); },
        [](TModbusConnection& c) { return c.WriteMultipleRegisters(65535, TRegValues(124)); },
    };
    TModbusConnection connection;
    for (const TBroadcast& write : writes)
        EXPECT_EQ(ErrorMessage([&] { write(connection); }),
                  "Connection MUST be active for the requested action to be performed");
    EXPECT_EQ(connection.GetNextUniqueID(), 0u);
}

// Client writes and broadcasts draw from one ID sequence (0, 1, 2 here), but only the client's two
// transactions may raise OnTransactionProcessed and OnSingleRegisterWrite; the broadcast with ID 1
// must raise neither.
TEST(Broadcast, SharesTheClientsIDsAndReportsNothing)
{
    TPtyPeer peer;
    peer.Connection().SetTurnaroundDelay(0);
    TModbusClient& client = peer.Client();
    std::vector<Cardinal> processed;
    int typedEvents = 0;
    client.OnTransactionProcessed = [&](TComponent*, const TTransactionInfo& info, Byte, bool) {
        processed.push_back(info.ID);
    };
    client.OnSingleRegisterWrite = [&](auto&&...) { ++typedEvents; };

    EXPECT_EQ(client.WriteSingleRegister(1, 7), 0u);
    // The peer answers the client's first write as unit 1, echoing its address and value.
    peer.Answer({0x01, 0x06, 0x00, 0x01, 0x00, 0x07});
    EXPECT_EQ(peer.Connection().WriteSingleRegister(1, 8), 1u);
    EXPECT_EQ(peer.NextFrame(), WithErrorCheck(tmRTU, {0x00, 0x06, 0x00, 0x01, 0x00, 0x08}));
    EXPECT_EQ(client.WriteSingleRegister(1, 9), 2u);
    peer.Answer({0x01, 0x06, 0x00, 0x01, 0x00, 0x09});

    ASSERT_TRUE(TPtyPeer::WaitFor([&] { return processed.size() >= 2; }));
    // Let anything else that might be posted arrive before judging.
    TPtyPeer::WaitFor([] { return false; }, std::chrono::milliseconds(100));
    // No entry for ID 1: the broadcast produced no transaction event.
    EXPECT_EQ(processed, (std::vector<Cardinal>{0, 2}));
    EXPECT_EQ(typedEvents, 2);
}

} // namespace
} // namespace Brevio::Testing
