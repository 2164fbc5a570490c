// The event loop on Linux: stop signals through a signalfd, poll over it, the application's wake-up
// descriptor, a watched input and the output queues, which are written only as far as their readers take.
#include "EventLoop.h"

#include "OutputQueue.h"

#include "Application.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <poll.h>
#include <streambuf>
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

struct TEventLoop::TSystem {
    TSystem() : Out(STDOUT_FILENO, OutputCapacity), Err(STDERR_FILENO, OutputCapacity) {}
    int SignalFd = -1;
    int InputFd = -1;
    TOutputQueue Out;
    TOutputQueue Err;
    std::streambuf* Stdout = nullptr;
    std::streambuf* Stderr = nullptr;
};

TEventLoop::TEventLoop() : FSystem(std::make_unique<TSystem>())
{
    const sigset_t set = StopSignals();
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0)
        throw std::system_error(error, std::generic_category(), "Blocking the stop signals");
    FSystem->SignalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (FSystem->SignalFd == -1)
        throw std::system_error(errno, std::generic_category(), "Opening a signalfd");
    FSystem->Stdout = std::cout.rdbuf(&FSystem->Out);
    FSystem->Stderr = std::cerr.rdbuf(&FSystem->Err);
}

TEventLoop::~TEventLoop()
{
    FinishOutput();
    std::cout.rdbuf(FSystem->Stdout);
    std::cerr.rdbuf(FSystem->Stderr);
    ::close(FSystem->SignalFd);
}

void TEventLoop::FinishOutput()
{
    using namespace std::chrono;
    TOutputQueue& out = FSystem->Out;
    TOutputQueue& err = FSystem->Err;
    std::cout.flush();
    std::cerr.flush();
    auto deadline = steady_clock::time_point::max();
    while (out.Pending() || err.Pending()) {
        if (FStopSignal != 0 && deadline == steady_clock::time_point::max())
            deadline = steady_clock::now() + OutputGrace;
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds(0))
            break;
        Wait(deadline == steady_clock::time_point::max() ? milliseconds(-1) : left, false);
    }
    out.Discard();
    // Said once, at the end, when the count is known; through the queue, so that a stalled standard error
    // does not hold the exit either.
    if (const std::size_t dropped = out.Dropped() + err.Dropped(); dropped > 0)
        std::cerr << "brevio: " << dropped << " lines of output dropped: nothing read them in time" << std::endl;
    err.Discard();
}

void TEventLoop::Wait(std::chrono::milliseconds wait, bool messages)
{
    // poll takes an int: a longer wait (a time-out of an hour times a thousand attempts) is taken a day at a
    // time, the loop then working out what is left.
    constexpr std::chrono::milliseconds Longest = std::chrono::hours(24);
    const int timeout = wait.count() < 0 ? static_cast<int>(Longest.count())
                                         : static_cast<int>(std::min(wait, Longest).count());
    TSystem& system = *FSystem;
    // The wake-up descriptor stays readable while anything is pending, so nothing is missed between
    // the drain before and this wait; a wait that does not handle messages leaves it out (-1 is skipped).
    pollfd fds[5] = {{messages ? Brevio::Application().WakeupFd() : -1, POLLIN, 0}, {system.SignalFd, POLLIN, 0},
                     {messages ? system.InputFd : -1, POLLIN, 0}};
    nfds_t count = 3;
    for (TOutputQueue* queue : {&system.Out, &system.Err})
        if (queue->Pending())
            fds[count++] = {queue->Fd(), POLLOUT, 0};
    if (::poll(fds, count, timeout) == -1 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "Waiting for messages");
    if (fds[1].revents & POLLIN)
        TakeSignal();
    if (fds[2].revents != 0)
        ReadInput();
    for (nfds_t i = 3; i < count; ++i)
        if (fds[i].revents != 0)
            (fds[i].fd == system.Out.Fd() ? system.Out : system.Err).WriteSome();
}

void TEventLoop::WatchLines(int fd, std::function<void(const std::string&, bool)> onLine)
{
    FSystem->InputFd = fd;
    FOnLine = std::move(onLine);
}

void TEventLoop::ReadInput()
{
    char buffer[4096];
    // Poll said there is something: one read does not block, even on a blocking descriptor.
    const ssize_t count = ::read(FSystem->InputFd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        FSystem->InputFd = -1;
        EndInput();
        return;
    }
    TakeInput(buffer, static_cast<std::size_t>(count));
}

void TEventLoop::TakeSignal()
{
    signalfd_siginfo info{};
    if (::read(FSystem->SignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && FStopSignal == 0)
        FStopSignal = static_cast<int>(info.ssi_signo);
}

} // namespace BrevioTool
