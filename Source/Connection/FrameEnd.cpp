#include "FrameEnd.h"

#include "FrameFormat.h"
#include "ModbusBuffer.h"
#include "PduLength.h"

#include <algorithm>

namespace Brevio {

namespace {
constexpr Integer CrcSize = 2;
constexpr Integer FunctionCodePosition = AduHeaderSize;
} // namespace

Integer TFrameEnd::PduLength(const std::uint8_t* data, Integer size) const
{
    const Byte* pdu = data + FunctionCodePosition;
    const Integer available = size - FunctionCodePosition;
    switch (FKind) {
    case ekRequest:
        return RequestPduLength(pdu, available);
    case ekReply:
        // Only the addressed server's answer to this function can be told; a frame from another server (or
        // an unmatched one) waits for the silence as it always did.
        if (data[0] != FQuery[0] || (pdu[0] & 0x7F) != FQuery[FunctionCodePosition])
            return PduLengthUnknown;
        return ReplyPduLength(pdu, available, FQuerySize - FunctionCodePosition - CrcSize);
    case ekUnpredicted:
        break;
    }
    return PduLengthUnknown;
}

Integer TFrameEnd::CompleteLength(const std::uint8_t* data, Integer size) const
{
    Integer echo = 0;
    if (FEcho && size >= FQuerySize && std::equal(FQuery, FQuery + FQuerySize, data))
        echo = FQuerySize; // the echo of the query: the reply follows it
    data += echo;
    size -= echo;
    if (size <= FunctionCodePosition)
        return FrameIncomplete;
    const Integer longest = FunctionCodePosition + MaxPduLength(data[FunctionCodePosition]) + CrcSize;
    if (size >= longest)
        return echo + longest; // nothing of this function is longer
    const Integer pduLength = PduLength(data, size);
    if (pduLength == PduLengthUnknown)
        return FrameUnpredictable;
    const Integer length = FunctionCodePosition + pduLength + CrcSize;
    if (pduLength == PduLengthPending || size < length)
        return FrameIncomplete;
    const Integer checked = length - CrcSize;
    if (CRC16(data, checked) != static_cast<Word>(data[checked] | data[checked + 1] << 8))
        return FrameUnpredictable;
    return echo + length;
}

} // namespace Brevio
