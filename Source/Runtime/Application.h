// The process-wide application object: title, message queue drained on the application thread,
// Synchronize requests from worker threads, and the standard exception display.
#pragma once

#include "Types.h"

#include <chrono>
#include <exception>
#include <functional>
#include <string>

namespace Brevio {

class TMessageTarget;

// One posted message, as a window message: number, wParam, lParam, and the handler's result.
struct TMessage {
    Cardinal Msg = 0;
    NativeUInt WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

// Shows an error to the user; receives the text of the exception being handled.
using TShowExceptionHandler = std::function<void(const std::string& message)>;

class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    const std::string& Title() const;
    void SetTitle(const std::string& value);

    // True on the thread that runs the message queue (the thread that started the library).
    bool IsApplicationThread() const;
    // Raises EBrevioError "This call must be made on the application thread (the thread that started the
    // program), not on another thread" anywhere but on the application thread.
    void CheckApplicationThread() const;

    // Thread-safe. Queues a message for Target; false (with errno set) when it cannot be queued.
    bool PostMessage(TMessageTarget* target, Cardinal msg, NativeUInt wParam, std::intptr_t lParam);

    // From a worker: runs Method on the application thread and waits until it has run; an exception
    // thrown there is rethrown here. On the application thread it runs Method at once.
    void Synchronize(const std::function<void()>& method);

    // Application thread: handles every message and Synchronize request pending now, in posting order.
    // Messages posted meanwhile wait for the next call. A window procedure that throws is reported through
    // HandleException and the following messages are handled as usual. Returns whether anything was
    // handled. On any other thread it raises as CheckApplicationThread does (so do the three below).
    bool ProcessMessages();
    // Application thread: runs only the Synchronize requests pending now, leaving posted messages queued.
    // Used while the application thread waits for a worker to end, so that results the worker posted are
    // not delivered in the middle of the close that is stopping it.
    bool ProcessSynchronizeRequests();
    // Application thread: waits up to Timeout for something to handle, then handles all that is pending.
    // Returns whether anything was handled.
    bool WaitForMessages(std::chrono::milliseconds timeout);
    // Application thread: handles messages until Condition holds or Timeout passes; returns whether it held.
    // Condition is looked at after each batch of messages and at least every 10 ms.
    bool ProcessMessagesUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

    // Readable whenever messages or Synchronize requests are pending; an event loop watches it and calls
    // ProcessMessages (Corvane uses a QSocketNotifier).
    int WakeupFd() const;
    // Readable whenever Synchronize requests are pending (a subset of what WakeupFd reports).
    int SynchronizeFd() const;

    // Inside a catch block: shows the exception being handled through the show-exception handler,
    // except EAbort, which stays silent. Sender is informational.
    void HandleException(const void* sender);
    // Shows one exception object the same way (EAbort silent).
    void ShowException(const std::exception_ptr& error);

    // The display used by HandleException; the default (also after assigning an empty handler) writes the
    // message to stderr.
    void SetOnShowException(TShowExceptionHandler handler);

private:
    friend class TMessageTarget;
    void DiscardMessages(TMessageTarget* target);

    struct TImpl;
    TImpl* FImpl;
};

// The single application object.
TApplication& Application();

// The target of posted messages: stands in for a hidden window. WindowProc runs on the application
// thread for each message, in posting order. FreePayload releases a message's payload when the target is
// destroyed with that message still pending. Create and destroy targets on the application thread; a
// target may destroy itself inside its own WindowProc.
class TMessageTarget {
public:
    using TWindowProc = std::function<void(TMessage&)>;
    using TFreePayload = std::function<void(const TMessage&)>;

    TMessageTarget(TWindowProc windowProc, TFreePayload freePayload);
    ~TMessageTarget(); // discards and frees this target's pending messages
    TMessageTarget(const TMessageTarget&) = delete;
    TMessageTarget& operator=(const TMessageTarget&) = delete;

    // Thread-safe; as TApplication::PostMessage for this target.
    bool Post(Cardinal msg, NativeUInt wParam, std::intptr_t lParam);
    // The default answer to a message the window procedure does not know: 0.
    static std::intptr_t DefWindowProc(TMessage& message);

private:
    friend class TApplication;
    TWindowProc FWindowProc;
    TFreePayload FFreePayload;
};

} // namespace Brevio
