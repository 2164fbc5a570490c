/*
 * Bridges a far descriptor to a replaceable near pseudo-terminal, reached through a symbolic link,
 * and can pull and plug that pseudo-terminal as an adapter is unplugged. The bridge thread polls
 * both ends and copies bytes under FLock, which Pull and Plug also take when they replace FNear.
 * An optional cycler thread calls Pull and Plug on a timer. FStop ends both threads, and the
 * destructor joins them before dropping the pseudo-terminal and the link.
 */
#include "PtyRelay.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace Brevio::Testing {

namespace {

// Moves what From holds to To; what To cannot take now is dropped, as a line would lose it.
void Copy(int from, int to)
{
    std::uint8_t chunk[512];
    for (;;) {
        const ssize_t n = read(from, chunk, sizeof chunk);
        // Stops when From has nothing more (EAGAIN on a non-blocking descriptor), reaches end of
        // file or fails.
        if (n <= 0)
            return;
        // With no near end, To is -1 and the bytes are read and dropped.
        if (to >= 0) {
            ssize_t written = 0;
            while (written < n) {
                const ssize_t w = write(to, chunk + written, static_cast<std::size_t>(n - written));
                // A full or failing To drops the rest of this chunk; reading goes on.
                if (w <= 0)
                    break;
                written += w;
            }
        }
    }
}

} // namespace

TPtyRelay::TPtyRelay(std::string link, int farFd) : FLink(std::move(link)), FFar(farFd)
{
    // Plug runs before the bridge thread starts, so the first poll already has a near end.
    Plug();
    FBridge = std::thread([this] { Bridge(); });
}

TPtyRelay::~TPtyRelay()
{
    FStop = true;
    if (FCycler.joinable())
        FCycler.join();
    FBridge.join();
    // The pseudo-terminal is released under the lock only after both threads have been joined.
    std::lock_guard lock(FLock);
    FNear.reset();
    unlink(FLink.c_str());
}

void TPtyRelay::Pull()
{
    std::lock_guard lock(FLock);
    if (!FNear)
        return;
    FNear->CloseMaster(); // the slave side hangs up
    FNear.reset();
    unlink(FLink.c_str());
}

void TPtyRelay::Plug()
{
    std::lock_guard lock(FLock);
    if (FNear)
        return;
    auto near = std::make_unique<TPty>();
    // Swapped in whole, so the link never points at nothing while a program opens it.
    const std::string staged = FLink + ".new";
    // A leftover staged link is removed first, since symlink fails when the name exists; rename
    // then replaces the link in one step.
    unlink(staged.c_str());
    if (symlink(near->SlavePath().c_str(), staged.c_str()) == -1 || rename(staged.c_str(), FLink.c_str()) == -1)
        throw std::system_error(errno, std::generic_category(), "link " + FLink);
    FNear = std::move(near);
}

void TPtyRelay::StartCycling(std::chrono::milliseconds up, std::chrono::milliseconds down)
{
    FCycler = std::thread([this, up, down] {
        const auto sleep = [this](std::chrono::milliseconds time) {
            // Sleeps in 5 ms steps so that FStop ends the cycler within about 5 ms; false means
            // stop.
            const auto end = std::chrono::steady_clock::now() + time;
            while (!FStop && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return !FStop;
        };
        while (sleep(up)) {
            Pull();
            if (!sleep(down))
                return;
            Plug();
            // Counted only after a whole pull-and-plug cycle.
            ++FReturns;
        }
    });
}

void TPtyRelay::Bridge()
{
    while (!FStop) {
        int near;
        {
            std::lock_guard lock(FLock);
            // The descriptor is taken under the lock but polled without it, so Pull and Plug are
            // not held up by the poll.
            near = FNear ? FNear->Master() : -1;
        }
        pollfd waits[2] = {{FFar, POLLIN, 0}, {near, POLLIN, 0}};
        // A short wait: Pull may close the near end under it.
        if (poll(waits, 2, 5) <= 0)
            continue;
        std::lock_guard lock(FLock);
        // Read again under the lock: when Pull or Plug replaced the pseudo-terminal during the
        // poll, far bytes go to the current near end or are dropped, and readiness of the old near
        // descriptor is ignored.
        const int current = FNear ? FNear->Master() : -1;
        if (waits[0].revents & POLLIN)
            Copy(FFar, current);
        if (current == near && near >= 0 && (waits[1].revents & POLLIN))
            Copy(near, FFar);
    }
}

} // namespace Brevio::Testing
