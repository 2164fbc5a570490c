// Parts of the brevio tool driven directly, where the end-to-end tests cannot reach their limits: the latency
// statistics of --repeat and the event loop's longest waits.
#include "EventLoop.h"
#include "Statistics.h"

#include "Application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace BrevioTool;
using namespace std::chrono;
using namespace std::chrono_literals;

// The exact nearest-rank percentile of the samples.
std::int64_t NearestRank(std::vector<std::int64_t> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

TEST(LatencyHistogramTest, PercentilesWithinOnePercentOfTheExactOnes)
{
    std::mt19937_64 random(7);
    const struct {
        const char* Name;
        std::function<std::int64_t()> Sample;
    } cases[] = {
        {"one value", [] { return std::int64_t{4321}; }},
        {"small values, counted exactly", [&] { return std::int64_t(random() % 200); }},
        {"uniform over a pseudo-terminal's latencies",
         [&] { return std::int64_t(150 + random() % 2000); }},
        {"two modes: replies and time-outs",
         [&] { return random() % 10 == 0 ? std::int64_t(1000000 + random() % 5000) : std::int64_t(800 + random() % 50); }},
        {"log-uniform from 1 us to an hour",
         [&] { return std::int64_t(std::exp(std::uniform_real_distribution<double>(0, std::log(3.6e9))(random))); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        TLatencyHistogram histogram;
        std::vector<std::int64_t> samples;
        for (int i = 0; i < 100000; ++i) {
            samples.push_back(row.Sample());
            histogram.Add(samples.back());
        }
        EXPECT_EQ(histogram.Count(), samples.size());
        for (const double fraction : {0.0, 0.5, 0.9, 0.99, 1.0}) {
            const auto exact = static_cast<double>(NearestRank(samples, fraction));
            EXPECT_NEAR(static_cast<double>(histogram.Percentile(fraction)), exact, exact * 0.01) << fraction;
        }
    }
    EXPECT_EQ(TLatencyHistogram().Percentile(0.5), 0) << "no samples";
}

// A wait longer than a poll can take (an hour's time-out times a thousand attempts) still ends when what it
// waits for happens: it is waited a piece at a time, never for ever nor in a spin.
TEST(EventLoopTest, ADeadlineBeyondAPollsRangeStillLetsTheLoopRecheck)
{
    TEventLoop loop;
    for (const milliseconds timeout : {milliseconds(3'600'000'000LL), milliseconds((1LL << 32) + 50)}) {
        SCOPED_TRACE(timeout.count());
        std::atomic<bool> done{false};
        std::atomic<bool> returned{false};
        int asked = 0;
        std::thread setter([&] {
            std::this_thread::sleep_for(300ms);
            done = true;
            // A loop that no longer looks is woken by a message after a while, so that it fails the bound
            // below instead of hanging the test.
            for (const auto rescue = steady_clock::now() + 6s; !returned && steady_clock::now() < rescue;)
                std::this_thread::sleep_for(10ms);
            if (!returned)
                Brevio::Application().Synchronize([] {});
        });
        const auto start = steady_clock::now();
        const auto result = loop.RunUntil([&] { ++asked; return done.load(); }, timeout, 20ms);
        const auto elapsed = steady_clock::now() - start;
        returned = true;
        setter.join();
        EXPECT_EQ(result, TEventLoop::lrDone);
        EXPECT_LT(elapsed, 5s);
        EXPECT_LT(asked, 1000) << "the wait spun";
    }
}

} // namespace
