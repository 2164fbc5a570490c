// brevio_bench_client: times read-one-holding-register exchanges with a Brevio client, the counterpart of
// peers/libmodbus_bench_client.c.
//
// Usage: brevio_bench_client DEVICE COUNT [fast|silence [BAUD [none|odd|even]]]
// Reads holding register 0 of server 1 COUNT times back to back, in the precise frame timing (fast, the
// default) or the silence-only one, and prints one JSON line: the median and 99th percentile wall time per
// exchange in microseconds (nearest rank), and the CPU time and context switches of the process (the
// application thread and the connection's worker) per exchange, and how many exchanges got no normal reply
// (on a loaded machine a paced line can stall past any silence).
#include "Application.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace Brevio;

double NearestRank(const std::vector<double>& sorted, double fraction)
{
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

double CpuMicroseconds(const rusage& usage)
{
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 6) {
        std::fprintf(stderr, "usage: brevio_bench_client DEVICE COUNT [fast|silence [BAUD [none|odd|even]]]\n");
        return 2;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    const std::string frameEnd = argc > 3 ? argv[3] : "fast";
    const long baud = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 19200;
    const std::string parity = argc > 5 ? argv[5] : "even";
    if (count <= 0 || (frameEnd != "fast" && frameEnd != "silence") || baud <= 0) {
        std::fprintf(stderr, "brevio_bench_client: bad arguments\n");
        return 2;
    }

    TModbusConnection connection;
    connection.SetPort(argv[1]);
    connection.SetFrameTiming(frameEnd == "fast" ? ftPrecise : ftSilence);
    connection.SetCustomBaudRate(static_cast<Cardinal>(baud));
    connection.SetParity(parity == "none" ? psNone : parity == "odd" ? psOdd : psEven);
    connection.SetReceiveTimeout(2000);
    TModbusClient client;
    client.SetConnection(&connection);
    TServerReply last = srNone;
    bool finished = false;
    client.OnTransactionProcessed = [&](TComponent*, const TTransactionInfo& info, Byte, bool) {
        last = info.Reply;
        finished = true;
    };
    connection.Open();

    long failures = 0;
    std::vector<double> walls;
    walls.reserve(static_cast<std::size_t>(count));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (long i = 0; i < count; ++i) {
        finished = false;
        const auto start = std::chrono::steady_clock::now();
        client.ReadHoldingRegisters(0, 1);
        Application().ProcessMessagesUntil([&] { return finished; }, std::chrono::seconds(10));
        walls.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!finished || last != srNormalReply)
            ++failures;
    }
    getrusage(RUSAGE_SELF, &after);
    connection.Close();

    std::sort(walls.begin(), walls.end());
    const double switches = static_cast<double>((after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw));
    std::printf("{\"client\":\"brevio\",\"frameEnd\":\"%s\",\"count\":%ld,\"medianUs\":%.0f,\"p99Us\":%.0f,"
                "\"cpuUsPerExchange\":%.1f,\"switchesPerExchange\":%.1f,\"failures\":%ld}\n",
                frameEnd.c_str(), count, NearestRank(walls, 0.5), NearestRank(walls, 0.99),
                (CpuMicroseconds(after) - CpuMicroseconds(before)) / static_cast<double>(count),
                switches / static_cast<double>(count), failures);
    return 0;
}
