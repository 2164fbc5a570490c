// Thread priorities as Linux nice values, which belong to each thread.
#include "Platform/Thread.h"

#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Brevio {

const char* const TThread::PrioritySystemCall = "setpriority";

int TThread::CallingThreadId()
{
    return static_cast<int>(::syscall(SYS_gettid));
}

int TThread::SetThreadNice(int threadId, int nice)
{
    // PRIO_PROCESS with a thread id sets only that thread.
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
    // An ordinary user may not raise a priority; the thread keeps running at the one it has. ESRCH: the thread
    // ended meanwhile, and there is nothing left to change.
    return error == EPERM || error == EACCES || error == ESRCH ? 0 : error;
}

} // namespace Brevio
