#include "AdapterLine.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <system_error>

namespace Brevio::Testing {

namespace {

using TClock = std::chrono::steady_clock;

// One direction: what the adapter holds for the host, and the tick that hands the next packet over.
struct TDirection {
    int From;
    int To;
    std::deque<std::uint8_t> Held;
    TClock::time_point Due{};
};

} // namespace

TAdapterLine::TAdapterLine(std::chrono::microseconds tick, std::size_t packetSize)
    : FTick(std::max(tick, std::chrono::microseconds(1))), FPacketSize(std::max<std::size_t>(packetSize, 1))
{
    FStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FStop == -1)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    FRelay = std::thread([this] { Relay(); });
}

TAdapterLine::~TAdapterLine()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(FStop, &one, sizeof one); // cannot fail: counter is 0
    FRelay.join();
    close(FStop);
}

void TAdapterLine::Relay()
{
    const TClock::time_point start = TClock::now();
    // The first tick after Now.
    const auto nextTick = [&](TClock::time_point now) { return start + ((now - start) / FTick + 1) * FTick; };
    TDirection directions[2] = {{FA.Master(), FB.Master(), {}, {}}, {FB.Master(), FA.Master(), {}, {}}};
    for (;;) {
        // Sleep until the next packet is due, or until bytes arrive.
        std::chrono::nanoseconds wait = std::chrono::seconds(1);
        for (const TDirection& d : directions)
            if (!d.Held.empty())
                wait = std::clamp<std::chrono::nanoseconds>(d.Due - TClock::now(), std::chrono::nanoseconds(0), wait);
        const timespec timeout{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
        pollfd waits[3] = {{FA.Master(), POLLIN, 0}, {FB.Master(), POLLIN, 0}, {FStop, POLLIN, 0}};
        if (ppoll(waits, 3, &timeout, nullptr) == -1 && errno != EINTR)
            return; // cannot happen with valid descriptors; the ends then simply stop hearing each other
        if (waits[2].revents & POLLIN)
            return;
        for (int i = 0; i < 2; ++i) {
            TDirection& d = directions[i];
            if (waits[i].revents & POLLIN) {
                std::uint8_t chunk[512];
                const ssize_t n = read(d.From, chunk, sizeof chunk);
                if (n > 0) {
                    if (d.Held.empty())
                        d.Due = nextTick(TClock::now());
                    d.Held.insert(d.Held.end(), chunk, chunk + n);
                }
            }
            const auto now = TClock::now();
            if (d.Held.empty() || now < d.Due)
                continue;
            std::uint8_t packet[512];
            const std::size_t size = std::min({d.Held.size(), FPacketSize, sizeof packet});
            std::copy_n(d.Held.begin(), size, packet);
            d.Held.erase(d.Held.begin(), d.Held.begin() + static_cast<std::ptrdiff_t>(size));
            // The other end's queue is large; a program that does not read loses what no longer fits.
            [[maybe_unused]] const ssize_t written = write(d.To, packet, size);
            d.Due = nextTick(now);
        }
    }
}

} // namespace Brevio::Testing
