// Posted messages and their targets, which stand in for the hidden windows of the connections: the worker
// posts its results to a target, and the application thread hands them to the target's window procedure.
// Private to the library.
#pragma once

#include "Application.h"
#include "Types.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Brevio {

class TMessageLoop;

// One posted message, as a window message: number, wParam, lParam, and the handler's result.
struct TMessage {
    // The message number, chosen by the poster; the target's window procedure interprets it.
    Cardinal Msg = 0;
    // Two free-form values passed through untouched, often a pointer to a payload the target frees.
    NativeUInt WParam = 0;
    std::intptr_t LParam = 0;
    // Set by the window procedure if it wants to; 0 before it runs. Nothing reads it after the handler returns.
    std::intptr_t Result = 0;
};

// The target of posted messages: stands in for a hidden window. WindowProc runs on the thread that created
// the target, in that thread's message loop, for each message in posting order. FreePayload releases a
// message's payload when the target is destroyed with that message still pending, or when that thread ends
// first. Create and destroy targets on one thread; a target may destroy itself inside its own WindowProc.
class TMessageTarget {
public:
    // Handles one message on the application thread; an exception it throws goes to HandleException.
    using TWindowProc = std::function<void(TMessage&)>;
    // Releases the payload of a message that will never be handled; may be empty when messages carry none.
    using TFreePayload = std::function<void(const TMessage&)>;

    // Stores both handlers and joins the calling thread's loop; messages can be posted to the target from then on.
    TMessageTarget(TWindowProc windowProc, TFreePayload freePayload);
    // Removes this target's pending messages from the queue and hands each to FreePayload on the destroying
    // thread, in posting order; Synchronize requests and other targets' messages stay queued.
    ~TMessageTarget(); // discards and frees this target's pending messages
    TMessageTarget(const TMessageTarget&) = delete;
    TMessageTarget& operator=(const TMessageTarget&) = delete;

    // Thread-safe. Queues a message for the window procedure; false with errno set (ENOMEM, or EPIPE once the
    // creating thread has ended) when it cannot be queued. Never raises.
    bool Post(Cardinal msg, NativeUInt wParam, std::intptr_t lParam);
    // The loop of the thread that created the target, which owns it.
    TMessageLoop& Loop() const { return *FLoop; }
    // The default answer to a message the window procedure does not know: 0. (windows.h renames DefWindowProc
    // by a macro; it is set aside here so that the member has one name wherever windows.h is included.)
#pragma push_macro("DefWindowProc")
#undef DefWindowProc
    static std::intptr_t DefWindowProc(TMessage& message);
#pragma pop_macro("DefWindowProc")

private:
    friend class TMessageLoop;
    TWindowProc FWindowProc;
    TFreePayload FFreePayload;
    // Shared: a thread may end before the targets it created, whose loop must then still take their discards.
    std::shared_ptr<TMessageLoop> FLoop;
};

} // namespace Brevio
