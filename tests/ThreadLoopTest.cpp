// One message loop per thread: a gateway gives each serial line a thread of its own, which creates that line's
// components and runs its own loop through the waiting calls, while the other lines' threads do the same.
#include "ApplicationWait.h"
#include "BlockingCalls.h"
#include "Bus.h"
#include "ModbusConnection.h"
#include "ModbusDataServer.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace Brevio {
namespace {

constexpr int Lines = 4;
constexpr int Reads = 25;

// What one line's thread got from its reads.
struct TLineResult {
    int NormalReplies = 0;
    std::vector<std::string> Failures; // every other outcome or error, for the report
};

// One line, all on the calling thread: a Brevio server whose holding register i holds Base + i on one end, and
// a client reading two registers Reads times, from address 0 to 9 in turn, on the other. The server's worker
// asks this thread's loop to build each reply, and the waiting call that runs that loop serves it.
TLineResult PollOwnLine(Word base)
{
    TLineResult result;
    Testing::TBus bus(2);
    TModbusConnection serving;
    serving.SetPort(bus.NodePath(0));
    serving.SetConnectionMode(cmServer);
    TModbusDataServer server;
    server.SetHoldingRegisterCount(16);
    for (Word i = 0; i < 16; ++i)
        server.SetHoldingRegister(i, static_cast<Word>(base + i));
    server.SetConnection(&serving);
    serving.Open();

    TModbusConnection connection;
    connection.SetPort(bus.NodePath(1));
    // The server's worker clears the line once as it starts: a first request sent before that is asked again.
    connection.SetMaxRetries(2);
    TModbusClient client;
    client.SetConnection(&connection);
    connection.Open();
    for (int i = 0; i < Reads; ++i) {
        const Word start = static_cast<Word>(i % 10);
        const TRegistersOutcome read = ReadHoldingRegistersAndWait(client, start, 2);
        if (read.Succeeded() && read.Values == TRegValues{Word(base + start), Word(base + start + 1)})
            ++result.NormalReplies;
        else
            result.Failures.push_back("read " + std::to_string(i) + ": reply " +
                                      std::to_string(static_cast<int>(read.Info.Reply)));
    }
    server.SetConnection(nullptr);
    return result;
}

TEST(ThreadLoop, FourThreadsEachPollTheirOwnLineAtOnce)
{
    Testing::ShownErrors shown;
    std::vector<TLineResult> results(Lines);
    std::vector<std::thread> threads;
    for (int line = 0; line < Lines; ++line)
        threads.emplace_back([&results, line] {
            TLineResult& result = results[static_cast<std::size_t>(line)];
            try {
                result = PollOwnLine(static_cast<Word>(1000 * (line + 1)));
            } catch (const std::exception& e) {
                result.Failures.push_back(e.what());
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int line = 0; line < Lines; ++line) {
        EXPECT_EQ(results[static_cast<std::size_t>(line)].NormalReplies, Reads) << "line " << line;
        EXPECT_EQ(results[static_cast<std::size_t>(line)].Failures, std::vector<std::string>{}) << "line " << line;
    }
    EXPECT_EQ(shown.Messages, std::vector<std::string>{});
}

} // namespace
} // namespace Brevio
