/*
 * Decides when a send that a close asked to stop gives up: the first GiveUp look fixes a deadline,
 * later looks restart the stall clock on progress, and TSendStop latches the cancel once seen.
 */
#include "Platform/CancelledSend.h"

#include "Platform/Event.h"

#include <algorithm>
#include <cstdint>

namespace Brevio {

TCancelledSend::TCancelledSend(std::chrono::microseconds characterTime)
    : FCharacterTime(characterTime),
      FStallTime(std::max<std::chrono::microseconds>(32 * characterTime, std::chrono::milliseconds(20)))
{
}

bool TCancelledSend::GiveUp(TClock::time_point now, std::size_t pending)
{
    if (!FWatching) {
        FWatching = true;
        FPending = pending;
        FLastProgress = now;
        // At 1000 µs per character with 10 bytes pending, StallTime is 32 ms, so the deadline
        // falls 10 + 32 = 42 ms after the first look.
        FEnd = now + FCharacterTime * static_cast<std::int64_t>(pending) + FStallTime;
        return false;
    }
    if (pending < FPending) {
        FPending = pending;
        FLastProgress = now;
    }
    return now - FLastProgress >= FStallTime || now >= FEnd;
}

bool TSendStop::Asked()
{
    FSeen = FSeen || (FCancel.Event && FCancel.Event->IsSet());
    return FSeen;
}

} // namespace Brevio
