// The command handlers of TModbusServer: one per family of served function codes. Each checks the request,
// asks permission for every item before it touches any value, and leaves a normal or an exception reply in the
// reply buffer.
#include "ModbusServer.h"

#include "BrevioError.h"
#include "ModbusBuffer.h"
#include "ModbusConnection.h"
#include "ReplyLayout.h"
#include "RequestLayout.h"

#include <algorithm>
#include <cstddef>
#include <memory>

namespace Brevio {

namespace {

// The two words that open every served request (start and quantity, or address and value); false when the
// request ends before them.
bool ReadRequestWords(TModbusBuffer& query, Word& first, Word& second)
{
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

bool IsQuantityValid(Word count, Integer limit)
{
    return count >= 1 && count <= limit;
}

// The last item, Start + Count - 1, must not lie beyond 65535.
bool IsRangeValid(Word start, Word count)
{
    return Integer{start} + Integer{count} <= AddressSpaceSize;
}

// From the quantity word over itself and the byte count: the values begin at position 7.
void SkipToWriteData(TModbusBuffer& query)
{
    query.Seek(smNextWord);
    query.Seek(smNextByte);
}

TServerException WriteRefusal(TItemWriteStatus status)
{
    return status == iwsIllegalValue ? seIllegalDataValue : seIllegalDataAddress;
}

// Identification bytes that leave room in the PDU for the function code, the byte count and the run indicator.
constexpr std::size_t MaxServerIdSize = MaxPduSize - 3;
constexpr Byte RunIndicatorOn = 0xFF;
constexpr Byte RunIndicatorOff = 0x00;

} // namespace

std::unique_ptr<TModbusBuffer> TModbusServer::RequestPdu(const TModbusTransaction& transaction) const
{
    // A buffer's reads are bounded by its capacity: with the request's own length as the capacity, a field
    // read past the end of a short request fails like any other failed field read, instead of taking the
    // error check, or bytes of an earlier request, as data.
    const TModbusBuffer& query = transaction.QueryBuffer();
    const Integer length = std::max(0, query.Size() - FConnection->GetErrorCheckSize());
    auto pdu = std::make_unique<TModbusBuffer>(length);
    pdu->PutBlock(query.StartPtr(), length);
    return pdu;
}

void TModbusServer::HandleReadBits(TModbusTransaction& transaction, Byte command)
{
    const bool coils = command == mbReadCoils;
    HandleRead<TBitValues>(transaction, command, MaxReadBitCount,
                           coils ? &TModbusServer::DoCanReadCoil : &TModbusServer::DoCanReadDiscreteInput,
                           coils ? &TModbusServer::DoGetCoilValue : &TModbusServer::DoGetDiscreteInputValue,
                           &EmitReadBitsReply);
}

void TModbusServer::HandleReadRegisters(TModbusTransaction& transaction, Byte command)
{
    const bool holding = command == mbReadHoldingRegisters;
    HandleRead<TRegValues>(
        transaction, command, MaxReadRegCount,
        holding ? &TModbusServer::DoCanReadHoldingRegister : &TModbusServer::DoCanReadInputRegister,
        holding ? &TModbusServer::DoGetHoldingRegisterValue : &TModbusServer::DoGetInputRegisterValue,
        &EmitReadRegistersReply);
}

void TModbusServer::HandleWriteSingleCoil(TModbusTransaction& transaction)
{
    Word bitAddr = 0;
    Word rawValue = 0;
    if (!ReadRequestWords(*RequestPdu(transaction), bitAddr, rawValue) ||
        (rawValue != CoilOnWord && rawValue != CoilOffWord)) {
        RefuseWrite(transaction, mbWriteSingleCoil, seIllegalDataValue);
        return;
    }
    // The echo carries the value word as received.
    WriteItems<TBitValues>(transaction, mbWriteSingleCoil, bitAddr, TBitValues{rawValue == CoilOnWord},
                           &TModbusServer::DoCanWriteCoil, &TModbusServer::DoSetCoilValue, rawValue);
}

void TModbusServer::HandleWriteSingleRegister(TModbusTransaction& transaction)
{
    Word regAddr = 0;
    Word regValue = 0;
    if (!ReadRequestWords(*RequestPdu(transaction), regAddr, regValue)) {
        RefuseWrite(transaction, mbWriteSingleRegister, seIllegalDataValue);
        return;
    }
    WriteItems<TRegValues>(transaction, mbWriteSingleRegister, regAddr, TRegValues{regValue},
                           &TModbusServer::DoCanWriteHoldingRegister, &TModbusServer::DoSetHoldingRegisterValue,
                           regValue);
}

void TModbusServer::HandleWriteMultipleCoils(TModbusTransaction& transaction)
{
    HandleWriteMultiple<TBitValues>(transaction, mbWriteMultipleCoils, MaxWriteBitCount, &UnpackBits,
                                    &TModbusServer::DoCanWriteCoil, &TModbusServer::DoSetCoilValue);
}

void TModbusServer::HandleWriteMultipleRegisters(TModbusTransaction& transaction)
{
    HandleWriteMultiple<TRegValues>(transaction, mbWriteMultipleRegisters, MaxWriteRegCount, &ReadRegisterValues,
                                    &TModbusServer::DoCanWriteHoldingRegister,
                                    &TModbusServer::DoSetHoldingRegisterValue);
}

// Reads answer a broadcast's failed checks and refusals too (nothing is sent for it), but not a failing event.
template <class TValues>
void TModbusServer::HandleRead(TModbusTransaction& transaction, Byte command, Integer limit,
                               TCanRead canRead, TGetValue<TValues> getValue,
                               void (*emitReply)(TModbusBuffer&, Byte, const TValues&))
{
    TModbusBuffer& reply = transaction.ReplyBuffer();
    Word start = 0;
    Word count = 0;
    if (!ReadRequestWords(*RequestPdu(transaction), start, count) || !IsQuantityValid(count, limit)) {
        WriteExceptionReply(reply, command, seIllegalDataValue);
        return;
    }
    if (!IsRangeValid(start, count)) {
        WriteExceptionReply(reply, command, seIllegalDataAddress);
        return;
    }
    for (Word i = 0; i < count; ++i) {
        if (!(this->*canRead)(static_cast<Word>(start + i))) {
            WriteExceptionReply(reply, command, seIllegalDataAddress);
            return;
        }
    }
    TValues values(count);
    bool failed = false;
    try {
        for (Word i = 0; i < count; ++i)
            values[i] = (this->*getValue)(static_cast<Word>(start + i));
    } catch (...) {
        failed = true;
    }
    if (failed) {
        if (transaction.Info.Address != 0)
            WriteExceptionReply(reply, command, seServerFailure);
        return;
    }
    WriteNormalReply(reply, [&](TModbusBuffer& buffer) { emitReply(buffer, command, values); });
}

template <class TValues>
void TModbusServer::HandleWriteMultiple(TModbusTransaction& transaction, Byte command, Integer limit,
                                        void (*readValues)(TModbusBuffer&, TValues&), TCanWrite<TValues> canWrite,
                                        TSetValue<TValues> setValue)
{
    const auto pdu = RequestPdu(transaction);
    TModbusBuffer& query = *pdu;
    Word start = 0;
    Word count = 0;
    if (!ReadRequestWords(query, start, count) || !IsQuantityValid(count, limit)) {
        RefuseWrite(transaction, command, seIllegalDataValue);
        return;
    }
    if (!IsRangeValid(start, count)) {
        RefuseWrite(transaction, command, seIllegalDataAddress);
        return;
    }
    // The byte count field is not compared with the quantity: the data is taken as the quantity says.
    TValues values(count);
    try {
        SkipToWriteData(query);
        readValues(query, values);
    } catch (const EBrevioError&) {
        RefuseWrite(transaction, command, seIllegalDataValue);
        return;
    }
    WriteItems<TValues>(transaction, command, start, values, canWrite, setValue, count);
}

template <class TValues>
void TModbusServer::WriteItems(TModbusTransaction& transaction, Byte command, Word start, const TValues& values,
                               TCanWrite<TValues> canWrite, TSetValue<TValues> setValue, Word replyWord)
{
    const auto count = static_cast<Word>(values.size());
    for (Word i = 0; i < count; ++i) {
        const TItemWriteStatus status = (this->*canWrite)(static_cast<Word>(start + i), values[i]);
        if (status != iwsAllowWrite) {
            RefuseWrite(transaction, command, WriteRefusal(status));
            return;
        }
    }
    bool failed = false;
    try {
        // Items written before a failing one stay written.
        for (Word i = 0; i < count; ++i)
            (this->*setValue)(static_cast<Word>(start + i), values[i]);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        RefuseWrite(transaction, command, seServerFailure);
        return;
    }
    // A broadcast still runs every pass and stores the values; it only never answers.
    if (transaction.Info.Address != 0)
        WriteNormalReply(transaction.ReplyBuffer(),
                         [&](TModbusBuffer& buffer) { EmitTwoWordPdu(buffer, command, start, replyWord); });
}

void TModbusServer::RefuseWrite(TModbusTransaction& transaction, Byte command, TServerException exception)
{
    if (transaction.Info.Address != 0)
        WriteExceptionReply(transaction.ReplyBuffer(), command, exception);
}

bool TModbusServer::RunValueEvents(TModbusTransaction& transaction, Byte command,
                                   const std::function<void()>& events)
{
    try {
        events();
        return true;
    } catch (...) {
        RefuseWrite(transaction, command, seServerFailure);
        return false;
    }
}

// 0x07 and 0x11 are reads: their normal replies are written for a broadcast too (and never sent).
void TModbusServer::HandleReadExceptionStatus(TModbusTransaction& transaction)
{
    Byte status = 0;
    if (!RunValueEvents(transaction, mbReadExceptionStatus, [&] { status = DoGetExceptionStatus(); }))
        return;
    WriteNormalReply(transaction.ReplyBuffer(), [&](TModbusBuffer& buffer) {
        buffer.PutByte(mbReadExceptionStatus);
        buffer.PutByte(status);
    });
}

void TModbusServer::HandleReportServerID(TModbusTransaction& transaction)
{
    TServerIdentificationData data;
    bool running = false;
    if (!RunValueEvents(transaction, mbReportServerID, [&] { DoGetServerIdentification(data, running); }))
        return;
    if (data.size() > MaxServerIdSize) {
        RefuseWrite(transaction, mbReportServerID, seServerFailure);
        return;
    }
    data.push_back(running ? RunIndicatorOn : RunIndicatorOff);
    WriteNormalReply(transaction.ReplyBuffer(),
                     [&](TModbusBuffer& buffer) { EmitByteCountReply(buffer, mbReportServerID, data); });
}

// 0x16 and 0x17 write, so they follow the write family: a broadcast stores but is never answered.
void TModbusServer::HandleMaskWriteRegister(TModbusTransaction& transaction)
{
    constexpr Byte command = mbMaskWriteSingleRegister;
    const auto pdu = RequestPdu(transaction);
    TModbusBuffer& request = *pdu;
    Word regAddr = 0;
    Word andMask = 0;
    Word orMask = 0;
    try {
        request.SetPosition(PduFieldsPosition);
        regAddr = ReadWordField(request);
        andMask = ReadWordField(request);
        orMask = ReadWordField(request);
    } catch (const EBrevioError&) {
        RefuseWrite(transaction, command, seIllegalDataValue);
        return;
    }
    // The register's value is read before it is masked, so it must be readable as well as writable.
    if (!DoCanReadHoldingRegister(regAddr)) {
        RefuseWrite(transaction, command, seIllegalDataAddress);
        return;
    }
    Word value = 0;
    if (!RunValueEvents(transaction, command, [&] { value = DoGetHoldingRegisterValue(regAddr); }))
        return;
    value = static_cast<Word>((value & andMask) | (orMask & ~andMask));
    const TItemWriteStatus status = DoCanWriteHoldingRegister(regAddr, value);
    if (status != iwsAllowWrite) {
        RefuseWrite(transaction, command, WriteRefusal(status));
        return;
    }
    if (!RunValueEvents(transaction, command, [&] { DoSetHoldingRegisterValue(regAddr, value); }))
        return;
    if (transaction.Info.Address != 0)
        WriteNormalReply(transaction.ReplyBuffer(), [&](TModbusBuffer& buffer) {
            EmitMaskWriteSingleRegister(buffer, regAddr, andMask, orMask);
        });
}

void TModbusServer::HandleReadWriteMultipleRegisters(TModbusTransaction& transaction)
{
    constexpr Byte command = mbReadWriteMultipleRegisters;
    const auto pdu = RequestPdu(transaction);
    TModbusBuffer& request = *pdu;
    Word readStart = 0;
    Word readCount = 0;
    Word writeStart = 0;
    TRegValues written;
    try {
        request.SetPosition(PduFieldsPosition);
        readStart = ReadWordField(request);
        readCount = ReadWordField(request);
        writeStart = ReadWordField(request);
        const Word writeCount = ReadWordField(request);
        // Unlike 0x0F and 0x10, the byte count must agree with the quantity, as the protocol asks.
        if (!IsQuantityValid(readCount, MaxReadRegCount) || !IsQuantityValid(writeCount, MaxReadWriteRegCount) ||
            ReadByteField(request) != 2 * writeCount) {
            RefuseWrite(transaction, command, seIllegalDataValue);
            return;
        }
        written.resize(writeCount);
        ReadRegisterValues(request, written);
    } catch (const EBrevioError&) {
        RefuseWrite(transaction, command, seIllegalDataValue);
        return;
    }
    const auto writeCount = static_cast<Word>(written.size());
    if (!IsRangeValid(readStart, readCount) || !IsRangeValid(writeStart, writeCount)) {
        RefuseWrite(transaction, command, seIllegalDataAddress);
        return;
    }
    for (Word i = 0; i < writeCount; ++i) {
        const TItemWriteStatus status = DoCanWriteHoldingRegister(static_cast<Word>(writeStart + i), written[i]);
        if (status != iwsAllowWrite) {
            RefuseWrite(transaction, command, WriteRefusal(status));
            return;
        }
    }
    for (Word i = 0; i < readCount; ++i) {
        if (!DoCanReadHoldingRegister(static_cast<Word>(readStart + i))) {
            RefuseWrite(transaction, command, seIllegalDataAddress);
            return;
        }
    }
    // The write comes first, so the read sees the values just written.
    TRegValues read(readCount);
    const bool done = RunValueEvents(transaction, command, [&] {
        for (Word i = 0; i < writeCount; ++i)
            DoSetHoldingRegisterValue(static_cast<Word>(writeStart + i), written[i]);
        for (Word i = 0; i < readCount; ++i)
            read[i] = DoGetHoldingRegisterValue(static_cast<Word>(readStart + i));
    });
    if (done && transaction.Info.Address != 0)
        WriteNormalReply(transaction.ReplyBuffer(),
                         [&](TModbusBuffer& buffer) { EmitReadRegistersReply(buffer, command, read); });
}

} // namespace Brevio
