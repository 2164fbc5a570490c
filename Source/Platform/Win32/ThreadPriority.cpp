// Thread priorities as Win32 thread priority levels, which Windows takes relative to the process's class.
#include "Platform/Thread.h"

#include <windows.h>

namespace Brevio {

const char* const TThread::PrioritySystemCall = "SetThreadPriority";

int TThread::CallingThreadId()
{
    return static_cast<int>(::GetCurrentThreadId());
}

int TThread::SetThreadNice(int threadId, int nice)
{
    // The levels by the nice offsets NiceValue gives them.
    int level = THREAD_PRIORITY_NORMAL;
    if (nice >= 19)
        level = THREAD_PRIORITY_IDLE;
    else if (nice >= 10)
        level = THREAD_PRIORITY_LOWEST;
    else if (nice >= 5)
        level = THREAD_PRIORITY_BELOW_NORMAL;
    else if (nice <= -20)
        level = THREAD_PRIORITY_TIME_CRITICAL;
    else if (nice <= -10)
        level = THREAD_PRIORITY_HIGHEST;
    else if (nice <= -5)
        level = THREAD_PRIORITY_ABOVE_NORMAL;
    const HANDLE thread = ::OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(threadId));
    if (thread == nullptr)
        return static_cast<int>(::GetLastError());
    const int error = ::SetThreadPriority(thread, level) ? 0 : static_cast<int>(::GetLastError());
    ::CloseHandle(thread);
    return error;
}

int TThread::ProcessNice() const
{
    return 0;
}

int TThread::ApplyPriority()
{
    const int error = SetThreadNice(FThreadId, NiceValue(FPriority, ProcessNice()));
    // A raise the account may not make keeps the thread at the level it has; ERROR_INVALID_PARAMETER from
    // OpenThread: the thread ended meanwhile, and there is nothing left to change.
    return error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD || error == ERROR_INVALID_PARAMETER
        ? 0
        : error;
}

} // namespace Brevio
