// One thread's message loop: the messages posted to the targets created on that thread, and the Synchronize
// requests of the workers started there, handled on that thread in posting order. The application thread has
// one, and so has every other thread that creates a component. Private to the library.
#pragma once

#include "MessageTarget.h"
#include "Platform/Event.h"
#include "Types.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace Brevio {

class TMessageLoop {
public:
    // A loop run by Thread. Raises std::system_error when the wake-up events cannot be created.
    explicit TMessageLoop(std::thread::id thread);
    TMessageLoop(const TMessageLoop&) = delete;
    TMessageLoop& operator=(const TMessageLoop&) = delete;

    // Whether the calling thread runs this loop; false for every thread once the loop has ended. Any thread.
    bool RunsOnCurrentThread() const;
    // Raises EBrevioError "This call must be made on the application thread..." anywhere but on the thread
    // that runs this loop. Any thread.
    void CheckThread() const;
    // The calling thread runs the loop from now on (the application thread being bound elsewhere).
    void MoveToCurrentThread();
    // The thread that ran the loop has ended: the payloads of the messages still queued are freed, the
    // Synchronize requests still waiting are answered with EAbort, and from now on posting fails (EPIPE) and
    // Synchronize raises EAbort, so that no worker waits for a thread that is gone. Any thread.
    void End();

    // Thread-safe. Queues a message for Target; false with errno set (ENOMEM, or EPIPE once the loop has
    // ended) when it cannot be queued. Never raises.
    bool Post(TMessageTarget* target, const TMessage& message);
    // Removes Target's pending messages and hands each to its FreePayload on the calling thread.
    void Discard(TMessageTarget* target);
    // Runs Method on this loop's thread and waits; at once when called there. An exception from Method is
    // rethrown here.
    void Synchronize(const std::function<void()>& method);

    // On the loop's thread: as TApplication's members of the same names.
    bool ProcessMessages();
    bool ProcessSynchronizeRequests();
    // Waits until the queue is not empty or Timeout has passed.
    void WaitForWakeup(std::chrono::milliseconds timeout);
    // Runs the Synchronize requests that come until Done is set, for a thread waiting for a worker to end.
    void ServeSynchronizeRequestsUntil(TEvent& done);

    TWaitHandle WakeupHandle() const { return FWakeup.Handle(); }
    TWaitHandle SynchronizeHandle() const { return FSynchronizeRequested.Handle(); }

private:
    // A worker's request to run Method on this thread; lives on the worker's stack while it waits.
    struct TSyncRequest {
        const std::function<void()>* Method;
        std::exception_ptr Error;
        bool Done = false;
    };
    // A posted message (Target set) or a Synchronize request (Request set), numbered in posting order.
    struct TEntry {
        std::uint64_t Sequence = 0;
        TMessageTarget* Target = nullptr;
        TMessage Message;
        TSyncRequest* Request = nullptr;
    };

    bool Push(TEntry entry);
    bool PopBefore(std::uint64_t limit, TEntry& entry);
    void RequestTaken();
    void Serve(TSyncRequest& request);

    std::atomic<std::thread::id> FThread;
    // Both manual-reset: they stay set until the thread that empties what they announce resets them.
    TEvent FWakeup{true};
    TEvent FSynchronizeRequested{true}; // set while FPendingRequests > 0

    std::mutex FLock; // guards everything below
    std::condition_variable FRequestDone;
    std::deque<TEntry> FQueue;
    std::uint64_t FNextSequence = 0;
    std::size_t FPendingRequests = 0;
    bool FEnded = false;
};

} // namespace Brevio
