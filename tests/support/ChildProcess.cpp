/*
 * Runs a program as a child through posix_spawn and collects what it writes. Its standard output
 * and error go to pipes, and its input comes from a pipe or /dev/null. Pump reads whatever is
 * ready into FStdout and FStderr, and the line waits, Exited and Finish all rely on it. In the
 * stalled mode the output pipe is filled in advance and never read, so the child's writes find no
 * room. Reap collects the exit status once, and the destructor kills and reaps a child that was
 * never reaped.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace Brevio::Testing {

using namespace std::chrono;
using namespace std::chrono_literals;

// Used in test failure messages to show the exit status and both outputs.
std::ostream& operator<<(std::ostream& out, const TProcessOutcome& outcome)
{
    return out << "status " << outcome.Status << "\n--- stdout\n" << outcome.Out << "--- stderr\n" << outcome.Err;
}

TChildProcess::TChildProcess(const std::vector<std::string>& args, TStdout stdoutMode, TStdin stdinMode)
{
    // Stays -1 without a stdin pipe, so Input then returns false.
    int in[2] = {-1, -1};
    if (stdinMode == siPipe && ::pipe2(in, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    if (stdoutMode == soStalled) {
        // Filled without blocking, then made blocking again: the child gets an ordinary pipe with no room.
        const int flags = ::fcntl(out[1], F_GETFL);
        ::fcntl(out[1], F_SETFL, flags | O_NONBLOCK);
        // Each write succeeds until the pipe is full; the non-blocking end then makes write fail
        // instead of hanging.
        const std::string filler(4096, '.');
        while (::write(out[1], filler.data(), filler.size()) > 0) {
        }
        ::fcntl(out[1], F_SETFL, flags);
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(out[0]);
        ::close(out[1]);
        throw std::system_error(error, std::generic_category(), "pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinMode == siPipe)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The test runner may block signals the child relies on (SIGTERM, SIGINT).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // argv[0] is taken as a path, with no search of PATH; the child inherits this process's
    // environment.
    const int error = ::posix_spawn(&FPid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    if (stdinMode == siPipe)
        ::close(in[0]);
    FIn = in[1];
    FOut = out[0];
    FErr = err[0];
    // The read end stays open in FStalled, so the child's writes block on the full pipe instead of
    // failing; FOut is -1 so Pump never drains it.
    if (stdoutMode == soStalled) {
        FStalled = FOut;
        FOut = -1;
    }
    if (error != 0) {
        ::close(out[0]);
        ::close(FErr);
        throw std::system_error(error, std::generic_category(), "posix_spawn " + args[0]);
    }
}

TChildProcess::~TChildProcess()
{
    // Kills and waits, so no child outlives the test unreaped.
    if (!FReaped) {
        ::kill(FPid, SIGKILL);
        Reap(true);
    }
    if (FOut != -1)
        ::close(FOut);
    if (FErr != -1)
        ::close(FErr);
    if (FStalled != -1)
        ::close(FStalled);
    if (FIn != -1)
        ::close(FIn);
}

std::string TChildProcess::WaitForLine(const std::string& text, milliseconds timeout)
{
    return WaitFor(FStdout, text, timeout);
}

std::string TChildProcess::WaitForErrorLine(const std::string& text, milliseconds timeout)
{
    return WaitFor(FStderr, text, timeout);
}

bool TChildProcess::Input(const std::string& text)
{
    return FIn != -1 && ::write(FIn, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Rescans the whole capture on each pass and returns the first complete line containing Text; a
// last piece without a newline is skipped until it ends. Returns an empty string when Timeout
// passes or both pipes have closed.
std::string TChildProcess::WaitFor(const std::string& captured, const std::string& text, milliseconds timeout)
{
    const auto deadline = steady_clock::now() + timeout;
    for (;;) {
        std::istringstream lines(captured);
        std::string line;
        while (std::getline(lines, line))
            if (!lines.eof() && line.find(text) != std::string::npos)
                return line;
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= 0ms || (FOut == -1 && FErr == -1))
            return {};
        Pump(left);
    }
}

// Does nothing after reaping, so a process id the system may have reused is never signalled.
void TChildProcess::Signal(int signal) const
{
    if (!FReaped)
        ::kill(FPid, signal);
}

// Drains ready output once without waiting, so the child is not held up by full pipes, then checks
// its status without blocking.
bool TChildProcess::Exited()
{
    Pump(0ms);
    return Reap(false);
}

TProcessOutcome TChildProcess::Finish(milliseconds timeout)
{
    const auto deadline = steady_clock::now() + timeout;
    while (FOut != -1 || FErr != -1) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= 0ms) {
            // Killed at the deadline; the pumping after reaping then collects what it had written.
            Signal(SIGKILL);
            break;
        }
        Pump(left);
    }
    Reap(true);
    while (FOut != -1 || FErr != -1)
        Pump(100ms);
    // A signal death reports 128 plus the signal number, as a shell does: SIGKILL (9) gives 137.
    return {WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : 128 + WTERMSIG(FStatus), FStdout, FStderr};
}

bool TChildProcess::Reap(bool wait)
{
    // With WNOHANG waitpid returns 0 while the child runs, so FReaped stays false.
    if (!FReaped && ::waitpid(FPid, &FStatus, wait ? 0 : WNOHANG) == FPid)
        FReaped = true;
    return FReaped;
}

void TChildProcess::Pump(milliseconds wait)
{
    pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
    // Waits at most 100 ms per call; poll ignores a descriptor of -1, so a closed pipe is never
    // reported ready.
    if (::poll(fds, 2, static_cast<int>(std::min<milliseconds>(wait, 100ms).count())) <= 0)
        return;
    const auto drain = [](const pollfd& polled, int& fd, std::string& into) {
        if (fd == -1 || polled.revents == 0)
            return;
        char buffer[4096];
        // One read per ready pipe per call; callers loop for more.
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            into.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            ::close(fd);
            fd = -1;
        }
    };
    drain(fds[0], FOut, FStdout);
    drain(fds[1], FErr, FStderr);
}

} // namespace Brevio::Testing
