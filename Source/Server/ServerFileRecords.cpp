// Read File Record (0x14) and Write File Record (0x15) on the server side: the request's sub-requests become
// file records, the application is asked for each before any is read or written, and the reply is built from
// the records (0x14) or repeats the request (0x15).
#include "ModbusServer.h"

#include "BrevioError.h"
#include "ModbusBuffer.h"
#include "ModbusFileRecord.h"
#include "ReplyLayout.h"
#include "RequestLayout.h"

#include <optional>

namespace Brevio {

namespace {

// Byte counts the protocol allows: one to 35 read sub-requests; at least one write sub-request with one
// register, and no more than a PDU holds.
constexpr Integer MinReadByteCount = FileSubRequestSize;
constexpr Integer MaxReadByteCount = 35 * FileSubRequestSize;
constexpr Integer MinWriteByteCount = FileSubRequestSize + 2;
constexpr Integer MaxWriteByteCount = MaxPduSize - 2;
// Records are numbered 0 .. 9999 within a file.
constexpr Integer FileRecordCount = 10000;

// The exception a sub-request's own fields call for, if any.
std::optional<TServerException> CheckSubRequest(const TFileSubRequest& fields)
{
    if (fields.ReferenceType != FileRecordReferenceType || Integer{fields.StartReg} + fields.RegCount > FileRecordCount)
        return seIllegalDataAddress;
    return std::nullopt;
}

// The sub-requests of a read request, or the exception that refuses it.
std::optional<TServerException> ReadReadRequest(TModbusBuffer& request, TModbusFileRecordList& records)
{
    try {
        request.SetPosition(PduFieldsPosition);
        const Integer byteCount = ReadByteField(request);
        if (byteCount < MinReadByteCount || byteCount > MaxReadByteCount || byteCount % FileSubRequestSize != 0)
            return seIllegalDataValue;
        Integer replySize = 2;
        for (Integer i = 0; i < byteCount / FileSubRequestSize; ++i) {
            const TFileSubRequest fields = ReadFileSubRequest(request);
            if (const auto refusal = CheckSubRequest(fields))
                return refusal;
            records.Add(fields.FileID, fields.StartReg, fields.RegCount);
            replySize += 2 * fields.RegCount + 2;
        }
        if (replySize > MaxPduSize)
            return seIllegalDataValue;
    } catch (const EBrevioError&) {
        return seIllegalDataValue; // the request ends before its byte count says
    }
    return std::nullopt;
}

// The sub-requests of a write request with their values, or the exception that refuses it.
std::optional<TServerException> ReadWriteRequest(TModbusBuffer& request, TModbusFileRecordList& records)
{
    try {
        request.SetPosition(PduFieldsPosition);
        const Integer byteCount = ReadByteField(request);
        if (byteCount < MinWriteByteCount || byteCount > MaxWriteByteCount)
            return seIllegalDataValue;
        const Integer end = request.Position() + byteCount;
        while (request.Position() < end) {
            if (request.Position() + FileSubRequestSize > end)
                return seIllegalDataValue;
            const TFileSubRequest fields = ReadFileSubRequest(request);
            if (request.Position() + 2 * Integer{fields.RegCount} > end)
                return seIllegalDataValue;
            if (const auto refusal = CheckSubRequest(fields))
                return refusal;
            TRegValues values(fields.RegCount);
            ReadRegisterValues(request, values);
            records.Add(fields.FileID, fields.StartReg, values);
        }
    } catch (const EBrevioError&) {
        return seIllegalDataValue;
    }
    return std::nullopt;
}

} // namespace

// A read: its refusals are written for a broadcast too (and never sent), as the read family does.
void TModbusServer::HandleReadFileRecord(TModbusTransaction& transaction)
{
    TModbusBuffer& reply = transaction.ReplyBuffer();
    const auto pdu = RequestPdu(transaction);
    TModbusFileRecordList records;
    if (const auto refusal = ReadReadRequest(*pdu, records)) {
        WriteExceptionReply(reply, mbReadFileRecord, *refusal);
        return;
    }
    for (Integer i = 0; i < records.Count(); ++i) {
        if (!DoCanReadFileRecord(records.Items(i))) {
            WriteExceptionReply(reply, mbReadFileRecord, seIllegalDataAddress);
            return;
        }
    }
    const bool fetched = RunValueEvents(transaction, mbReadFileRecord, [&] {
        for (Integer i = 0; i < records.Count(); ++i) {
            TModbusFileRecord& record = records.Items(i);
            const Integer regCount = record.RegCount();
            DoGetFileRecord(record);
            // The reply was sized by the request; an event that resized a record has failed it.
            if (record.RegCount() != regCount)
                RaiseInternalError();
        }
    });
    if (fetched)
        WriteNormalReply(reply, [&](TModbusBuffer& buffer) { EmitReadFileRecordReply(buffer, records); });
}

// A write: a broadcast stores but is never answered.
void TModbusServer::HandleWriteFileRecord(TModbusTransaction& transaction)
{
    const auto pdu = RequestPdu(transaction);
    TModbusBuffer& request = *pdu;
    TModbusFileRecordList records;
    if (const auto refusal = ReadWriteRequest(request, records)) {
        RefuseWrite(transaction, mbWriteFileRecord, *refusal);
        return;
    }
    for (Integer i = 0; i < records.Count(); ++i) {
        const TItemWriteStatus status = DoCanWriteFileRecord(records.Items(i));
        if (status != iwsAllowWrite) {
            RefuseWrite(transaction, mbWriteFileRecord,
                        status == iwsIllegalValue ? seIllegalDataValue : seIllegalDataAddress);
            return;
        }
    }
    if (!RunValueEvents(transaction, mbWriteFileRecord, [&] {
            for (Integer i = 0; i < records.Count(); ++i)
                DoSetFileRecord(records.Items(i));
        }))
        return;
    // The reply repeats the request: function code, byte count and the sub-requests it announces.
    const Integer echoSize = 2 + request.StartPtr()[PduFieldsPosition];
    if (transaction.Info.Address != 0)
        WriteNormalReply(transaction.ReplyBuffer(),
                         [&](TModbusBuffer& buffer) { buffer.PutBlock(request.StartPtr() + 1, echoSize); });
}

} // namespace Brevio
