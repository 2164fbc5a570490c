/*
 * Checks how the clock-resolution holder uses a timer device, through a fake device that reports a
 * chosen period range or none and records each begin and end request. The holder reads the range,
 * begins one period and ends that same period once when it is destroyed. A device without a range,
 * or one that refuses the period, makes construction fail with a single error message, and a
 * refused period is never ended. A minimum of zero fails an assertion before any request is made.
 * The library's own instance, created at start-up, holds 1.
 */
#include "BrevioError.h"
#include "ClockResolution.h"
#include "ErrorMessage.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace Brevio {
namespace {

using Testing::ErrorMessage;

// A timer device that reports a given range (or fails) and records every request.
class TFakeTimerDevice : public ITimerDevice {
public:
    // Empty means the fake has no range, so GetDevCaps returns false and the holder should never
    // reach BeginPeriod.
    std::optional<std::pair<Cardinal, Cardinal>> Caps; // none: GetDevCaps fails
    bool AcceptBegin = true;
    // Begun and Ended record every period passed in, in call order, so the tests can check that
    // each begun period is ended exactly once.
    std::vector<Cardinal> Begun;
    std::vector<Cardinal> Ended;

    bool GetDevCaps(Cardinal& periodMin, Cardinal& periodMax) override
    {
        if (!Caps)
            return false;
        periodMin = Caps->first;
        periodMax = Caps->second;
        return true;
    }
    bool BeginPeriod(Cardinal period) override
    {
        Begun.push_back(period);
        return AcceptBegin;
    }
    void EndPeriod(Cardinal period) override { Ended.push_back(period); }
};

TEST(ClockResolutionTest, HoldsTheFinestPeriodAndGivesItBackOnce)
{
    struct Case {
        Cardinal Min, Max, Expected;
    };
    // With a range of 1 to 1000000 the held period is 1. With a minimum of 5 above a maximum of 2
    // the held period is 2, the maximum.
    for (const Case& c : {Case{1, 1000000, 1}, Case{5, 2, 2}}) {
        TFakeTimerDevice device;
        device.Caps = {{c.Min, c.Max}};
        {
            // The inner scope destroys the holder before the checks below, so they see the period
            // ended by the destructor.
            TSystemClockResolutionEnhancer enhancer(device);
            EXPECT_EQ(enhancer.TimerInterval(), c.Expected);
            EXPECT_EQ(device.Begun, std::vector<Cardinal>{c.Expected});
            EXPECT_TRUE(device.Ended.empty());
        }
        EXPECT_EQ(device.Begun, std::vector<Cardinal>{c.Expected});
        EXPECT_EQ(device.Ended, std::vector<Cardinal>{c.Expected});
    }
}

TEST(ClockResolutionTest, ARefusedPeriodFailsAndIsNeverEnded)
{
    TFakeTimerDevice refusing;
    refusing.Caps = {{1, 1000000}};
    refusing.AcceptBegin = false;
    // The holder is built inside the lambda, so the error message is taken from its constructor.
    EXPECT_EQ(ErrorMessage([&] { TSystemClockResolutionEnhancer enhancer(refusing); }),
              "Failed to enhance system clock resolution");
    EXPECT_EQ(refusing.Begun, std::vector<Cardinal>{1});
    EXPECT_TRUE(refusing.Ended.empty());

    TFakeTimerDevice noCaps;
    EXPECT_EQ(ErrorMessage([&] { TSystemClockResolutionEnhancer enhancer(noCaps); }),
              "Failed to enhance system clock resolution");
    EXPECT_TRUE(noCaps.Begun.empty());
    EXPECT_TRUE(noCaps.Ended.empty());
}

TEST(ClockResolutionTest, APeriodOfZeroFailsTheConsistencyCheckBeforeAnyRequest)
{
    TFakeTimerDevice broken;
    broken.Caps = {{0, 1000}};
    // A minimum of 0 throws before GetDevCaps' range is used for any request, so Begun stays
    // empty.
    EXPECT_THROW(TSystemClockResolutionEnhancer enhancer(broken), EAssertionFailed);
    EXPECT_TRUE(broken.Begun.empty());
    EXPECT_TRUE(broken.Ended.empty());
}

TEST(ClockResolutionTest, TheLibraryHoldsOneMillisecondFromStartUp)
{
    // Created by static initialisation before main: proves the start-up object is linked in.
    const TSystemClockResolutionEnhancer* instance = SystemClockResolutionEnhancer();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->TimerInterval(), 1u);
}

} // namespace
} // namespace Brevio
