// The normal reply PDUs: the readers the client's decoders check a reply with, and the builders a server
// answers with. The write replies of 0x05, 0x06, 0x0F and 0x10 are two-word PDUs (EmitTwoWordPdu, RequestLayout.h).
#pragma once

#include "Types.h"

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace Brevio {

class TModbusBuffer;
class TModbusTransaction;
class TModbusFileRecordList;

// Field readers. Buffer reads are bounded only by the capacity, so each reader moves the cursor past the field
// it read, the last one included: a field that does not lie wholly inside the frame then raises the buffer's
// position error.
Byte ReadByteField(TModbusBuffer& buffer);
Word ReadWordField(TModbusBuffer& buffer);
// Fills the values in order; on an error the values read before it stay.
void ReadRegisterValues(TModbusBuffer& buffer, TRegValues& values);
// The fields of one sub-request of 0x14 or 0x15 that come before any register values.
struct TFileSubRequest {
    Byte ReferenceType;
    Word FileID;
    Word StartReg;
    Word RegCount;
};
TFileSubRequest ReadFileSubRequest(TModbusBuffer& buffer);
// Reads one word per expected value and tells whether each equals it; stops at the first that differs.
bool MatchWordFields(TModbusBuffer& buffer, std::initializer_list<Word> expected);

// The reply of 0x01 and 0x02: byte count exactly ByteCountForBits(Values.size()), then the packed values.
bool ReadBitsReply(TModbusBuffer& reply, TBitValues& values);
// The reply of 0x03, 0x04 and 0x17: byte count, exactly 2 * Values.size(), then the values. Bytes after the
// last value are ignored.
bool ReadRegistersReply(TModbusBuffer& reply, TRegValues& values);

// The status word of 0x0B and 0x0C: the server is busy with an earlier command, or it is not; no other value.
inline constexpr Word CommStatusReady = 0x0000;
inline constexpr Word CommStatusBusy = 0xFFFF;
// The reply of 0x0B after its function code: status, event count.
bool ReadCommEventCounterReply(TModbusBuffer& reply, Word& status, Word& eventCount);
// The reply of 0x0C after its function code: byte count (at least 6), status, event count, message count, then
// as many event bytes as the byte count leaves.
bool ReadCommEventLogReply(TModbusBuffer& reply, Word& status, Word& eventCount, Word& messageCount,
                           TCommEventLogData& events);
// The reply of 0x18 after its function code: byte count word, which must be 2 + 2N, FIFO count N (at most 31),
// then the N values.
bool ReadFifoQueueReply(TModbusBuffer& reply, TRegValues& values);

// The query buffer with the cursor on the request's first field after the function code, for the decoders to
// read the request back.
TModbusBuffer& RequestFields(TModbusTransaction& transaction);

// Runs Read on the reply's fields (cursor at position 2) only when the worker accepted a normal reply. A false
// result or an EBrevioError raised while reading lowers Info.Reply to srUnmatchedReply; other errors pass on.
void ReadNormalReply(TModbusTransaction& transaction, const std::function<bool(TModbusBuffer& reply)>& read);

// Reply PDUs of the reads, written at the cursor: function code, byte count, data.
void EmitReadBitsReply(TModbusBuffer& buffer, Byte code, const TBitValues& values);
void EmitReadRegistersReply(TModbusBuffer& buffer, Byte code, const TRegValues& values);
// The reply of 0x11: function code, byte count, the bytes.
void EmitByteCountReply(TModbusBuffer& buffer, Byte code, const TFrameData& data);
// The reply of 0x0C: function code, byte count 6 + the number of events, status, event count, message count,
// the event bytes.
void EmitCommEventLogReply(TModbusBuffer& buffer, Word status, Word eventCount, Word messageCount,
                           const TCommEventLogData& events);
// The reply of 0x18: function code, byte count 2 + 2N as a word, N as a word, the N values.
void EmitFifoQueueReply(TModbusBuffer& buffer, const TRegValues& values);
// The reply of 0x14: function code, response data length, then per record its length 2c + 1, reference type 6
// and its values.
void EmitReadFileRecordReply(TModbusBuffer& buffer, const TModbusFileRecordList& list);

// The reply of 0x2B with MEI type 0x0E: function code, MEI type, read device id code, conformity level, more
// follows (0x00, or 0xFF when the objects go on in the reply to a request from NextObjectId), next object id,
// number of objects, then per object its id, its length and its bytes.
struct TDeviceIdentificationReply {
    Byte ReadDeviceIdCode = 0;
    Byte ConformityLevel = 0;
    Byte MoreFollows = 0;
    Byte NextObjectId = 0;
    std::vector<std::pair<Byte, std::vector<std::uint8_t>>> Objects; // in the order sent
};
inline constexpr Byte DeviceIdentificationMoreFollows = 0xFF;
// The PDU bytes before the first object, and those of each object before its value.
inline constexpr Integer DeviceIdentificationReplyHeaderSize = 7;
inline constexpr Integer DeviceObjectHeaderSize = 2;
// Reads the fields after the function code; false when the MEI type is not 0x0E.
bool ReadDeviceIdentificationReply(TModbusBuffer& reply, TDeviceIdentificationReply& fields);
void EmitDeviceIdentificationReply(TModbusBuffer& buffer, const TDeviceIdentificationReply& fields);

} // namespace Brevio
