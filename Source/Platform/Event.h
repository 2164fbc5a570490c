// An event object: auto-reset or manual-reset, waitable, with a file descriptor for poll().
#pragma once

#include "Types.h"

#include <atomic>

namespace Brevio {

class TEvent {
public:
    // An auto-reset event is cleared by the wait that it releases; a manual-reset one stays set until Reset.
    explicit TEvent(bool manualReset = false); // a failing eventfd raises std::system_error
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void Set();
    void Reset();
    // True when the event was set within Timeout milliseconds (INFINITE waits without limit).
    bool WaitFor(Cardinal timeout);
    // Readable while set. A waiter that polls it must call Consume() after poll reports it.
    int Handle() const { return FHandle; }
    // For pollers: clears an auto-reset event after poll() found it set; returns whether it was set.
    bool Consume();
    // For a manual-reset event: whether it is set now; the event stays as it is.
    bool IsSet() const;

private:
    int FHandle;
    bool FManualReset;
    // Set releases it and a successful wait acquires it: the kernel orders the eventfd, but race
    // detectors only see through atomics.
    std::atomic<unsigned> FSetCount{0};
};

} // namespace Brevio
