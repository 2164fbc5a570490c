#include "EventLoop.h"

#include "Application.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace BrevioTool {

namespace {

// Output that no reader takes is kept up to this much per stream, then dropped line by line.
constexpr std::size_t OutputCapacity = 4 << 20;
// How long queued output may still take after a stop signal: the tool ends within a second of one.
constexpr std::chrono::milliseconds OutputGrace{300};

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

TEventLoop::TEventLoop() : FOut(STDOUT_FILENO, OutputCapacity), FErr(STDERR_FILENO, OutputCapacity)
{
    const sigset_t set = StopSignals();
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0)
        throw std::system_error(error, std::generic_category(), "Blocking the stop signals");
    FSignalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (FSignalFd == -1)
        throw std::system_error(errno, std::generic_category(), "Opening a signalfd");
    FStdout = std::cout.rdbuf(&FOut);
    FStderr = std::cerr.rdbuf(&FErr);
}

TEventLoop::~TEventLoop()
{
    FinishOutput();
    std::cout.rdbuf(FStdout);
    std::cerr.rdbuf(FStderr);
    ::close(FSignalFd);
}

void TEventLoop::FinishOutput()
{
    using namespace std::chrono;
    std::cout.flush();
    std::cerr.flush();
    auto deadline = steady_clock::time_point::max();
    while (FOut.Pending() || FErr.Pending()) {
        if (FStopSignal != 0 && deadline == steady_clock::time_point::max())
            deadline = steady_clock::now() + OutputGrace;
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds(0))
            break;
        Wait(deadline == steady_clock::time_point::max() ? milliseconds(-1) : left, false);
    }
    FOut.Discard();
    // Said once, at the end, when the count is known; through the queue, so that a stalled standard error
    // does not hold the exit either.
    if (const std::size_t dropped = FOut.Dropped() + FErr.Dropped(); dropped > 0)
        std::cerr << "brevio: " << dropped << " lines of output dropped: nothing read them in time" << std::endl;
    FErr.Discard();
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
        milliseconds wait(-1);
        if (timeout) {
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
            if (left.count() <= 0)
                return lrTimeout;
            wait = left + milliseconds(1);
        }
        if (recheck && (wait.count() < 0 || wait > *recheck))
            wait = *recheck;
        Wait(wait, true);
    }
}

bool TEventLoop::StopRequested()
{
    TakeSignal();
    return FStopSignal != 0;
}

void TEventLoop::Wait(std::chrono::milliseconds wait, bool messages)
{
    // poll takes an int: a longer wait (a time-out of an hour times a thousand attempts) is taken a day at a
    // time, the loop then working out what is left.
    constexpr std::chrono::milliseconds Longest = std::chrono::hours(24);
    const int timeout = wait.count() < 0 ? static_cast<int>(Longest.count())
                                         : static_cast<int>(std::min(wait, Longest).count());
    // The wake-up descriptor stays readable while anything is pending, so nothing is missed between
    // the drain before and this wait; a wait that does not handle messages leaves it out (-1 is skipped).
    pollfd fds[5] = {{messages ? Brevio::Application().WakeupFd() : -1, POLLIN, 0}, {FSignalFd, POLLIN, 0},
                     {messages ? FInputFd : -1, POLLIN, 0}};
    nfds_t count = 3;
    for (TOutputQueue* queue : {&FOut, &FErr})
        if (queue->Pending())
            fds[count++] = {queue->Fd(), POLLOUT, 0};
    if (::poll(fds, count, timeout) == -1 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "Waiting for messages");
    if (fds[1].revents & POLLIN)
        TakeSignal();
    if (fds[2].revents != 0)
        TakeInput();
    for (nfds_t i = 3; i < count; ++i)
        if (fds[i].revents != 0)
            (fds[i].fd == FOut.Fd() ? FOut : FErr).WriteSome();
}

void TEventLoop::WatchLines(int fd, std::function<void(const std::string&)> onLine)
{
    FInputFd = fd;
    FOnLine = std::move(onLine);
}

void TEventLoop::TakeInput()
{
    constexpr std::size_t MaxLine = 4096;
    char buffer[4096];
    // Poll said there is something: one read does not block, even on a blocking descriptor.
    const ssize_t count = ::read(FInputFd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        FInputFd = -1;
        if (!FInputLine.empty())
            FOnLine(std::exchange(FInputLine, std::string()));
        return;
    }
    for (ssize_t i = 0; i < count; ++i) {
        if (buffer[i] == '\n') {
            if (!FInputCut || !FInputLine.empty())
                FOnLine(std::exchange(FInputLine, std::string()));
            FInputCut = false;
        } else if (FInputLine.size() < MaxLine) {
            FInputLine += buffer[i];
        } else if (!FInputCut) {
            FInputCut = true;
            FOnLine(std::exchange(FInputLine, std::string()));
        }
    }
}

void TEventLoop::TakeSignal()
{
    signalfd_siginfo info{};
    if (::read(FSignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && FStopSignal == 0)
        FStopSignal = static_cast<int>(info.ssi_signo);
}

} // namespace BrevioTool
