#include "EventLoop.h"

#include "Application.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace BrevioTool {

namespace {

sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // A reader that goes away (brevio monitor | head) stops the program the same orderly way, instead of
    // killing it with the port open and the simulator's link left behind.
    sigaddset(&set, SIGPIPE);
    return set;
}

} // namespace

TEventLoop::TEventLoop()
{
    const sigset_t set = StopSignals();
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0)
        throw std::system_error(error, std::generic_category(), "Blocking the stop signals");
    FSignalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (FSignalFd == -1)
        throw std::system_error(errno, std::generic_category(), "Opening a signalfd");
}

TEventLoop::~TEventLoop()
{
    ::close(FSignalFd);
}

TEventLoop::TResult TEventLoop::RunUntil(const std::function<bool()>& done,
                                         std::optional<std::chrono::milliseconds> timeout,
                                         std::optional<std::chrono::milliseconds> recheck)
{
    using namespace std::chrono;
    const auto deadline = timeout ? steady_clock::now() + *timeout : steady_clock::time_point::max();
    for (;;) {
        Brevio::Application().ProcessMessages();
        if (done())
            return lrDone;
        if (FStopSignal != 0)
            return lrStopped;
        int wait = -1;
        if (timeout) {
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0)
                return lrTimeout;
            wait = static_cast<int>(left) + 1;
        }
        if (recheck && (wait == -1 || wait > recheck->count()))
            wait = static_cast<int>(recheck->count());
        // The wake-up descriptor stays readable while anything is pending, so nothing is missed between
        // the drain above and this wait.
        pollfd fds[2] = {{Brevio::Application().WakeupFd(), POLLIN, 0}, {FSignalFd, POLLIN, 0}};
        if (::poll(fds, 2, wait) == -1 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "Waiting for messages");
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(FSignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                FStopSignal = static_cast<int>(info.ssi_signo);
        }
    }
}

} // namespace BrevioTool
