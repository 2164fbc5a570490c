/*
 * Tests the application's message loop through TMessageTarget. Posts from any thread queue for the
 * thread that created the target, and are handled there once each, in posting order. Synchronize
 * requests from workers run in line with those messages. The fixture sends shown exceptions into
 * Shown and empties the queue after each test, because every test shares one application object.
 * Targets that are destroyed, destroyed by their own handler, or left behind by an ending thread
 * hand their unhandled payloads to their releaser. Further cases cover HandleException, the wakeup
 * descriptor, WaitForMessages, handlers that post again, and TThread::WaitFor serving Synchronize.
 */
#include "Application.h"
#include "BrevioError.h"
#include "ErrorMessage.h"
#include "MessageTarget.h"
#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::ErrorMessage;

// Polls with a zero time-out, so it tells whether data is waiting right now without blocking.
bool Readable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

// Carries a fresh heap int through the integer LParam; the handler or the releaser must take it
// back with TakePayload exactly once.
std::intptr_t Payload(int value)
{
    return reinterpret_cast<std::intptr_t>(new int(value));
}

// Takes ownership back from LParam and deletes the int on return, yielding its value, so it must
// only be given an LParam made by Payload.
int TakePayload(std::intptr_t lParam)
{
    const std::unique_ptr<int> payload(reinterpret_cast<int*>(lParam));
    return *payload;
}

// What a target's window procedure handled and what its releaser freed; every payload is a heap int that
// exactly one of the two frees, so a leak or a double free shows under the sanitizers.
struct TTargetLog {
    struct THandled {
        Cardinal Msg;
        NativeUInt WParam;
        int Value;
        // The thread the handler ran on, to check that delivery happens on the thread that created
        // the target.
        std::thread::id Thread;
    };
    std::vector<THandled> Handled;
    std::vector<int> Freed;
};

// The first lambda is the window procedure, the second the releaser for messages dropped
// unhandled; both hold log by reference, so log must outlive the target.
std::unique_ptr<TMessageTarget> MakeTarget(TTargetLog& log)
{
    return std::make_unique<TMessageTarget>(
        [&log](TMessage& message) {
            log.Handled.push_back(
                {message.Msg, message.WParam, TakePayload(message.LParam), std::this_thread::get_id()});
        },
        [&log](const TMessage& message) { log.Freed.push_back(TakePayload(message.LParam)); });
}

// Leaves the shared application object as it found it: empty queue, default display.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().SetOnShowException([this](const std::string& message) { Shown.push_back(message); });
    }
    // Passes until ProcessMessages reports nothing handled, so leftovers never reach the next
    // test; the display is reset because its lambda refers to this fixture.
    void TearDown() override
    {
        while (Application().ProcessMessages()) {
        }
        Application().SetOnShowException({});
    }

    std::vector<std::string> Shown;
};

TEST_F(ApplicationTest, MessagesFromTwoThreadsAreEachHandledOnceInTheirPostingOrder)
{
    constexpr int PerThread = 500;
    TTargetLog log;
    const auto target = MakeTarget(log);
    // An ASSERT_TRUE failure returns from this lambda only, ending that poster early.
    auto poster = [&](NativeUInt thread) {
        for (int i = 0; i < PerThread; ++i)
            ASSERT_TRUE(target->Post(1025, thread, Payload(i)));
    };
    std::thread first(poster, 0);
    std::thread second(poster, 1);
    // Drain while the posters are still busy, as the application thread does.
    const bool all =
        Application().ProcessMessagesUntil([&] { return log.Handled.size() >= 2 * PerThread; }, 10s);
    first.join();
    second.join();
    // A last pass once both posters are joined, so a surplus message would show in the size check
    // below.
    Application().ProcessMessages();

    ASSERT_TRUE(all);
    ASSERT_EQ(log.Handled.size(), 2u * PerThread);
    // The two posters interleave freely, so only per-thread order is checked: WParam carries the
    // thread number and next holds the value each thread should send next.
    int next[2] = {0, 0};
    for (const auto& handled : log.Handled) {
        ASSERT_LT(handled.WParam, 2u);
        EXPECT_EQ(handled.Value, next[handled.WParam]++) << "from thread " << handled.WParam;
        EXPECT_EQ(handled.Thread, std::this_thread::get_id());
    }
    // Every payload was handled, so the releaser freed none.
    EXPECT_TRUE(log.Freed.empty());
}

TEST_F(ApplicationTest, SynchronizeRequestsAreServedInPostingOrderWithMessages)
{
    std::vector<std::string> order;
    TMessageTarget target([&](TMessage& message) { order.push_back("msg" + std::to_string(message.Msg)); }, {});
    std::atomic<bool> done{false};
    // Synchronize blocks the worker until the request has run, and msg1 and msg2 were queued
    // before it, so the order is fixed.
    std::thread worker([&] {
        target.Post(1, 0, 0);
        target.Post(2, 0, 0);
        Application().Synchronize([&] { order.push_back("sync"); });
        // The worker goes on only after the application thread has run the request.
        target.Post(3, 0, 0);
        done = true;
    });
    EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return done && order.size() == 4; }, 10s));
    worker.join();
    EXPECT_EQ(order, (std::vector<std::string>{"msg1", "msg2", "sync", "msg3"}));
}

TEST_F(ApplicationTest, SynchronizeCarriesAnExceptionBackToTheWorker)
{
    std::string caught;
    std::thread::id ranOn;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The throw happens on the application thread and resurfaces here, in the worker, as the
        // message ErrorMessage returns.
        caught = ErrorMessage([&] {
            Application().Synchronize([&] {
                ranOn = std::this_thread::get_id();
                throw EBrevioError("Failed to update device control block");
            });
        });
        done = true;
    });
    EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return done.load(); }, 10s));
    worker.join();
    EXPECT_EQ(caught, "Failed to update device control block");
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(Shown.empty()) << "the error belongs to the worker, not to the display";
}

TEST_F(ApplicationTest, SynchronizeOnTheApplicationThreadRunsAtOnce)
{
    bool ran = false;
    // On the application thread the function is called directly: nothing is queued, so the
    // descriptor stays quiet, and EAbort reaches the caller too.
    Application().Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(Readable(Application().WakeupFd()));
    EXPECT_THROW(Application().Synchronize([] { throw EAbort(); }), EAbort);
}

TEST_F(ApplicationTest, DestroyingATargetFreesItsPendingMessagesAndKeepsOthers)
{
    TTargetLog doomedLog;
    TTargetLog survivorLog;
    auto doomed = MakeTarget(doomedLog);
    const auto survivor = MakeTarget(survivorLog);
    doomed->Post(1026, 0, Payload(1));
    survivor->Post(1025, 0, Payload(7));
    doomed->Post(1027, 0, Payload(2));

    // Destroying the target hands both pending payloads to its releaser, in posting order, before
    // any pass runs.
    doomed.reset();
    EXPECT_EQ(doomedLog.Freed, (std::vector<int>{1, 2}));

    // The survivor's message, queued between the doomed two, is still delivered.
    EXPECT_TRUE(Application().ProcessMessages());
    EXPECT_TRUE(doomedLog.Handled.empty());
    ASSERT_EQ(survivorLog.Handled.size(), 1u);
    EXPECT_EQ(survivorLog.Handled[0].Value, 7);
    EXPECT_FALSE(Readable(Application().WakeupFd()));
}

TEST_F(ApplicationTest, ATargetDestroyedByItsOwnWindowProcedureLosesOnlyItsOwnRest)
{
    TTargetLog log;
    TTargetLog otherLog;
    std::unique_ptr<TMessageTarget> target;
    int handled = 0;
    target = std::make_unique<TMessageTarget>(
        [&](TMessage& message) {
            ++handled;
            TakePayload(message.LParam);
            // Resetting here destroys the target inside its own handler call.
            target.reset(); // as a handler that frees the connection
        },
        [&](const TMessage& message) { log.Freed.push_back(TakePayload(message.LParam)); });
    const auto other = MakeTarget(otherLog);
    target->Post(1, 0, Payload(1));
    target->Post(2, 0, Payload(2));
    other->Post(3, 0, Payload(3));
    target->Post(4, 0, Payload(4));

    // One pass handles message 1, frees 2 and 4 without handling them, and still reaches message 3
    // of the other target queued between them.
    Application().ProcessMessages();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(log.Freed, (std::vector<int>{2, 4}));
    ASSERT_EQ(otherLog.Handled.size(), 1u);
    EXPECT_EQ(otherLog.Handled[0].Value, 3);
}

TEST_F(ApplicationTest, AWindowProcedureThatThrowsIsReportedAndTheNextMessagesAreHandled)
{
    std::vector<Cardinal> handled;
    TMessageTarget target(
        [&](TMessage& message) {
            handled.push_back(message.Msg);
            if (message.Msg == 1)
                throw EBrevioError("Failed to decode frame");
            if (message.Msg == 2)
                throw EAbort();
        },
        {});
    for (Cardinal msg = 1; msg <= 3; ++msg)
        target.Post(msg, 0, 0);
    // A throwing handler does not end the pass: the EBrevioError is shown, the EAbort is dropped
    // without display, and message 3 still runs.
    EXPECT_TRUE(Application().ProcessMessages());
    EXPECT_EQ(handled, (std::vector<Cardinal>{1, 2, 3}));
    EXPECT_EQ(Shown, (std::vector<std::string>{"Failed to decode frame"}));
    EXPECT_FALSE(Application().ProcessMessages()) << "each message is handled once";
}

TEST_F(ApplicationTest, HandleExceptionUsesTheDisplayAndKeepsEAbortSilent)
{
    // HandleException is called inside the catch, where the current exception is still available
    // to it.
    auto raise = [](auto error) {
        try {
            throw error;
        } catch (...) {
            Application().HandleException(nullptr);
        }
    };
    raise(EBrevioError("There is no active connection"));
    raise(EAbort());
    // A thrown value that is not an exception class is shown as "Unknown exception".
    raise(42);
    Application().HandleException(nullptr); // outside a catch block: nothing to show
    EXPECT_EQ(Shown, (std::vector<std::string>{"There is no active connection", "Unknown exception"}));

    // With no display set, the message goes to standard error with a newline, and EAbort still
    // writes nothing.
    Application().SetOnShowException({});
    ::testing::internal::CaptureStderr();
    raise(EBrevioError("Client must be disconnected"));
    raise(EAbort());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Client must be disconnected\n");
}

TEST_F(ApplicationTest, WakeupFdIsReadableWhileSomethingIsPending)
{
    const int fd = Application().WakeupFd();
    EXPECT_FALSE(Readable(fd));
    TMessageTarget target([](TMessage&) {}, {});
    target.Post(1, 0, 0);
    target.Post(2, 0, 0);
    EXPECT_TRUE(Readable(fd));
    Application().ProcessMessages();
    EXPECT_FALSE(Readable(fd));

    // A poster raises the descriptor after letting go of the queue, so the raise can land after the queue was
    // emptied; the next pass clears it, and an event loop watching the descriptor does not spin.
    const std::uint64_t one = 1;
    // Raises the descriptor by hand with an empty queue, as a late poster would; the pass then
    // handles nothing but still clears it.
    ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_FALSE(Application().ProcessMessages());
    EXPECT_FALSE(Readable(fd));

    std::atomic<bool> done{false};
    std::thread worker([&] {
        Application().Synchronize([] {});
        done = true;
    });
    pollfd entry{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 10000), 1) << "a waiting Synchronize request wakes the event loop";
    EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return done.load(); }, 10s));
    worker.join();
    EXPECT_FALSE(Readable(fd));
}

TEST_F(ApplicationTest, WaitForMessagesReturnsWhenSomethingArrivesOrTheTimeOutPasses)
{
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    // Nothing is pending, so it returns false only after the full wait; 45 ms leaves room for
    // timer coarseness.
    EXPECT_FALSE(Application().WaitForMessages(50ms));
    EXPECT_GE(Clock::now() - start, 45ms);

    bool handled = false;
    TMessageTarget target([&](TMessage&) { handled = true; }, {});
    std::thread poster([&] {
        std::this_thread::sleep_for(30ms);
        target.Post(1, 0, 0);
    });
    start = Clock::now();
    // The post from the poster thread ends the wait well before 10 s, and that message is handled.
    EXPECT_TRUE(Application().WaitForMessages(10s));
    EXPECT_LT(Clock::now() - start, 5s);
    poster.join();
    EXPECT_TRUE(handled);
}

TEST_F(ApplicationTest, AHandlerThatPostsAgainDoesNotKeepProcessMessagesGoing)
{
    int handled = 0;
    std::unique_ptr<TMessageTarget> target;
    target = std::make_unique<TMessageTarget>(
        [&](TMessage& message) {
            ++handled;
            // Each handled message posts a fresh one, and a pass does not go on to handle it, so
            // each call handles exactly one.
            target->Post(message.Msg, 0, 0);
        },
        [](const TMessage&) {});
    target->Post(1, 0, 0);
    EXPECT_TRUE(Application().ProcessMessages());
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(Application().ProcessMessages());
    EXPECT_EQ(handled, 2);
    // Reset while handled is still alive; the last reposted message goes to the no-op releaser.
    target.reset();
}

// Each thread has a loop of its own: a target belongs to the thread that created it, whoever posts to it, and
// neither thread handles the other's messages.
TEST_F(ApplicationTest, EachThreadHandlesOnlyTheMessagesOfTheTargetsItCreated)
{
    TTargetLog mainLog;
    const auto mainTarget = MakeTarget(mainLog);
    TTargetLog otherLog;
    std::unique_ptr<TMessageTarget> otherTarget;
    TEvent created(true), posted(true);
    bool otherIsApplicationThread = true;
    bool otherHandledMainsPost = false;
    std::thread other([&] {
        otherIsApplicationThread = Application().IsApplicationThread();
        otherTarget = MakeTarget(otherLog);
        created.Set();
        // Waits until main has posted message 3 to this thread's target.
        posted.WaitFor(INFINITE);
        ASSERT_TRUE(mainTarget->Post(1, 0, Payload(1)));
        // This pass handles message 3, which main posted to this thread's target, so it returns
        // true; message 1 stays for main.
        otherHandledMainsPost = Application().ProcessMessages();
        ASSERT_TRUE(otherTarget->Post(2, 0, Payload(2)));
        // Waits for and handles message 2, this thread's own post.
        EXPECT_TRUE(Application().WaitForMessages(5s));
    });
    created.WaitFor(INFINITE);
    ASSERT_TRUE(otherTarget->Post(3, 0, Payload(3)));
    EXPECT_FALSE(Application().ProcessMessages()) << "main handles nothing of the other thread's target";
    posted.Set();
    other.join();

    EXPECT_FALSE(otherIsApplicationThread);
    EXPECT_TRUE(otherHandledMainsPost);
    ASSERT_EQ(otherLog.Handled.size(), 2u);
    // Message 3 reached the queue before message 2, so it was handled first.
    EXPECT_EQ(otherLog.Handled[0].Value, 3);
    EXPECT_EQ(otherLog.Handled[1].Value, 2);
    EXPECT_NE(otherLog.Handled[0].Thread, std::this_thread::get_id());
    // Main now handles message 1, which the other thread posted to main's target.
    EXPECT_TRUE(Application().ProcessMessages());
    ASSERT_EQ(mainLog.Handled.size(), 1u);
    EXPECT_EQ(mainLog.Handled[0].Thread, std::this_thread::get_id());
    otherTarget.reset();
}

// A worker that needs the application thread twice before it can end.
class TSynchronizingThread : public TThread {
public:
    std::thread::id RanOn;
    bool Posted = false;
    // Created by the thread that constructs the worker, so its message is queued for that thread,
    // not for the worker.
    TMessageTarget Target{[this](TMessage&) { Posted = true; }, {}};

protected:
    void Execute() override
    {
        Target.Post(1, 0, 0);
        Synchronize([this] { RanOn = std::this_thread::get_id(); });
        // EAbort thrown on the application thread ends Execute and is kept as the worker's fatal
        // exception.
        Synchronize([] { throw EAbort(); });
    }
};

TEST_F(ApplicationTest, WaitForOnTheApplicationThreadServesSynchronizeButLeavesMessagesQueued)
{
    TSynchronizingThread thread;
    thread.Start();
    thread.WaitFor(); // would never return if the requests were not served
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(thread.RanOn, std::this_thread::get_id());
    // A result posted by a worker that is being stopped is handled later, in the message loop.
    EXPECT_FALSE(thread.Posted);
    // Message 1 posted from Execute was left queued by WaitFor and is handled in this pass.
    EXPECT_TRUE(Application().ProcessMessages());
    EXPECT_TRUE(thread.Posted);
    ASSERT_TRUE(thread.FatalException());
    EXPECT_THROW(std::rethrow_exception(thread.FatalException()), EAbort);
}

// A worker that asks its owner thread to run one step, once that thread has ended.
class TLateSynchronizingThread : public TThread {
public:
    // Holds the worker back until the owner thread has ended.
    TEvent OwnerGone{true};
    bool Ran = false;

protected:
    void Execute() override
    {
        OwnerGone.WaitFor(INFINITE);
        // The owner is gone, so this request fails and Synchronize throws EAbort, ending Execute
        // with Ran still false.
        Synchronize([this] { Ran = true; });
    }
};

// A thread that ends with targets and a worker still alive: the payloads still queued for it are freed, later
// posts fail, the worker's request to it fails quietly, and the target and the worker are destroyed elsewhere.
TEST_F(ApplicationTest, AThreadThatEndsFreesItsQueuedPayloadsAndItsWorkersAreNotLeftWaiting)
{
    TTargetLog log;
    std::unique_ptr<TMessageTarget> target;
    std::unique_ptr<TLateSynchronizingThread> worker;
    std::thread owner([&] {
        target = MakeTarget(log);
        worker = std::make_unique<TLateSynchronizingThread>();
        worker->Start();
        // The owner ends without a pass, leaving payload 7 queued.
        ASSERT_TRUE(target->Post(1, 0, Payload(7)));
    });
    owner.join();
    EXPECT_EQ(log.Freed, std::vector<int>{7});
    EXPECT_TRUE(log.Handled.empty());
    errno = 0;
    // Posting to a target whose thread has ended fails with errno set to EPIPE.
    EXPECT_FALSE(target->Post(1, 0, 0));
    EXPECT_EQ(errno, EPIPE);

    worker->OwnerGone.Set();
    worker->WaitFor();
    EXPECT_FALSE(worker->Ran);
    ASSERT_TRUE(worker->FatalException());
    EXPECT_THROW(std::rethrow_exception(worker->FatalException()), EAbort);
    // Destroying the worker and the target on this thread frees nothing more.
    worker.reset();
    target.reset();
    EXPECT_EQ(log.Freed, std::vector<int>{7}) << "nothing freed twice";
}

} // namespace
} // namespace Brevio
