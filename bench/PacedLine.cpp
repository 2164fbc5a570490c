// brevio_paced_line: a serial line between two programs, made of two pseudo-terminals and a relay that
// delivers each byte no earlier than a real line at the given rate and framing would.
//
// Usage: brevio_paced_line LINK_A LINK_B [BAUD [DATA PARITY STOP]]
//   LINK_A, LINK_B  paths at which the two ends appear (symbolic links to pseudo-terminal slaves)
//   BAUD            bits per second; 0 or absent relays at once, as a plain pair of pseudo-terminals would
//   DATA PARITY STOP  7 or 8, none/odd/even, 1 or 2 (default 8 even 1)
// Prints "ready" once both ends can be opened, and runs until SIGINT or SIGTERM. A byte written at time t
// reaches the other end at max(t, when the previous byte of that direction arrived) + one character time,
// so a frame takes its wire time and the gaps a writer leaves stay on the line.
#include <pty.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

volatile std::sig_atomic_t Stop = 0;

void OnSignal(int)
{
    Stop = 1;
}

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "brevio_paced_line: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

struct TEnd {
    int Master = -1;
    int Slave = -1;
};

TEnd OpenEnd(const char* link)
{
    TEnd end;
    char path[256];
    if (openpty(&end.Master, &end.Slave, path, nullptr, nullptr) != 0)
        Fail("openpty");
    for (int fd : {end.Master, end.Slave}) {
        termios raw{};
        if (tcgetattr(fd, &raw) != 0)
            Fail("tcgetattr");
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &raw) != 0)
            Fail("tcsetattr");
    }
    unlink(link);
    if (symlink(path, link) != 0)
        Fail("symlink");
    // The relay keeps its own slave descriptor, so programs can open and close the end freely.
    return end;
}

// One direction of the line: bytes read from one master, delivered to the other when due.
struct TDirection {
    int From;
    int To;
    std::deque<std::pair<unsigned char, TClock::time_point>> Pending;
    TClock::time_point LastDue{};

    void Receive(TClock::duration characterTime)
    {
        unsigned char bytes[512];
        const ssize_t n = read(From, bytes, sizeof bytes);
        if (n <= 0)
            return;
        const auto now = TClock::now();
        for (ssize_t i = 0; i < n; ++i) {
            LastDue = std::max(now, LastDue) + characterTime;
            Pending.emplace_back(bytes[i], LastDue);
        }
    }

    void Deliver()
    {
        const auto now = TClock::now();
        unsigned char bytes[512];
        std::size_t count = 0;
        while (!Pending.empty() && Pending.front().second <= now && count < sizeof bytes) {
            bytes[count++] = Pending.front().first;
            Pending.pop_front();
        }
        if (count > 0 && write(To, bytes, count) != static_cast<ssize_t>(count))
            Fail("write");
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4 && argc != 7) {
        std::fprintf(stderr, "usage: brevio_paced_line LINK_A LINK_B [BAUD [DATA PARITY STOP]]\n");
        return 2;
    }
    const long baud = argc >= 4 ? std::strtol(argv[3], nullptr, 10) : 0;
    const int data = argc == 7 ? std::atoi(argv[4]) : 8;
    const std::string parity = argc == 7 ? argv[5] : "even";
    const int stop = argc == 7 ? std::atoi(argv[6]) : 1;
    if (baud < 0 || (data != 7 && data != 8) || (stop != 1 && stop != 2) ||
        (parity != "none" && parity != "odd" && parity != "even")) {
        std::fprintf(stderr, "brevio_paced_line: bad line settings\n");
        return 2;
    }
    const int bits = 1 + data + (parity == "none" ? 0 : 1) + stop;
    const auto characterTime = baud == 0 ? TClock::duration::zero()
                                         : std::chrono::duration_cast<TClock::duration>(
                                               std::chrono::duration<double>(static_cast<double>(bits) / baud));

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const TEnd a = OpenEnd(argv[1]);
    const TEnd b = OpenEnd(argv[2]);
    std::printf("ready\n");
    std::fflush(stdout);

    TDirection directions[2] = {{a.Master, b.Master, {}, {}}, {b.Master, a.Master, {}, {}}};
    while (!Stop) {
        // Sleep until the next byte is due, or until a byte arrives.
        timespec wait{1, 0};
        for (const TDirection& d : directions) {
            if (d.Pending.empty())
                continue;
            const auto left = std::max(d.Pending.front().second - TClock::now(), TClock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            if (ns < wait.tv_sec * 1000000000LL + wait.tv_nsec)
                wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        }
        pollfd fds[2] = {{a.Master, POLLIN, 0}, {b.Master, POLLIN, 0}};
        if (ppoll(fds, 2, &wait, nullptr) < 0 && errno != EINTR)
            Fail("ppoll");
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents & POLLIN)
                directions[i].Receive(characterTime);
            directions[i].Deliver();
        }
    }
    unlink(argv[1]);
    unlink(argv[2]);
    return 0;
}
