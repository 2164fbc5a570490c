// The reply decoders of the standard commands. Each reads its request back from the query buffer, prepares
// the event's values, checks and reads the reply only when the worker accepted a normal one, and fires its
// typed event once whatever the outcome. The values are locals, so they are released even when a handler throws.
#include "ModbusClient.h"

#include "Completions.h"
#include "ModbusBuffer.h"
#include "ModbusFileRecord.h"
#include "ReplyLayout.h"
#include "RequestLayout.h"

#include <algorithm>

namespace Brevio {

// values is sized to the requested count and filled with false, so every outcome other than a
// normal reply reports bitCount false bits. A false return from ReadBitsReply marks the reply as
// unmatched.
void TModbusClient::DoneReadBits(TModbusTransaction& transaction, Byte command)
{
    TModbusBuffer& query = RequestFields(transaction);
    const Word startBit = ReadWordField(query);
    const Word bitCount = ReadWordField(query);
    TBitValues values(bitCount, false);
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) { return ReadBitsReply(reply, values); });
    FCompletions->Collect(values);
    // The function code alone selects between the coil event and the discrete input event.
    if (command == mbReadCoils)
        DoCoilsRead(transaction.Info, startBit, bitCount, values);
    else
        DoDiscreteInputsRead(transaction.Info, startBit, bitCount, values);
}

void TModbusClient::DoneReadRegisters(TModbusTransaction& transaction, Byte command)
{
    TModbusBuffer& query = RequestFields(transaction);
    const Word startReg = ReadWordField(query);
    const Word regCount = ReadWordField(query);
    // Zero-filled to regCount, so a failed read still reports regCount values, all 0.
    TRegValues values(regCount, 0);
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) { return ReadRegistersReply(reply, values); });
    FCompletions->Collect(values);
    if (command == mbReadHoldingRegisters)
        DoHoldingRegistersRead(transaction.Info, startReg, regCount, values);
    else
        DoInputRegistersRead(transaction.Info, startReg, regCount, values);
}

void TModbusClient::DoneWriteSingleCoil(TModbusTransaction& transaction)
{
    TModbusBuffer& query = RequestFields(transaction);
    const Word bitAddr = ReadWordField(query);
    const Word valueWord = ReadWordField(query);
    // A normal reply must echo the address and the value word exactly; any difference makes it
    // unmatched.
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) { return MatchWordFields(reply, {bitAddr, valueWord}); });
    // The event's value is true only when the word sent equals CoilOnWord.
    DoSingleCoilWrite(transaction.Info, bitAddr, valueWord == CoilOnWord);
}

void TModbusClient::DoneWriteSingleRegister(TModbusTransaction& transaction)
{
    TModbusBuffer& query = RequestFields(transaction);
    const Word regAddr = ReadWordField(query);
    const Word regValue = ReadWordField(query);
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) { return MatchWordFields(reply, {regAddr, regValue}); });
    DoSingleRegisterWrite(transaction.Info, regAddr, regValue);
}

void TModbusClient::DoneReadExceptionStatus(TModbusTransaction& transaction)
{
    // Eight flags, all false unless a normal reply arrived. UnpackBits accepts the reply without a
    // length check.
    TExceptionStatusValues values(8, false);
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) {
        UnpackBits(reply, values);
        return true;
    });
    FCompletions->Collect(values);
    DoExceptionStatusRead(transaction.Info, values);
}

void TModbusClient::DoneWriteMultipleCoils(TModbusTransaction& transaction)
{
    TModbusBuffer& query = RequestFields(transaction);
    const Word startBit = ReadWordField(query);
    const Word bitCount = ReadWordField(query);
    // The written values are unpacked from the query, so the event reports what was sent; the
    // reply only echoes start and count.
    ReadByteField(query); // byte count
    TBitValues values(bitCount, false);
    UnpackBits(query, values);
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) { return MatchWordFields(reply, {startBit, bitCount}); });
    DoMultipleCoilsWrite(transaction.Info, startBit, bitCount, values);
}

void TModbusClient::DoneWriteMultipleRegisters(TModbusTransaction& transaction)
{
    TModbusBuffer& query = RequestFields(transaction);
    const Word startReg = ReadWordField(query);
    const Word regCount = ReadWordField(query);
    ReadByteField(query); // byte count
    TRegValues values(regCount, 0);
    ReadRegisterValues(query, values);
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) { return MatchWordFields(reply, {startReg, regCount}); });
    DoMultipleRegistersWrite(transaction.Info, startReg, regCount, values);
}

void TModbusClient::DoneReportServerID(TModbusTransaction& transaction)
{
    // count is the reply's own byte count and sizes data; a count of 3 reads three bytes. Without
    // a normal reply count stays 0 and data stays empty.
    Integer count = 0;
    TServerIdentificationData data;
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) {
        count = ReadByteField(reply);
        data.resize(static_cast<std::size_t>(count));
        for (Byte& item : data)
            item = ReadByteField(reply);
        return true;
    });
    FCompletions->Collect(data);
    DoServerIdentificationReport(transaction.Info, count, data);
}

void TModbusClient::DoneReadFileRecord(TModbusTransaction& transaction)
{
    TModbusBuffer& query = RequestFields(transaction);
    // Each sub-request takes FileSubRequestSize bytes, so a byte count of three times that size
    // gives three sub-requests.
    const Integer subRequestCount = ReadByteField(query) / FileSubRequestSize;
    TModbusFileRecordList records;
    Integer replyDataSize = 0;
    for (Integer i = 0; i < subRequestCount; ++i) {
        const TFileSubRequest fields = ReadFileSubRequest(query);
        records.Add(fields.FileID, fields.StartReg, fields.RegCount);
        // Each record adds two bytes per register plus two for its length and reference-type
        // bytes: records of 3 and 5 registers expect 8 + 12 = 20 bytes of reply data.
        replyDataSize += 2 * fields.RegCount + 2;
    }
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) {
        // A total length that differs rejects the reply before any value is read.
        if (ReadByteField(reply) != replyDataSize)
            return false;
        for (Integer i = 0; i < records.Count(); ++i) {
            TModbusFileRecord& record = records.Items(i);
            // Each sub-response length counts the reference byte plus the registers, so 3
            // registers must give 7. A wrong length or reference type rejects the reply; values
            // already stored in earlier records stay in the list.
            if (ReadByteField(reply) != 2 * record.RegCount() + 1 || ReadByteField(reply) != FileRecordReferenceType)
                return false;
            for (Integer k = 0; k < record.RegCount(); ++k)
                record.SetRegValues(k, ReadWordField(reply));
        }
        return true;
    });
    FCompletions->Collect(records);
    DoFileRecordRead(transaction.Info, records);
}

void TModbusClient::DoneWriteFileRecord(TModbusTransaction& transaction)
{
    TModbusBuffer& query = RequestFields(transaction);
    // The end is taken from the position of the byte count before reading it moves the cursor; one
    // expression would leave the order of the two to the compiler.
    const Integer dataStart = query.Position() + 1;
    const Integer end = dataStart + ReadByteField(query);
    TModbusFileRecordList records;
    // Sub-requests are read until the byte count is used up. Each one carries its own register
    // count, which sizes its values.
    while (query.Position() < end) {
        const TFileSubRequest fields = ReadFileSubRequest(query);
        TRegValues values(fields.RegCount, 0);
        ReadRegisterValues(query, values);
        records.Add(fields.FileID, fields.StartReg, values);
    }
    // The reply repeats the request unchanged, so the whole frames are compared, error check included.
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) {
        // The reply is compared with the query buffer of this same transaction, not with the
        // records rebuilt above.
        const TModbusBuffer& sent = transaction.QueryBuffer();
        return reply.Size() == sent.Size() &&
               std::equal(sent.StartPtr(), sent.StartPtr() + sent.Size(), reply.StartPtr());
    });
    DoFileRecordWrite(transaction.Info, records);
}

void TModbusClient::DoneMaskWriteSingleRegister(TModbusTransaction& transaction)
{
    TModbusBuffer& query = RequestFields(transaction);
    const Word regAddr = ReadWordField(query);
    const Word andMask = ReadWordField(query);
    const Word orMask = ReadWordField(query);
    // The reply must echo the address and both masks in the order they were sent.
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) {
        return MatchWordFields(reply, {regAddr, andMask, orMask});
    });
    DoSingleRegisterMaskWrite(transaction.Info, regAddr, andMask, orMask);
}

void TModbusClient::DoneReadWriteMultipleRegisters(TModbusTransaction& transaction)
{
    TModbusBuffer& query = RequestFields(transaction);
    const Word startRegToRead = ReadWordField(query);
    const Word regCountToRead = ReadWordField(query);
    const Word startRegToWrite = ReadWordField(query);
    const Word regCountToWrite = ReadWordField(query);
    ReadByteField(query); // byte count
    // The written values come from the query and the read values from the reply. The read vector
    // is zero-filled to regCountToRead in case no normal reply arrives.
    TRegValues valuesWritten(regCountToWrite, 0);
    ReadRegisterValues(query, valuesWritten);
    TRegValues valuesRead(regCountToRead, 0);
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) { return ReadRegistersReply(reply, valuesRead); });
    FCompletions->Collect(valuesRead);
    DoMultipleRegistersReadWrite(transaction.Info, startRegToRead, regCountToRead, valuesRead, startRegToWrite,
                                 regCountToWrite, valuesWritten);
}

void TModbusClient::DoneGetCommEventCounter(TModbusTransaction& transaction)
{
    // The log outcome type is used here only for its Status and EventCount fields. The other
    // fields stay at their defaults.
    TCommEventLogOutcome fields;
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) {
        return ReadCommEventCounterReply(reply, fields.Status, fields.EventCount);
    });
    // A reply that failed midway may have filled a field: the event then gets zeros, as for any other outcome.
    if (transaction.Info.Reply != srNormalReply)
        fields = {};
    FCompletions->Collect(fields);
    DoCommEventCounterRead(transaction.Info, fields.Status, fields.EventCount);
}

void TModbusClient::DoneGetCommEventLog(TModbusTransaction& transaction)
{
    TCommEventLogOutcome fields;
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) {
        return ReadCommEventLogReply(reply, fields.Status, fields.EventCount, fields.MessageCount, fields.Events);
    });
    // The same reset as for the counter, so a reply that failed midway reports zeros and no
    // events.
    if (transaction.Info.Reply != srNormalReply)
        fields = {};
    FCompletions->Collect(fields);
    DoCommEventLogRead(transaction.Info, fields.Status, fields.EventCount, fields.MessageCount, fields.Events);
}

void TModbusClient::DoneReadFifoQueue(TModbusTransaction& transaction)
{
    // The pointer address is the only field of the request.
    const Word fifoPointerAddress = ReadWordField(RequestFields(transaction));
    TRegValues values;
    // values starts empty and takes the size ReadFifoQueueReply gives it, unlike the fixed-count
    // reads.
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) { return ReadFifoQueueReply(reply, values); });
    // Values filled in before a failure are dropped, so only a normal reply reports any.
    if (transaction.Info.Reply != srNormalReply)
        values.clear();
    FCompletions->Collect(values);
    DoFifoQueueRead(transaction.Info, fifoPointerAddress, values);
}

} // namespace Brevio
