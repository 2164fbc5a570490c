// The tool's main loop: the application's message queue, the stop signals and the output, on the main thread.
// How it waits, takes a stop request and writes the output is the system's part (EventLoopSystem.cpp in
// Platform/Posix and Platform/Win32); running the queue until done is shared (EventLoop.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace BrevioTool {

class TEventLoop {
public:
    // Takes over the stop requests, so that one is handled between messages and the program always closes its
    // port (and removes its link). On Linux it blocks SIGINT, SIGTERM, SIGHUP and SIGPIPE and receives them
    // through a signalfd instead: create it before any connection opens, so the worker threads inherit the
    // blocked mask; standard output and error go through output queues from then on, written while the loop
    // waits (see TOutputQueue). On Windows a console control handler takes Ctrl-C, Ctrl-Break and the
    // console's closing, and the output is written as it comes.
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
    // The number of the stop signal that arrived, 0 while none has (on Windows: SIGINT for Ctrl-C, SIGBREAK
    // for Ctrl-Break, SIGTERM for the console's closing, the user's logging off or a shutdown).
    int StopSignal() const { return FStopSignal; }
    // From now on, while the loop waits, each line read from Fd goes to OnLine without its end of line, with
    // TooLong false. A line longer than MaxInputLine bytes goes once, at its end, with TooLong true and only its
    // first MaxInputLine bytes: the rest of it is never taken for a line of its own. At the end of the input
    // (or a read error) the loop stops watching, a last line without its end included. Fd -1 stops watching.
    // On Windows Fd is standard input's (0), which a thread of its own reads.
    static constexpr std::size_t MaxInputLine = 4096;
    void WatchLines(int fd, std::function<void(const std::string& line, bool tooLong)> onLine);

private:
    // What the loop holds on this system: the stop request's source, the output and the input watched.
    struct TSystem;

    // Waits up to Wait (at most a day; negative: for ever) for a stop request, room for pending output and,
    // with Messages, the application's messages.
    void Wait(std::chrono::milliseconds wait, bool messages);
    // Records a stop request that has arrived in FStopSignal, without waiting.
    void TakeSignal();
    // Reads what the watched input has for TakeInput, without waiting (the system's part).
    void ReadInput();
    // At the end: writes what is still queued, for a moment at most once a stop request has come.
    void FinishOutput();
    // Hands the lines in bytes read from the watched input to its handler, and at the end of the input the last
    // line without its end.
    void TakeInput(const char* data, std::size_t count);
    void EndInput();

    std::unique_ptr<TSystem> FSystem;
    int FStopSignal = 0;
    std::function<void(const std::string&, bool)> FOnLine;
    std::string FInputLine; // read, its end not yet
    bool FInputCut = false; // the line under way grew too long: the rest of it is dropped
};

} // namespace BrevioTool
