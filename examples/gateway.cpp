// A gateway: one thread per serial port, each polling holding registers 0 to 3 of server 1 on its own port, all
// at once. Each thread creates its own connection and client, so they belong to it: its waiting calls run its
// own message loop, and no thread waits for another's line. Prints one line per poll; exits 1 when any port
// failed.
// Usage: gateway ROUNDS PORT...
// Try it: brevio serve --pty /tmp/a & brevio serve --pty /tmp/b & gateway 5 /tmp/a /tmp/b
#include <brevio/Brevio.h>

#include <atomic>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Brevio;

namespace {

std::mutex OutputLock; // one whole line at a time from each thread

void Say(std::ostream& out, const std::string& line)
{
    const std::lock_guard guard(OutputLock);
    out << line << "\n";
}

// The body of one port's thread. Components live on this thread's stack: created, used and destroyed here.
bool PollPort(const std::string& port, int rounds)
{
    try {
        TModbusConnection connection;
        connection.SetPort(port);
        TModbusClient client;
        client.SetConnection(&connection);
        connection.Open();
        for (int round = 0; round < rounds; ++round) {
            const TRegistersOutcome outcome = ReadHoldingRegistersAndWait(client, 0, 4);
            if (!outcome.Succeeded()) {
                Say(std::cerr, port + ": " + client.OutcomeToStr(outcome.Info));
                return false;
            }
            std::string line = port + ":";
            for (const Word value : outcome.Values)
                line += " " + std::to_string(value);
            Say(std::cout, line);
        }
        return true;
    } catch (const std::exception& error) { // the port could not be opened, or a bad setting
        Say(std::cerr, port + ": " + error.what());
        return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: gateway ROUNDS PORT...\n";
        return 2;
    }
    const int rounds = std::stoi(argv[1]);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int i = 2; i < argc; ++i)
        threads.emplace_back([&failed, rounds, port = std::string(argv[i])] {
            if (!PollPort(port, rounds))
                failed = true;
        });
    for (std::thread& thread : threads)
        thread.join();
    return failed ? 1 : 0;
}
