// The connection's own writes to the broadcast address 0: the client commands' checks and PDUs, no reply.
#include "ModbusConnection.h"

#include "ModbusBuffer.h"
#include "RequestLayout.h"

namespace Brevio {

// Each broadcast write checks that the connection is active, then the same ranges as the client
// command of the same name, and hands BroadcastWrite a PDU builder together with the caller's
// userData.
Cardinal TModbusConnection::WriteSingleCoil(Word bitAddr, bool bitValue, void* userData)
{
    CheckActive();
    // CoilValueWord gives the same encoding the client command sends, so broadcast and addressed
    // coil writes put identical words on the line.
    return BroadcastWrite(
        userData, [&](TModbusBuffer& b) { EmitTwoWordPdu(b, mbWriteSingleCoil, bitAddr, CoilValueWord(bitValue)); });
}

Cardinal TModbusConnection::WriteSingleRegister(Word regAddr, Word regValue, void* userData)
{
    CheckActive();
    return BroadcastWrite(userData,
                          [&](TModbusBuffer& b) { EmitTwoWordPdu(b, mbWriteSingleRegister, regAddr, regValue); });
}

Cardinal TModbusConnection::WriteMultipleCoils(Word startBit, const TBitValues& bitValues, void* userData)
{
    CheckActive();
    // The size is checked before BroadcastWrite, so an oversized value list raises before any
    // frame is built.
    CheckBitRange(startBit, bitValues.size(), MaxWriteBitCount);
    return BroadcastWrite(userData, [&](TModbusBuffer& b) { EmitWriteMultipleCoils(b, startBit, bitValues); });
}

Cardinal TModbusConnection::WriteMultipleRegisters(Word startReg, const TRegValues& regValues, void* userData)
{
    CheckActive();
    CheckRegisterRange(startReg, regValues.size(), MaxWriteRegCount);
    return BroadcastWrite(userData, [&](TModbusBuffer& b) { EmitWriteMultipleRegisters(b, startReg, regValues); });
}

} // namespace Brevio
