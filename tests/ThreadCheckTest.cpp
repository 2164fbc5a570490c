// The library is used from the application thread only; any other thread is told so at the call.
#include "Application.h"
#include "BlockingCalls.h"
#include "ErrorMessage.h"
#include "ModbusClient.h"
#include "ScriptedConnection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Brevio {
namespace {

TEST(ThreadCheck, CallsFromAnotherThreadSayWhichThreadTheyMustComeFrom)
{
    Testing::TScriptedConnection connection;
    TModbusClient client;
    client.SetConnection(&connection);
    connection.Open();
    Testing::TScriptedConnection closed;

    const std::vector<std::function<void()>> calls = {
        [&] { client.ReadHoldingRegisters(0, 1); },
        [&] { ReadCoilsAndWait(client, 0, 1); },
        [&] { connection.WriteSingleRegister(0, 1); }, // a broadcast
        [&] { closed.Open(); },
        [&] { connection.Close(); },
        [] { Application().WaitForMessages(std::chrono::milliseconds(1)); },
    };
    std::vector<std::string> errors;
    std::thread other([&] {
        for (const auto& call : calls)
            errors.push_back(Testing::ErrorMessage(call));
    });
    other.join();
    for (const std::string& error : errors)
        EXPECT_EQ(error, "This call must be made on the application thread (the thread that started the program), "
                         "not on another thread");
    EXPECT_TRUE(connection.Active());
    EXPECT_FALSE(closed.Active());
    EXPECT_EQ(connection.OpenCount, 1);
    EXPECT_EQ(closed.OpenCount, 0);
}

// The thread is checked before anything else: before the arguments (these are all invalid too) and before an
// identifier is taken, whose counter belongs to the application thread.
TEST(ThreadCheck, ACallFromAnotherThreadChangesNothing)
{
    Testing::TScriptedConnection connection;
    TModbusClient client;
    client.SetConnection(&connection);
    connection.Open();
    const Cardinal first = client.ReadHoldingRegisters(0, 1);

    const std::vector<std::function<void()>> calls = {
        [&] { client.ReadHoldingRegisters(0, 0); },
        [&] { client.ReadCoils(65535, 2); },
        [&] { client.WriteMultipleRegisters(0, {}); },
        [&] { client.InitCustomTransaction(0x41, TFrameData(300), false); },
        [&] { client.Diagnostics(daReturnQueryData); },
        [&] { connection.WriteMultipleCoils(0, {}); },
        [&] { connection.WriteSingleCoil(0, true); },
    };
    std::vector<std::string> errors;
    std::thread other([&] {
        for (const auto& call : calls)
            errors.push_back(Testing::ErrorMessage(call));
    });
    other.join();
    for (const std::string& error : errors)
        EXPECT_EQ(error, "This call must be made on the application thread (the thread that started the program), "
                         "not on another thread");
    EXPECT_EQ(client.ReadHoldingRegisters(0, 1), first + 1) << "no identifier was taken by the refused calls";
}

} // namespace
} // namespace Brevio
