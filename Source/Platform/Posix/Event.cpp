#include "Platform/Event.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Brevio {

namespace {

[[noreturn]] void RaiseLastError(const char* what)
{
    throw std::system_error(errno, std::system_category(), what);
}

// Waits until Fd is readable; false on time-out. Timeout in milliseconds, or -1 without limit.
bool PollReadable(int fd, int timeout)
{
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int result = ::poll(&entry, 1, timeout);
        if (result > 0)
            return true;
        if (result == 0)
            return false;
        if (errno != EINTR)
            RaiseLastError("poll");
    }
}

using Clock = std::chrono::steady_clock;

// What is left of a wait of Timeout milliseconds that ends at Deadline, as poll() takes it: -1 without limit.
int PollTimeout(Clock::time_point deadline, Cardinal timeout)
{
    if (timeout == INFINITE)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

} // namespace

TEvent::TEvent(bool manualReset)
    : FHandle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), FManualReset(manualReset)
{
    if (FHandle < 0)
        RaiseLastError("eventfd");
}

TEvent::~TEvent()
{
    ::close(FHandle);
}

void TEvent::Set()
{
    FSetCount.fetch_add(1, std::memory_order_release);
    const std::uint64_t one = 1;
    // The counter only matters as zero or not: a read clears it however often it was set.
    while (::write(FHandle, &one, sizeof one) < 0) {
        if (errno != EINTR)
            RaiseLastError("eventfd write");
    }
}

void TEvent::Reset()
{
    std::uint64_t value;
    while (::read(FHandle, &value, sizeof value) < 0) {
        if (errno == EAGAIN)
            return; // already clear
        if (errno != EINTR)
            RaiseLastError("eventfd read");
    }
}

bool TEvent::IsSet() const
{
    pollfd entry{FHandle, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

bool TEvent::Consume()
{
    if (FManualReset) {
        const bool set = PollReadable(FHandle, 0);
        FSetCount.load(std::memory_order_acquire);
        return set;
    }
    std::uint64_t value;
    for (;;) {
        if (::read(FHandle, &value, sizeof value) == sizeof value) {
            FSetCount.load(std::memory_order_acquire);
            return true;
        }
        if (errno == EAGAIN)
            return false;
        if (errno != EINTR)
            RaiseLastError("eventfd read");
    }
}

bool TEvent::WaitFor(Cardinal timeout)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        const int remaining = PollTimeout(deadline, timeout);
        if (!PollReadable(FHandle, remaining))
            return false;
        // Another waiter may have consumed an auto-reset event between poll and read: wait again.
        if (Consume())
            return true;
        if (remaining == 0)
            return false;
    }
}

int WaitForAny(std::initializer_list<TEvent*> events, Cardinal timeout)
{
    std::vector<pollfd> entries;
    entries.reserve(events.size());
    for (const TEvent* event : events)
        entries.push_back({event->Handle(), POLLIN, 0});
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        const int remaining = PollTimeout(deadline, timeout);
        const int result = ::poll(entries.data(), entries.size(), remaining);
        if (result < 0 && errno != EINTR)
            RaiseLastError("poll");
        // Another waiter may have consumed an auto-reset event between poll and read: such an event does not count.
        for (std::size_t i = 0; result > 0 && i < entries.size(); ++i) {
            if ((entries[i].revents & POLLIN) != 0 && events.begin()[i]->Consume())
                return static_cast<int>(i);
        }
        if (remaining == 0)
            return -1;
    }
}

} // namespace Brevio
