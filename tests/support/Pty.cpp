/*
 * Opens a raw, non-blocking pseudo-terminal pair and moves bytes through its master side for
 * tests. The constructor makes both ends raw and close-on-exec. Write and ReadFrame poll the
 * non-blocking master: Write retries until every byte is taken, and ReadFrame gathers bytes until
 * the line goes quiet. CloseMaster sets the master to -1, so ReadFrame then returns empty at once
 * and the destructor does not close it a second time.
 */
#include "Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace Brevio::Testing {

namespace {

// Reads errno at the throw, so it must be called before anything else can change errno.
[[noreturn]] void RaiseSystemError(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Polls Fd for Events; false when Timeout passed first. Retries on EINTR with the full time-out, which
// only lengthens a test's wait.
bool PollFor(int fd, short events, std::chrono::milliseconds timeout)
{
    pollfd entry{fd, events, 0};
    for (;;) {
        const int result = poll(&entry, 1, static_cast<int>(timeout.count()));
        // Zero means the time-out passed and positive means ready; revents is not looked at, so
        // POLLHUP or POLLERR also count as ready.
        if (result >= 0)
            return result > 0;
        if (errno != EINTR)
            RaiseSystemError("poll");
    }
}

} // namespace

void MakeRaw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) == -1)
        RaiseSystemError("tcgetattr");
    cfmakeraw(&tio);
    // With VMIN and VTIME both zero, read returns at once with whatever is there, possibly
    // nothing, instead of waiting for a byte count or a time.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) == -1)
        RaiseSystemError("tcsetattr");
}

TPty::TPty()
{
    char name[128];
    // openpty fills in the slave's path, kept in FSlavePath for the code under test to open.
    if (openpty(&FMaster, &FSlave, name, nullptr, nullptr) == -1)
        RaiseSystemError("openpty");
    FSlavePath = name;
    // Both descriptors are open from here, and a throwing constructor runs no destructor, so any
    // failure closes both before rethrowing.
    try {
        MakeRaw(FSlave);
        MakeRaw(FMaster);
        // Only the master is made non-blocking; Write and ReadFrame rely on EAGAIN and poll on it.
        const int flags = fcntl(FMaster, F_GETFL);
        if (flags == -1 || fcntl(FMaster, F_SETFL, flags | O_NONBLOCK) == -1)
            RaiseSystemError("fcntl");
        if (fcntl(FMaster, F_SETFD, FD_CLOEXEC) == -1 || fcntl(FSlave, F_SETFD, FD_CLOEXEC) == -1)
            RaiseSystemError("fcntl");
    } catch (...) {
        close(FMaster);
        close(FSlave);
        throw;
    }
}

TPty::~TPty()
{
    CloseMaster();
    close(FSlave);
}

void TPty::Write(const TFrameData& bytes)
{
    std::size_t written = 0;
    // Partial writes advance Written; EAGAIN waits up to a second for room, and a second without
    // room is raised as ETIMEDOUT.
    while (written < bytes.size()) {
        const ssize_t n = write(FMaster, bytes.data() + written, bytes.size() - written);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            RaiseSystemError("write to master");
        if (!PollFor(FMaster, POLLOUT, std::chrono::seconds(1))) {
            errno = ETIMEDOUT;
            RaiseSystemError("write to master");
        }
    }
}

void TPty::WriteWithGaps(const std::vector<TFrameData>& chunks, std::chrono::milliseconds gap)
{
    // No pause before the first chunk or after the last: three chunks give two gaps.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(gap);
        Write(chunks[i]);
    }
}

TFrameData TPty::ReadFrame(std::chrono::milliseconds timeout, std::chrono::milliseconds silence)
{
    TFrameData frame;
    if (FMaster < 0)
        return frame;
    // The first wait is the full time-out; once a byte has come, each further wait is Silence, so
    // the frame ends at the first quiet spell of that length.
    std::chrono::milliseconds wait = timeout;
    while (PollFor(FMaster, POLLIN, wait)) {
        std::uint8_t chunk[512];
        const ssize_t n = read(FMaster, chunk, sizeof chunk);
        // End of file, or any error but EINTR (EAGAIN after a spurious wake included), ends the
        // frame with what was gathered.
        if (n > 0)
            frame.insert(frame.end(), chunk, chunk + n);
        else if (n == 0 || errno != EINTR)
            break; // EIO: no slave descriptor is open any more
        wait = silence;
    }
    return frame;
}

void TPty::CloseMaster()
{
    if (FMaster >= 0) {
        close(FMaster);
        FMaster = -1;
    }
}

} // namespace Brevio::Testing
