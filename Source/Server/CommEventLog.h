// The communication event counter and event log of one server (get comm event counter 0x0B, get comm event log
// 0x0C), kept from what the server hears and sends, with the event bytes the protocol defines.
#pragma once

#include "Types.h"

namespace Brevio {

class TCommEventLog {
public:
    // A request to the server (or a broadcast) was heard; a damaged frame, whose address is unknown, counts for
    // every server.
    void Received(bool broadcast, bool listenOnly);
    void ReceivedDamaged(bool listenOnly);
    // A reply went out, normal (ExceptionCode 0) or an exception reply with that code.
    void Sent(Byte exceptionCode);
    void EnteredListenOnly();
    // A restart of communications: clears the counter, and the log when asked, then logs the restart.
    void Restarted(bool clearLog);
    void ClearCounter() { FEventCount = 0; }
    // A request completed successfully; wraps around at 65536.
    void CountCompletion() { ++FEventCount; }

    Word EventCount() const { return FEventCount; }
    // The most recent first.
    const TCommEventLogData& Events() const { return FEvents; }

private:
    // The oldest event falls out once the log holds 64.
    void Add(Byte event);

    Word FEventCount = 0;
    TCommEventLogData FEvents;
};

} // namespace Brevio
