// An event object: auto-reset or manual-reset, waitable, with a native handle that other waits can include
// (an eventfd for poll() on Linux, an event HANDLE on Windows).
#pragma once

#include "Types.h"

#include <atomic>
#include <initializer_list>

namespace Brevio {

class TEvent {
public:
    // An auto-reset event is cleared by the wait that it releases; a manual-reset one stays set until Reset.
    explicit TEvent(bool manualReset = false); // failing to create it raises std::system_error
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void Set();
    void Reset();
    // True when the event was set within Timeout milliseconds (INFINITE waits without limit).
    bool WaitFor(Cardinal timeout);
    // Readable while set on Linux; signalled while set on Windows, where a wait on an auto-reset event's
    // handle clears it. A Linux poller that finds it set must call Consume().
    TWaitHandle Handle() const { return FHandle; }
    // For pollers: clears an auto-reset event after poll() found it set; returns whether it was set.
    bool Consume();
    // For a manual-reset event: whether it is set now; the event stays as it is.
    bool IsSet() const;

private:
    TWaitHandle FHandle;
    bool FManualReset;
    // Set releases it and a successful wait acquires it: the kernel orders the event, but race detectors only
    // see through atomics.
    std::atomic<unsigned> FSetCount{0};
};

// Waits until one of Events is set, or Timeout milliseconds pass (INFINITE waits without limit). Returns the
// index of the first event that is set, which the wait takes as WaitFor would (an auto-reset event is cleared,
// a manual-reset one stays set), or -1 on time-out. Raises std::system_error when the wait itself fails.
int WaitForAny(std::initializer_list<TEvent*> events, Cardinal timeout);

} // namespace Brevio
