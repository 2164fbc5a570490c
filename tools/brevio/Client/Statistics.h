// The summary that --repeat prints, from latencies kept in bounded memory.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace BrevioTool {

// Latencies in microseconds, counted in fixed buckets: one per value below 256, then 128 per power of two,
// so that a percentile is known to within 1/256 of its value (the middle of its bucket) whatever the number
// of samples, in 43 KB.
class TLatencyHistogram {
public:
    void Add(std::int64_t microseconds);
    std::size_t Count() const { return FCount; }
    // Nearest-rank: the middle of the bucket that holds the sample of rank ceil(Fraction x Count), kept within
    // the smallest and largest sample; 0 without samples.
    std::int64_t Percentile(double fraction) const;

private:
    static constexpr int SubBuckets = 128;
    static constexpr int Octaves = 40; // up to 2^47 us, four years
    static std::size_t Bucket(std::int64_t value);
    static std::int64_t Middle(std::size_t bucket);

    std::array<std::uint64_t, SubBuckets * (Octaves + 2)> FBuckets{};
    std::size_t FCount = 0;
    std::int64_t FSmallest = std::numeric_limits<std::int64_t>::max();
    std::int64_t FLargest = 0;
};

struct TRepeatSummary {
    std::size_t Count = 0;     // transactions that finished
    std::size_t Successes = 0; // of those, normal replies
    std::int64_t MedianMicroseconds = 0;
    std::int64_t P99Microseconds = 0;
    double TransactionsPerSecond = 0;
    std::string FrameEnd; // the --frame-end the run used
};

// Latencies of the finished transactions; Elapsed is the wall time of the whole run.
TRepeatSummary Summarize(const TLatencyHistogram& latencies, std::size_t successes,
                         std::chrono::steady_clock::duration elapsed, std::string frameEnd);

void PrintSummary(std::ostream& out, bool json, const TRepeatSummary& summary);

} // namespace BrevioTool
