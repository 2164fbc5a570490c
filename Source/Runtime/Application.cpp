#include "Application.h"

#include "BrevioError.h"
#include "ClockResolution.h"
#include "Component.h"
#include "MessageTarget.h"
#include "Platform/Event.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iostream>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>


namespace Brevio {

namespace {

// A worker's request to run Method on the application thread; lives on the worker's stack while it waits.
struct TSyncRequest {
    const std::function<void()>* Method;
    std::exception_ptr Error;
    bool Done = false;
};

// A posted message (Target set) or a Synchronize request (Request set), numbered in posting order.
struct TQueueEntry {
    std::uint64_t Sequence = 0;
    TMessageTarget* Target = nullptr;
    TMessage Message;
    TSyncRequest* Request = nullptr;
};

} // namespace

struct TApplication::TImpl {
    // Written only while no component exists, so no worker reads it at that moment; atomic all the same, as
    // the new application thread reads it without any other synchronisation with the thread that bound it.
    std::atomic<std::thread::id> ApplicationThread{std::this_thread::get_id()};
    // Both manual-reset: they stay set until the thread that empties what they announce resets them.
    TEvent Wakeup{true};
    TEvent SynchronizeRequested{true}; // set while PendingRequests > 0
    std::size_t PendingRequests = 0;
    std::string Title;

    std::mutex Lock; // guards everything below
    std::condition_variable RequestDone;
    std::deque<TQueueEntry> Queue;
    std::uint64_t NextSequence = 0;
    TShowExceptionHandler ShowHandler;

    // The wake-up event is set whenever the queue is not empty. Push sets it after letting go of Lock, so the
    // woken application thread does not stall on a lock still held; a set that comes after the queue was
    // emptied leaves it set with nothing queued, and the next ProcessMessages resets it.
    // Lock held: a Synchronize request left the queue.
    void RequestTaken()
    {
        if (--PendingRequests == 0)
            SynchronizeRequested.Reset();
    }

    void Push(TQueueEntry entry)
    {
        bool wasEmpty;
        {
            const std::lock_guard guard(Lock);
            entry.Sequence = NextSequence++;
            Queue.push_back(entry);
            wasEmpty = Queue.size() == 1;
            if (entry.Request != nullptr && PendingRequests++ == 0)
                SynchronizeRequested.Set();
        }
        if (wasEmpty)
            Wakeup.Set();
    }

    // Takes the oldest entry when it was posted before Limit.
    bool PopBefore(std::uint64_t limit, TQueueEntry& entry)
    {
        const std::lock_guard guard(Lock);
        if (Queue.empty() || Queue.front().Sequence >= limit)
            return false;
        entry = Queue.front();
        Queue.pop_front();
        if (Queue.empty())
            Wakeup.Reset();
        if (entry.Request != nullptr)
            RequestTaken();
        return true;
    }

    void Serve(TSyncRequest& request)
    {
        std::exception_ptr error;
        try {
            (*request.Method)();
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard guard(Lock);
            // Moved, so that only the worker holds the exception from here on.
            request.Error = std::move(error);
            request.Done = true; // the waiting worker may free the request from here on
        }
        RequestDone.notify_all();
    }

    // Waits until the queue is not empty or Timeout has passed.
    void WaitForWakeup(std::chrono::milliseconds timeout)
    {
        // Below INFINITE: a longer wait is cut short, and callers loop on their own deadline.
        Wakeup.WaitFor(static_cast<Cardinal>(
            std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1)));
    }
};

TApplication::TApplication() : FImpl(new TImpl)
{
}

TApplication::~TApplication()
{
    delete FImpl;
}

const std::string& TApplication::Title() const
{
    return FImpl->Title;
}

void TApplication::SetTitle(const std::string& value)
{
    FImpl->Title = value;
}

void TApplication::BindToCurrentThread()
{
    if (TComponent::InstanceCount() != 0)
        RaiseError(TBrevioMessage::ApplicationThreadInUse);
    FImpl->ApplicationThread.store(std::this_thread::get_id(), std::memory_order_release);
}

bool TApplication::IsApplicationThread() const
{
    return std::this_thread::get_id() == FImpl->ApplicationThread.load(std::memory_order_acquire);
}

void TApplication::CheckApplicationThread() const
{
    if (!IsApplicationThread())
        RaiseError(TBrevioMessage::NotApplicationThread);
}

bool TApplication::PostMessage(TMessageTarget* target, Cardinal msg, NativeUInt wParam, std::intptr_t lParam)
{
    if (target == nullptr) {
        errno = EINVAL;
        return false;
    }
    TQueueEntry entry;
    entry.Target = target;
    entry.Message = TMessage{msg, wParam, lParam, 0};
    try {
        FImpl->Push(entry);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

void TApplication::Synchronize(const std::function<void()>& method)
{
    if (IsApplicationThread()) {
        method();
        return;
    }
    TSyncRequest request{&method, nullptr};
    TQueueEntry entry;
    entry.Request = &request;
    FImpl->Push(entry);
    std::unique_lock lock(FImpl->Lock);
    FImpl->RequestDone.wait(lock, [&] { return request.Done; });
    lock.unlock();
    if (request.Error)
        std::rethrow_exception(request.Error);
}

bool TApplication::ProcessMessages()
{
    CheckApplicationThread();
    std::uint64_t limit;
    {
        const std::lock_guard guard(FImpl->Lock);
        limit = FImpl->NextSequence;
        if (FImpl->Queue.empty())
            FImpl->Wakeup.Reset(); // a late raise for a queue already emptied
    }
    // Only what is pending now: a handler that posts again cannot keep this call going forever.
    bool handled = false;
    TQueueEntry entry;
    while (FImpl->PopBefore(limit, entry)) {
        handled = true;
        if (entry.Request != nullptr) {
            FImpl->Serve(*entry.Request);
            continue;
        }
        // The target may be destroyed inside its own window procedure: it is not touched afterwards.
        try {
            entry.Target->FWindowProc(entry.Message);
        } catch (...) {
            HandleException(entry.Target);
        }
    }
    return handled;
}

bool TApplication::ProcessSynchronizeRequests()
{
    CheckApplicationThread();
    std::vector<TSyncRequest*> requests;
    {
        const std::lock_guard guard(FImpl->Lock);
        auto& queue = FImpl->Queue;
        const auto kept = std::stable_partition(queue.begin(), queue.end(),
                                                [](const TQueueEntry& entry) { return entry.Request == nullptr; });
        for (auto it = kept; it != queue.end(); ++it) {
            requests.push_back(it->Request);
            FImpl->RequestTaken();
        }
        queue.erase(kept, queue.end());
        if (queue.empty() && !requests.empty())
            FImpl->Wakeup.Reset();
    }
    for (TSyncRequest* request : requests)
        FImpl->Serve(*request);
    return !requests.empty();
}

bool TApplication::WaitForMessages(std::chrono::milliseconds timeout)
{
    CheckApplicationThread();
    FImpl->WaitForWakeup(timeout);
    return ProcessMessages();
}

bool TApplication::ProcessMessagesUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    using namespace std::chrono;
    // The condition may change without a message (a worker's flag), so it is looked at every few ms.
    constexpr milliseconds RecheckInterval{10};
    const auto start = steady_clock::now();
    for (;;) {
        ProcessMessages();
        if (condition())
            return true;
        const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start);
        if (elapsed >= timeout)
            return false;
        FImpl->WaitForWakeup(std::min(timeout - elapsed, RecheckInterval));
    }
}

void TApplication::ServeSynchronizeRequestsUntil(TEvent& done)
{
    while (WaitForAny({&done, &FImpl->SynchronizeRequested}, INFINITE) != 0)
        ProcessSynchronizeRequests();
}

TWaitHandle TApplication::WakeupHandle() const
{
    return FImpl->Wakeup.Handle();
}

TWaitHandle TApplication::SynchronizeHandle() const
{
    return FImpl->SynchronizeRequested.Handle();
}

void TApplication::HandleException(const void* /*sender*/)
{
    if (const std::exception_ptr error = std::current_exception())
        ShowException(error);
}

void TApplication::ShowException(const std::exception_ptr& error)
{
    if (!error)
        return;
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown exception";
    }
    TShowExceptionHandler handler;
    {
        const std::lock_guard guard(FImpl->Lock);
        handler = FImpl->ShowHandler;
    }
    if (handler)
        handler(message);
    else
        std::cerr << message << std::endl;
}

void TApplication::SetOnShowException(TShowExceptionHandler handler)
{
    const std::lock_guard guard(FImpl->Lock);
    FImpl->ShowHandler = std::move(handler);
}

void TApplication::DiscardMessages(TMessageTarget* target)
{
    std::vector<TMessage> discarded;
    {
        const std::lock_guard guard(FImpl->Lock);
        auto& queue = FImpl->Queue;
        const auto kept = std::stable_partition(queue.begin(), queue.end(),
                                                [&](const TQueueEntry& entry) { return entry.Target != target; });
        for (auto it = kept; it != queue.end(); ++it)
            discarded.push_back(it->Message);
        if (kept == queue.end())
            return;
        queue.erase(kept, queue.end());
        if (queue.empty())
            FImpl->Wakeup.Reset();
    }
    // Outside the lock: a releaser may post or discard itself.
    if (target->FFreePayload)
        for (const TMessage& message : discarded)
            target->FFreePayload(message);
}

TApplication& Application()
{
    static TApplication instance;
    return instance;
}

TMessageTarget::TMessageTarget(TWindowProc windowProc, TFreePayload freePayload)
    : FWindowProc(std::move(windowProc)), FFreePayload(std::move(freePayload))
{
    // Makes sure the application object outlives every target, static ones included.
    Application();
}

TMessageTarget::~TMessageTarget()
{
    Application().DiscardMessages(this);
}

bool TMessageTarget::Post(Cardinal msg, NativeUInt wParam, std::intptr_t lParam)
{
    return Application().PostMessage(this, msg, wParam, lParam);
}

std::intptr_t TMessageTarget::DefWindowProc(TMessage& /*message*/)
{
    return 0;
}

namespace {

// Library start-up and shut-down. They live in this file because every program that uses the library
// links it: a static object in a file that nothing references would be left out of the link.
struct TLibraryLifetime {
    TLibraryLifetime()
    {
        Application(); // the application thread is the one that runs static initialisation
        StartSystemClockResolution();
    }
    ~TLibraryLifetime() { StopSystemClockResolution(); }
} LibraryLifetime;

} // namespace

} // namespace Brevio
