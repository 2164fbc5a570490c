// A child process for tests (the brevio tool, interoperability peers), with its standard output and error
// captured. Standard input is /dev/null, or a pipe the test writes to; the signal mask is cleared for the
// child.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Brevio::Testing {

struct TProcessOutcome {
    int Status = -1; // the exit status, or 128 + the signal that ended the process
    std::string Out;
    std::string Err;
};

std::ostream& operator<<(std::ostream& out, const TProcessOutcome& outcome);

// Where the child's standard output goes: captured, or a pipe that is full from the start and never read, as
// behind a reader that has stalled.
enum TStdout { soCaptured, soStalled };
enum TStdin { siNull, siPipe };

class TChildProcess {
public:
    // Starts Args[0] (a path) with Args; raises std::system_error when it cannot be started.
    explicit TChildProcess(const std::vector<std::string>& args, TStdout out = soCaptured, TStdin in = siNull);
    // A process still running is killed.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // The first complete output line that contains Text, waiting up to Timeout; empty when none came.
    std::string WaitForLine(const std::string& text, std::chrono::milliseconds timeout);
    // The same on standard error.
    std::string WaitForErrorLine(const std::string& text, std::chrono::milliseconds timeout);
    // Writes Text to the child's standard input (siPipe); false when it could not be written whole.
    bool Input(const std::string& text);
    void Signal(int signal) const;
    // Collects what output is there and tells, without waiting, whether the process has ended.
    bool Exited();
    // Waits for the exit and the rest of the output; a process still running after Timeout is killed, which
    // shows as status 128 + SIGKILL.
    TProcessOutcome Finish(std::chrono::milliseconds timeout);
    const std::string& Out() const { return FStdout; }

private:
    void Pump(std::chrono::milliseconds wait);
    std::string WaitFor(const std::string& captured, const std::string& text, std::chrono::milliseconds timeout);
    bool Reap(bool wait);

    pid_t FPid = -1;
    int FStatus = 0;
    bool FReaped = false;
    int FOut = -1;
    int FErr = -1;
    int FStalled = -1; // the read end of a stalled standard output, held open and never read
    int FIn = -1;      // the write end of the child's standard input
    std::string FStdout;
    std::string FStderr;
};

} // namespace Brevio::Testing
