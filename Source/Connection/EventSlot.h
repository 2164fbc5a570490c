// An event whose assignment another thread may look at: the callable itself is used on the application
// thread only, while a worker can ask, without a data race, whether a handler is assigned.
#pragma once

#include <atomic>
#include <utility>

namespace Brevio {

template <class F>
// F is the std::function type of the event. Assign and call it on the application thread only.
class TEventSlot {
public:
    TEventSlot() = default;
    TEventSlot(const TEventSlot&) = delete;
    TEventSlot& operator=(const TEventSlot&) = delete;

    template <class G>
    // Stores the handler (an empty one unassigns) and publishes whether one is assigned.
    TEventSlot& operator=(G&& handler)
    {
        FHandler = std::forward<G>(handler);
        FAssigned.store(static_cast<bool>(FHandler), std::memory_order_release);
        return *this;
    }

    // Whether a handler is assigned; application thread only, as it reads the callable.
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
    F FHandler;
    std::atomic<bool> FAssigned{false};
};

} // namespace Brevio
