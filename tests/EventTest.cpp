/*
 * Tests TEvent, a waitable flag that also exposes a pollable file descriptor. In auto-reset mode a
 * successful wait or Consume clears it, while in manual-reset mode only Reset does. WaitFor
 * returns false once its millisecond timeout passes unset.
 */
#include "Platform/Event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <poll.h>

namespace Brevio {
namespace {

using namespace std::chrono_literals;

bool Readable(int fd)
{
    // A zero timeout makes poll a non-blocking readiness check.
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

TEST(EventTest, AnAutoResetEventReleasesOneWaitHoweverOftenItWasSet)
{
    TEvent event;
    EXPECT_FALSE(event.WaitFor(0));
    event.Set();
    // Setting twice still releases only one wait.
    event.Set();
    EXPECT_TRUE(Readable(event.Handle()));
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_FALSE(event.WaitFor(0));
    EXPECT_FALSE(Readable(event.Handle()));

    event.Set();
    EXPECT_TRUE(event.Consume()) << "a poller clears it";
    EXPECT_FALSE(event.Consume());
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.WaitFor(0));
}

TEST(EventTest, AManualResetEventStaysSetUntilReset)
{
    TEvent event(true);
    event.Set();
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_TRUE(event.WaitFor(0));
    // Consume reports the set state without clearing a manual-reset event, which stays readable.
    EXPECT_TRUE(event.Consume());
    EXPECT_TRUE(Readable(event.Handle()));
    event.Reset();
    EXPECT_FALSE(event.WaitFor(0));
    EXPECT_FALSE(Readable(event.Handle()));
}

TEST(EventTest, WaitForEndsAtTheTimeOutOrWhenAnotherThreadSetsIt)
{
    TEvent event;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.WaitFor(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        event.Set();
    });
    start = std::chrono::steady_clock::now();
    // Ends when the other thread sets the event about 20 ms in; the 5 s bound only catches a wait
    // that never returns.
    EXPECT_TRUE(event.WaitFor(INFINITE));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    setter.join();
}

} // namespace
} // namespace Brevio
