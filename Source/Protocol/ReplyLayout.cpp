/*
 * Reads and writes the data fields of normal reply PDUs. Readers take fields at the cursor and
 * step past each one. A field beyond the frame raises EBrevioError, and ReadNormalReply turns
 * that, or a reader returning false, into srUnmatchedReply. Emitters append the function code and
 * fields with the buffer's Put methods. ReadNormalReply must come after the exchange has set
 * Reply, since it acts only on srNormalReply.
 */
#include "ReplyLayout.h"

#include "BrevioError.h"
#include "ModbusBuffer.h"
#include "ModbusFileRecord.h"
#include "ModbusTransaction.h"
#include "RequestLayout.h"

namespace Brevio {

// GetByte leaves the cursor where it is, hence the Seek. A byte read at the size is still within
// the capacity, but the Seek past the size raises, so a field that lies beyond the frame fails
// here.
Byte ReadByteField(TModbusBuffer& buffer)
{
    const Byte value = buffer.GetByte();
    buffer.Seek(smNextByte);
    return value;
}

Word ReadWordField(TModbusBuffer& buffer)
{
    const Word value = buffer.GetWordHiLo();
    buffer.Seek(smNextWord);
    return value;
}

// Fills exactly values.size() words; the caller sets the count.
void ReadRegisterValues(TModbusBuffer& buffer, TRegValues& values)
{
    for (Word& value : values)
        value = ReadWordField(buffer);
}

TFileSubRequest ReadFileSubRequest(TModbusBuffer& buffer)
{
    TFileSubRequest fields{};
    fields.ReferenceType = ReadByteField(buffer);
    fields.FileID = ReadWordField(buffer);
    fields.StartReg = ReadWordField(buffer);
    fields.RegCount = ReadWordField(buffer);
    return fields;
}

// Stops at the first mismatch, leaving the cursor just after the mismatching word.
bool MatchWordFields(TModbusBuffer& buffer, std::initializer_list<Word> expected)
{
    for (Word value : expected)
        if (ReadWordField(buffer) != value)
            return false;
    return true;
}

// The byte count must be exactly what the requested bit count needs: 10 coils need 2 bytes.
bool ReadBitsReply(TModbusBuffer& reply, TBitValues& values)
{
    if (ReadByteField(reply) != ByteCountForBits(static_cast<Integer>(values.size())))
        return false;
    UnpackBits(reply, values);
    return true;
}

// Three registers need a byte count of 6.
bool ReadRegistersReply(TModbusBuffer& reply, TRegValues& values)
{
    if (ReadByteField(reply) != 2 * values.size())
        return false;
    ReadRegisterValues(reply, values);
    return true;
}

namespace {

bool IsCommStatus(Word status)
{
    return status == CommStatusReady || status == CommStatusBusy;
}

} // namespace

// Both outputs are written even when the status is neither ready nor busy.
bool ReadCommEventCounterReply(TModbusBuffer& reply, Word& status, Word& eventCount)
{
    status = ReadWordField(reply);
    eventCount = ReadWordField(reply);
    return IsCommStatus(status);
}

// The byte count covers the three counter words as well as the events: a count of 8 leaves 2 event
// bytes. If the status check fails, status has already been written while the counts are left as
// they were.
bool ReadCommEventLogReply(TModbusBuffer& reply, Word& status, Word& eventCount, Word& messageCount,
                           TCommEventLogData& events)
{
    constexpr Integer countersSize = 6; // status, event count, message count
    const Integer byteCount = ReadByteField(reply);
    if (byteCount < countersSize)
        return false;
    status = ReadWordField(reply);
    if (!IsCommStatus(status))
        return false;
    eventCount = ReadWordField(reply);
    messageCount = ReadWordField(reply);
    events.resize(static_cast<std::size_t>(byteCount - countersSize));
    for (Byte& event : events)
        event = ReadByteField(reply);
    return true;
}

// The byte count includes the 2-byte FIFO count word: 3 values give 2 + 6 = 8. The MaxFifoCount
// bound is checked before values is resized.
bool ReadFifoQueueReply(TModbusBuffer& reply, TRegValues& values)
{
    const Word byteCount = ReadWordField(reply);
    const Word fifoCount = ReadWordField(reply);
    if (fifoCount > MaxFifoCount || byteCount != 2 + 2 * fifoCount)
        return false;
    values.resize(fifoCount);
    ReadRegisterValues(reply, values);
    return true;
}

// Rewinds the query to its fields, so a reader can compare a reply's echoed fields with the
// request.
TModbusBuffer& RequestFields(TModbusTransaction& transaction)
{
    TModbusBuffer& query = transaction.QueryBuffer();
    query.SetPosition(PduFieldsPosition);
    return query;
}

// Only EBrevioError is caught; any other exception escapes with Reply unchanged.
void ReadNormalReply(TModbusTransaction& transaction, const std::function<bool(TModbusBuffer& reply)>& read)
{
    if (transaction.Info.Reply != srNormalReply)
        return;
    bool matched = false;
    try {
        TModbusBuffer& reply = transaction.ReplyBuffer();
        reply.SetPosition(PduFieldsPosition);
        matched = read(reply);
    } catch (const EBrevioError&) {
        // A field beyond the frame's end: the reply is too short for the request.
    }
    if (!matched)
        transaction.Info.Reply = srUnmatchedReply;
}

// The byte count comes from the same ByteCountForBits rule that ReadBitsReply checks.
void EmitReadBitsReply(TModbusBuffer& buffer, Byte code, const TBitValues& values)
{
    buffer.PutByte(code);
    buffer.PutByte(static_cast<Byte>(ByteCountForBits(static_cast<Integer>(values.size()))));
    PackBits(values, buffer);
}

void EmitReadRegistersReply(TModbusBuffer& buffer, Byte code, const TRegValues& values)
{
    buffer.PutByte(code);
    buffer.PutByte(static_cast<Byte>(2 * values.size()));
    EmitRegisterValues(buffer, values);
}

void EmitByteCountReply(TModbusBuffer& buffer, Byte code, const TFrameData& data)
{
    buffer.PutByte(code);
    buffer.PutByte(static_cast<Byte>(data.size()));
    buffer.PutBlock(data.data(), static_cast<Integer>(data.size()));
}

void EmitCommEventLogReply(TModbusBuffer& buffer, Word status, Word eventCount, Word messageCount,
                           const TCommEventLogData& events)
{
    buffer.PutByte(mbGetCommEventLog);
    // The 6 counts the status, event count and message count words before the event bytes.
    buffer.PutByte(static_cast<Byte>(6 + events.size()));
    buffer.PutWordHiLo(status);
    buffer.PutWordHiLo(eventCount);
    buffer.PutWordHiLo(messageCount);
    buffer.PutBlock(events.data(), static_cast<Integer>(events.size()));
}

void EmitFifoQueueReply(TModbusBuffer& buffer, const TRegValues& values)
{
    buffer.PutByte(mbReadFifoQueue);
    buffer.PutWordHiLo(static_cast<Word>(2 + 2 * values.size()));
    buffer.PutWordHiLo(static_cast<Word>(values.size()));
    EmitRegisterValues(buffer, values);
}

// The total has to come first in the frame, so a first pass sums the sub-responses. Each
// sub-response takes a length byte, a reference-type byte and two bytes per register, which gives
// 2 * RegCount + 2 per record; its own length byte counts the reference type and the data, 2 *
// RegCount + 1. Example: records of 3 and 1 registers give 8 + 4 = 12.
void EmitReadFileRecordReply(TModbusBuffer& buffer, const TModbusFileRecordList& list)
{
    Integer length = 0;
    for (Integer i = 0; i < list.Count(); ++i)
        length += 2 * list.Items(i).RegCount() + 2;
    buffer.PutByte(mbReadFileRecord);
    buffer.PutByte(static_cast<Byte>(length));
    for (Integer i = 0; i < list.Count(); ++i) {
        const TModbusFileRecord& record = list.Items(i);
        buffer.PutByte(static_cast<Byte>(2 * record.RegCount() + 1));
        buffer.PutByte(FileRecordReferenceType);
        for (Integer k = 0; k < record.RegCount(); ++k)
            buffer.PutWordHiLo(record.RegValues(k));
    }
}

// Objects is cleared before parsing, so a reply that fails partway leaves it holding only the
// objects read so far, with the last one possibly incomplete.
bool ReadDeviceIdentificationReply(TModbusBuffer& reply, TDeviceIdentificationReply& fields)
{
    if (ReadByteField(reply) != MeiReadDeviceIdentification)
        return false;
    fields.ReadDeviceIdCode = ReadByteField(reply);
    fields.ConformityLevel = ReadByteField(reply);
    fields.MoreFollows = ReadByteField(reply);
    fields.NextObjectId = ReadByteField(reply);
    const Integer count = ReadByteField(reply);
    fields.Objects.clear();
    for (Integer i = 0; i < count; ++i) {
        auto& [id, value] = fields.Objects.emplace_back();
        id = ReadByteField(reply);
        // The object's length byte sizes its value before its bytes are read.
        value.resize(ReadByteField(reply));
        for (std::uint8_t& item : value)
            item = ReadByteField(reply);
    }
    return true;
}

// Writes the same layout that ReadDeviceIdentificationReply parses: the header bytes, the object
// count, then an id, a length and the value bytes for each object.
void EmitDeviceIdentificationReply(TModbusBuffer& buffer, const TDeviceIdentificationReply& fields)
{
    buffer.PutByte(mbEncapsulatedInterface);
    buffer.PutByte(MeiReadDeviceIdentification);
    buffer.PutByte(fields.ReadDeviceIdCode);
    buffer.PutByte(fields.ConformityLevel);
    buffer.PutByte(fields.MoreFollows);
    buffer.PutByte(fields.NextObjectId);
    buffer.PutByte(static_cast<Byte>(fields.Objects.size()));
    for (const auto& [id, value] : fields.Objects) {
        buffer.PutByte(id);
        buffer.PutByte(static_cast<Byte>(value.size()));
        buffer.PutBlock(value.data(), static_cast<Integer>(value.size()));
    }
}

} // namespace Brevio
