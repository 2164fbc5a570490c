// The command handlers of TModbusServer: one per family of served function codes. Each checks the request,
// asks permission for every item before it touches any value, and leaves a normal or an exception reply in the
// reply buffer.
#include "ModbusServer.h"

#include "BrevioError.h"
#include "ModbusBuffer.h"
#include "ReplyLayout.h"
#include "RequestLayout.h"

#include <cstddef>

namespace Brevio {

namespace {

// The two words that open every served request (start and quantity, or address and value). Only the first is
// stepped over: the buffer's reads are bounded by its capacity, so a short request yields whatever stands
// there, and only a frame too short to step over the first word is refused.
bool ReadRequestWords(TModbusBuffer& query, Word& first, Word& second)
{
    // SetPosition and Seek throw EBrevioError when the frame is too short to reach or step over
    // the first word; the catch turns that into false, which every handler answers with illegal
    // data value.
    try {
        query.SetPosition(PduFieldsPosition);
        first = query.GetWordHiLo();
        query.Seek(smNextWord);
        second = query.GetWordHiLo();
        return true;
    } catch (const EBrevioError&) {
        return false;
    }
}

// A quantity of zero is always refused, and the limit itself is accepted, so a count equal to
// MaxReadBitCount passes while one more fails.
bool IsQuantityValid(Word count, Integer limit)
{
    return count >= 1 && count <= limit;
}

// The last item, Start + Count - 1, must not lie beyond 65535.
bool IsRangeValid(Word start, Word count)
{
    // Both words are widened to Integer before adding, so the sum is taken in the wider type
    // rather than wrapping back into a small Word value that would pass.
    return Integer{start} + Integer{count} <= AddressSpaceSize;
}

// From the quantity word over itself and the byte count: the values begin at position 7.
void SkipToWriteData(TModbusBuffer& query)
{
    // This relies on the cursor still standing on the quantity word, where ReadRequestWords leaves
    // it, so it must be called straight after that read with no other moves of the cursor.
    query.Seek(smNextWord);
    query.Seek(smNextByte);
}

TServerException WriteRefusal(TItemWriteStatus status)
{
    // Only iwsIllegalValue becomes illegal data value; every other refusing status becomes illegal
    // data address.
    return status == iwsIllegalValue ? seIllegalDataValue : seIllegalDataAddress;
}

} // namespace

// Serves coils and discrete inputs alike, chosen by the command. The checks run in a fixed order:
// a bad frame or quantity gives illegal data value before the range and permissions are looked at,
// and every permission is asked before any getter runs.
void TModbusServer::HandleReadBits(TModbusTransaction& transaction, Byte command)
{
    TModbusBuffer& reply = transaction.ReplyBuffer();
    const bool coils = command == mbReadCoils;
    Word startBit = 0;
    Word bitCount = 0;
    if (!ReadRequestWords(transaction.QueryBuffer(), startBit, bitCount) ||
        !IsQuantityValid(bitCount, MaxReadBitCount)) {
        WriteExceptionReply(reply, command, seIllegalDataValue);
        return;
    }
    if (!IsRangeValid(startBit, bitCount)) {
        WriteExceptionReply(reply, command, seIllegalDataAddress);
        return;
    }
    // A refusal of any one bit refuses the whole request, and it comes before any value is read.
    for (Word i = 0; i < bitCount; ++i) {
        // IsRangeValid has already kept start plus i within the address space, so the narrowing
        // back to Word keeps the address unchanged.
        const auto bitAddr = static_cast<Word>(startBit + i);
        if (!(coils ? DoCanReadCoil(bitAddr) : DoCanReadDiscreteInput(bitAddr))) {
            WriteExceptionReply(reply, command, seIllegalDataAddress);
            return;
        }
    }
    TBitValues values(bitCount);
    bool failed = false;
    // Exceptions of any type from the getters are caught here and count as one failure; values
    // read before the throw are dropped.
    try {
        for (Word i = 0; i < bitCount; ++i) {
            const auto bitAddr = static_cast<Word>(startBit + i);
            values[i] = coils ? DoGetCoilValue(bitAddr) : DoGetDiscreteInputValue(bitAddr);
        }
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // With address 0 the failure leaves no exception reply in the buffer.
        if (transaction.Info.Address != 0)
            WriteExceptionReply(reply, command, seServerFailure);
        return;
    }
    // EmitReadBitsReply writes the command and packs the values gathered above into the normal
    // reply.
    WriteNormalReply(reply, [&](TModbusBuffer& buffer) { EmitReadBitsReply(buffer, command, values); });
}

// Works as HandleReadBits does, for holding and input registers, with the register read limit in
// place of the bit limit.
void TModbusServer::HandleReadRegisters(TModbusTransaction& transaction, Byte command)
{
    TModbusBuffer& reply = transaction.ReplyBuffer();
    const bool holding = command == mbReadHoldingRegisters;
    Word startReg = 0;
    Word regCount = 0;
    if (!ReadRequestWords(transaction.QueryBuffer(), startReg, regCount) ||
        !IsQuantityValid(regCount, MaxReadRegCount)) {
        WriteExceptionReply(reply, command, seIllegalDataValue);
        return;
    }
    if (!IsRangeValid(startReg, regCount)) {
        WriteExceptionReply(reply, command, seIllegalDataAddress);
        return;
    }
    for (Word i = 0; i < regCount; ++i) {
        const auto regAddr = static_cast<Word>(startReg + i);
        if (!(holding ? DoCanReadHoldingRegister(regAddr) : DoCanReadInputRegister(regAddr))) {
            WriteExceptionReply(reply, command, seIllegalDataAddress);
            return;
        }
    }
    TRegValues values(regCount);
    bool failed = false;
    try {
        for (Word i = 0; i < regCount; ++i) {
            const auto regAddr = static_cast<Word>(startReg + i);
            values[i] = holding ? DoGetHoldingRegisterValue(regAddr) : DoGetInputRegisterValue(regAddr);
        }
    } catch (...) {
        failed = true;
    }
    if (failed) {
        if (transaction.Info.Address != 0)
            WriteExceptionReply(reply, command, seServerFailure);
        return;
    }
    WriteNormalReply(reply, [&](TModbusBuffer& buffer) { EmitReadRegistersReply(buffer, command, values); });
}

// The refuse lambda drops every exception reply when the request is a broadcast (address 0), while
// the write itself still goes ahead.
void TModbusServer::HandleWriteSingleCoil(TModbusTransaction& transaction)
{
    TModbusBuffer& reply = transaction.ReplyBuffer();
    const bool broadcast = transaction.Info.Address == 0;
    const auto refuse = [&](TServerException exception) {
        if (!broadcast)
            WriteExceptionReply(reply, mbWriteSingleCoil, exception);
    };
    Word bitAddr = 0;
    Word rawValue = 0;
    // The value word must be exactly CoilOnWord or CoilOffWord; any other word is refused with
    // illegal data value before permission is asked.
    if (!ReadRequestWords(transaction.QueryBuffer(), bitAddr, rawValue) ||
        (rawValue != CoilOnWord && rawValue != CoilOffWord)) {
        refuse(seIllegalDataValue);
        return;
    }
    const bool bitValue = rawValue == CoilOnWord;
    // Permission is asked with the decoded value, so the callback can refuse by value
    // (iwsIllegalValue) as well as by address.
    const TItemWriteStatus status = DoCanWriteCoil(bitAddr, bitValue);
    if (status != iwsAllowWrite) {
        refuse(WriteRefusal(status));
        return;
    }
    bool failed = false;
    try {
        DoSetCoilValue(bitAddr, bitValue);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        refuse(seServerFailure);
        return;
    }
    if (!broadcast)
        WriteNormalReply(reply, [&](TModbusBuffer& buffer) {
            // The normal reply echoes the address and the raw value word as they came in.
            EmitTwoWordPdu(buffer, mbWriteSingleCoil, bitAddr, rawValue);
        });
}

// Any register value passes parsing here; only the permission callback can refuse a value.
void TModbusServer::HandleWriteSingleRegister(TModbusTransaction& transaction)
{
    TModbusBuffer& reply = transaction.ReplyBuffer();
    const bool broadcast = transaction.Info.Address == 0;
    const auto refuse = [&](TServerException exception) {
        if (!broadcast)
            WriteExceptionReply(reply, mbWriteSingleRegister, exception);
    };
    Word regAddr = 0;
    Word regValue = 0;
    // Only a frame too short to read the address word fails at this point.
    if (!ReadRequestWords(transaction.QueryBuffer(), regAddr, regValue)) {
        refuse(seIllegalDataValue);
        return;
    }
    const TItemWriteStatus status = DoCanWriteHoldingRegister(regAddr, regValue);
    if (status != iwsAllowWrite) {
        refuse(WriteRefusal(status));
        return;
    }
    bool failed = false;
    try {
        DoSetHoldingRegisterValue(regAddr, regValue);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        refuse(seServerFailure);
        return;
    }
    if (!broadcast)
        WriteNormalReply(reply, [&](TModbusBuffer& buffer) {
            EmitTwoWordPdu(buffer, mbWriteSingleRegister, regAddr, regValue);
        });
}

void TModbusServer::HandleWriteMultipleCoils(TModbusTransaction& transaction)
{
    TModbusBuffer& query = transaction.QueryBuffer();
    TModbusBuffer& reply = transaction.ReplyBuffer();
    // A broadcast still runs every pass and stores the values; it only never answers.
    const bool broadcast = transaction.Info.Address == 0;
    const auto refuse = [&](TServerException exception) {
        if (!broadcast)
            WriteExceptionReply(reply, mbWriteMultipleCoils, exception);
    };
    Word startBit = 0;
    Word bitCount = 0;
    // A broadcast with a bad quantity or range stores nothing and answers nothing.
    if (!ReadRequestWords(query, startBit, bitCount) || !IsQuantityValid(bitCount, MaxWriteBitCount)) {
        refuse(seIllegalDataValue);
        return;
    }
    if (!IsRangeValid(startBit, bitCount)) {
        refuse(seIllegalDataAddress);
        return;
    }
    // The byte count field is not compared with the quantity: the data is taken as the quantity says.
    TBitValues values(bitCount);
    try {
        SkipToWriteData(query);
        // An EBrevioError thrown while stepping to or unpacking the data becomes illegal data
        // value, before any permission is asked.
        UnpackBits(query, values);
    } catch (const EBrevioError&) {
        refuse(seIllegalDataValue);
        return;
    }
    // Every coil is checked with its own new value before any setter runs, so a refusal anywhere
    // leaves all coils untouched.
    for (Word i = 0; i < bitCount; ++i) {
        const TItemWriteStatus status = DoCanWriteCoil(static_cast<Word>(startBit + i), values[i]);
        if (status != iwsAllowWrite) {
            refuse(WriteRefusal(status));
            return;
        }
    }
    bool failed = false;
    try {
        // A setter that throws midway leaves the coils before it with their new values; the rest
        // are not written.
        for (Word i = 0; i < bitCount; ++i)
            DoSetCoilValue(static_cast<Word>(startBit + i), values[i]);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        refuse(seServerFailure);
        return;
    }
    if (!broadcast)
        WriteNormalReply(reply, [&](TModbusBuffer& buffer) {
            // The normal reply echoes the start address and the quantity, not the data.
            EmitTwoWordPdu(buffer, mbWriteMultipleCoils, startBit, bitCount);
        });
}

// Works as HandleWriteMultipleCoils does, for holding registers: parse, range, read all values,
// ask permission for each, then store them in address order.
void TModbusServer::HandleWriteMultipleRegisters(TModbusTransaction& transaction)
{
    TModbusBuffer& query = transaction.QueryBuffer();
    TModbusBuffer& reply = transaction.ReplyBuffer();
    const bool broadcast = transaction.Info.Address == 0;
    const auto refuse = [&](TServerException exception) {
        if (!broadcast)
            WriteExceptionReply(reply, mbWriteMultipleRegisters, exception);
    };
    Word startReg = 0;
    Word regCount = 0;
    if (!ReadRequestWords(query, startReg, regCount) || !IsQuantityValid(regCount, MaxWriteRegCount)) {
        refuse(seIllegalDataValue);
        return;
    }
    if (!IsRangeValid(startReg, regCount)) {
        refuse(seIllegalDataAddress);
        return;
    }
    TRegValues values(regCount);
    try {
        SkipToWriteData(query);
        // The register values are taken from the query in the order they appear.
        ReadRegisterValues(query, values);
    } catch (const EBrevioError&) {
        refuse(seIllegalDataValue);
        return;
    }
    for (Word i = 0; i < regCount; ++i) {
        const TItemWriteStatus status = DoCanWriteHoldingRegister(static_cast<Word>(startReg + i), values[i]);
        if (status != iwsAllowWrite) {
            refuse(WriteRefusal(status));
            return;
        }
    }
    bool failed = false;
    try {
        for (Word i = 0; i < regCount; ++i)
            DoSetHoldingRegisterValue(static_cast<Word>(startReg + i), values[i]);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        refuse(seServerFailure);
        return;
    }
    if (!broadcast)
        WriteNormalReply(reply, [&](TModbusBuffer& buffer) {
            EmitTwoWordPdu(buffer, mbWriteMultipleRegisters, startReg, regCount);
        });
}

} // namespace Brevio
