#include "Platform/Thread.h"

#include "Application.h"
#include "BrevioError.h"
#include "MessageLoop.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace Brevio {

TThread::TThread() : FOwnerLoop(Application().CurrentLoop()) {}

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
    FThreadReady.WaitFor(INFINITE);
    const int error = ApplyPriority();
    if (error != 0) {
        FCancelled = true;
        FGo.Set();
        FThread.join();
        FJoined = true;
        throw std::system_error(error, std::system_category(), PrioritySystemCall);
    }
    FGo.Set();
}

void TThread::Run()
{
    FThreadId = CallingThreadId();
    FThreadReady.Set();
    FGo.WaitFor(INFINITE);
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
    if (FOwnerLoop->RunsOnCurrentThread()) {
        // The thread may be waiting in Synchronize for this very thread: serve it until the thread ends.
        // Posted messages stay queued; they are handled once the caller is back in its message loop.
        FOwnerLoop->ServeSynchronizeRequestsUntil(FFinishedEvent);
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
    if (error != 0) {
        FPriority = previous;
        throw std::system_error(error, std::system_category(), PrioritySystemCall);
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
    FOwnerLoop->Synchronize(method);
}

} // namespace Brevio
