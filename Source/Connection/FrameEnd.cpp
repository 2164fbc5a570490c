#include "FrameEnd.h"

#include "FrameFormat.h"
#include "ModbusBuffer.h"
#include "PduLength.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Brevio {

namespace {
constexpr Integer CrcSize = 2;
constexpr Integer FunctionCodePosition = AduHeaderSize;
// The longest RTU frame; a longer block is never split.
constexpr Integer MaxRtuFrameSize = 256;

bool CrcHolds(const std::uint8_t* frame, Integer length)
{
    const Integer checked = length - CrcSize;
    return CRC16(frame, checked) == static_cast<Word>(frame[checked] | frame[checked + 1] << 8);
}
} // namespace

int TFrameEnd::Candidates(const std::uint8_t* data, Integer size, TCandidate (&candidates)[MaxCandidates]) const
{
    const Byte* pdu = data + FunctionCodePosition;
    const Integer available = size - FunctionCodePosition;
    switch (FKind) {
    case ekRequest:
        candidates[0] = {RequestPduLength(pdu, available), true};
        // Another server's reply ends at the silence after it: a request whose first bytes look like a
        // whole reply then goes on without waiting for it.
        candidates[1] = {ReplyPduLength(pdu, available, 0), false};
        return 2;
    case ekReply:
        // Only the addressed server's answer to this function can be told; a frame from another server (or
        // an unmatched one) waits for the silence as it always did.
        if (data[0] != FQuery[0] || (pdu[0] & 0x7F) != FQuery[FunctionCodePosition])
            return 0;
        candidates[0] = {ReplyPduLength(pdu, available, FQuerySize - FunctionCodePosition - CrcSize), true};
        return 1;
    case ekMonitored:
        candidates[0] = {RequestPduLength(pdu, available), true};
        candidates[1] = {ReplyPduLength(pdu, available, 0), true}; // a diagnostics reply, as long as its unheard request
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
    TCandidate candidates[MaxCandidates];
    const int count = Candidates(data, size, candidates);
    // The shortest length whose bytes are in and whose CRC holds ends the frame.
    if (count == MaxCandidates && candidates[1].PduLength < candidates[0].PduLength)
        std::swap(candidates[0], candidates[1]);
    bool incomplete = false;
    bool wholeAtSilence = false;
    for (int i = 0; i < count; ++i) {
        const TCandidate& candidate = candidates[i];
        if (candidate.PduLength == PduLengthUnknown)
            continue;
        const Integer length = FunctionCodePosition + candidate.PduLength + CrcSize;
        if (candidate.PduLength == PduLengthPending || size < length) {
            incomplete = true;
            continue;
        }
        if (!CrcHolds(data, length))
            continue;
        if (candidate.EndsAtOnce)
            return echo + length;
        wholeAtSilence = wholeAtSilence || length == size;
    }
    return incomplete && !wholeAtSilence ? FrameIncomplete : FrameUnpredictable;
}

int TFrameEnd::WholeFrames(const std::uint8_t* data, Integer size, Integer (&lengths)[MaxCandidates]) const
{
    if (size <= FunctionCodePosition)
        return 0;
    const Byte* pdu = data + FunctionCodePosition;
    const Integer available = size - FunctionCodePosition;
    // The diagnostics echo is as long as the request it answers, when this side sent it.
    const bool ownReply = FKind == ekReply && data[0] == FQuery[0] && pdu[0] == FQuery[FunctionCodePosition];
    const Integer pduLengths[MaxCandidates] = {
        RequestPduLength(pdu, available),
        ReplyPduLength(pdu, available, ownReply ? FQuerySize - FunctionCodePosition - CrcSize : 0)};
    int count = 0;
    for (const Integer pduLength : pduLengths) {
        if (pduLength <= 0)
            continue;
        const Integer length = FunctionCodePosition + pduLength + CrcSize;
        if (length <= size && (count == 0 || lengths[0] != length) && CrcHolds(data, length))
            lengths[count++] = length;
    }
    return count;
}

Integer TFrameEnd::FollowRuns(const std::uint8_t* data, Integer size, Integer& firstOfWhole,
                              Integer& firstOfLongest) const
{
    // Each frame may have two lengths, so a plain walk could take the wrong one: mark every position a run
    // from the start reaches, with the first frame of the run that reached it.
    std::array<Integer, MaxRtuFrameSize + 1> firstOf{}; // 0: not reached
    Integer reached = 0;
    if (size <= MaxRtuFrameSize) {
        for (Integer position = 0; position < size; ++position) {
            if (position > 0 && firstOf[position] == 0)
                continue;
            Integer lengths[MaxCandidates];
            const int count = WholeFrames(data + position, size - position, lengths);
            for (int i = 0; i < count; ++i) {
                const Integer end = position + lengths[i];
                if (firstOf[end] == 0)
                    firstOf[end] = position == 0 ? lengths[i] : firstOf[position];
                reached = std::max(reached, end);
            }
        }
    }
    firstOfWhole = size <= MaxRtuFrameSize ? firstOf[size] : 0;
    firstOfLongest = firstOf[reached];
    return reached;
}

Integer TFrameEnd::SplitLength(const std::uint8_t* data, Integer size) const
{
    if (size > FunctionCodePosition + CrcSize && CrcHolds(data, size))
        return size; // one frame, as the silence gave it
    Integer first = 0;
    Integer longest = 0;
    FollowRuns(data, size, first, longest);
    return first > 0 ? first : size;
}

Integer TFrameEnd::SplitPrefix(const std::uint8_t* data, Integer size, Integer& runEnd) const
{
    runEnd = 0;
    if (FKind != ekMonitored)
        return 0;
    Integer whole = 0;
    Integer first = 0;
    runEnd = FollowRuns(data, size, whole, first);
    return first;
}

} // namespace Brevio
