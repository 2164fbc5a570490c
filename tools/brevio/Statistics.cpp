/*
 * Summarize sorts the latencies, takes the nearest-rank median and 99th percentile, and divides
 * the count by the elapsed seconds. PrintSummary writes the result either as one JSON object on a
 * single line or as one name-value pair per line.
 */
#include "Statistics.h"

#include <algorithm>
#include <cmath>
#include <iomanip>

namespace BrevioTool {

namespace {

// The rank is ceil(fraction × n), clamped to 1..n and read 1-based. With n = 10, 0.5 gives element
// 4 and 0.99 gives ceil(9.9) = 10, element 9; an empty list gives 0.
std::int64_t NearestRank(const std::vector<std::int64_t>& sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

} // namespace

TRepeatSummary Summarize(std::vector<std::int64_t> latencies, std::size_t successes,
                         std::chrono::steady_clock::duration elapsed, std::string frameEnd)
{
    std::sort(latencies.begin(), latencies.end());
    TRepeatSummary summary;
    summary.Count = latencies.size();
    summary.Successes = successes;
    summary.MedianMicroseconds = NearestRank(latencies, 0.5);
    summary.P99Microseconds = NearestRank(latencies, 0.99);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // An elapsed time of zero yields 0 instead of a division by zero.
    summary.TransactionsPerSecond = seconds > 0 ? static_cast<double>(summary.Count) / seconds : 0;
    summary.FrameEnd = std::move(frameEnd);
    return summary;
}

void PrintSummary(std::ostream& out, bool json, const TRepeatSummary& summary)
{
    // Only the transactions-per-second value shows the single decimal, and the formatting stays
    // set on Out after the call returns.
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
