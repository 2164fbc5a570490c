#include "Bus.h"

#include <poll.h>
#include <time.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace Brevio::Testing {

TBus::TBus(std::size_t nodes, bool echo, std::chrono::nanoseconds characterTime)
    : FEcho(echo), FCharacterTime(characterTime)
{
    for (std::size_t i = 0; i < nodes; ++i)
        FNodes.push_back(std::make_unique<TPty>());
    FStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FStop == -1)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    FRelay = std::thread([this] { Relay(); });
}

TBus::~TBus()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(FStop, &one, sizeof one); // cannot fail: counter is 0
    FRelay.join();
    close(FStop);
}

void TBus::Relay()
{
    std::vector<pollfd> waits;
    for (const auto& node : FNodes)
        waits.push_back({node->Master(), POLLIN, 0});
    waits.push_back({FStop, POLLIN, 0});

    for (;;) {
        const std::chrono::nanoseconds next = DeliverDue();
        timespec wait{static_cast<time_t>(next.count() / 1'000'000'000), static_cast<long>(next.count() % 1'000'000'000)};
        if (ppoll(waits.data(), waits.size(), FLine.empty() ? nullptr : &wait, nullptr) == -1) {
            if (errno == EINTR)
                continue;
            return; // cannot happen with valid descriptors; the nodes then simply stop hearing each other
        }
        if (waits.back().revents & POLLIN)
            return;
        for (std::size_t i = 0; i < FNodes.size(); ++i) {
            const short events = waits[i].revents;
            if (events & POLLIN) {
                std::uint8_t chunk[512];
                const ssize_t n = read(waits[i].fd, chunk, sizeof chunk);
                if (n > 0)
                    Send(i, chunk, static_cast<std::size_t>(n));
            } else if (events & (POLLHUP | POLLERR | POLLNVAL)) {
                // Each node keeps its own slave open, so this means the node is broken: stop polling it
                // rather than spin on it.
                waits[i].fd = -1;
            }
        }
    }
}

void TBus::Send(std::size_t from, const std::uint8_t* data, std::size_t size)
{
    if (FCharacterTime == std::chrono::nanoseconds::zero()) {
        Deliver(from, data, size);
        return;
    }
    FLineFree = std::max(FLineFree, TClock::now()) + FCharacterTime * static_cast<long>(size);
    FLine.push_back({std::vector<std::uint8_t>(data, data + size), from, FLineFree});
}

std::chrono::nanoseconds TBus::DeliverDue()
{
    const TClock::time_point now = TClock::now();
    while (!FLine.empty() && FLine.front().Due <= now) {
        const TBurst burst = std::move(FLine.front());
        FLine.pop_front();
        Deliver(burst.From, burst.Bytes.data(), burst.Bytes.size());
    }
    return FLine.empty() ? std::chrono::nanoseconds::zero() : FLine.front().Due - now;
}

void TBus::Deliver(std::size_t from, const std::uint8_t* data, std::size_t size)
{
    for (std::size_t to = 0; to < FNodes.size(); ++to) {
        if (to == from && !FEcho)
            continue;
        // A node that does not read loses what no longer fits, as a receiver does on a real line; the
        // relay never stalls the others for it.
        std::size_t written = 0;
        while (written < size) {
            const ssize_t n = write(FNodes[to]->Master(), data + written, size - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            else if (n == -1 && errno == EINTR)
                continue;
            else
                break;
        }
    }
}

} // namespace Brevio::Testing
