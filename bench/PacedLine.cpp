// brevio_paced_line: a serial line between programs, made of pseudo-terminals and a relay that delivers each
// byte no earlier than a real line at the given rate and framing would.
//
// Usage: brevio_paced_line LINK_A LINK_B [BAUD [DATA PARITY STOP]]
//        brevio_paced_line --shared BAUD DATA PARITY STOP LINK...
//   LINK_A, LINK_B  paths at which the two ends appear (symbolic links to pseudo-terminal slaves)
//   BAUD            bits per second; 0 or absent relays at once, as a plain pair of pseudo-terminals would
//   DATA PARITY STOP  7 or 8, none/odd/even, 1 or 2 (default 8 even 1)
//   --shared        one two-wire RS-485 line for every LINK: each byte reaches all the other ends, and the
//                   line carries one character at a time, whoever sent it
// Prints "ready" once every end can be opened, and runs until SIGINT or SIGTERM. A byte written at time t
// reaches the other ends at max(t, when the previous byte on its wire arrived) + one character time, so a
// frame takes its wire time and the gaps a writer leaves stay on the line. Between two ends each direction
// is a wire of its own.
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
#include <vector>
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

// One wire: the bytes put on it, each delivered to every end but its sender when due.
struct TWire {
    struct TCharacter {
        unsigned char Byte;
        std::size_t From;
        TClock::time_point Due;
    };
    std::deque<TCharacter> Pending;
    TClock::time_point LastDue{};

    void Receive(const std::vector<TEnd>& ends, std::size_t from, TClock::duration characterTime)
    {
        unsigned char bytes[512];
        const ssize_t n = read(ends[from].Master, bytes, sizeof bytes);
        if (n <= 0)
            return;
        const auto now = TClock::now();
        for (ssize_t i = 0; i < n; ++i) {
            LastDue = std::max(now, LastDue) + characterTime;
            Pending.push_back({bytes[i], from, LastDue});
        }
    }

    void Deliver(const std::vector<TEnd>& ends)
    {
        const auto now = TClock::now();
        while (!Pending.empty() && Pending.front().Due <= now) {
            // The run of due bytes from one sender goes out in one write to each other end.
            const std::size_t from = Pending.front().From;
            unsigned char bytes[512];
            std::size_t count = 0;
            while (!Pending.empty() && Pending.front().Due <= now && Pending.front().From == from &&
                   count < sizeof bytes) {
                bytes[count++] = Pending.front().Byte;
                Pending.pop_front();
            }
            for (std::size_t to = 0; to < ends.size(); ++to)
                if (to != from && write(ends[to].Master, bytes, count) != static_cast<ssize_t>(count))
                    Fail("write");
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    const bool shared = argc >= 2 && std::string(argv[1]) == "--shared";
    if (shared ? argc < 8 : argc != 3 && argc != 4 && argc != 7) {
        std::fprintf(stderr, "usage: brevio_paced_line LINK_A LINK_B [BAUD [DATA PARITY STOP]]\n"
                             "       brevio_paced_line --shared BAUD DATA PARITY STOP LINK...\n");
        return 2;
    }
    // The settings' arguments and the links'.
    char** settings = shared ? argv + 2 : argv + 3;
    const int settingCount = shared ? 4 : argc - 3;
    std::vector<const char*> links;
    if (shared)
        links.assign(argv + 6, argv + argc);
    else
        links = {argv[1], argv[2]};
    const long baud = settingCount >= 1 ? std::strtol(settings[0], nullptr, 10) : 0;
    const int data = settingCount == 4 ? std::atoi(settings[1]) : 8;
    const std::string parity = settingCount == 4 ? settings[2] : "even";
    const int stop = settingCount == 4 ? std::atoi(settings[3]) : 1;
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
    std::vector<TEnd> ends;
    for (const char* link : links)
        ends.push_back(OpenEnd(link));
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<TWire> wires(shared ? 1 : ends.size());
    std::vector<pollfd> fds;
    for (const TEnd& end : ends)
        fds.push_back({end.Master, POLLIN, 0});
    while (!Stop) {
        // Sleep until the next byte is due, or until a byte arrives.
        timespec wait{1, 0};
        for (const TWire& wire : wires) {
            if (wire.Pending.empty())
                continue;
            const auto left = std::max(wire.Pending.front().Due - TClock::now(), TClock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            if (ns < wait.tv_sec * 1000000000LL + wait.tv_nsec)
                wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        }
        if (ppoll(fds.data(), fds.size(), &wait, nullptr) < 0 && errno != EINTR)
            Fail("ppoll");
        for (std::size_t i = 0; i < ends.size(); ++i)
            if (fds[i].revents & POLLIN)
                wires[shared ? 0 : i].Receive(ends, i, characterTime);
        for (TWire& wire : wires)
            wire.Deliver(ends);
    }
    for (const char* link : links)
        unlink(link);
    return 0;
}
