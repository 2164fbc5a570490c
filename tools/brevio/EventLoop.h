// The tool's main loop: the application's message queue, the stop signals and the output, on the main thread.
#pragma once

#include "OutputQueue.h"

#include <chrono>
#include <functional>
#include <optional>
#include <streambuf>
#include <string>

namespace BrevioTool {

class TEventLoop {
public:
    // Blocks SIGINT, SIGTERM, SIGHUP and SIGPIPE and receives them through a signalfd instead, so that a stop request
    // is handled between messages and the program always closes its port (and removes its link). Create it
    // before any connection opens, so the worker threads inherit the blocked mask. Standard output and error
    // go through output queues from then on, written while the loop waits (see TOutputQueue).
    TEventLoop();
    // Waits for the queued output to be written, until a stop signal has given it a moment more at most.
    ~TEventLoop();
    TEventLoop(const TEventLoop&) = delete;
    TEventLoop& operator=(const TEventLoop&) = delete;

    enum TResult { lrDone, lrTimeout, lrStopped };
    // Handles the application's messages until Done holds, a stop signal arrives, or Timeout passes
    // (no timeout: wait for ever). Done is looked at after each batch of messages and, when it can change
    // without a message (the worker taking a request from its queue), every Recheck as well.
    TResult RunUntil(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> timeout,
                     std::optional<std::chrono::milliseconds> recheck = std::nullopt);
    // Whether a stop signal has arrived, looked for without waiting: for work that does not run the loop.
    bool StopRequested();
    // The number of the stop signal that arrived, 0 while none has.
    int StopSignal() const { return FStopSignal; }
    // From now on, while the loop waits, each line read from Fd goes to OnLine without its end of line; a
    // line longer than 4096 bytes is cut there. At the end of the input (or a read error) the loop stops
    // watching, a last line without its end included.
    void WatchLines(int fd, std::function<void(const std::string&)> onLine);

private:
    // Waits up to Wait (at most a day; negative: for ever) for a signal, room for pending output and, with
    // Messages, the application's messages.
    void Wait(std::chrono::milliseconds wait, bool messages);
    void TakeSignal();
    void TakeInput();
    void FinishOutput();

    int FSignalFd = -1;
    int FStopSignal = 0;
    int FInputFd = -1;
    std::function<void(const std::string&)> FOnLine;
    std::string FInputLine; // read, its end not yet
    bool FInputCut = false; // the line under way grew too long: the rest of it is dropped
    TOutputQueue FOut;
    TOutputQueue FErr;
    std::streambuf* FStdout = nullptr;
    std::streambuf* FStderr = nullptr;
};

} // namespace BrevioTool
