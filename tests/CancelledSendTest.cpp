// When a send that a close asked to stop gives up: when its output stands still, or past its line time.
#include "Platform/CancelledSend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace Brevio {
namespace {

using namespace std::chrono_literals;

TEST(CancelledSend, GivesUpWhenTheOutputStandsStillOrItsLineTimeHasPassed)
{
    struct Look {
        std::chrono::milliseconds At;
        std::size_t Pending;
        bool GiveUp;
    };
    struct Case {
        const char* Name;
        std::chrono::microseconds CharacterTime;
        std::vector<Look> Looks;
    };
    const Case cases[] = {
        // 1 ms characters: 32 ms of standing still count as held.
        {"held from the start", 1ms, {{0ms, 100, false}, {31ms, 100, false}, {32ms, 100, true}}},
        {"moving, then held", 1ms, {{0ms, 100, false}, {30ms, 70, false}, {61ms, 70, false}, {62ms, 70, true}}},
        {"moving in bursts", 1ms, {{0ms, 100, false}, {31ms, 84, false}, {62ms, 68, false}, {93ms, 52, false}}},
        // Short characters: still 20 ms, more than a USB adapter's latency.
        {"20 ms at least", 100us, {{0ms, 10, false}, {19ms, 10, false}, {20ms, 10, true}}},
        // Moving all along, but slower than the line: at most the line time of what was pending, plus 20 ms.
        {"bounded by the line time", 100us, {{0ms, 50, false}, {10ms, 40, false}, {20ms, 30, false}, {24ms, 29, false},
                                              {25ms, 28, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TCancelledSend send(c.CharacterTime);
        const auto start = TCancelledSend::TClock::now();
        for (const Look& look : c.Looks)
            EXPECT_EQ(send.GiveUp(start + look.At, look.Pending), look.GiveUp) << look.At.count() << " ms";
    }
}

} // namespace
} // namespace Brevio
