// RTS toggling by the driver's RS-485 mode: the scripted device plays a driver without the mode, one that
// applies what it is asked and one that clamps the delays; a pseudo-terminal is the real port without it.
#include "Application.h"
#include "ApplicationWait.h"
#include "ComponentStore.h"
#include "ErrorMessage.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "PtyPeer.h"
#include "ScriptedConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::ErrorMessage;
using Testing::TRS485Driver;
using Testing::WaitFor;

// Shared by the scripted-device tests and the pseudo-terminal test, which expect the same refusal.
const std::string NoRS485 = "The serial port's driver has no RS-485 mode";

class RS485Exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each processed transaction increments Done, and RtsChangesOfOneExchange waits for that.
        Client.SetConnection(&Connection);
        Client.OnTransactionProcessed = [this](TComponent*, const TTransactionInfo&, Byte, bool) { ++Done; };
        Connection.SetReceiveTimeout(20);
        // RTS toggling is the only flow control under which the driver's RS-485 mode is asked for;
        // OtherFlowControlNeverAsksTheDriver shows fcNone never asks.
        Connection.SetFlowControl(fcRtsToggle);
        // A 5 ms hold after each send; the tests below see it as the 5 in the requested timing {0,
        // 5}.
        Connection.SetRTSHoldDelay(5);
    }

    // Runs one read and tells how many RTS changes it made.
    std::size_t RtsChangesOfOneExchange()
    {
        // Only changes recorded after this point count, so earlier exchanges on the same script do
        // not add to the result.
        const auto before = Connection.Script->LineChanges().size();
        const int done = Done;
        Client.ReadHoldingRegisters(0, 1);
        EXPECT_TRUE(WaitFor([&] { return Done > done; }));
        const auto changes = Connection.Script->LineChanges();
        std::size_t rts = 0;
        for (std::size_t i = before; i < changes.size(); ++i)
            rts += changes[i].Line == Testing::TModemLine::RTS;
        // 2 means the worker raised RTS and lowered it again; 0 means it never touched the line.
        return rts;
    }

    Testing::TScriptedConnection Connection;
    TModbusClient Client;
    int Done = 0;
};

TEST_F(RS485Exchange, EachControlTakesTheDriverOrTheWorkerAsTheDriverAllows)
{
    struct Row {
        const char* Name;
        TRS485Control Control;
        TRS485Driver Driver;
        bool ByKernel;
    };
    // Each row gives the control setting, how the scripted driver behaves, and whether the driver
    // should end up toggling RTS.
    const Row table[] = {
        {"user space never asks the driver", rcUserSpace, TRS485Driver::Accepts, false},
        {"automatic on a port without the mode", rcAutomatic, TRS485Driver::None, false},
        {"automatic on a port with it", rcAutomatic, TRS485Driver::Accepts, true},
        {"automatic when the driver clamps the hold delay", rcAutomatic, TRS485Driver::Clamps, false},
        {"kernel on a port with it", rcKernel, TRS485Driver::Accepts, true},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.Name);
        // Each row starts from a closed port, because the control setting is refused while the
        // connection is active.
        Connection.Close();
        // The 2 is the largest hold delay the clamping driver keeps, so the 5 ms asked for gets
        // clamped; the tests with 10 keep 5 and 8.
        Connection.Script->SetRS485Driver(row.Driver, 2);
        Connection.SetRS485Control(row.Control);
        const auto requestsBefore = Connection.Script->RS485Requests().size();
        Connection.Open();
        EXPECT_EQ(Connection.RS485ByKernel(), row.ByKernel);
        EXPECT_EQ(Connection.Script->RS485Enabled(), row.ByKernel);
        // The worker raises and lowers RTS itself exactly when the driver does not.
        EXPECT_EQ(RtsChangesOfOneExchange(), row.ByKernel ? 0u : 2u);
        Connection.Close();
        EXPECT_FALSE(Connection.RS485ByKernel());
        EXPECT_FALSE(Connection.Script->RS485Enabled()) << "the port gets its previous settings back";
        const auto requests = Connection.Script->RS485Requests();
        // User-space control or a driver without the mode records no request. Otherwise opening
        // records an enable request asking {0, 5} and closing records a disabling one, even when
        // the clamped answer made automatic fall back to the worker.
        if (row.Control == rcUserSpace || row.Driver == TRS485Driver::None) {
            EXPECT_EQ(requests.size(), requestsBefore);
        } else {
            ASSERT_EQ(requests.size(), requestsBefore + 2);
            EXPECT_TRUE(requests[requestsBefore].Enable);
            EXPECT_EQ(requests[requestsBefore].Asked, (TRS485Timing{0, 5}));
            EXPECT_FALSE(requests.back().Enable);
        }
    }
}

TEST_F(RS485Exchange, KernelOnlyRefusesAPortThatCannotDoItAndLeavesNothingOpen)
{
    Connection.SetRS485Control(rcKernel);
    Connection.Script->SetRS485Driver(TRS485Driver::None);
    // Kernel-only control on a driver without the mode fails to open, and the device is closed
    // again, so none is left live.
    EXPECT_EQ(ErrorMessage([&] { Connection.Open(); }), NoRS485);
    EXPECT_FALSE(Connection.Active());
    EXPECT_EQ(Connection.Script->LiveDevices(), 0u);

    // A clamping driver is refused too, and the message names the hold delay it could not keep.
    Connection.Script->SetRS485Driver(TRS485Driver::Clamps, 2);
    EXPECT_EQ(ErrorMessage([&] { Connection.Open(); }),
              "The serial port's driver cannot hold RTS for 5 ms after a send");
    EXPECT_FALSE(Connection.Active());
    EXPECT_FALSE(Connection.Script->RS485Enabled());
    EXPECT_EQ(Connection.Script->LiveDevices(), 0u);
}

TEST_F(RS485Exchange, OtherFlowControlNeverAsksTheDriver)
{
    // Under fcNone the RS-485 setting is ignored, so kernel-only control opens even on a driver
    // without the mode.
    Connection.SetFlowControl(fcNone);
    Connection.SetRS485Control(rcKernel);
    Connection.Script->SetRS485Driver(TRS485Driver::None);
    Connection.Open();
    EXPECT_FALSE(Connection.RS485ByKernel());
    EXPECT_TRUE(Connection.Script->RS485Requests().empty());
}

TEST_F(RS485Exchange, AHoldDelayChangedWhileOpenGoesToTheDriver)
{
    Connection.SetRS485Control(rcAutomatic);
    // This driver keeps hold delays of up to 10 ms, so the initial 5 ms goes to the driver.
    Connection.Script->SetRS485Driver(TRS485Driver::Clamps, 10);
    Connection.Open();
    ASSERT_TRUE(Connection.RS485ByKernel());
    // A change made while the port is open goes to the driver at once; 8 ms fits and is applied.
    Connection.SetRTSHoldDelay(8);
    EXPECT_TRUE(Connection.RS485ByKernel());
    EXPECT_EQ(Connection.Script->RS485Requests().back().Applied, (TRS485Timing{0, 8}));

    // A delay the driver cannot hold: automatic hands the toggling back to the worker.
    Connection.SetRTSHoldDelay(20);
    // Automatic keeps the new value and switches the driver's mode off, so from now on the worker
    // toggles RTS.
    EXPECT_EQ(Connection.RTSHoldDelay(), 20u);
    EXPECT_FALSE(Connection.RS485ByKernel());
    EXPECT_FALSE(Connection.Script->RS485Enabled());
    EXPECT_EQ(RtsChangesOfOneExchange(), 2u);
}

TEST_F(RS485Exchange, KernelOnlyKeepsTheDelayItHasWhenTheDriverCannotHoldANewOne)
{
    Connection.SetRS485Control(rcKernel);
    Connection.Script->SetRS485Driver(TRS485Driver::Clamps, 10);
    Connection.Open();
    // Kernel-only control refuses the change and keeps the old value, and the driver still holds
    // its previous timing.
    EXPECT_EQ(ErrorMessage([&] { Connection.SetRTSHoldDelay(20); }),
              "The serial port's driver cannot hold RTS for 20 ms after a send");
    EXPECT_EQ(Connection.RTSHoldDelay(), 5u);
    EXPECT_TRUE(Connection.RS485ByKernel());
    EXPECT_TRUE(Connection.Script->RS485Enabled());
    EXPECT_EQ(Connection.Script->RS485Requests().back().Applied, (TRS485Timing{0, 5}));
    EXPECT_EQ(RtsChangesOfOneExchange(), 0u);
}

TEST(RS485Settings, RefusedWhileActiveAndStoredOnlyWhenNotTheDefault)
{
    Testing::TScriptedConnection connection;
    EXPECT_EQ(connection.RS485Control(), rcUserSpace);
    connection.SetRS485Control(rcAutomatic);
    connection.Open();
    // Changing the control while active is refused; passing the current value is accepted.
    EXPECT_EQ(ErrorMessage([&] { connection.SetRS485Control(rcKernel); }),
              "Connection must NOT be active for the requested action to be performed");
    connection.SetRS485Control(rcAutomatic); // the same value: nothing to refuse
    connection.Close();

    TModbusConnection stored;
    // The default rcUserSpace is left out of the stored text, and any other value is written by
    // its enumerator name.
    EXPECT_EQ(WriteComponent(stored).find("RS485Control"), std::string::npos);
    stored.SetRS485Control(rcKernel);
    const std::string text = WriteComponent(stored);
    EXPECT_NE(text.find("RS485Control = rcKernel"), std::string::npos) << text;
}

// On a pseudo-terminal, which has no RS-485 mode: automatic behaves as the worker's own toggling, kernel
// refuses to open.
TEST(RS485OnPty, AutomaticExchangesAsBeforeAndKernelRefusesToOpen)
{
    Testing::TPtyPeer peer;
    TModbusConnection& connection = peer.Connection();
    // The peer's connection is closed first so that the control setting can be changed.
    connection.Close();
    connection.SetFlowControl(fcRtsToggle);
    connection.SetRS485Control(rcKernel);
    EXPECT_EQ(ErrorMessage([&] { connection.Open(); }), NoRS485);
    EXPECT_FALSE(connection.Active());

    connection.SetRS485Control(rcAutomatic);
    // Automatic opens without the mode and leaves the toggling to the worker.
    connection.Open();
    EXPECT_FALSE(connection.RS485ByKernel());
    TServerReply reply = srNone;
    bool done = false;
    peer.Client().OnTransactionProcessed = [&](TComponent*, const TTransactionInfo& info, Byte, bool) {
        reply = info.Reply;
        done = true;
    };
    peer.Client().ReadHoldingRegisters(0, 1);
    // A normal reply to the read: byte count 2 and one register holding 0x1234.
    peer.Answer({0x01, 0x03, 0x02, 0x12, 0x34});
    ASSERT_TRUE(Testing::TPtyPeer::WaitFor([&] { return done; }));
    EXPECT_EQ(reply, srNormalReply);
}

} // namespace
} // namespace Brevio
