#include "Platform/Thread.h"

#include "Application.h"
#include "BrevioError.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Brevio {

TThread::TThread() = default;

TThread::~TThread()
{
    if (FThread.joinable())
        FThread.join();
}

void TThread::Start()
{
    if (FStarted)
        RaiseInternalError();
    FThread = std::thread(&TThread::Run, this);
    FStarted = true;
    FThreadReady.acquire();
    const int error = ApplyPriority();
    if (error != 0) {
        FCancelled = true;
        FGo.release();
        FThread.join();
        FJoined = true;
        throw std::system_error(error, std::system_category(), "setpriority");
    }
    FGo.release();
}

void TThread::Run()
{
    FThreadId = static_cast<int>(::syscall(SYS_gettid));
    FThreadReady.release();
    FGo.acquire();
    if (!FCancelled) {
        try {
            Execute();
        } catch (...) {
            FFatalException = std::current_exception();
        }
    }
    FFinished = true;
    FFinishedEvent.Set();
}

void TThread::WaitFor()
{
    if (!FStarted || FJoined)
        return;
    TApplication& application = Application();
    if (application.IsApplicationThread()) {
        // The thread may be waiting in Synchronize for this very thread: serve it until the thread ends.
        // Posted messages stay queued; they are handled once the caller is back in its message loop.
        pollfd entries[2] = {{FFinishedEvent.Handle(), POLLIN, 0}, {application.SynchronizeFd(), POLLIN, 0}};
        while (!FFinished) {
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                throw std::system_error(errno, std::system_category(), "poll");
            }
            if ((entries[1].revents & POLLIN) != 0)
                application.ProcessSynchronizeRequests();
        }
    }
    FThread.join();
    FJoined = true;
}

void TThread::SetPriority(TThreadPriority value)
{
    if (value == FPriority)
        return;
    const TThreadPriority previous = FPriority;
    FPriority = value;
    // Before Start there is no thread yet; after it ended there is nothing left to change.
    if (!FStarted || FFinished)
        return;
    const int error = ApplyPriority();
    // ESRCH: the thread ended after the check above.
    if (error != 0 && error != ESRCH) {
        FPriority = previous;
        throw std::system_error(error, std::system_category(), "setpriority");
    }
}

int TThread::NiceValue(TThreadPriority priority)
{
    switch (priority) {
    case tpIdle:
        return 19;
    case tpLowest:
        return 10;
    case tpLower:
        return 5;
    case tpNormal:
        return 0;
    case tpHigher:
        return -5;
    case tpHighest:
        return -10;
    case tpTimeCritical:
        return -20;
    }
    RaiseInternalError();
}

int TThread::NiceValue(TThreadPriority priority, int processNice)
{
    return std::clamp(processNice + NiceValue(priority), -20, 19);
}

void TThread::Synchronize(const std::function<void()>& method)
{
    Application().Synchronize(method);
}

int TThread::SetThreadNice(int threadId, int nice)
{
    // On Linux the nice value belongs to each thread: PRIO_PROCESS with a thread id sets only that thread.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) == 0 ? 0 : errno;
}

int TThread::ProcessNice() const
{
    // getpriority may rightly answer -1: only errno tells a failure, and a process whose nice value cannot be
    // read is taken as not niced.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    return errno == 0 ? nice : 0;
}

int TThread::ApplyPriority()
{
    const int error = SetThreadNice(FThreadId, NiceValue(FPriority, ProcessNice()));
    // An ordinary user may not raise a priority; the thread keeps running at the one it has.
    return error == EPERM || error == EACCES ? 0 : error;
}

} // namespace Brevio
