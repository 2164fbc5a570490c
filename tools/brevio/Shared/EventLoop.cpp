/*
 * Drives the program's waiting. RunUntil processes the library's pending messages, then checks the
 * caller's condition, a stop signal and any deadline, and sleeps between rounds. TakeInput and
 * EndInput split incoming text into lines and pass each one to FOnLine.
 */
#include "EventLoop.h"

#include "Application.h"

#include <utility>

namespace BrevioTool {

TEventLoop::TResult TEventLoop::RunUntil(const std::function<bool()>& done,
                                         std::optional<std::chrono::milliseconds> timeout,
                                         std::optional<std::chrono::milliseconds> recheck)
{
    using namespace std::chrono;
    // With no timeout the deadline never comes, and the wait stays unbounded unless recheck limits
    // it.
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
            // The extra millisecond makes up for duration_cast truncating, so the wait ends after
            // the deadline rather than just short of it.
            wait = left + milliseconds(1);
        }
        if (recheck && (wait.count() < 0 || wait > *recheck))
            wait = *recheck;
        Wait(wait, true);
    }
}

void TEventLoop::TakeInput(const char* data, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        // Characters beyond MaxInputLine are dropped. The cut flag travels with the line, and both
        // the line and the flag are reset for the next line.
        if (data[i] == '\n')
            FOnLine(std::exchange(FInputLine, std::string()), std::exchange(FInputCut, false));
        else if (FInputLine.size() < MaxInputLine)
            FInputLine += data[i];
        else
            FInputCut = true;
    }
}

void TEventLoop::EndInput()
{
    if (!FInputLine.empty())
        FOnLine(std::exchange(FInputLine, std::string()), std::exchange(FInputCut, false));
}

bool TEventLoop::StopRequested()
{
    TakeSignal();
    return FStopSignal != 0;
}

} // namespace BrevioTool
