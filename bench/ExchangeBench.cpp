// One read-holding-registers exchange over a pseudo-terminal against an instant responder on the master
// side, and the CPU an idle open connection costs.
//
// Reported counters: "beyond_silence_ms" is the median wall time of an exchange minus the 16 ms silence that
// ends an RTU reply; "cpu_us" the CPU of the library's threads per exchange (the responder's own CPU is
// excluded); "worker_allocs" heap allocations per exchange made on the worker thread.
#include "Application.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "ModbusBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Counts the allocations of every thread in the process; atomic because the main thread, the
// connection's worker and the responder all allocate.
std::atomic<long> TotalAllocations{0};
// Each thread's own count, which lets the main thread and the responder subtract their share from
// the total.
thread_local long ThreadAllocations = 0;

// CPU of the whole process, summed over all its threads.
double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// CPU of the calling thread only; the responder uses it to report its own time.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Answers every read request of one register with the value 42 as soon as the request's silence ends.
class TResponder {
public:
    // The client opens the slave end by path and the responder works on the master end; raw mode
    // on both keeps the line discipline from echoing or translating frame bytes.
    TResponder()
    {
        if (openpty(&FMaster, &FSlave, FSlavePath, nullptr, nullptr) != 0)
            std::abort();
        termios raw{};
        tcgetattr(FSlave, &raw);
        cfmakeraw(&raw);
        tcsetattr(FSlave, TCSANOW, &raw);
        tcsetattr(FMaster, TCSANOW, &raw);
        FThread = std::thread([this] { Run(); });
    }
    // Run checks FStop once per poll round of at most 20 ms, so join waits at most about one
    // timeout plus one exchange.
    ~TResponder()
    {
        FStop = true;
        FThread.join();
        close(FMaster);
        close(FSlave);
    }
    const char* SlavePath() const { return FSlavePath; }
    double CpuSeconds() const { return FCpu.load(); }
    long Allocations() const { return FAllocations.load(); }

private:
    void Run()
    {
        // The reply frame is built once, before the loop, so each answer is a single write of the
        // same bytes.
        Brevio::TModbusBuffer reply(256);
        for (Brevio::Byte b : {0x01, 0x03, 0x02, 0x00, 0x2A})
            reply.PutByte(b);
        // CRC16 covers the five bytes already put, and the check is appended low byte first.
        reply.PutWordLoHi(reply.CRC16());
        std::uint8_t request[64];
        while (!FStop) {
            pollfd entry{FMaster, POLLIN, 0};
            // The 20 ms timeout keeps FStop checked, and FCpu is refreshed even on idle rounds, so
            // the idle benchmark can subtract the responder's polling CPU.
            const int ready = poll(&entry, 1, 20);
            FCpu = ThreadCpuSeconds();
            if (ready <= 0)
                continue;
            // The request arrives in one write; wait until all 8 bytes are there.
            std::size_t have = 0;
            while (have < 8) {
                // A read that returns zero or fails simply loops again until the eight bytes are
                // in.
                const ssize_t n = read(FMaster, request + have, sizeof request - have);
                if (n > 0)
                    have += static_cast<std::size_t>(n);
            }
            if (write(FMaster, reply.StartPtr(), static_cast<std::size_t>(reply.Size())) < 0)
                std::abort();
            FCpu = ThreadCpuSeconds();
            // Publishes this thread's allocation count so the main thread can subtract the
            // responder's share.
            FAllocations = ThreadAllocations;
        }
    }

    int FMaster = -1;
    int FSlave = -1;
    char FSlavePath[256] = {};
    std::atomic<bool> FStop{false};
    std::atomic<double> FCpu{0};
    std::atomic<long> FAllocations{0};
    std::thread FThread;
};

void BM_ReadHoldingRegisterExchange(benchmark::State& state)
{
    using namespace Brevio;
    TResponder responder;
    TModbusConnection connection;
    connection.SetPort(responder.SlavePath());
    TModbusClient client;
    client.SetConnection(&connection);
    std::size_t done = 0;
    // Any reply other than a normal one aborts the run instead of entering the figures.
    client.OnHoldingRegistersRead = [&](TComponent*, const TTransactionInfo& info, Word, Word, const TRegValues&) {
        if (info.Reply != srNormalReply)
            std::abort();
        ++done;
    };
    connection.Open();
    // Taken in milliseconds, the unit the median is converted to before this is subtracted.
    const Cardinal silence = connection.RealSilentInterval();

    const double cpuStart = ProcessCpuSeconds();
    const double responderCpuStart = responder.CpuSeconds();
    const long allocStart = TotalAllocations.load();
    const long appAllocStart = ThreadAllocations;
    const long responderAllocStart = responder.Allocations();
    std::vector<double> walls;
    walls.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        client.ReadHoldingRegisters(0, 1);
        // Waits for exactly one more completed exchange, giving up after 5 s.
        const std::size_t target = done + 1;
        Application().ProcessMessagesUntil([&] { return done >= target; }, std::chrono::seconds(5));
        walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double iterations = static_cast<double>(state.iterations());
    // Process CPU minus the responder's CPU over the same span leaves the main thread and the
    // worker.
    const double libraryCpu = (ProcessCpuSeconds() - cpuStart) - (responder.CpuSeconds() - responderCpuStart);
    // The total minus the main thread's and the responder's counts leaves the allocations made on
    // other threads, which here is the worker.
    const long workerAllocs = (TotalAllocations.load() - allocStart) - (ThreadAllocations - appAllocStart) -
                              (responder.Allocations() - responderAllocStart);
    // A partial sort is enough to find the median; with 200 iterations this picks index 100, the
    // upper of the two middle values.
    std::nth_element(walls.begin(), walls.begin() + static_cast<std::ptrdiff_t>(walls.size() / 2), walls.end());
    // For example, a median of 0.0172 s becomes 17.2 ms, and a 16 ms silence leaves 1.2.
    state.counters["beyond_silence_ms"] = walls[walls.size() / 2] * 1000.0 - silence;
    state.counters["cpu_us"] = libraryCpu / iterations * 1e6;
    state.counters["worker_allocs"] = static_cast<double>(workerAllocs) / iterations;
    connection.Close();
}
BENCHMARK(BM_ReadHoldingRegisterExchange)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

// Opens a connection with no client traffic and measures the process CPU, less the responder's,
// over a one-second sleep.
void BM_IdleOpenConnection(benchmark::State& state)
{
    using namespace Brevio;
    TResponder responder;
    TModbusConnection connection;
    connection.SetPort(responder.SlavePath());
    connection.Open();
    for (auto _ : state) {
        const double start = ProcessCpuSeconds() - responder.CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.counters["idle_cpu_ms_per_s"] = (ProcessCpuSeconds() - responder.CpuSeconds() - start) * 1000.0;
    }
    connection.Close();
}
BENCHMARK(BM_IdleOpenConnection)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

// Counting allocations: every allocation of this program goes through these two.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    ++TotalAllocations;
    ++ThreadAllocations;
    // A zero size is mapped to 1 so that malloc is asked for a real block and a distinct pointer
    // comes back.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form frees the same way, since every block came from malloc.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
