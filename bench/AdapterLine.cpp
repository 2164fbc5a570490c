// brevio_adapter_line: a serial line between two programs as a USB serial adapter delivers it (the suite's
// TAdapterLine): each direction's bytes are held until the next latency-timer tick, and a tick hands over at
// most PACKET bytes, the rest at the ticks that follow.
//
// Usage: brevio_adapter_line LINK_A LINK_B TICK_MS PACKET
//   LINK_A, LINK_B  paths at which the two ends appear (symbolic links to pseudo-terminal slaves)
//   TICK_MS         the latency timer, 1 to 1000 ms (16 is common)
//   PACKET          the most bytes one tick hands over, 1 to 512 (62 for an FTDI chip)
// Prints "ready" once both ends can be opened, and runs until SIGINT or SIGTERM.
#include "AdapterLine.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: brevio_adapter_line LINK_A LINK_B TICK_MS PACKET\n");
        return 2;
    }
    const long tick = std::strtol(argv[3], nullptr, 10);
    const long packet = std::strtol(argv[4], nullptr, 10);
    if (tick < 1 || tick > 1000 || packet < 1 || packet > 512) {
        std::fprintf(stderr, "brevio_adapter_line: TICK_MS must be 1 to 1000 and PACKET 1 to 512\n");
        return 2;
    }
    // The relay thread inherits the mask, so only the wait below takes the signals.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        const Brevio::Testing::TAdapterLine line(std::chrono::milliseconds(tick), static_cast<std::size_t>(packet));
        for (int i : {1, 2}) {
            unlink(argv[i]);
            if (symlink((i == 1 ? line.PathA() : line.PathB()).c_str(), argv[i]) != 0) {
                std::perror("brevio_adapter_line: symlink");
                return 1;
            }
        }
        std::printf("ready\n");
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stop, &signal);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brevio_adapter_line: %s\n", error.what());
        return 1;
    }
    unlink(argv[1]);
    unlink(argv[2]);
    return 0;
}
