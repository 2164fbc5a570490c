#include "FrameEnd.h"

#include "FrameFormat.h"
#include "ModbusBuffer.h"
#include "PduLength.h"

#include <algorithm>
#include <utility>

namespace Brevio {

namespace {
constexpr Integer CrcSize = 2;
constexpr Integer FunctionCodePosition = AduHeaderSize;
} // namespace

int TFrameEnd::PduLengths(const std::uint8_t* data, Integer size, Integer (&lengths)[MaxCandidates]) const
{
    const Byte* pdu = data + FunctionCodePosition;
    const Integer available = size - FunctionCodePosition;
    switch (FKind) {
    case ekRequest:
        lengths[0] = RequestPduLength(pdu, available);
        return 1;
    case ekReply:
        // Only the addressed server's answer to this function can be told; a frame from another server (or
        // an unmatched one) waits for the silence as it always did.
        if (data[0] != FQuery[0] || (pdu[0] & 0x7F) != FQuery[FunctionCodePosition])
            return 0;
        lengths[0] = ReplyPduLength(pdu, available, FQuerySize - FunctionCodePosition - CrcSize);
        return 1;
    case ekMonitored:
        lengths[0] = RequestPduLength(pdu, available);
        lengths[1] = ReplyPduLength(pdu, available, 0); // a diagnostics reply, as long as its unheard request
        return 2;
    case ekUnpredicted:
        break;
    }
    return 0;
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
    Integer lengths[MaxCandidates];
    const int count = PduLengths(data, size, lengths);
    // The shortest length whose bytes are in and whose CRC holds ends the frame.
    if (count == MaxCandidates && lengths[1] < lengths[0])
        std::swap(lengths[0], lengths[1]);
    bool incomplete = false;
    for (int i = 0; i < count; ++i) {
        if (lengths[i] == PduLengthUnknown)
            continue;
        const Integer length = FunctionCodePosition + lengths[i] + CrcSize;
        if (lengths[i] == PduLengthPending || size < length) {
            incomplete = true;
            continue;
        }
        const Integer checked = length - CrcSize;
        if (CRC16(data, checked) == static_cast<Word>(data[checked] | data[checked + 1] << 8))
            return echo + length;
    }
    return incomplete ? FrameIncomplete : FrameUnpredictable;
}

} // namespace Brevio
