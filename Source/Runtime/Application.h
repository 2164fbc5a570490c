// The process-wide application object: title, the message loops of the application thread and of any other
// thread that creates components, Synchronize requests from worker threads, and the standard exception display.
#pragma once

#include "BrevioExport.h"
#include "Types.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace Brevio {

class TMessageLoop;
class TMessageTarget;

// Shows an error to the user; receives the text of the exception being handled (what() of a std::exception,
// "Unknown exception" for anything else). Runs on the thread that called HandleException or ShowException.
using TShowExceptionHandler = std::function<void(const std::string& message)>;

// Reached through Application(). The application thread is the thread that created it, which is the thread that
// runs the program's static initialisation, unless BindToCurrentThread chose another.
//
// One message loop per thread. A component belongs to the thread that creates it: that thread's loop delivers
// its events, and its calls (opening, closing, queuing, the waiting calls) are made on that thread; from any
// other thread they raise EBrevioError "This call must be made on the application thread...". A program with
// one thread uses the application thread's loop and sees nothing of the others. A program that gives each
// serial line a thread of its own (a gateway polling several lines) creates each line's connection and
// clients on that line's thread and runs that thread's loop there (a waiting call, WaitForMessages,
// ProcessMessagesUntil, or ProcessMessages on WakeupHandle). A thread that ends while its components still
// exist frees the payloads of their pending messages, and their workers' requests to it fail quietly (EAbort);
// such a component is then refused on every thread, and destroying it elsewhere shows the thread-check error
// once and still closes its port.
//
// The members that act on "the calling thread's loop" act on the application thread's loop when called there.
class BREVIO_EXPORT TApplication {
public:
    // Records the calling thread as the application thread and creates its loop's two wake-up handles; raises
    // std::system_error ("eventfd", or "CreateEvent" on Windows) when the system cannot create them. Use
    // Application() rather than a second instance.
    TApplication();
    // Lets go of the application thread's loop; messages still queued there are dropped without their payloads
    // being freed.
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // A free-form name for the program, empty at start; the library does not use it. Not locked: application
    // thread only.
    const std::string& Title() const;
    void SetTitle(const std::string& value);

    // Makes the calling thread the application thread: from then on it runs the message queue, opens and closes
    // connections, queues requests and gets the events, as the thread that started the program does by default
    // (for a program whose event loop runs on a thread of its own, such as a service's worker or a plugin's
    // thread). Allowed only while no component exists (TComponent::InstanceCount() is 0); otherwise it raises
    // EBrevioError "The application thread can only be chosen while no component exists" and nothing changes.
    // Messages and Synchronize requests still queued are handled by the new thread. Any thread. The other
    // threads' loops are not affected.
    void BindToCurrentThread();
    // True on the thread that runs the message queue (the thread that started the library, or the one bound
    // since). Any thread.
    bool IsApplicationThread() const;
    // Raises EBrevioError "This call must be made on the application thread (the thread that started the
    // program, or the one bound by BindToCurrentThread), not on another thread" anywhere but on the application
    // thread. Any thread; opening or closing a
    // connection and queuing a request start with it.
    void CheckApplicationThread() const;

    // From another thread: runs Method on the application thread and waits until it has run; an exception
    // thrown there is rethrown here. On the application thread it runs Method at once. The request is served by
    // ProcessMessages (in posting order with messages) or ProcessSynchronizeRequests, so a worker calling this
    // blocks for as long as the application thread does not process its queue.
    void Synchronize(const std::function<void()>& method);

    // Handles every message and Synchronize request pending now in the calling thread's loop, in posting order.
    // Messages posted meanwhile wait for the next call. A window procedure that throws is reported through
    // HandleException and the following messages are handled as usual. Returns whether anything was
    // handled. Any thread, as the three below: each thread handles its own components' messages.
    bool ProcessMessages();
    // Runs only the Synchronize requests pending now in the calling thread's loop, leaving messages queued.
    // Used while the application thread waits for a worker to end, so that results the worker posted are
    // not delivered in the middle of the close that is stopping it.
    bool ProcessSynchronizeRequests();
    // Waits up to Timeout for something to handle in the calling thread's loop, then handles all that is pending.
    // Returns whether anything was handled. Raises std::system_error ("poll") if waiting fails for a reason other
    // than a signal.
    bool WaitForMessages(std::chrono::milliseconds timeout);
    // Handles the calling thread's messages until Condition holds or Timeout passes; returns whether it held.
    // Condition is looked at after each batch of messages and at least every 10 ms, on the calling thread.
    // An exception from Condition propagates to the caller; a failing wait raises std::system_error ("poll").
    bool ProcessMessagesUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

    // Set whenever messages or Synchronize requests are pending in the calling thread's loop; an event loop
    // waits on it and calls ProcessMessages on the same thread. On Linux a descriptor to poll (Corvane uses a
    // QSocketNotifier), on Windows a manual-reset event to wait on. Owned by the application object: wait on it,
    // never read, reset or close it; it stays valid while the thread runs.
    TWaitHandle WakeupHandle() const;
    // Set whenever Synchronize requests are pending in the calling thread's loop (a subset of what WakeupHandle
    // reports); lets a loop that must not deliver messages yet still serve a waiting worker through
    // ProcessSynchronizeRequests.
    TWaitHandle SynchronizeHandle() const;
#ifndef _WIN32
    // WakeupHandle, as the descriptor it is on Linux.
    int WakeupFd() const { return WakeupHandle(); }
    // SynchronizeHandle, as the descriptor it is on Linux.
    int SynchronizeFd() const { return SynchronizeHandle(); }
#endif

    // Inside a catch block: shows the exception being handled through the show-exception handler,
    // except EAbort, which stays silent. Sender is informational. Outside a catch block it does nothing. Called
    // by ProcessMessages for a window procedure that throws; any thread may call it.
    void HandleException(const void* sender);
    // Shows one exception object the same way (EAbort silent; a null pointer shows nothing). Any thread: the
    // handler runs on the calling thread.
    void ShowException(const std::exception_ptr& error);

    // The display used by HandleException; the default (also after assigning an empty handler) writes the
    // message to stderr. Thread-safe; the new handler is used by the next exception shown.
    void SetOnShowException(TShowExceptionHandler handler);

private:
    friend class TMessageTarget;
    friend class TThread;
    // The calling thread's loop: the application thread's, or one of the calling thread's own, made on first use
    // and ended with the thread.
    std::shared_ptr<TMessageLoop> CurrentLoop() const;

    struct TImpl;
    TImpl* FImpl;
};

// The single application object, created on first use (the library uses it during static initialisation, so
// it exists before main) and destroyed after every message target. Any thread.
BREVIO_EXPORT TApplication& Application();

} // namespace Brevio
