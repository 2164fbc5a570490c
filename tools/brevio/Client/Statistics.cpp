/*
 * Keeps latencies in a fixed log-linear histogram and reduces them to the --repeat summary. Add
 * files each sample under the index that Bucket computes. Percentile walks the buckets in order
 * until the wanted rank is reached and returns that bucket's Middle. Summarize gathers median,
 * 99th percentile and rate, which PrintSummary writes as text or JSON.
 */
#include "Statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iomanip>

namespace BrevioTool {

void TLatencyHistogram::Add(std::int64_t microseconds)
{
    // Negative latencies are counted as 0.
    const std::int64_t value = std::max<std::int64_t>(microseconds, 0);
    ++FBuckets[Bucket(value)];
    ++FCount;
    FSmallest = std::min(FSmallest, value);
    FLargest = std::max(FLargest, value);
}

std::int64_t TLatencyHistogram::Percentile(double fraction) const
{
    if (FCount == 0)
        return 0;
    // Example: with 10 samples, 0.99 gives rank ceil(9.9) = 10 and 0.5 gives 5. The clamp makes 0
    // still pick the first sample and caps fractions above 1 at the last.
    const auto rank = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(FCount))), 1, FCount);
    std::size_t seen = 0;
    for (std::size_t bucket = 0; bucket < FBuckets.size(); ++bucket) {
        seen += FBuckets[bucket];
        if (seen >= rank)
            return std::clamp(Middle(bucket), FSmallest, FLargest);
    }
    return FLargest;
}

std::size_t TLatencyHistogram::Bucket(std::int64_t value)
{
    constexpr auto Largest = (std::uint64_t{2 * SubBuckets} << Octaves) - 1;
    // Values beyond 2^48 - 1 share the last bucket, index 5375, which is the array's last element.
    const auto v = std::min(static_cast<std::uint64_t>(value), Largest);
    if (v < 2 * SubBuckets)
        return static_cast<std::size_t>(v);
    // Example: 1000 has bit_width 10, so shift is 2 and 1000 >> 2 = 250, giving index 128 * 3 +
    // 250 - 128 = 506, the bucket for 1000 to 1003.
    const int shift = std::bit_width(v) - 8; // v >> shift is 128 .. 255
    return static_cast<std::size_t>(SubBuckets * (shift + 1) + static_cast<int>(v >> shift) - SubBuckets);
}

std::int64_t TLatencyHistogram::Middle(std::size_t bucket)
{
    if (bucket < 2 * SubBuckets)
        return static_cast<std::int64_t>(bucket);
    // Inverts Bucket: 506 gives shift 2 and low (122 + 128) << 2 = 1000. Adding (4 - 1) / 2 = 1
    // makes the middle 1001.
    const int shift = static_cast<int>(bucket / SubBuckets) - 1;
    const auto low = static_cast<std::int64_t>(bucket % SubBuckets + SubBuckets) << shift;
    return low + ((std::int64_t{1} << shift) - 1) / 2;
}

TRepeatSummary Summarize(const TLatencyHistogram& latencies, std::size_t successes,
                         std::chrono::steady_clock::duration elapsed, std::string frameEnd)
{
    TRepeatSummary summary;
    summary.Count = latencies.Count();
    summary.Successes = successes;
    summary.MedianMicroseconds = latencies.Percentile(0.5);
    summary.P99Microseconds = latencies.Percentile(0.99);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // A zero elapsed time yields a rate of 0 rather than a division by zero.
    summary.TransactionsPerSecond = seconds > 0 ? static_cast<double>(summary.Count) / seconds : 0;
    summary.FrameEnd = std::move(frameEnd);
    return summary;
}

void PrintSummary(std::ostream& out, bool json, const TRepeatSummary& summary)
{
    // Fixed notation with one decimal affects only the rate, the one double printed. The setting
    // stays on the stream after return.
    out << std::fixed << std::setprecision(1);
    if (json)
        out << "{\"count\":" << summary.Count << ",\"successes\":" << summary.Successes
            << ",\"medianUs\":" << summary.MedianMicroseconds << ",\"p99Us\":" << summary.P99Microseconds
            << ",\"transactionsPerSecond\":" << summary.TransactionsPerSecond
            << ",\"frameEnd\":\"" << summary.FrameEnd << "\"}\n";
    else
        out << "count " << summary.Count << '\n'
            << "successes " << summary.Successes << '\n'
            << "median_us " << summary.MedianMicroseconds << '\n'
            << "p99_us " << summary.P99Microseconds << '\n'
            << "tps " << summary.TransactionsPerSecond << '\n'
            << "frame_end " << summary.FrameEnd << '\n';
    out.flush();
}

} // namespace BrevioTool
