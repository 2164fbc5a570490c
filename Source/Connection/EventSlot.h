// An event whose assignment another thread may look at: a worker can ask, without a data race, whether a handler
// is assigned. Given a lock, every assignment takes it, so a worker that holds the lock may also read and call
// the handler while it holds it; without one the callable is used on the application thread only.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

namespace Brevio {

template <class F>
// F is the std::function type of the event. Assign and call it on the application thread only.
class TEventSlot {
public:
    TEventSlot() = default;
    // Lock must outlive the slot; assignments take it.
    explicit TEventSlot(std::mutex& lock) : FLock(&lock) {}
    TEventSlot(const TEventSlot&) = delete;
    TEventSlot& operator=(const TEventSlot&) = delete;

    template <class G>
    // Stores the handler (an empty one unassigns) and publishes whether one is assigned.
    TEventSlot& operator=(G&& handler)
    {
        // Built outside the lock: constructing the callable may take time or raise.
        F next(std::forward<G>(handler));
        std::unique_lock<std::mutex> guard;
        if (FLock != nullptr)
            guard = std::unique_lock<std::mutex>(*FLock);
        FHandler.swap(next);
        FAssigned.store(static_cast<bool>(FHandler), std::memory_order_release);
        return *this;
    }

    // Whether a handler is assigned; application thread only (or with the lock held), as it reads the callable.
    explicit operator bool() const { return static_cast<bool>(FHandler); }
    // Safe on any thread.
    bool Assigned() const { return FAssigned.load(std::memory_order_acquire); }

    template <class... A>
    // Calls the handler; like std::function, raises std::bad_function_call when none is assigned.
    auto operator()(A&&... args) const
    {
        return FHandler(std::forward<A>(args)...);
    }

private:
    std::mutex* FLock = nullptr;
    F FHandler;
    std::atomic<bool> FAssigned{false};
};

} // namespace Brevio
