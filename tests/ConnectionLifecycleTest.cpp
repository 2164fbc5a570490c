// Opening and closing when handlers raise, re-enter or close from a step the worker waits for, and
// destruction that must stop the worker whatever the close events do; on a scripted port.
#include "Application.h"
#include "ApplicationWait.h"
#include "ErrorMessage.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "ScriptedConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::ErrorMessage;
using Testing::ShownErrors;
using Testing::TScriptedConnection;
using Testing::WaitFor;

constexpr const char* MustBeActive = "Connection MUST be active for the requested action to be performed";
constexpr const char* MustNotBeActive = "Connection must NOT be active for the requested action to be performed";

const auto Raise = [](TComponent*) { throw std::runtime_error("handler failed"); };

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        Connection.SetReceiveTimeout(50);
        Client.SetConnection(&Connection);
        Client.OnTransactionProcessed = [this](TComponent*, const TTransactionInfo& info, Byte, bool) {
            Done.push_back(info);
        };
    }
    // A read on the scripted port, which never answers: it ends without a reply.
    void ExpectAReadCompletes()
    {
        const std::size_t before = Done.size();
        Client.ReadHoldingRegisters(0, 1);
        ASSERT_TRUE(WaitFor([&] { return Done.size() > before; }));
        EXPECT_EQ(Done.back().Reply, srNone);
    }

    TScriptedConnection Connection;
    TModbusClient Client;
    std::vector<TTransactionInfo> Done;
};

TEST_F(Lifecycle, RaisingAfterCloseLeavesNothingThatCanCrashAndTheNextOpenReopens)
{
    Connection.Open();
    Connection.OnAfterClose = Raise;
    EXPECT_THROW(Connection.Close(), std::runtime_error);
    EXPECT_TRUE(Connection.Active()) << "Active keeps its old value, as the event saw it";
    EXPECT_EQ(Connection.Script->LiveDevices(), 0u);

    EXPECT_EQ(ErrorMessage([&] { Client.ReadHoldingRegisters(0, 1); }), MustBeActive);
    EXPECT_EQ(ErrorMessage([&] { Connection.ChangeDTR(true); }), MustBeActive);
    EXPECT_EQ(ErrorMessage([&] { Connection.ChangeRTS(true); }), MustBeActive);
    EXPECT_EQ(ErrorMessage([&] { Connection.WriteSingleRegister(1, 2); }), MustBeActive);
    EXPECT_EQ(Connection.CountPendingTransactions(nullptr), 0);

    Connection.OnAfterClose = nullptr;
    Connection.Open();
    EXPECT_TRUE(Connection.Active());
    EXPECT_EQ(Connection.OpenCount, 2);
    ExpectAReadCompletes();
    Connection.Close();
    EXPECT_FALSE(Connection.Active());
}

TEST_F(Lifecycle, RaisingAfterOpenNeverReplacesTheDeviceUnderItsWorker)
{
    for (TConnectionMode mode : {cmClient, cmServer}) {
        SCOPED_TRACE(mode);
        Connection.SetConnectionMode(mode);
        Connection.OnAfterOpen = Raise;
        EXPECT_THROW(Connection.Open(), std::runtime_error);
        EXPECT_FALSE(Connection.Active());
        EXPECT_EQ(Connection.Script->LiveDevices(), 1u) << "the port is open and its worker runs";
        EXPECT_EQ(ErrorMessage([&] { Connection.SetPort("COM9"); }), MustNotBeActive);

        const int opened = Connection.OpenCount;
        Connection.OnAfterOpen = nullptr;
        Connection.Open();
        EXPECT_TRUE(Connection.Active());
        EXPECT_EQ(Connection.OpenCount, opened) << "the open port is kept";
        EXPECT_EQ(Connection.Script->LiveDevices(), 1u);
        if (mode == cmClient)
            ExpectAReadCompletes();
        Connection.Close();
        EXPECT_EQ(Connection.Script->LiveDevices(), 0u);
    }

    // A Close instead of a second Open also stops the worker and closes the port.
    Connection.OnAfterOpen = Raise;
    EXPECT_THROW(Connection.Open(), std::runtime_error);
    Connection.Close();
    EXPECT_FALSE(Connection.Active());
    EXPECT_EQ(Connection.Script->LiveDevices(), 0u);
}

TEST(LifecycleDestruction, RaisingBeforeCloseStillStopsTheWorkerBeforeAnythingItUsesIsFreed)
{
    ShownErrors shown;
    std::shared_ptr<Testing::TDeviceScript> script;
    {
        TScriptedConnection connection;
        script = connection.Script;
        connection.SetConnectionMode(cmMonitor);
        // Frame data keeps the worker posting to the connection's message target.
        connection.OnFrameReceive = [](TComponent*, const TFrameData&) {};
        connection.OnBeforeClose = Raise;
        connection.Open();
        for (int i = 0; i < 20; ++i)
            script->Feed({0x01, 0x02, 0x03}, 5ms);
    }
    EXPECT_EQ(script->LiveDevices(), 0u);
    ASSERT_EQ(shown.Messages.size(), 1u);
    EXPECT_EQ(shown.Messages[0], "handler failed");
    WaitFor([] { return false; }, 100ms); // nothing of the freed connection is delivered
}

// A server-mode connection that is fed a damaged frame reports it through OnInvalidFrameDiscard, a step
// the worker runs on the application thread and waits for.
class LifecycleServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        Connection.SetConnectionMode(cmServer);
        Connection.OnInvalidFrameDiscard = [this](TComponent*) {
            ++Discards;
            if (OnDiscard)
                OnDiscard();
        };
    }
    // Opens and lets the worker reach its wait for a request (it purges the input on its way there).
    void OpenListening()
    {
        Connection.Open();
        WaitFor([] { return false; }, 100ms);
    }
    TScriptedConnection Connection;
    int Discards = 0;
    std::function<void()> OnDiscard;
};

TEST_F(LifecycleServer, CloseFromAStepTheWorkerWaitsForTakesEffectOnceItReturns)
{
    OpenListening();
    OnDiscard = [this] {
        Connection.Close();
        EXPECT_TRUE(Connection.Active()) << "deferred until the step has returned";
    };
    Connection.Script->Feed({0x01, 0x03, 0x00});
    ASSERT_TRUE(WaitFor([&] { return !Connection.Active(); }));
    // The damaged frame, and the wait that the close ended unless the worker saw the stop first; a Close
    // nested in that close is ignored.
    EXPECT_GE(Discards, 1);
    EXPECT_LE(Discards, 2);
    EXPECT_EQ(Connection.Script->LiveDevices(), 0u);
}

TEST_F(LifecycleServer, NestedActivationChangesAreIgnoredOrRefused)
{
    // Closing ends the server's wait, which reports one discard; its handler closes again.
    OpenListening();
    OnDiscard = [this] { Connection.Close(); };
    Connection.Close();
    EXPECT_EQ(Discards, 1);
    EXPECT_FALSE(Connection.Active());
    EXPECT_EQ(Connection.Script->LiveDevices(), 0u);

    // The same change nested does nothing; the opposite one is refused.
    OnDiscard = nullptr;
    Connection.OnBeforeOpen = [this](TComponent*) { Connection.Open(); };
    Connection.OnAfterOpen = [this](TComponent*) { Connection.Open(); };
    Connection.Open();
    EXPECT_TRUE(Connection.Active());
    EXPECT_EQ(Connection.OpenCount, 2);
    Connection.Close();
    Connection.OnAfterOpen = [this](TComponent*) { Connection.Close(); };
    EXPECT_EQ(ErrorMessage([&] { Connection.Open(); }), "Connection is already being opened or closed");
    Connection.OnAfterOpen = nullptr;
    Connection.Close();
    EXPECT_FALSE(Connection.Active());
    EXPECT_EQ(Connection.Script->LiveDevices(), 0u);
}

// A descendant that overrides a firer run on the worker thread and stops the worker in its own
// destructor, as the header asks; under ThreadSanitizer the worker never meets a half-destroyed object.
class TCountingConnection : public TScriptedConnection {
public:
    using TScriptedConnection::TScriptedConnection;
    ~TCountingConnection() override { BeforeDestruction(); }
    std::atomic<int> Sends{0};

protected:
    void DoBeforeFrameSendAsync() override
    {
        ++Sends;
        TScriptedConnection::DoBeforeFrameSendAsync();
    }
};

TEST(LifecycleDescendant, WorkerFirersOfADescendantStopBeforeItsPartIsDestroyed)
{
    auto connection = std::make_unique<TCountingConnection>();
    TModbusClient client;
    client.SetConnection(connection.get());
    connection->SetReceiveTimeout(1);
    connection->Open();
    for (int i = 0; i < 20; ++i)
        client.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(connection->Script->WaitForWrites(2, 5s));
    EXPECT_GE(connection->Sends.load(), 2);
    connection.reset();
}

} // namespace
} // namespace Brevio
