#include "BrevioError.h"
#include "ErrorMessage.h"
#include "Platform/Event.h"
#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Brevio {
namespace {

using Testing::ErrorMessage;

int CurrentThreadId()
{
    return static_cast<int>(::syscall(SYS_gettid));
}

int NiceOf(int threadId)
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
    EXPECT_EQ(errno, 0);
    return nice;
}

// Runs until told to stop; records its own thread id and nice value, and every nice change asked of the
// host. With Refusal set, the host answers that errno instead of being asked.
class TProbeThread : public TThread {
public:
    ~TProbeThread() override
    {
        Terminate();
        FStop.Set();
        WaitFor();
    }

    void Stop()
    {
        Terminate();
        FStop.Set();
        WaitFor();
    }
    // Waits until Execute has begun.
    void WaitUntilRunning() { ASSERT_TRUE(FRunning.WaitFor(10000)); }

    std::optional<int> Refusal;
    std::vector<std::pair<int, int>> NiceRequests; // thread id, nice value
    int ThreadId = 0;
    int NiceAtStart = 0;
    bool Executed = false;

protected:
    void Execute() override
    {
        ThreadId = CurrentThreadId();
        NiceAtStart = NiceOf(ThreadId);
        Executed = true;
        FRunning.Set();
        while (!Terminated())
            FStop.WaitFor(INFINITE);
    }

    int SetThreadNice(int threadId, int nice) override
    {
        NiceRequests.emplace_back(threadId, nice);
        return Refusal ? *Refusal : TThread::SetThreadNice(threadId, nice);
    }

private:
    TEvent FRunning{true};
    TEvent FStop;
};

TEST(ThreadTest, PriorityLevelsMapToNiceValuesOfTheWorkersThread)
{
    const std::pair<TThreadPriority, int> levels[] = {{tpIdle, 19},   {tpLowest, 10},  {tpLower, 5},
                                                      {tpNormal, 0},  {tpHigher, -5},  {tpHighest, -10},
                                                      {tpTimeCritical, -20}};
    TProbeThread thread;
    thread.Start();
    thread.WaitUntilRunning();
    for (const auto& [level, nice] : levels) {
        SCOPED_TRACE(nice);
        EXPECT_EQ(TThread::NiceValue(level), nice);
        thread.NiceRequests.clear();
        thread.SetPriority(level);
        EXPECT_EQ(thread.Priority(), level);
        ASSERT_EQ(thread.NiceRequests.size(), 1u);
        EXPECT_EQ(thread.NiceRequests[0], std::make_pair(thread.ThreadId, nice));
        // Raising back from a lower level needs privileges; an unprivileged run is silently refused.
        if (::geteuid() == 0) {
            EXPECT_EQ(NiceOf(thread.ThreadId), nice);
        }
    }
    thread.NiceRequests.clear();
    thread.SetPriority(tpTimeCritical);
    EXPECT_TRUE(thread.NiceRequests.empty()) << "the same level again changes nothing";
    EXPECT_EQ(NiceOf(CurrentThreadId()), 0) << "only the worker's own thread changes";
}

TEST(ThreadTest, StartAppliesThePriorityBeforeExecuteRuns)
{
    TProbeThread thread;
    thread.SetPriority(tpLowest);
    EXPECT_TRUE(thread.NiceRequests.empty()) << "no thread yet";
    thread.Start();
    thread.WaitUntilRunning();
    EXPECT_EQ(thread.NiceAtStart, 10);
    ASSERT_EQ(thread.NiceRequests.size(), 1u);
    EXPECT_EQ(thread.NiceRequests[0].first, thread.ThreadId);
}

TEST(ThreadTest, ARefusedRaiseKeepsTheThreadRunningAtItsPriority)
{
    for (const int refusal : {EPERM, EACCES}) {
        SCOPED_TRACE(refusal);
        TProbeThread thread;
        thread.Refusal = refusal;
        thread.SetPriority(tpHigher);
        EXPECT_NO_THROW(thread.Start());
        thread.WaitUntilRunning();
        EXPECT_EQ(thread.NiceAtStart, 0);
        EXPECT_NO_THROW(thread.SetPriority(tpTimeCritical));
        EXPECT_EQ(NiceOf(thread.ThreadId), 0);
        EXPECT_EQ(thread.NiceRequests.size(), 2u);
    }
}

TEST(ThreadTest, OtherPriorityFailuresAreRaised)
{
    TProbeThread failsAtStart;
    failsAtStart.Refusal = EINVAL;
    try {
        failsAtStart.Start();
        ADD_FAILURE() << "Start did not raise";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EINVAL);
    }
    EXPECT_FALSE(failsAtStart.Executed);
    EXPECT_TRUE(failsAtStart.Finished());

    TProbeThread failsLater;
    failsLater.Start();
    failsLater.WaitUntilRunning();
    failsLater.Refusal = EINVAL;
    EXPECT_THROW(failsLater.SetPriority(tpLower), std::system_error);
    EXPECT_EQ(failsLater.Priority(), tpNormal);
}

TEST(ThreadTest, WaitForReturnsOnceExecuteHasEnded)
{
    TProbeThread never;
    never.WaitFor(); // never started: nothing to wait for

    TProbeThread thread;
    thread.Start();
    thread.WaitUntilRunning();
    EXPECT_FALSE(thread.Finished());
    thread.Stop();
    EXPECT_TRUE(thread.Finished());
    EXPECT_TRUE(thread.Terminated());
    EXPECT_FALSE(thread.FatalException());
    EXPECT_EQ(ErrorMessage([&] { thread.Start(); }), "Internal error");
}

} // namespace
} // namespace Brevio
