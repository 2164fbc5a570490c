// The tool's main loop: the application's message queue plus the stop signals, on the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace BrevioTool {

class TEventLoop {
public:
    // Blocks SIGINT, SIGTERM, SIGHUP and SIGPIPE and receives them through a signalfd instead, so that a stop request
    // is handled between messages and the program always closes its port (and removes its link). Create it
    // before any connection opens, so the worker threads inherit the blocked mask.
    TEventLoop();
    ~TEventLoop();
    TEventLoop(const TEventLoop&) = delete;
    TEventLoop& operator=(const TEventLoop&) = delete;

    enum TResult { lrDone, lrTimeout, lrStopped };
    // Handles the application's messages until Done holds, a stop signal arrives, or Timeout passes
    // (no timeout: wait for ever). Done is looked at after each batch of messages and, when it can change
    // without a message (the worker taking a request from its queue), every Recheck as well.
    TResult RunUntil(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> timeout,
                     std::optional<std::chrono::milliseconds> recheck = std::nullopt);
    // The number of the stop signal that arrived, 0 while none has.
    int StopSignal() const { return FStopSignal; }

private:
    int FSignalFd = -1;
    int FStopSignal = 0;
};

} // namespace BrevioTool
