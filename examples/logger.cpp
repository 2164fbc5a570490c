// A traffic logger: prints every frame heard on the line decoded, each reply paired with its request and timed,
// without ever sending. It runs until it is stopped (Ctrl-C), or until it has printed COUNT lines.
// Usage: logger PORT [COUNT]      Try it on a line of pseudo-terminals with a server and a client on it:
//   scripts/pty-line /tmp/ttyA /tmp/ttyB /tmp/ttyC & brevio serve /tmp/ttyA & logger /tmp/ttyC &
//   brevio read /tmp/ttyB holding 0 4
// prints
//   request 1 ReadHoldingRegisters start=0 count=4
//   reply 1 ReadHoldingRegisters values=0,0,0,0 (12.3 ms)
#include <brevio/Brevio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace Brevio;

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: logger PORT [COUNT]\n");
        return 2;
    }
    const long count = argc == 3 ? std::atol(argv[2]) : -1;
    long printed = 0;
    TModbusConnection connection;
    connection.SetPort(argv[1]);
    connection.SetConnectionMode(cmMonitor);
    // A request without a reply for a second is reported unanswered.
    TBusAnalyser analyser(connection.TransmissionMode(), std::chrono::seconds(1));
    const auto print = [&printed](const TFrameReport& report) {
        std::printf("%s\n", ReportText(report).c_str());
        std::fflush(stdout);
        ++printed;
    };
    // The raw bytes of every frame, so that a damaged one is shown with the reason.
    connection.OnFrameReceive = [&](TComponent*, const TFrameData& line) {
        for (const TFrameReport& report : analyser.Hear(line, TBusAnalyser::TClock::now()))
            print(report);
    };
    try {
        connection.Open();
    } catch (const EPortOpenError& error) { // the text is "Could not open serial port"; the members say why
        std::fprintf(stderr, "%s %s%s%s\n", error.what(), error.Port().c_str(), error.Reason().empty() ? "" : ": ",
                     error.Reason().c_str());
        return 1;
    }
    std::printf("Listening on %s\n", argv[1]);
    std::fflush(stdout);
    while (count < 0 || printed < count) { // frames are reported on this thread, while it handles the messages
        Application().WaitForMessages(std::chrono::milliseconds(100));
        if (const auto unanswered = analyser.Expire(TBusAnalyser::TClock::now()))
            print(*unanswered);
    }
}
