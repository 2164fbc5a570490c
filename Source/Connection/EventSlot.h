// An event whose assignment another thread may look at: the callable itself is used on the application
// thread only, while a worker can ask, without a data race, whether a handler is assigned.
#pragma once

#include <atomic>
#include <utility>

namespace Brevio {

template <class F>
class TEventSlot {
public:
    TEventSlot() = default;
    TEventSlot(const TEventSlot&) = delete;
    TEventSlot& operator=(const TEventSlot&) = delete;

    template <class G>
    TEventSlot& operator=(G&& handler)
    {
        FHandler = std::forward<G>(handler);
        FAssigned.store(static_cast<bool>(FHandler), std::memory_order_release);
        return *this;
    }

    explicit operator bool() const { return static_cast<bool>(FHandler); }
    // Safe on any thread.
    bool Assigned() const { return FAssigned.load(std::memory_order_acquire); }

    template <class... A>
    auto operator()(A&&... args) const
    {
        return FHandler(std::forward<A>(args)...);
    }

private:
    F FHandler;
    std::atomic<bool> FAssigned{false};
};

} // namespace Brevio
