// A bus monitor: prints every frame heard on the line (server address, function code, data), without ever
// sending. It runs until it is stopped (Ctrl-C), or until it has printed COUNT frames.
// Usage: monitor PORT [COUNT]     Try it on a line of pseudo-terminals with a server and a client on it:
//   scripts/pty-line /tmp/ttyA /tmp/ttyB /tmp/ttyC & brevio serve /tmp/ttyA & monitor /tmp/ttyC &
//   brevio read /tmp/ttyB holding 0 4
#include <brevio/Brevio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace Brevio;

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: monitor PORT [COUNT]\n");
        return 2;
    }
    long left = argc == 3 ? std::atol(argv[2]) : -1;
    TModbusConnection connection;
    connection.SetPort(argv[1]);
    connection.SetConnectionMode(cmMonitor);
    connection.OnInspectCapturedFrame = [&left](TComponent*, Byte address, Byte command, const TFrameData& data) {
        std::printf("server %3u function %02X data", address, command);
        for (const Byte b : data)
            std::printf(" %02X", b);
        std::printf("\n");
        std::fflush(stdout);
        --left;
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
    while (left != 0) // frames are reported on this thread, while it handles the application's messages
        Application().WaitForMessages(std::chrono::hours(1));
}
