#include "MessageLoop.h"

#include "Application.h"
#include "BrevioError.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>
#include <vector>

namespace Brevio {

TMessageLoop::TMessageLoop(std::thread::id thread) : FThread(thread)
{
}

bool TMessageLoop::RunsOnCurrentThread() const
{
    return std::this_thread::get_id() == FThread.load(std::memory_order_acquire);
}

void TMessageLoop::CheckThread() const
{
    if (!RunsOnCurrentThread())
        RaiseError(TBrevioMessage::NotApplicationThread);
}

void TMessageLoop::MoveToCurrentThread()
{
    FThread.store(std::this_thread::get_id(), std::memory_order_release);
}

void TMessageLoop::End()
{
    std::vector<std::pair<TMessage, TMessageTarget::TFreePayload>> dropped;
    {
        const std::lock_guard guard(FLock);
        // No id: a later thread that happens to get the same id does not take over this loop's components.
        FThread.store(std::thread::id(), std::memory_order_release);
        FEnded = true;
        for (TEntry& entry : FQueue) {
            if (entry.Request != nullptr) {
                entry.Request->Error = std::make_exception_ptr(EAbort());
                entry.Request->Done = true;
            } else if (entry.Target->FFreePayload) {
                // The releaser is copied: its target may be destroyed on another thread once the lock is let go.
                dropped.emplace_back(entry.Message, entry.Target->FFreePayload);
            }
        }
        FQueue.clear();
        FPendingRequests = 0;
        FSynchronizeRequested.Reset();
        FWakeup.Reset();
    }
    FRequestDone.notify_all();
    for (const auto& [message, freePayload] : dropped)
        freePayload(message);
}

// The wake-up event is set whenever the queue is not empty. Push sets it after letting go of the lock, so the
// woken thread does not stall on a lock still held; a set that comes after the queue was emptied leaves it set
// with nothing queued, and the next ProcessMessages resets it.
bool TMessageLoop::Push(TEntry entry)
{
    bool wasEmpty;
    {
        const std::lock_guard guard(FLock);
        if (FEnded)
            return false;
        entry.Sequence = FNextSequence++;
        FQueue.push_back(entry);
        wasEmpty = FQueue.size() == 1;
        if (entry.Request != nullptr && FPendingRequests++ == 0)
            FSynchronizeRequested.Set();
    }
    if (wasEmpty)
        FWakeup.Set();
    return true;
}

// Takes the oldest entry when it was posted before Limit.
bool TMessageLoop::PopBefore(std::uint64_t limit, TEntry& entry)
{
    const std::lock_guard guard(FLock);
    if (FQueue.empty() || FQueue.front().Sequence >= limit)
        return false;
    entry = FQueue.front();
    FQueue.pop_front();
    if (FQueue.empty())
        FWakeup.Reset();
    if (entry.Request != nullptr)
        RequestTaken();
    return true;
}

// Lock held: a Synchronize request left the queue.
void TMessageLoop::RequestTaken()
{
    if (--FPendingRequests == 0)
        FSynchronizeRequested.Reset();
}

void TMessageLoop::Serve(TSyncRequest& request)
{
    std::exception_ptr error;
    try {
        (*request.Method)();
    } catch (...) {
        error = std::current_exception();
    }
    {
        const std::lock_guard guard(FLock);
        // Moved, so that only the worker holds the exception from here on.
        request.Error = std::move(error);
        request.Done = true; // the waiting worker may free the request from here on
    }
    FRequestDone.notify_all();
}

bool TMessageLoop::Post(TMessageTarget* target, const TMessage& message)
{
    TEntry entry;
    entry.Target = target;
    entry.Message = message;
    try {
        if (Push(entry))
            return true;
        errno = EPIPE;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    return false;
}

void TMessageLoop::Discard(TMessageTarget* target)
{
    std::vector<TMessage> discarded;
    {
        const std::lock_guard guard(FLock);
        const auto kept = std::stable_partition(FQueue.begin(), FQueue.end(),
                                                [&](const TEntry& entry) { return entry.Target != target; });
        for (auto it = kept; it != FQueue.end(); ++it)
            discarded.push_back(it->Message);
        if (kept == FQueue.end())
            return;
        FQueue.erase(kept, FQueue.end());
        if (FQueue.empty())
            FWakeup.Reset();
    }
    // Outside the lock: a releaser may post or discard itself.
    if (target->FFreePayload)
        for (const TMessage& message : discarded)
            target->FFreePayload(message);
}

void TMessageLoop::Synchronize(const std::function<void()>& method)
{
    if (RunsOnCurrentThread()) {
        method();
        return;
    }
    TSyncRequest request{&method, nullptr};
    TEntry entry;
    entry.Request = &request;
    if (!Push(entry))
        throw EAbort(); // the thread is gone; its workers end quietly
    std::unique_lock lock(FLock);
    FRequestDone.wait(lock, [&] { return request.Done; });
    lock.unlock();
    if (request.Error)
        std::rethrow_exception(request.Error);
}

bool TMessageLoop::ProcessMessages()
{
    std::uint64_t limit;
    {
        const std::lock_guard guard(FLock);
        limit = FNextSequence;
        if (FQueue.empty())
            FWakeup.Reset(); // a late raise for a queue already emptied
    }
    // Only what is pending now: a handler that posts again cannot keep this call going forever.
    bool handled = false;
    TEntry entry;
    while (PopBefore(limit, entry)) {
        handled = true;
        if (entry.Request != nullptr) {
            Serve(*entry.Request);
            continue;
        }
        // The target may be destroyed inside its own window procedure: it is not touched afterwards.
        try {
            entry.Target->FWindowProc(entry.Message);
        } catch (...) {
            Application().HandleException(entry.Target);
        }
    }
    return handled;
}

bool TMessageLoop::ProcessSynchronizeRequests()
{
    std::vector<TSyncRequest*> requests;
    {
        const std::lock_guard guard(FLock);
        const auto kept = std::stable_partition(FQueue.begin(), FQueue.end(),
                                                [](const TEntry& entry) { return entry.Request == nullptr; });
        for (auto it = kept; it != FQueue.end(); ++it) {
            requests.push_back(it->Request);
            RequestTaken();
        }
        FQueue.erase(kept, FQueue.end());
        if (FQueue.empty() && !requests.empty())
            FWakeup.Reset();
    }
    for (TSyncRequest* request : requests)
        Serve(*request);
    return !requests.empty();
}

void TMessageLoop::WaitForWakeup(std::chrono::milliseconds timeout)
{
    // Below INFINITE: a longer wait is cut short, and callers loop on their own deadline.
    FWakeup.WaitFor(
        static_cast<Cardinal>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1)));
}

void TMessageLoop::ServeSynchronizeRequestsUntil(TEvent& done)
{
    while (WaitForAny({&done, &FSynchronizeRequested}, INFINITE) != 0)
        ProcessSynchronizeRequests();
}

} // namespace Brevio
