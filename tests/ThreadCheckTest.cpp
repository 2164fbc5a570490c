// A component is used on the thread that created it only (the application thread unless the program gives a
// line a thread of its own); any other thread is told so at the call.
#include "Application.h"
#include "BlockingCalls.h"
#include "ApplicationWait.h"
#include "ErrorMessage.h"
#include "Platform/Event.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "Pty.h"
#include "PtyPeer.h"
#include "ScriptedConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Brevio {
namespace {

// Expects each call to be refused for the thread it runs on.
void ExpectRefused(const std::vector<std::function<void()>>& calls)
{
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(Testing::ErrorMessage(calls[i]),
                  "This call must be made on the application thread (the thread that started the program, "
                  "or the one bound by BindToCurrentThread), not on another thread")
            << "call " << i;
}

// Runs each call on a thread of its own and expects every one to be refused for the thread it runs on.
void ExpectRefusedOnAnotherThread(const std::vector<std::function<void()>>& calls)
{
    std::thread other([&] { ExpectRefused(calls); });
    other.join();
}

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
    };
    ExpectRefusedOnAnotherThread(calls);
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
    ExpectRefusedOnAnotherThread(calls);
    EXPECT_EQ(client.ReadHoldingRegisters(0, 1), first + 1) << "no identifier was taken by the refused calls";
}

// Components handed to another thread stay with the thread that created them: main, handed a connection and
// a client that a thread of the program created and opened, is refused as any other thread would be, and so
// is a client of main's own over that connection. The owner goes on using and then destroys them without a
// word shown.
TEST(ThreadCheck, ComponentsCreatedOnAnotherThreadAreRefusedOnMain)
{
    Testing::ShownErrors shown;
    TEvent handed(true), returned(true);
    Testing::TScriptedConnection* connection = nullptr;
    TModbusClient* client = nullptr;
    int openCount = 0;
    bool stillActive = false;
    std::string ownerFailure;
    std::thread owner([&] {
        try {
            Testing::TScriptedConnection ownConnection;
            TModbusClient ownClient;
            ownClient.SetConnection(&ownConnection);
            ownConnection.Open();
            connection = &ownConnection;
            client = &ownClient;
            handed.Set();
            returned.WaitFor(INFINITE);
            stillActive = ownConnection.Active();
            openCount = ownConnection.OpenCount;
            ownClient.ReadHoldingRegisters(0, 1); // still usable by its owner
            ownConnection.Close();
        } catch (const std::exception& e) {
            ownerFailure = e.what();
            handed.Set();
        }
    });
    handed.WaitFor(INFINITE);
    ASSERT_NE(connection, nullptr) << ownerFailure;
    TModbusClient mainClient;
    mainClient.SetConnection(connection);
    ExpectRefused({
        [&] { client->ReadHoldingRegisters(0, 1); },
        [&] { ReadHoldingRegistersAndWait(*client, 0, 1); },
        [&] { mainClient.ReadHoldingRegisters(0, 1); },
        [&] { connection->WriteSingleRegister(0, 1); },
        [&] { connection->Close(); },
        [&] { connection->Open(); },
    });
    mainClient.SetConnection(nullptr);
    returned.Set();
    owner.join();
    EXPECT_EQ(ownerFailure, "");
    EXPECT_TRUE(stillActive);
    EXPECT_EQ(openCount, 1);
    EXPECT_EQ(shown.Messages, std::vector<std::string>{});
}

// A thread that ends with its connection still open leaves it unusable; destroyed on main, it says so once and
// still stops its worker and closes its port. A closed one destroyed on main says nothing.
TEST(ThreadCheck, AConnectionLeftOpenByAThreadThatEndedIsClosedWhereverItIsDestroyed)
{
    Testing::ShownErrors shown;
    std::unique_ptr<Testing::TScriptedConnection> open, closed;
    std::thread owner([&] {
        open = std::make_unique<Testing::TScriptedConnection>();
        open->Open();
        closed = std::make_unique<Testing::TScriptedConnection>();
    });
    owner.join();
    const std::shared_ptr<Testing::TDeviceScript> script = open->Script;
    ASSERT_TRUE(open->Active());
    open.reset();
    closed.reset();
    EXPECT_EQ(shown.Messages, std::vector<std::string>{"This call must be made on the application thread (the thread "
                                                       "that started the program, or the one bound by "
                                                       "BindToCurrentThread), not on another thread"});
    EXPECT_EQ(script.use_count(), 1) << "the port's device went with its connection";
}

// Answers every read holding registers request to server 1 that arrives on the master side of Pty: register
// i holds 100 + i. Runs until Stop is set.
void AnswerReads(Testing::TPty& pty, const std::atomic<bool>& stop)
{
    while (!stop) {
        const TFrameData request = pty.ReadFrame(std::chrono::milliseconds(50));
        if (request.size() != 8 || request[0] != 1 || request[1] != 0x03)
            continue;
        const Word start = static_cast<Word>(request[2] << 8 | request[3]);
        const Word count = static_cast<Word>(request[4] << 8 | request[5]);
        TFrameData reply{1, 0x03, static_cast<Byte>(2 * count)};
        for (Word i = 0; i < count; ++i) {
            const Word value = static_cast<Word>(100 + start + i);
            reply.push_back(static_cast<Byte>(value >> 8));
            reply.push_back(static_cast<Byte>(value));
        }
        pty.Write(Testing::WithErrorCheck(tmRTU, reply));
    }
}

// A program whose event loop runs on a thread of its own binds that thread; main only starts and waits.
// Separate tests in one process share the application object, so main takes the binding back at the end.
TEST(ThreadCheck, AThreadBoundAsApplicationThreadRunsAConnectionWhileMainOnlyWaits)
{
    Testing::TPty pty;
    std::atomic<bool> stop{false};
    std::thread device([&] { AnswerReads(pty, stop); });

    std::vector<TRegValues> byEvent; // the waiting call's request fires the event too
    TRegistersOutcome waited;
    std::string failure;
    bool boundThreadIsApplicationThread = false;
    std::thread program([&] {
        try {
            Application().BindToCurrentThread();
            boundThreadIsApplicationThread = Application().IsApplicationThread();
            TModbusConnection connection;
            connection.SetPort(pty.SlavePath());
            TModbusClient client;
            client.SetConnection(&connection);
            client.OnHoldingRegistersRead = [&](TComponent*, const TTransactionInfo&, Word, Word,
                                                const TRegValues& values) { byEvent.push_back(values); };
            connection.Open();
            client.ReadHoldingRegisters(10, 2);
            Application().ProcessMessagesUntil([&] { return !byEvent.empty(); }, std::chrono::seconds(5));
            waited = ReadHoldingRegistersAndWait(client, 20, 3);
            connection.Close();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    program.join();
    stop = true;
    device.join();

    EXPECT_EQ(failure, "");
    EXPECT_TRUE(boundThreadIsApplicationThread);
    EXPECT_FALSE(Application().IsApplicationThread()) << "main is no longer the application thread";
    EXPECT_EQ(byEvent, (std::vector<TRegValues>{{110, 111}, {120, 121, 122}}));
    EXPECT_TRUE(waited.Succeeded()) << int(waited.Info.Reply);
    EXPECT_EQ(waited.Values, (TRegValues{120, 121, 122}));

    Application().BindToCurrentThread();
    EXPECT_TRUE(Application().IsApplicationThread());
}

TEST(ThreadCheck, BindingIsRefusedWhileAComponentExistsAndChangesNothing)
{
    std::string error;
    bool otherBecameApplicationThread = true;
    {
        TModbusClient alive;
        std::thread other([&] {
            error = Testing::ErrorMessage([] { Application().BindToCurrentThread(); });
            otherBecameApplicationThread = Application().IsApplicationThread();
        });
        other.join();
    }
    EXPECT_EQ(error, "The application thread can only be chosen while no component exists");
    EXPECT_FALSE(otherBecameApplicationThread);
    EXPECT_TRUE(Application().IsApplicationThread());
    // Once the component is gone, main may bind itself again (it already is the application thread).
    Application().BindToCurrentThread();
    EXPECT_TRUE(Application().IsApplicationThread());
}

} // namespace
} // namespace Brevio
