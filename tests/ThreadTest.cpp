#include "BrevioError.h"
#include "ErrorMessage.h"
#include "Platform/Event.h"
#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The nice value the test process runs at (`nice -n 5 ctest` makes it 5); the worker's levels are relative to it.
int ProcessNice()
{
    return NiceOf(static_cast<int>(::getpid()));
}

// The nice value of Level in a process niced by Base, kept in the range the system has.
int Expected(int base, int level)
{
    return std::clamp(base + level, -20, 19);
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
    std::optional<int> PlayedProcessNice; // when set, the process's nice value as the thread sees it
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

    int ProcessNice() const override { return PlayedProcessNice ? *PlayedProcessNice : TThread::ProcessNice(); }

private:
    TEvent FRunning{true};
    TEvent FStop;
};

TEST(ThreadTest, PriorityLevelsMapToNiceValuesOfTheWorkersThread)
{
    const std::pair<TThreadPriority, int> levels[] = {{tpIdle, 19},   {tpLowest, 10},  {tpLower, 5},
                                                      {tpNormal, 0},  {tpHigher, -5},  {tpHighest, -10},
                                                      {tpTimeCritical, -20}};
    const int base = ProcessNice();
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
        EXPECT_EQ(thread.NiceRequests[0], std::make_pair(thread.ThreadId, Expected(base, nice)));
        // Raising back from a lower level needs privileges; an unprivileged run is silently refused.
        if (::geteuid() == 0) {
            EXPECT_EQ(NiceOf(thread.ThreadId), Expected(base, nice));
        }
    }
    thread.NiceRequests.clear();
    thread.SetPriority(tpTimeCritical);
    EXPECT_TRUE(thread.NiceRequests.empty()) << "the same level again changes nothing";
    EXPECT_EQ(NiceOf(CurrentThreadId()), base) << "only the worker's own thread changes";
}

// A process started with `nice` keeps its worker in the same relation to its other threads; the levels stop at
// the ends of the system's range.
TEST(ThreadTest, PrioritiesAreRelativeToTheProcesssNiceValue)
{
    struct Case {
        TThreadPriority Level;
        int ProcessNice;
        int Nice;
    };
    const Case cases[] = {{tpNormal, 10, 10},  {tpHigher, 10, 5},    {tpLowest, 5, 15},       {tpIdle, 5, 19},
                          {tpIdle, -5, 14},    {tpHighest, -15, -20}, {tpTimeCritical, 5, -15}, {tpLower, 19, 19}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Level << " at nice " << c.ProcessNice);
        EXPECT_EQ(TThread::NiceValue(c.Level, c.ProcessNice), c.Nice);
    }

    // The worker asks for its level's value relative to what the process runs at.
    TProbeThread thread;
    thread.PlayedProcessNice = 7;
    thread.Refusal = 0; // asked, but the host is left alone
    thread.SetPriority(tpHigher);
    thread.Start();
    thread.WaitUntilRunning();
    thread.SetPriority(tpIdle);
    ASSERT_EQ(thread.NiceRequests.size(), 2u);
    EXPECT_EQ(thread.NiceRequests[0].second, 2);
    EXPECT_EQ(thread.NiceRequests[1].second, 19);
}

TEST(ThreadTest, StartAppliesThePriorityBeforeExecuteRuns)
{
    TProbeThread thread;
    thread.SetPriority(tpLowest);
    EXPECT_TRUE(thread.NiceRequests.empty()) << "no thread yet";
    thread.Start();
    thread.WaitUntilRunning();
    EXPECT_EQ(thread.NiceAtStart, Expected(ProcessNice(), 10));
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
        EXPECT_EQ(thread.NiceAtStart, ProcessNice());
        EXPECT_NO_THROW(thread.SetPriority(tpTimeCritical));
        EXPECT_EQ(NiceOf(thread.ThreadId), ProcessNice());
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
