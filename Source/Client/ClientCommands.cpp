// The standard commands of TModbusClient: each checks the connection, then its arguments, and hands its
// request PDU to the common path.
#include "ModbusClient.h"

#include "ModbusBuffer.h"
#include "RequestLayout.h"

namespace Brevio {

// Every command keeps one order: connection check, argument checks, then StartTransaction with a
// builder that writes the function code and fields. The returned Cardinal is the transaction's ID,
// which the events and the waiting calls report as Info.ID.
Cardinal TModbusClient::ReadCoils(Word startBit, Word bitCount, void* userData)
{
    CheckConnected();
    // The reply decoders read start and count back from the query, so only values that passed this
    // check ever reach them.
    CheckBitRange(startBit, bitCount, MaxReadBitCount);
    return StartTransaction([&](TModbusBuffer& b) { EmitTwoWordPdu(b, mbReadCoils, startBit, bitCount); }, userData);
}

Cardinal TModbusClient::ReadDiscreteInputs(Word startBit, Word bitCount, void* userData)
{
    CheckConnected();
    CheckBitRange(startBit, bitCount, MaxReadBitCount);
    return StartTransaction([&](TModbusBuffer& b) { EmitTwoWordPdu(b, mbReadDiscreteInputs, startBit, bitCount); },
                            userData);
}

Cardinal TModbusClient::ReadHoldingRegisters(Word startReg, Word regCount, void* userData)
{
    CheckConnected();
    CheckRegisterRange(startReg, regCount, MaxReadRegCount);
    return StartTransaction([&](TModbusBuffer& b) { EmitTwoWordPdu(b, mbReadHoldingRegisters, startReg, regCount); },
                            userData);
}

Cardinal TModbusClient::ReadInputRegisters(Word startReg, Word regCount, void* userData)
{
    CheckConnected();
    CheckRegisterRange(startReg, regCount, MaxReadRegCount);
    return StartTransaction([&](TModbusBuffer& b) { EmitTwoWordPdu(b, mbReadInputRegisters, startReg, regCount); },
                            userData);
}

// No range check is made: any Word address fits, and the bool maps to one of the two coil words.
Cardinal TModbusClient::WriteSingleCoil(Word bitAddr, bool bitValue, void* userData)
{
    CheckConnected();
    return StartTransaction(
        [&](TModbusBuffer& b) { EmitTwoWordPdu(b, mbWriteSingleCoil, bitAddr, CoilValueWord(bitValue)); }, userData);
}

Cardinal TModbusClient::WriteSingleRegister(Word regAddr, Word regValue, void* userData)
{
    CheckConnected();
    return StartTransaction([&](TModbusBuffer& b) { EmitTwoWordPdu(b, mbWriteSingleRegister, regAddr, regValue); },
                            userData);
}

// The PDU is the function code alone. DoneReadExceptionStatus expects eight flags in the reply.
Cardinal TModbusClient::ReadExceptionStatus(void* userData)
{
    CheckConnected();
    return StartTransaction([](TModbusBuffer& b) { b.PutByte(mbReadExceptionStatus); }, userData);
}

Cardinal TModbusClient::WriteMultipleCoils(Word startBit, const TBitValues& bitValues, void* userData)
{
    CheckConnected();
    // The count is taken from the vector's size and limited by MaxWriteBitCount, a limit separate
    // from the one for reads.
    CheckBitRange(startBit, bitValues.size(), MaxWriteBitCount);
    return StartTransaction([&](TModbusBuffer& b) { EmitWriteMultipleCoils(b, startBit, bitValues); }, userData);
}

Cardinal TModbusClient::WriteMultipleRegisters(Word startReg, const TRegValues& regValues, void* userData)
{
    CheckConnected();
    CheckRegisterRange(startReg, regValues.size(), MaxWriteRegCount);
    return StartTransaction([&](TModbusBuffer& b) { EmitWriteMultipleRegisters(b, startReg, regValues); }, userData);
}

Cardinal TModbusClient::ReportServerID(void* userData)
{
    CheckConnected();
    return StartTransaction([](TModbusBuffer& b) { b.PutByte(mbReportServerID); }, userData);
}

// The list is validated before any bytes are written. DoneReadFileRecord later rebuilds the list
// from the query buffer, not from this argument.
Cardinal TModbusClient::ReadFileRecord(const TModbusFileRecordList& fileRecList, void* userData)
{
    CheckConnected();
    CheckReadFileRecordList(fileRecList);
    return StartTransaction([&](TModbusBuffer& b) { EmitReadFileRecord(b, fileRecList); }, userData);
}

Cardinal TModbusClient::WriteFileRecord(const TModbusFileRecordList& fileRecList, void* userData)
{
    CheckConnected();
    CheckWriteFileRecordList(fileRecList);
    return StartTransaction([&](TModbusBuffer& b) { EmitWriteFileRecord(b, fileRecList); }, userData);
}

Cardinal TModbusClient::MaskWriteSingleRegister(Word regAddr, Word andMask, Word orMask, void* userData)
{
    CheckConnected();
    return StartTransaction([&](TModbusBuffer& b) { EmitMaskWriteSingleRegister(b, regAddr, andMask, orMask); },
                            userData);
}

// The two halves have separate limits: the read count is bounded by MaxReadRegCount and the
// written values by MaxReadWriteRegCount. Both are checked before the transaction starts.
Cardinal TModbusClient::ReadWriteMultipleRegisters(Word startRegToRead, Word regCountToRead, Word startRegToWrite,
                                                   const TRegValues& regValuesToWrite, void* userData)
{
    CheckConnected();
    CheckRegisterRange(startRegToRead, regCountToRead, MaxReadRegCount);
    CheckRegisterRange(startRegToWrite, regValuesToWrite.size(), MaxReadWriteRegCount);
    return StartTransaction(
        [&](TModbusBuffer& b) {
            EmitReadWriteMultipleRegisters(b, startRegToRead, regCountToRead, startRegToWrite, regValuesToWrite);
        },
        userData);
}

Cardinal TModbusClient::GetCommEventCounter(void* userData)
{
    CheckConnected();
    return StartTransaction([](TModbusBuffer& b) { b.PutByte(mbGetCommEventCounter); }, userData);
}

Cardinal TModbusClient::GetCommEventLog(void* userData)
{
    CheckConnected();
    return StartTransaction([](TModbusBuffer& b) { b.PutByte(mbGetCommEventLog); }, userData);
}

// Any Word pointer address is accepted without a check.
Cardinal TModbusClient::ReadFifoQueue(Word fifoPointerAddress, void* userData)
{
    CheckConnected();
    return StartTransaction([&](TModbusBuffer& b) { EmitReadFifoQueue(b, fifoPointerAddress); }, userData);
}

} // namespace Brevio
