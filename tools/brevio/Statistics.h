// The summary that --repeat prints.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace BrevioTool {

struct TRepeatSummary {
    std::size_t Count = 0;     // transactions that finished
    std::size_t Successes = 0; // of those, normal replies
    std::int64_t MedianMicroseconds = 0;
    std::int64_t P99Microseconds = 0;
    double TransactionsPerSecond = 0;
    std::string FrameEnd; // the --frame-end the run used
};

// Latencies of the finished transactions, in any order; Elapsed is the wall time of the whole run.
// Percentiles are nearest-rank, so they are always one of the measured latencies.
TRepeatSummary Summarize(std::vector<std::int64_t> latencies, std::size_t successes,
                         std::chrono::steady_clock::duration elapsed, std::string frameEnd);

void PrintSummary(std::ostream& out, bool json, const TRepeatSummary& summary);

} // namespace BrevioTool
