// The event loop on Windows: a console control handler turns Ctrl-C, Ctrl-Break and the console's closing into
// a stop request, and the loop waits for it and the application's wake-up with WaitForMultipleObjects.
//
// The output is written as it comes, through the C++ streams as they are: console and anonymous pipe handles
// have no non-blocking writes, and the standard handles a program inherits are not opened for overlapped ones.
// A reader that stalls therefore holds the tool up; the client commands built here print a few lines per
// request, and a stop request is still recorded by the handler's thread meanwhile.
#include "EventLoop.h"

#include "Application.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <windows.h>

namespace BrevioTool {

namespace {

// How long the handler holds off the end of the process after the console closes, so that the loop closes
// the port first: Windows ends the process 5 s after the close event at the latest.
constexpr DWORD CloseGrace = 4000;

[[noreturn]] void RaiseLastError(const char* what)
{
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// The process has one console control handler and so one set of these, made at first use and kept until the
// process ends: the handler may still be running on its own thread while a loop ends.
struct TStopRequests {
    TStopRequests()
        : Arrived(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), Finished(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        if (Arrived == nullptr || Finished == nullptr)
            RaiseLastError("CreateEvent");
    }

    HANDLE Arrived;  // manual-reset: set from the first stop request on
    HANDLE Finished; // manual-reset: set once the loop has ended, its connections closed
    std::atomic<int> Signal{0};
};

TStopRequests& StopRequests()
{
    static TStopRequests requests;
    return requests;
}

BOOL WINAPI OnConsoleControl(DWORD type)
{
    TStopRequests& requests = StopRequests();
    const int signal = type == CTRL_C_EVENT ? SIGINT : type == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM;
    int none = 0;
    requests.Signal.compare_exchange_strong(none, signal);
    ::SetEvent(requests.Arrived);
    // After these the system ends the process as soon as the handler returns.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject(requests.Finished, CloseGrace);
    return TRUE;
}

} // namespace

namespace {

// Standard input as a thread of its own reads it: neither a console's nor a pipe's handle can be waited on for
// input beside the stop request. The thread blocks in its read and may outlive the loop, so what it shares is
// held by both; it reads ahead no more than MaxAhead bytes, which the loop takes while it waits.
struct TInputReader {
    static constexpr std::size_t MaxAhead = 1 << 16;

    TInputReader() : Ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        if (Ready == nullptr)
            RaiseLastError("CreateEvent");
    }
    ~TInputReader() { ::CloseHandle(Ready); }

    static void Read(const std::shared_ptr<TInputReader>& reader, HANDLE input)
    {
        char buffer[4096];
        for (;;) {
            DWORD got = 0;
            const bool read = ::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0;
            std::unique_lock lock(reader->Lock);
            if (!read) {
                reader->Ended = true;
                ::SetEvent(reader->Ready);
                return;
            }
            reader->Bytes.append(buffer, got);
            ::SetEvent(reader->Ready);
            reader->Taken.wait(lock, [&] { return reader->Bytes.size() < MaxAhead; });
        }
    }

    HANDLE Ready; // manual-reset: bytes or the end are waiting
    std::mutex Lock;
    std::condition_variable Taken;
    std::string Bytes;
    bool Ended = false;
};

} // namespace

// The stop requests are the process's (above), and the output goes straight out: a loop holds only the input.
struct TEventLoop::TSystem {
    std::shared_ptr<TInputReader> Input; // while lines are watched
};

TEventLoop::TEventLoop() : FSystem(std::make_unique<TSystem>())
{
    TStopRequests& requests = StopRequests();
    requests.Signal = 0;
    ::ResetEvent(requests.Arrived);
    ::ResetEvent(requests.Finished);
    if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE))
        RaiseLastError("SetConsoleCtrlHandler");
}

TEventLoop::~TEventLoop()
{
    FinishOutput();
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    ::SetEvent(StopRequests().Finished);
}

void TEventLoop::FinishOutput()
{
    std::cout.flush();
    std::cerr.flush();
}

void TEventLoop::Wait(std::chrono::milliseconds wait, bool messages)
{
    // A longer wait (a time-out of an hour times a thousand attempts) is taken a day at a time, the loop then
    // working out what is left.
    constexpr std::chrono::milliseconds Longest = std::chrono::hours(24);
    const auto timeout = static_cast<DWORD>(wait.count() < 0 ? Longest.count() : std::min(wait, Longest).count());
    // The wake-up event stays set while anything is pending, so nothing is missed between the drain before
    // and this wait; a wait that does not handle messages leaves it out.
    HANDLE handles[3] = {StopRequests().Arrived, nullptr, nullptr};
    DWORD count = 1;
    if (messages)
        handles[count++] = Brevio::Application().WakeupHandle();
    if (messages && FSystem->Input)
        handles[count++] = FSystem->Input->Ready;
    const DWORD result = ::WaitForMultipleObjects(count, handles, FALSE, timeout);
    if (result == WAIT_FAILED)
        RaiseLastError("Waiting for messages");
    if (result == WAIT_OBJECT_0)
        TakeSignal();
    if (messages && FSystem->Input && ::WaitForSingleObject(FSystem->Input->Ready, 0) == WAIT_OBJECT_0)
        ReadInput();
}

void TEventLoop::WatchLines(int fd, std::function<void(const std::string&, bool)> onLine)
{
    FOnLine = std::move(onLine);
    if (fd < 0) {
        FSystem->Input.reset(); // its thread, if still reading, ends with the process
        return;
    }
    if (FSystem->Input)
        return;
    FSystem->Input = std::make_shared<TInputReader>();
    std::thread(TInputReader::Read, FSystem->Input, ::GetStdHandle(STD_INPUT_HANDLE)).detach();
}

void TEventLoop::ReadInput()
{
    std::string bytes;
    bool ended;
    {
        TInputReader& input = *FSystem->Input;
        std::lock_guard lock(input.Lock);
        bytes.swap(input.Bytes);
        ended = input.Ended;
        ::ResetEvent(input.Ready);
        input.Taken.notify_one();
    }
    TakeInput(bytes.data(), bytes.size());
    if (ended) {
        FSystem->Input.reset();
        EndInput();
    }
}

void TEventLoop::TakeSignal()
{
    TStopRequests& requests = StopRequests();
    if (FStopSignal == 0 && ::WaitForSingleObject(requests.Arrived, 0) == WAIT_OBJECT_0)
        FStopSignal = requests.Signal;
}

} // namespace BrevioTool
