// Settings, activation, registration and identifiers of a connection, on a scripted port.
#include "Application.h"
#include "ApplicationWait.h"
#include "ComponentStore.h"
#include "ErrorMessage.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "Pty.h"
#include "ScriptedConnection.h"
#include "SilentInterval.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Brevio {
namespace {

using Testing::ErrorMessage;
using Testing::ShownErrors;
using Testing::TScriptedConnection;

// The whole message text is compared, so a change to its wording in the library breaks every row
// of the refused-settings table.
constexpr const char* MustNotBeActive = "Connection must NOT be active for the requested action to be performed";

// RealSilentInterval reads 0 here because no open has computed it yet; the live-settings test
// shows that each Open recomputes it.
TEST(ConnectionSettings, NewConnectionHoldsTheDefaults)
{
    TModbusConnection c;
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(c.BaudRate(), br19200);
    EXPECT_EQ(c.ConnectionMode(), cmClient);
    EXPECT_EQ(c.CustomBaudRate(), 19200u);
    EXPECT_EQ(c.DataBits(), db8);
    EXPECT_TRUE(c.DTREnabled());
    EXPECT_FALSE(c.EchoQueryBeforeReply());
    EXPECT_EQ(c.FlowControl(), fcNone);
    EXPECT_EQ(c.GuardTime(), 100u);
    EXPECT_FALSE(c.HookExistingPort());
    EXPECT_EQ(c.InputBufferSize(), 1024);
    EXPECT_EQ(c.MaxRetries(), 1u);
    EXPECT_EQ(c.OutputBufferSize(), 1024);
    EXPECT_EQ(c.Parity(), psEven);
    EXPECT_EQ(c.Port(), "COM1");
    EXPECT_EQ(c.ReceiveTimeout(), 1000u);
    EXPECT_EQ(c.RefetchDelay(), 0u);
    EXPECT_EQ(c.ReopenInterval(), 0u);
    EXPECT_TRUE(c.RTSEnabled());
    EXPECT_EQ(c.RTSHoldDelay(), 0u);
    EXPECT_EQ(c.SendTimeout(), 1000u);
    EXPECT_EQ(c.SilentInterval(), 4u);
    EXPECT_EQ(c.StopBits(), sb1);
    EXPECT_EQ(c.ThreadPriority(), tpNormal);
    EXPECT_EQ(c.TransmissionMode(), tmRTU);
    EXPECT_EQ(c.TurnaroundDelay(), 100u);
    EXPECT_EQ(c.RealSilentInterval(), 0u);
    EXPECT_EQ(c.ClientCount(), 0);
    EXPECT_EQ(c.ServerCount(), 0);
}

// Each refused setting: assigning its current value while active is accepted silently, another value
// raises and leaves the property as it was.
struct RefusedSetting {
    const char* Name;
    // SameValue writes the default that a fresh connection holds, which an active connection must
    // accept; OtherValue writes anything else, which it must refuse.
    std::function<void(TModbusConnection&)> SameValue;
    std::function<void(TModbusConnection&)> OtherValue;
    // True while the property still holds that default; after Close the second loop expects false,
    // which proves that OtherValue really took effect once it was allowed.
    std::function<bool(const TModbusConnection&)> Unchanged;
};

TEST(ConnectionSettings, RefusedWhileActive)
{
    const std::vector<RefusedSetting> table{
        {"ConnectionMode", [](auto& c) { c.SetConnectionMode(cmClient); }, [](auto& c) { c.SetConnectionMode(cmServer); },
         [](const auto& c) { return c.ConnectionMode() == cmClient; }},
        {"DTREnabled", [](auto& c) { c.SetDTREnabled(true); }, [](auto& c) { c.SetDTREnabled(false); },
         [](const auto& c) { return c.DTREnabled(); }},
        {"FlowControl", [](auto& c) { c.SetFlowControl(fcNone); }, [](auto& c) { c.SetFlowControl(fcRtsCts); },
         [](const auto& c) { return c.FlowControl() == fcNone; }},
        {"HookExistingPort", [](auto& c) { c.SetHookExistingPort(false); }, [](auto& c) { c.SetHookExistingPort(true); },
         [](const auto& c) { return !c.HookExistingPort(); }},
        {"InputBufferSize", [](auto& c) { c.SetInputBufferSize(1024); }, [](auto& c) { c.SetInputBufferSize(2048); },
         [](const auto& c) { return c.InputBufferSize() == 1024; }},
        {"OutputBufferSize", [](auto& c) { c.SetOutputBufferSize(1024); }, [](auto& c) { c.SetOutputBufferSize(1); },
         [](const auto& c) { return c.OutputBufferSize() == 1024; }},
        // The port name is compared case-sensitively: "com1" is another port.
        {"Port", [](auto& c) { c.SetPort("COM1"); }, [](auto& c) { c.SetPort("com1"); },
         [](const auto& c) { return c.Port() == "COM1"; }},
        {"RTSEnabled", [](auto& c) { c.SetRTSEnabled(true); }, [](auto& c) { c.SetRTSEnabled(false); },
         [](const auto& c) { return c.RTSEnabled(); }},
        {"TransmissionMode", [](auto& c) { c.SetTransmissionMode(tmRTU); },
         [](auto& c) { c.SetTransmissionMode(tmASCII); }, [](const auto& c) { return c.TransmissionMode() == tmRTU; }},
    };
    // Left at its defaults, so that each SameValue row matches what the defaults test lists, for
    // example cmClient, fcNone and "COM1".
    TScriptedConnection c;
    c.Open();
    ASSERT_TRUE(c.Active());
    for (const auto& row : table) {
        SCOPED_TRACE(row.Name);
        EXPECT_NO_THROW(row.SameValue(c));
        EXPECT_EQ(ErrorMessage([&] { row.OtherValue(c); }), MustNotBeActive);
        EXPECT_TRUE(row.Unchanged(c));
    }
    c.Close();
    // No error check here: once closed, every OtherValue must go through without raising.
    for (const auto& row : table) {
        SCOPED_TRACE(row.Name);
        row.OtherValue(c);
        EXPECT_FALSE(row.Unchanged(c));
    }
}

// The default custom rate is 19200, so setting 19200 again is no change and br9600 stays; 250000
// differs and switches BaudRate to brCustom.
TEST(ConnectionSettings, CustomBaudRateSelectsCustomOnlyWhenItChanges)
{
    TModbusConnection c;
    c.SetBaudRate(br9600);
    c.SetCustomBaudRate(19200);
    EXPECT_EQ(c.BaudRate(), br9600);
    c.SetCustomBaudRate(250000);
    EXPECT_EQ(c.BaudRate(), brCustom);
    EXPECT_EQ(c.CustomBaudRate(), 250000u);
}

TEST(ConnectionSettings, MaxRetriesRefusesZero)
{
    TModbusConnection c;
    // Zero is below the range, so the setter raises and MaxRetries keeps its default of 1.
    EXPECT_EQ(ErrorMessage([&] { c.SetMaxRetries(0); }), "Value must be between 1 and 4294967295");
    EXPECT_EQ(c.MaxRetries(), 1u);
    c.SetMaxRetries(4294967295u);
    EXPECT_EQ(c.MaxRetries(), 4294967295u);
    c.SetMaxRetries(4294967295u); // the same value again is no change and no error
}

TEST(ConnectionSettings, LiveSettingsReprogramTheOpenPort)
{
    TScriptedConnection c;
    c.Open();
    // Each reprogramming of the open port adds one record here; the open itself adds the first.
    ASSERT_EQ(c.Script->AppliedSettings().size(), 1u);
    EXPECT_EQ(c.Script->AppliedSettings()[0].Flags(), 0x1013u);
    // The defaults (RTU, 19200 bps, 8 data bits, even parity, 1 stop bit, interval 4) give 16, the
    // same as the first row of the RealSilentInterval table.
    EXPECT_EQ(c.RealSilentInterval(), 16u);

    c.SetBaudRate(br19200); // unchanged: the port is not touched
    EXPECT_EQ(c.Script->AppliedSettings().size(), 1u);
    // A real change writes a second record carrying 1200, and the silence becomes 34 ms, as in the
    // br1200 row of the table.
    c.SetBaudRate(br1200);
    ASSERT_EQ(c.Script->AppliedSettings().size(), 2u);
    EXPECT_EQ(c.Script->AppliedSettings()[1].BaudRate, 1200u);
    EXPECT_EQ(c.RealSilentInterval(), 34u);

    // The silent interval alone recomputes the silence without reprogramming the line.
    c.SetBaudRate(br19200);
    c.SetSilentInterval(40);
    // 40 at 19200 bps gives 21, as the table shows.
    EXPECT_EQ(c.RealSilentInterval(), 21u);
    // The third record comes from the SetBaudRate(br19200) just before, not from
    // SetSilentInterval.
    EXPECT_EQ(c.Script->AppliedSettings().size(), 3u);

    // While closed the last computed value stays until the next open.
    c.Close();
    c.SetSilentInterval(4);
    // The setting changed, but the computed value is not refreshed while closed.
    EXPECT_EQ(c.RealSilentInterval(), 21u);
    c.Open();
    // Reopening recomputes from interval 4 and gives 16 again.
    EXPECT_EQ(c.RealSilentInterval(), 16u);
}

TEST(ConnectionSettings, FailedLiveUpdateKeepsValueAndRaises)
{
    TScriptedConnection c;
    c.Open();
    // The scripted port fails only the next line-settings apply, with EIO.
    c.Script->FailNext(Testing::TDeviceOperation::ApplyLineSettings, EIO);
    EXPECT_EQ(ErrorMessage([&] { c.SetParity(psNone); }), "Failed to update device control block");
    // The new parity is kept even though applying it to the port raised.
    EXPECT_EQ(c.Parity(), psNone);
    EXPECT_EQ(c.RealSilentInterval(), 16u);
}

// Inputs to the two compute functions and their expected result: milliseconds for
// RealSilentInterval, microseconds for PreciseSilentInterval; Interval is the SilentInterval
// setting.
struct SilenceCase {
    TTransmissionMode Mode;
    TBaudRate Rate;
    TDataBits Data;
    TParityScheme Parity;
    TStopBits Stop;
    Cardinal Interval;
    Cardinal Expected;
};

TEST(ConnectionSettings, RealSilentIntervalTable)
{
    // Every RTU row fits Interval × (data + parity + stop bits) / rate in ms, rounded up and
    // raised to at least 16; for example 4 × (8+1+1) = 40 bits at 1200 bps is 33.3 ms, which
    // becomes 34. ASCII rows take Interval as milliseconds with the same floor.
    const SilenceCase table[] = {
        {tmRTU, br19200, db8, psEven, sb1, 4, 16},   // 2.08 ms rounds to 3, raised to the minimum
        {tmRTU, br2400, db8, psEven, sb1, 4, 17},    // 16.67
        {tmRTU, br2400, db8, psNone, sb1, 4, 16},    // exactly 15, raised
        {tmRTU, br1200, db8, psEven, sb1, 4, 34},    // 33.3
        {tmRTU, br300, db8, psEven, sb1, 4, 134},    // 133.3
        {tmRTU, br110, db7, psNone, sb1, 4, 291},    // 290.9
        {tmRTU, br19200, db8, psEven, sb1, 40, 21},  // 20.83
        {tmRTU, br19200, db8, psEven, sb2, 0, 16},
        {tmASCII, br19200, db8, psEven, sb1, 1000, 1000},
        {tmASCII, br19200, db8, psEven, sb1, 5, 16},
        // Beyond the 32-bit range the value saturates rather than wrapping.
        {tmRTU, br110, db8, psEven, sb2, 4294967295u, 4294967295u},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << row.Rate << " " << row.Interval);
        // The 19200 passed here is the custom rate; these rows use fixed rates, so it does not
        // change their results.
        EXPECT_EQ(ComputeRealSilentInterval(row.Mode, row.Rate, 19200, row.Data, row.Parity, row.Stop, row.Interval),
                  row.Expected);
    }
    // brCustom takes the rate argument: 4 × (8+0+1) = 36 bits at 9600 bps is 3.75 ms, rounded up
    // to 4 and raised to 16.
    EXPECT_EQ(ComputeRealSilentInterval(tmRTU, brCustom, 9600, db8, psNone, sb1, 4), 16u);
    // A zero custom rate raises std::domain_error rather than returning a value.
    EXPECT_THROW(ComputeRealSilentInterval(tmRTU, brCustom, 0, db8, psNone, sb1, 4), std::domain_error);
}

TEST(ConnectionSettings, PreciseSilentIntervalTable)
{
    // Here the rows count start bits as well: 3.5 characters of 11 bits at 19200 bps is 2005.2 us,
    // rounded up to 2006; interval 8 doubles it, and 4010.4 becomes 4011. Above 19200 bps the
    // value is 1750 us scaled by Interval/4, and ASCII gives its millisecond figure times 1000.
    const SilenceCase table[] = {
        {tmRTU, br19200, db8, psEven, sb1, 4, 2006},   // 3.5 characters of 11 bits: 2005.2 us
        {tmRTU, br9600, db8, psNone, sb1, 4, 3646},    // 3.5 x 10 bits: 3645.8
        {tmRTU, br1200, db7, psOdd, sb2, 4, 32084},    // 3.5 x 11 bits: 32083.3
        {tmRTU, br19200, db8, psEven, sb1, 8, 4011},   // SilentInterval scales it
        {tmRTU, br38400, db8, psEven, sb1, 4, 1750},   // fixed above 19200 bps
        {tmRTU, br115200, db8, psNone, sb1, 4, 1750},
        {tmRTU, br115200, db8, psNone, sb1, 2, 875},
        {tmRTU, br19200, db8, psEven, sb1, 0, 0},      // no floor
        {tmASCII, br19200, db8, psEven, sb1, 5, 16000}, // ASCII keeps its millisecond figure
        {tmRTU, br110, db8, psEven, sb2, 4294967295u, 4294967295u},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << row.Rate << " " << row.Interval);
        EXPECT_EQ(ComputePreciseSilentInterval(row.Mode, row.Rate, 19200, row.Data, row.Parity, row.Stop,
                                               row.Interval),
                  row.Expected);
    }
    // 250000 bps is above 19200, so the fixed 1750 us applies.
    EXPECT_EQ(ComputePreciseSilentInterval(tmRTU, brCustom, 250000, db8, psNone, sb1, 4), 1750u);
    EXPECT_THROW(ComputePreciseSilentInterval(tmRTU, brCustom, 0, db8, psNone, sb1, 4), std::domain_error);
}

TEST(ConnectionSettings, OpenFailsOnZeroCustomRateAndStaysClosed)
{
    TScriptedConnection c;
    // Accepted while closed; the failure only shows once Open computes from this rate.
    c.SetCustomBaudRate(0);
    // The open fails with the domain error, and the checks below find no device left open.
    EXPECT_THROW(c.Open(), std::domain_error);
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(c.Script->LiveDevices(), 0u);

    // A real port, which refuses the rate itself, fails with the same error.
    Testing::TPty pty;
    TModbusConnection real;
    real.SetPort(pty.SlavePath());
    real.SetCustomBaudRate(0);
    // The same exception type comes out of the pseudo-terminal path as out of the scripted port.
    EXPECT_THROW(real.Open(), std::domain_error);
    EXPECT_FALSE(real.Active());
}

TEST(ConnectionActivation, EventsSeeTheOldActiveValue)
{
    TScriptedConnection c;
    std::vector<std::string> seen;
    c.OnBeforeOpen = [&](TComponent*) { seen.push_back(std::string("BeforeOpen ") + (c.Active() ? "1" : "0")); };
    c.OnAfterOpen = [&](TComponent*) { seen.push_back(std::string("AfterOpen ") + (c.Active() ? "1" : "0")); };
    c.OnBeforeClose = [&](TComponent*) { seen.push_back(std::string("BeforeClose ") + (c.Active() ? "1" : "0")); };
    c.OnAfterClose = [&](TComponent*) { seen.push_back(std::string("AfterClose ") + (c.Active() ? "1" : "0")); };
    c.Open();
    c.Open();
    c.Close();
    // Active changes only after the After events return, so each handler sees the old value; the
    // second Open on an open connection fires nothing, so each event appears just once.
    EXPECT_EQ(seen, (std::vector<std::string>{"BeforeOpen 0", "AfterOpen 0", "BeforeClose 1", "AfterClose 1"}));
}

TEST(ConnectionActivation, DesigningConnectionNeverOpensAPort)
{
    TScriptedConnection c;
    c.SetDesigning(true);
    bool fired = false;
    c.OnBeforeOpen = [&](TComponent*) { fired = true; };
    c.Open();
    // A designing connection reports Active without firing events or opening the port, and
    // OpenCount stays 0.
    EXPECT_TRUE(c.Active());
    EXPECT_FALSE(fired);
    EXPECT_EQ(c.OpenCount, 0);
    // A designing connection counts as inactive for the refused settings.
    EXPECT_NO_THROW(c.SetPort("COM7"));
    c.Close();
    EXPECT_FALSE(c.Active());
}

TEST(ConnectionActivation, OpenFailuresLeaveItClosed)
{
    // No hooked handle: the open fails before any device exists.
    TScriptedConnection hooked;
    hooked.SetHookExistingPort(true);
    // Hooking an existing port with no handle to hook fails before any device is created, so
    // OpenCount is still 0.
    EXPECT_EQ(ErrorMessage([&] { hooked.Open(); }), "Could not open serial port");
    EXPECT_FALSE(hooked.Active());
    EXPECT_EQ(hooked.OpenCount, 0);

    // A failure after the device opened releases it again, and OnAfterOpen does not fire.
    TScriptedConnection c;
    bool afterOpen = false;
    c.OnAfterOpen = [&](TComponent*) { afterOpen = true; };
    // The open gets as far as a live device, then the queue-size call fails; the checks below find
    // the device released and no OnAfterOpen.
    c.Script->FailNext(Testing::TDeviceOperation::SetQueueSizes, EINVAL);
    EXPECT_EQ(ErrorMessage([&] { c.Open(); }), "Failed to initialize serial I/O buffers");
    EXPECT_FALSE(c.Active());
    EXPECT_FALSE(afterOpen);
    EXPECT_EQ(c.Script->LiveDevices(), 0u);

    c.Script->FailNext(Testing::TDeviceOperation::ApplyLineSettings, EINVAL);
    EXPECT_EQ(ErrorMessage([&] { c.Open(); }), "Failed to update device control block");
    EXPECT_EQ(c.Script->LiveDevices(), 0u);

    // With no failure queued the open succeeds, and the queue sizes come from the default
    // 1024/1024 buffer settings.
    c.Open();
    EXPECT_TRUE(c.Active());
    EXPECT_EQ(c.Script->QueueSizes(), std::make_pair(1024, 1024));
}

TEST(ConnectionActivation, ModemLinesByHandFollowFlowControl)
{
    struct Row {
        TFlowControl Flow;
        bool DtrAllowed;
        bool RtsAllowed;
    };
    // DTR is refused only under fcDtrDsr; RTS is refused under fcRtsToggle and fcRtsCts.
    const Row table[] = {{fcNone, true, true}, {fcRtsToggle, true, false}, {fcRtsCts, true, false},
                         {fcDtrDsr, false, true}};
    constexpr const char* NotValid = "Flow control is not valid for the requested action to be performed";
    for (const auto& row : table) {
        SCOPED_TRACE(row.Flow);
        TScriptedConnection c;
        // Before Open any change of a line raises the must-be-active error, whatever the flow
        // control.
        EXPECT_EQ(ErrorMessage([&] { c.ChangeDTR(true); }),
                  "Connection MUST be active for the requested action to be performed");
        c.SetFlowControl(row.Flow);
        c.Open();
        if (row.DtrAllowed) {
            c.ChangeDTR(false);
            EXPECT_FALSE(c.Script->DTR());
        } else {
            EXPECT_EQ(ErrorMessage([&] { c.ChangeDTR(false); }), NotValid);
        }
        if (row.RtsAllowed) {
            c.ChangeRTS(false);
            EXPECT_FALSE(c.Script->RTS());
        } else {
            // Refused even when asking for true, so the refusal does not depend on the value
            // requested.
            EXPECT_EQ(ErrorMessage([&] { c.ChangeRTS(true); }), NotValid);
        }
    }
}

TEST(ConnectionRegistration, ListsKeepOrderAndIgnoreDuplicates)
{
    TModbusConnection c;
    TModbusClient a, b;
    c.RegisterClient(&a);
    c.RegisterClient(&b);
    // A second registration of a and a null pointer are both ignored, so the count stays 2 and the
    // order of first registration holds.
    c.RegisterClient(&a);
    c.RegisterClient(nullptr);
    ASSERT_EQ(c.ClientCount(), 2);
    EXPECT_EQ(c.Clients(0), &a);
    EXPECT_EQ(c.Clients(1), &b);
    c.UnregisterClient(nullptr);
    TModbusClient stranger;
    // Unregistering null or a client that was never registered does nothing.
    c.UnregisterClient(&stranger);
    c.UnregisterClient(&a);
    ASSERT_EQ(c.ClientCount(), 1);
    EXPECT_EQ(c.Clients(0), &b);
    try {
        c.Clients(1);
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
        // The message carries the bad index.
        EXPECT_STREQ(e.what(), "List index out of bounds (1)");
    }
    // Registered by hand, so b does not know its connection: it must leave before it goes away.
    c.UnregisterClient(&b);
    EXPECT_EQ(c.ClientCount(), 0);
}

TEST(ConnectionRegistration, ClientFollowsItsConnectionsLife)
{
    TModbusClient client;
    {
        TModbusConnection first, second;
        client.SetConnection(&first);
        EXPECT_EQ(first.ClientCount(), 1);
        // Moving to another connection unregisters from the first and registers with the second.
        client.SetConnection(&second);
        EXPECT_EQ(first.ClientCount(), 0);
        EXPECT_EQ(second.ClientCount(), 1);
    }
    // Destroying the connection cleared the client's Connection, so the client does not keep a
    // pointer to a freed connection.
    EXPECT_EQ(client.Connection(), nullptr);
    {
        TModbusConnection c;
        // Constructed with c as its argument and also attached through SetConnection; deleting it
        // unregisters it from c.
        auto* owned = new TModbusClient(&c);
        owned->SetConnection(&c);
        EXPECT_EQ(c.ClientCount(), 1);
        delete owned;
        EXPECT_EQ(c.ClientCount(), 0);
    }
}

TEST(ConnectionRegistration, IdentifiersContinueAcrossReopen)
{
    TScriptedConnection c;
    EXPECT_EQ(c.GetNextUniqueID(), 0u);
    EXPECT_EQ(c.GetNextUniqueID(), 1u);
    c.Open();
    c.Close();
    c.Open();
    // The counter is not reset by Close or Open; it goes on from 2.
    EXPECT_EQ(c.GetNextUniqueID(), 2u);
}

// A root that owns what a stored description creates.
class TRoot : public TComponent {
public:
    // No owner; ClassName must match the "TRoot" written in stored text so that ReadComponent can
    // find the root.
    TRoot() : TComponent(nullptr) {}
    std::string ClassName() const override { return "TRoot"; }
};

TEST(ConnectionStoredDescription, OnlyNonDefaultsAreStoredAndReadBack)
{
    TRoot root;
    root.SetName("Form");
    auto* c = new TModbusConnection(&root);
    c->SetName("Connection1");
    c->SetThreadPriority(tpHigher);
    // GuardTime 0 below is stored for the same reason: it differs from the default of 100.
    c->SetPort("com1"); // differs from "COM1" only in case, so it is stored
    c->SetMaxRetries(3);
    c->SetFrameTiming(ftPrecise);
    c->SetGuardTime(0);
    c->SetFrameGapTolerance(120);
    auto* client = new TModbusClient(&root);
    client->SetName("Client1");
    client->SetConnection(c);
    const std::string text = WriteComponent(root);
    EXPECT_NE(text.find("ThreadPriority = tpHigher"), std::string::npos) << text;
    EXPECT_NE(text.find("Port = 'com1'"), std::string::npos) << text;
    EXPECT_NE(text.find("FrameTiming = ftPrecise"), std::string::npos) << text;
    EXPECT_NE(text.find("GuardTime = 0"), std::string::npos) << text;
    EXPECT_NE(text.find("FrameGapTolerance = 120"), std::string::npos) << text;
    // The client's link is stored by the connection's name and resolved by name on reading.
    EXPECT_NE(text.find("Connection = Connection1"), std::string::npos) << text;
    // BaudRate and Active are left at their defaults here, so neither appears in the text.
    EXPECT_EQ(text.find("BaudRate"), std::string::npos) << text;
    EXPECT_EQ(text.find("Active"), std::string::npos) << text;

    TRoot copy;
    ReadComponent(text, copy);
    auto* c2 = dynamic_cast<TModbusConnection*>(copy.FindComponent("Connection1"));
    auto* client2 = dynamic_cast<TModbusClient*>(copy.FindComponent("Client1"));
    ASSERT_NE(c2, nullptr);
    ASSERT_NE(client2, nullptr);
    EXPECT_EQ(c2->ThreadPriority(), tpHigher);
    EXPECT_EQ(c2->Port(), "com1");
    EXPECT_EQ(c2->MaxRetries(), 3u);
    EXPECT_EQ(c2->FrameTiming(), ftPrecise);
    EXPECT_EQ(c2->GuardTime(), 0u);
    EXPECT_EQ(c2->FrameGapTolerance(), 120u);
    EXPECT_EQ(client2->Connection(), c2);
    // Writing the read-back copy must give the same text, byte for byte.
    EXPECT_EQ(WriteComponent(copy), text);
}

TEST(ConnectionStoredDescription, EveryPropertyReadsBackAsItWasStored)
{
    // Each pair sets the custom rate first and BaudRate second, because a custom rate other than
    // 19200 switches BaudRate to brCustom; for example, 1234 selects brCustom and br9600 then
    // brings it back. Reading back must restore both values, not let the stored custom rate select
    // brCustom.
    const std::pair<TBaudRate, Cardinal> rates[] = {{br9600, 1234}, {br19200, 1234}, {brCustom, 1234},
                                                    {brCustom, 19200}, {br115200, 19200}};
    for (const auto& [baudRate, customRate] : rates) {
        SCOPED_TRACE(testing::Message() << baudRate << " " << customRate);
        TRoot root;
        auto* c = new TModbusConnection(&root);
        c->SetName("Connection1");
        c->SetCustomBaudRate(customRate);
        c->SetBaudRate(baudRate);
        c->SetConnectionMode(cmServer);
        c->SetDataBits(db7);
        c->SetDTREnabled(false);
        c->SetEchoQueryBeforeReply(true);
        c->SetFlowControl(fcRtsToggle);
        c->SetGuardTime(250);
        c->SetHookExistingPort(true);
        c->SetInputBufferSize(2048);
        c->SetMaxRetries(5);
        c->SetOutputBufferSize(512);
        c->SetParity(psOdd);
        c->SetPort("COM7");
        c->SetReceiveTimeout(250);
        c->SetRefetchDelay(7);
        c->SetReopenInterval(500);
        c->SetRTSEnabled(false);
        c->SetRTSHoldDelay(3);
        c->SetSendTimeout(0);
        c->SetSilentInterval(6);
        c->SetStopBits(sb2);
        c->SetThreadPriority(tpLower);
        c->SetTransmissionMode(tmASCII);
        c->SetTurnaroundDelay(42);
        const std::string text = WriteComponent(root);

        TRoot copy;
        ReadComponent(text, copy);
        auto* c2 = dynamic_cast<TModbusConnection*>(copy.FindComponent("Connection1"));
        ASSERT_NE(c2, nullptr);
        EXPECT_EQ(c2->BaudRate(), baudRate);
        EXPECT_EQ(c2->CustomBaudRate(), customRate);
        // Compares every listed property through its getter, so a property that is added but not
        // stored fails here by name.
        for (const TPropertyInfo& property : c->Properties())
            EXPECT_EQ(property.Get(*c2), property.Get(*c)) << property.Name;
        EXPECT_EQ(WriteComponent(copy), text);
    }
}

TEST(ConnectionStoredDescription, StreamedActiveOpensAfterLoadingAndFailuresAreShownOnce)
{
    ShownErrors shown;
    TRoot root;
    // Active comes before Port in the text, but the open waits until loading ends; ReadComponent
    // does not raise, the error is shown once and the connection stays inactive.
    ReadComponent("object Form: TRoot\n"
                  "  object Connection1: TModbusConnection\n"
                  "    Active = True\n"
                  "    Port = '/nonexistent/port'\n"
                  "  end\n"
                  "end\n",
                  root);
    auto* c = dynamic_cast<TModbusConnection*>(root.FindComponent("Connection1"));
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->Active());
    EXPECT_EQ(shown.Messages, std::vector<std::string>{"Could not open serial port"});
}

} // namespace
} // namespace Brevio
