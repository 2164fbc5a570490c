// The Win32 serial device against a driver in memory: what Wine cannot show over a pseudo-terminal (parity,
// odd rates, modem lines, RTS toggling, exclusive open, a port pulled out) and the overlapped waits and writes.
#include "ApplicationWait.h"
#include "BrevioError.h"
#include "ErrorMessage.h"
#include "FakeComm.h"
#include "LineSettings.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "Platform/CancelledSend.h"
#include "Platform/Event.h"
#include "Platform/Win32/SystemErrorText.h"
#include "Platform/Win32/Win32SerialDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::ErrorMessage;
using Testing::TFakeComm;
using TClock = std::chrono::steady_clock;
using TBytes = std::vector<std::uint8_t>;

// Runs Action on another thread after Delay; joined when it goes out of scope.
class TLater {
public:
    // An empty action starts no thread, so the destructor's joinable check then skips the join and
    // rows without a mid-call step need no special case. The action and delay are copied into the
    // thread's lambda.
    TLater(std::function<void()> action, std::chrono::milliseconds delay = 30ms)
        : FThread(action ? std::thread([action, delay] {
              std::this_thread::sleep_for(delay);
              action();
          })
                         : std::thread())
    {
    }
    // Joining here means a block holding a TLater ends only after its action has run, so the
    // action's references to the row's locals (the fake driver, the break event) stay valid and
    // its effect is in place before the block's results are checked.
    ~TLater()
    {
        if (FThread.joinable())
            FThread.join();
    }

private:
    std::thread FThread;
};

// Makes one Read of at most 64 bytes and keeps only what that single call returned; with the read
// time-outs the device sets, that is whatever the fake driver had queued.
TBytes ReadAll(ISerialDevice& device)
{
    std::uint8_t buffer[64];
    const std::size_t got = device.Read(buffer, sizeof buffer);
    return TBytes(buffer, buffer + got);
}

// What the std::system_error an action raises says: EIO when it compares equal to it, as the connection checks
// for a port that has gone, -1 for any other error. Either way its text is the system's own, as FormatMessageW
// gives it, not the C library's.
int RaisedError(const std::system_error& error)
{
    // Both checks hold for every error an action raises: its category is the Win32 one and its
    // message is the system's text for the same code.
    EXPECT_EQ(&error.code().category(), &Win32Category());
    EXPECT_EQ(error.code().message(), SystemErrorText(static_cast<unsigned long>(error.code().value())));
    return error.code() == std::errc::io_error ? EIO : -1;
}

// Runs the action and maps what it raises. If nothing is raised it records a failure and returns
// 0, which equals neither EIO nor -1, so the caller's comparison fails as well. Exceptions that
// are not std::system_error pass straight out of the test.
template <class TAction>
int RaisedError(TAction&& action)
{
    try {
        action();
    } catch (const std::system_error& error) {
        return RaisedError(error);
    }
    ADD_FAILURE() << "no std::system_error was raised";
    return 0;
}

// Each test gets a fresh fake driver and a device already opened on COM3 during construction, so
// the port is held before the body runs. Tests that need the port free, or a connection of their
// own, reset Device first.
class Win32SerialDevice : public ::testing::Test {
protected:
    TFakeComm Comm;
    std::unique_ptr<ISerialDevice> Device = OpenCommDevice(Comm, "COM3");
    TEvent Break; // auto-reset, as the connection's
};

TEST_F(Win32SerialDevice, OpensThePortAloneForOverlappedIOWithReadsThatReturnAtOnce)
{
    const struct {
        std::string Port;
        std::wstring Name;
    } names[] = {
        {"COM3", L"\\\\.\\COM3"},
        {"COM10", L"\\\\.\\COM10"},    // beyond COM9 only the device path reaches it
        {"\\\\.\\COM12", L"\\\\.\\COM12"}, // given as a path already
    };
    // Each name opens through its own fake driver, so Opens() holds exactly this one open.
    for (const auto& name : names) {
        SCOPED_TRACE(name.Port);
        TFakeComm comm;
        const auto device = OpenCommDevice(comm, name.Port);
        ASSERT_EQ(comm.Opens().size(), 1u);
        const auto open = comm.Opens()[0];
        EXPECT_EQ(open.Name, name.Name);
        EXPECT_EQ(open.Access, GENERIC_READ | GENERIC_WRITE);
        // A share mode of 0 opens the port exclusively, which is what makes a second open of the
        // same port fail.
        EXPECT_EQ(open.ShareMode, 0u) << "exclusive";
        EXPECT_EQ(open.Creation, DWORD{OPEN_EXISTING});
        EXPECT_TRUE(open.Flags & FILE_FLAG_OVERLAPPED);
        const COMMTIMEOUTS timeouts = comm.Timeouts();
        // Under Win32 rules, an interval time-out of MAXDWORD with every total time-out at zero
        // makes a read return at once with whatever bytes are already buffered, even none. Waiting
        // is left to WaitForInput.
        EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
        EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier + timeouts.ReadTotalTimeoutConstant +
                      timeouts.WriteTotalTimeoutMultiplier + timeouts.WriteTotalTimeoutConstant,
                  0u);
    }
}

TEST_F(Win32SerialDevice, ARefusedOpenNamesThePortAndTheSystemsReasonAndKeepsNothingOpen)
{
    // Makes this fake driver fail any open of COM7's device path with ERROR_FILE_NOT_FOUND.
    Comm.Missing[L"\\\\.\\COM7"] = ERROR_FILE_NOT_FOUND;
    TFakeComm file; // a name that opens something without comm functions
    file.CommDevice = false;
    const struct {
        const char* Name;
        TFakeComm& Comm;
        std::string Port;
        DWORD Error;
        std::string Reason;
    } cases[] = {
        {"held by another program", Comm, "COM3", ERROR_ACCESS_DENIED, "in use by another program"},
        {"no such port", Comm, "COM7", ERROR_FILE_NOT_FOUND, SystemErrorText(ERROR_FILE_NOT_FOUND)},
        {"not a serial device", file, "COM4", ERROR_INVALID_FUNCTION, "not a serial device"},
    };
    // The fixture's own device holds COM3 exclusively, which is why the first case is refused with
    // ERROR_ACCESS_DENIED. That case carries a reason of the library's own, while the missing port
    // carries the system's text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The handle count must be the same after a refused open. In the "not a serial device"
        // case the create itself succeeds, so the device has to close that handle before it
        // raises.
        const int openBefore = c.Comm.OpenHandles();
        try {
            OpenCommDevice(c.Comm, c.Port);
            ADD_FAILURE() << "the port opened";
        } catch (const EPortOpenError& error) {
            EXPECT_STREQ(error.what(), "Could not open serial port");
            // The port reported is the device path that was opened, not the name as given.
            EXPECT_EQ(error.Port(), "\\\\.\\" + c.Port);
            EXPECT_EQ(error.ErrorCode(), static_cast<int>(c.Error));
            EXPECT_EQ(error.Reason(), c.Reason);
        }
        EXPECT_EQ(c.Comm.OpenHandles(), openBefore);
    }
    // The system's text reads like the C library's: no full stop, no line break.
    const std::string text = SystemErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text.back(), '.');

    // Once the fixture's handle is released, the same open succeeds. This shows the refusal came
    // from the exclusive hold and not from the name.
    Device.reset(); // the holder lets go
    EXPECT_NO_THROW(OpenCommDevice(Comm, "COM3"));
}

TEST_F(Win32SerialDevice, TheDeviceControlBlockIsWrittenWholeFromTheSettings)
{
    struct TRow {
        const char* Name;
        TLineSettings Settings;
        DWORD Rate, Parity, ByteSize, StopBits, DtrControl, RtsControl;
        bool ParityCheck, CtsFlow, DsrFlow;
    };
    const TRow rows[] = {
        {"the defaults, 19200 8E1", MakeLineSettings(br19200, 0, db8, psEven, sb1, fcNone, true, true), 19200,
         EVENPARITY, 8, ONESTOPBIT, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, true, false, false},
        {"a rate Wine rounds, 8N2", MakeLineSettings(brCustom, 31250, db8, psNone, sb2, fcNone, false, false), 31250,
         NOPARITY, 8, TWOSTOPBITS, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, false, false, false},
        {"7O1 with RTS/CTS", MakeLineSettings(br9600, 0, db7, psOdd, sb1, fcRtsCts, true, true), 9600, ODDPARITY, 7,
         ONESTOPBIT, DTR_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE, true, true, false},
        {"DTR/DSR", MakeLineSettings(br115200, 0, db8, psNone, sb1, fcDtrDsr, false, true), 115200, NOPARITY, 8,
         ONESTOPBIT, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_ENABLE, false, false, true},
        {"RTS toggled by the send step", MakeLineSettings(br38400, 0, db8, psEven, sb1, fcRtsToggle, true, true),
         38400, EVENPARITY, 8, ONESTOPBIT, DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE, true, false, false},
    };
    // All rows are applied in turn to the same device, so each memcmp shows that no field of the
    // previous row's block carries over.
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        Device->ApplyLineSettings(row.Settings);
        DCB expected{}; // every field not named stays 0: nothing is kept from the port's previous block
        expected.DCBlength = sizeof(DCB);
        expected.BaudRate = row.Rate;
        expected.fBinary = 1;
        expected.fParity = row.ParityCheck;
        expected.fOutxCtsFlow = row.CtsFlow;
        expected.fOutxDsrFlow = row.DsrFlow;
        expected.fDtrControl = row.DtrControl;
        expected.fRtsControl = row.RtsControl;
        expected.ByteSize = static_cast<BYTE>(row.ByteSize);
        expected.Parity = static_cast<BYTE>(row.Parity);
        expected.StopBits = static_cast<BYTE>(row.StopBits);
        // These are the standard XON (DC1) and XOFF (DC3) characters. They are set even though no
        // row asks for XON/XOFF flow.
        expected.XonChar = 0x11;
        expected.XoffChar = 0x13;
        const DCB applied = Comm.States().back();
        // memcmp compares every byte of the block, reserved fields and unused bit-field bits
        // included, so it holds only because expected was zero-initialised. The BaudRate check
        // that follows gives a readable value when the memcmp fails.
        EXPECT_EQ(std::memcmp(&applied, &expected, sizeof(DCB)), 0);
        EXPECT_EQ(applied.BaudRate, row.Rate);
        // The fake raises DTR whenever the control is ENABLE or HANDSHAKE. The RTS-toggle row
        // keeps RTS_CONTROL_DISABLE in the block, leaving RTS to the send step.
        EXPECT_EQ(Comm.Dtr(), row.DtrControl != DTR_CONTROL_DISABLE) << "the driver sets DTR by its control";
    }
    // A block the driver refuses raises, and the port keeps the one it had.
    const std::size_t applied = Comm.States().size();
    // A custom rate of 0 is refused by the driver. The count of recorded blocks stays the same, so
    // the refused block never replaces the port's current one.
    EXPECT_THROW(Device->ApplyLineSettings(MakeLineSettings(brCustom, 0, db8, psNone, sb1, fcNone, true, true)),
                 std::system_error);
    EXPECT_EQ(Comm.States().size(), applied);
}

TEST_F(Win32SerialDevice, ModemLinesAreEscapeFunctionsANoOpWithoutLinesAndALossOnceUnplugged)
{
    Device->SetDTR(true);
    Device->SetRTS(true);
    Device->SetDTR(false);
    Device->SetRTS(false);
    // Each setter issues exactly one escape function, in call order, whether it raises a line or
    // lowers it.
    EXPECT_EQ(Comm.Escapes(), (std::vector<DWORD>{SETDTR, SETRTS, CLRDTR, CLRRTS}));

    // Without modem lines, the escapes fail in the fake, yet the setters return quietly.
    Comm.ModemLines = false; // a port without modem lines, such as Wine's pseudo-terminals
    EXPECT_NO_THROW(Device->SetRTS(true));
    EXPECT_NO_THROW(Device->SetDTR(false));

    // After the port is pulled, the same call raises an error that compares equal to io_error, the
    // signal the connection uses for a port that has gone.
    Comm.Unplug();
    EXPECT_EQ(RaisedError([&] { Device->SetRTS(true); }), EIO);
}

TEST_F(Win32SerialDevice, RtsTogglingIsTheDriversWhereItAcceptsTheBlockAndSurvivesLiveSettings)
{
    const TLineSettings settings = MakeLineSettings(br19200, 0, db8, psEven, sb1, fcRtsToggle, true, true);
    // Both passes use the same device. The accepting pass ends with RestoreRS485, so the refusing
    // pass starts from a block with RTS_CONTROL_DISABLE.
    for (const bool accepts : {true, false}) {
        SCOPED_TRACE(accepts ? "a driver with RTS_CONTROL_TOGGLE" : "a driver without it");
        Comm.RtsToggle = accepts;
        Device->ApplyLineSettings(settings);
        const std::size_t before = Comm.States().size();
        // The timing goes in with a hold of 5 and, when the driver accepts, comes back as zeros.
        // That tells the caller no delay will be kept.
        TRS485Timing timing{0, 5};
        EXPECT_EQ(Device->EnableRS485(timing), accepts);
        if (!accepts) {
            EXPECT_EQ(Comm.States().size(), before) << "the port keeps its block";
            // With nothing enabled, the restore writes no block.
            Device->RestoreRS485(); // nothing to give back
            EXPECT_EQ(Comm.States().size(), before);
            continue;
        }
        EXPECT_EQ(timing, (TRS485Timing{0, 0})) << "the driver drops RTS at the last bit, with no delay";
        EXPECT_EQ(Comm.States().back().fRtsControl, DWORD{RTS_CONTROL_TOGGLE});
        // Applying the settings again while toggling is on keeps RTS_CONTROL_TOGGLE in the new
        // block, instead of the DISABLE those settings alone would give.
        Device->ApplyLineSettings(settings); // a live setter
        EXPECT_EQ(Comm.States().back().fRtsControl, DWORD{RTS_CONTROL_TOGGLE});
        Device->RestoreRS485();
        // Restoring writes one more block with RTS disabled and the rate unchanged.
        EXPECT_EQ(Comm.States().back().fRtsControl, DWORD{RTS_CONTROL_DISABLE});
        EXPECT_EQ(Comm.States().back().BaudRate, 19200u);
    }
}

// A connection whose ports are the fake driver's.
class TFakeCommConnection : public TModbusConnection {
public:
    // Holds only a reference, so the fake driver must outlive the connection.
    explicit TFakeCommConnection(TFakeComm& comm) : FComm(comm) {}
    // BeforeDestruction runs here, before the base destructor, while virtual calls still reach
    // this class's OpenDeviceByName.
    ~TFakeCommConnection() override { BeforeDestruction(); }

protected:
    // Every open the connection makes, reopens included, goes through the fake driver.
    std::unique_ptr<ISerialDevice> OpenDeviceByName(const std::string& port) override
    {
        return OpenCommDevice(FComm, port);
    }

private:
    TFakeComm& FComm;
};

TEST_F(Win32SerialDevice, AConnectionLeavesRtsToTheDriverOnlyWhenItHoldsNoDelay)
{
    // Frees COM3 so that each row's connection can open it.
    Device.reset();
    const struct {
        const char* Name;
        bool Accepts;
        Cardinal HoldDelay;
        std::string Error; // empty: opens with the driver toggling
    } rows[] = {
        {"no hold delay", true, 0, ""},
        {"a hold delay the driver cannot keep", true, 5, "The serial port's driver cannot hold RTS for 5 ms after a send"},
        {"a driver without toggling", false, 0, "The serial port's driver has no RS-485 mode"},
    };
    // Row two shows that a driver which toggles is still refused a 5 ms hold, since it drops RTS
    // at the last bit. Row three shows that a driver without toggling cannot serve rcKernel at
    // all.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Comm.RtsToggle = row.Accepts;
        TFakeCommConnection connection(Comm);
        connection.SetPort("COM3");
        connection.SetFlowControl(fcRtsToggle);
        connection.SetRS485Control(rcKernel);
        connection.SetRTSHoldDelay(row.HoldDelay);
        if (row.Error.empty()) {
            connection.Open();
            EXPECT_TRUE(connection.RS485ByKernel());
            EXPECT_EQ(Comm.States().back().fRtsControl, DWORD{RTS_CONTROL_TOGGLE});
            connection.Close();
            EXPECT_EQ(Comm.States().back().fRtsControl, DWORD{RTS_CONTROL_DISABLE});
        } else {
            EXPECT_EQ(ErrorMessage([&] { connection.Open(); }), row.Error);
        }
        // Whether the row opened and closed or was refused, no handle is left open.
        EXPECT_EQ(Comm.OpenHandles(), 0);
    }
    // A second program's connection finds the port taken.
    TFakeCommConnection holder(Comm);
    holder.SetPort("COM3");
    // The holder keeps COM3 open exclusively until it is destroyed at the end of the test. The
    // second connection's open therefore fails and leaves it inactive.
    holder.Open();
    TFakeCommConnection other(Comm);
    other.SetPort("COM3");
    EXPECT_EQ(ErrorMessage([&] { other.Open(); }), "Could not open serial port");
    EXPECT_FALSE(other.Active());
}

// A COM port that disappears (a USB adapter pulled) and returns under the same name: the connection lets the dead
// handle go, ends requests as lost meanwhile, and under ReopenInterval opens the port again with its settings.
TEST_F(Win32SerialDevice, AConnectionOpensAComPortThatReturnsAgain)
{
    Device.reset();
    TFakeCommConnection connection(Comm);
    connection.SetPort("COM3");
    // With a 50 ms receive time-out and a 20 ms reopen interval, both the loss and the reopen fall
    // well within WaitFor.
    connection.SetReceiveTimeout(50);
    connection.SetReopenInterval(20);
    int lost = 0;
    int restored = 0;
    connection.OnDeviceLost = [&](TComponent*) { ++lost; };
    connection.OnDeviceRestored = [&](TComponent*) { ++restored; };
    TModbusClient client;
    client.SetConnection(&connection);
    std::vector<TTransactionInfo> done;
    client.OnTransactionProcessed = [&](TComponent*, const TTransactionInfo& info, Byte, bool) {
        done.push_back(info);
    };
    connection.Open();
    // The port is gone before the request, so its send fails. The request ends with no reply,
    // marked as lost.
    Comm.Unplug();
    client.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(Testing::WaitFor([&] { return done.size() == 1; }));
    EXPECT_EQ(done[0].Reply, srNone);
    EXPECT_TRUE(done[0].DeviceLost);
    EXPECT_EQ(done[0].Retries, 1u);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(Comm.OpenHandles(), 0) << "the dead handle is let go";
    // A predicate that is never true turns WaitFor into a 100 ms pause. That gives the 20 ms
    // reopen interval about five chances to pass while the port is still missing.
    Testing::WaitFor([] { return false; }, 100ms);
    EXPECT_EQ(restored, 0) << "the port is not back yet";

    // The block count is taken before the port returns, so a block applied by the reopen shows up
    // as a new one.
    const std::size_t states = Comm.States().size();
    Comm.Replug();
    ASSERT_TRUE(Testing::WaitFor([&] { return restored == 1; }));
    EXPECT_TRUE(connection.Active());
    EXPECT_EQ(Comm.OpenHandles(), 1);
    ASSERT_GT(Comm.States().size(), states) << "the line settings are applied to the port again";
    // 19200 is the connection's default rate, the same as in the first row of the control-block
    // test.
    EXPECT_EQ(Comm.States().back().BaudRate, 19200u);
    // The next request goes out on the port that came back, and waits for its reply as usual.
    client.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(Testing::WaitFor([&] { return done.size() == 2; }));
    EXPECT_FALSE(done[1].DeviceLost);
    // The request sent while unplugged wrote nothing, so the 8 bytes here are the single request
    // sent after the port returned.
    EXPECT_EQ(Comm.Written().size(), 8u);
    connection.Close();
    EXPECT_EQ(Comm.OpenHandles(), 0);
}

// A port lost while open is reported in the system's words for the error that ended its I/O: a client's send
// that fails, a server's pending read that the system ends, or one that simply ends empty (a device that is not
// connected).
TEST_F(Win32SerialDevice, ALostPortIsReportedWithTheSystemsText)
{
    Device.reset();
    const struct {
        TConnectionMode Mode;
        DWORD PendingError;
        DWORD Reason;
    } rows[] = {{cmClient, ERROR_BAD_COMMAND, ERROR_BAD_COMMAND},
                {cmServer, ERROR_DEVICE_REMOVED, ERROR_DEVICE_REMOVED},
                {cmServer, 0, ERROR_DEVICE_NOT_CONNECTED}};
    // The first row loses the port through a client's failing send. The other two lose it through
    // a server's pending read, which ends with an error or, given 0, ends empty; the empty case is
    // reported as ERROR_DEVICE_NOT_CONNECTED.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Reason);
        TFakeComm comm;
        TFakeCommConnection connection(comm);
        connection.SetPort("COM3");
        connection.SetConnectionMode(row.Mode);
        TModbusClient client;
        client.SetConnection(&connection);
        // Collects the messages the library shows, so the test can wait for the first one.
        Testing::ShownErrors shown;
        connection.Open();
        // A server starts its read on its own. Waiting until that read is pending makes the unplug
        // end it, instead of racing the open.
        if (row.Mode == cmServer)
            ASSERT_TRUE(Testing::WaitFor([&] { return comm.ReadPending(); }));
        // The argument is the error that ends the I/O pending in the fake; 0 ends it empty.
        comm.Unplug(row.PendingError);
        if (row.Mode == cmClient)
            client.ReadHoldingRegisters(0, 1);
        ASSERT_TRUE(Testing::WaitFor([&] { return !shown.Messages.empty(); }));
        EXPECT_EQ(shown.Messages[0], "Serial port COM3: " + SystemErrorText(row.Reason));
        // Shows that each reason has a text of the system's own, not a bare "error N" fallback.
        EXPECT_NE(SystemErrorText(row.Reason), "error " + std::to_string(row.Reason)) << "the system has a text";
        connection.Close();
    }
}

TEST(Win32SerialDeviceWait, EndsAsItsEventsSayAndKeepsEveryByte)
{
    using TStep = std::function<void(TFakeComm&, TEvent&)>;
    struct TRow {
        const char* Name;
        TStep Before;
        TStep During; // 30 ms into the wait
        TWaitResult Result;
        TBytes Read;
        bool BreakLeftSet;
    };
    // Queued input beats a set break and leaves the break set for the next wait. A break that ends
    // the wait is consumed, since the event is auto-reset. With CancelDelivers, the fake hands
    // over a byte as the read is cancelled, and that byte is still returned as Input with the
    // break kept.
    const TRow rows[] = {
        {"input arriving mid-wait", nullptr, [](TFakeComm& comm, TEvent&) { comm.Deliver({1, 2, 3}); },
         TWaitResult::Input, {1, 2, 3}, false},
        {"nothing arriving", nullptr, nullptr, TWaitResult::Timeout, {}, false},
        {"a break set before", [](TFakeComm&, TEvent& brk) { brk.Set(); }, nullptr, TWaitResult::Broken, {}, false},
        {"a break set mid-wait", nullptr, [](TFakeComm&, TEvent& brk) { brk.Set(); }, TWaitResult::Broken, {},
         false},
        {"queued input and a set break",
         [](TFakeComm& comm, TEvent& brk) {
             comm.Deliver({7});
             brk.Set();
         },
         nullptr, TWaitResult::Input, {7}, true},
        {"a byte arriving as the break ends the read", [](TFakeComm& comm, TEvent&) { comm.CancelDelivers = true; },
         [](TFakeComm&, TEvent& brk) { brk.Set(); }, TWaitResult::Input, {0x5A}, true},
        {"the port pulled out", nullptr, [](TFakeComm& comm, TEvent&) { comm.Unplug(); }, TWaitResult::Hangup, {},
         false},
        {"the read aborted by the system", nullptr,
         [](TFakeComm& comm, TEvent&) { comm.FailPending(ERROR_OPERATION_ABORTED); }, TWaitResult::Hangup, {}, false},
        {"the read ending empty, at end of file", nullptr, [](TFakeComm& comm, TEvent&) { comm.FailPending(0); },
         TWaitResult::Hangup, {}, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TFakeComm comm;
        const auto device = OpenCommDevice(comm, "COM3");
        TEvent brk; // auto-reset, as the connection's
        if (row.Before)
            row.Before(comm, brk);
        const auto start = TClock::now();
        TWaitResult result;
        {
            // The inner block makes TLater join before the elapsed time is taken, so the mid-wait
            // step has finished before the checks run.
            TLater later(row.During ? [&] { row.During(comm, brk); } : std::function<void()>());
            result = device->WaitForInput(200, brk);
        }
        const auto waited = TClock::now() - start;
        EXPECT_EQ(result, row.Result);
        // A time-out must take the full 200 ms. Every other result must come clearly sooner, which
        // shows its event ended the wait.
        if (result == TWaitResult::Timeout) {
            EXPECT_GE(waited, 200ms);
        } else {
            EXPECT_LT(waited, 190ms) << "ended by its event, not its time-out";
        }
        EXPECT_FALSE(comm.ReadPending()) << "no read outlives the wait";
        // After a hangup the device is not read again, since the port is gone.
        if (row.Result != TWaitResult::Hangup) {
            EXPECT_EQ(ReadAll(*device), row.Read);
        }
        // A zero wait only polls the event. For an auto-reset event that also clears it, which is
        // harmless here because the row ends.
        EXPECT_EQ(brk.WaitFor(0), row.BreakLeftSet);
    }
}

TEST_F(Win32SerialDevice, AfterAHangupWaitsRestOnTheBreakEventAlone)
{
    Comm.Unplug();
    // The unplugged port ends even an INFINITE wait, reporting Hangup instead of blocking.
    EXPECT_EQ(Device->WaitForInput(INFINITE, Break), TWaitResult::Hangup);
    // The port keeps failing at once: the next wait still takes its time-out rather than spin.
    auto start = TClock::now();
    EXPECT_EQ(Device->WaitForInput(60, Break), TWaitResult::Hangup);
    EXPECT_GE(TClock::now() - start, 60ms);
    // Once the break is set, even an INFINITE wait on the dead port ends with Broken, well under a
    // second.
    Break.Set();
    start = TClock::now();
    EXPECT_EQ(Device->WaitForInput(INFINITE, Break), TWaitResult::Broken);
    EXPECT_LT(TClock::now() - start, 1s);
}

TEST(Win32SerialDeviceWrite, EndsSentHeldBackCancelledOrLost)
{
    // Only its length and bytes matter: they are what Written must equal after a send.
    const TBytes frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    TEvent close(true); // manual-reset, as the connection's close event
    using TStep = std::function<void(TFakeComm&)>;
    struct TRow {
        const char* Name;
        bool Hold; // the driver holds the output, as a handshake not granted does
        Cardinal Timeout;
        TSendCancel Cancel;
        TStep During; // 30 ms into the write
        int Outcome;  // 1 sent, 0 given up, else the errno raised
        std::chrono::milliseconds AtLeast;
    };
    const TStep setClose = [&](TFakeComm&) { close.Set(); };
    // AtLeast is the earliest the call may end. Rows with a mid-write step end no sooner than its
    // 30 ms; the deadline row ends after its 60 ms; the last close row takes 50 ms, per its own
    // note.
    const TRow rows[] = {
        {"sent at once", false, INFINITE, {}, nullptr, 1, 0ms},
        {"released by the handshake", true, INFINITE, {}, [](TFakeComm& comm) { comm.FailPending(0); }, 1, 30ms},
        {"held past its deadline", true, 60, {}, nullptr, 0, 60ms},
        {"held, a close abandoning the exchange", true, INFINITE, {&close, true}, setClose, 0, 30ms},
        // The output stands still: the close gives up once the stall time (20 ms at least) has passed.
        {"held, a close letting a frame finish", true, INFINITE, {&close, false}, setClose, 0, 50ms},
        {"the port pulled out", true, INFINITE, {}, [](TFakeComm& comm) { comm.Unplug(); }, EIO, 30ms},
        {"the write aborted by the system", true, INFINITE, {},
         [](TFakeComm& comm) { comm.FailPending(ERROR_OPERATION_ABORTED); }, EIO, 30ms},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TFakeComm comm;
        comm.HoldOutput = row.Hold;
        const auto device = OpenCommDevice(comm, "COM3");
        // The close event is shared by all rows and manual-reset. Without this reset, the Set from
        // an earlier row would cancel the next write at once.
        close.Reset();
        const auto start = TClock::now();
        int outcome;
        {
            TLater later(row.During ? [&] { row.During(comm); } : std::function<void()>());
            try {
                // Write reports true when the frame was sent and false when it gave up. A lost
                // port raises, and RaisedError turns that into EIO.
                outcome = device->Write(frame.data(), frame.size(), row.Timeout, row.Cancel) ? 1 : 0;
            } catch (const std::system_error& error) {
                outcome = RaisedError(error);
            }
        }
        EXPECT_EQ(outcome, row.Outcome);
        EXPECT_GE(TClock::now() - start, row.AtLeast);
        EXPECT_FALSE(comm.WritePending()) << "no write outlives the call";
        // Only a sent frame reaches the fake's output. A write that was given up or lost leaves
        // nothing written.
        EXPECT_EQ(comm.Written(), outcome == 1 ? frame : TBytes{});
        if (outcome == 0) {
            // Every give-up ends with the output aborted and cleared, so the held frame is never
            // sent later.
            ASSERT_FALSE(comm.Purges().empty());
            EXPECT_EQ(comm.Purges().back(), DWORD{PURGE_TXABORT | PURGE_TXCLEAR}) << "the unsent output is dropped";
        }
    }
}

TEST_F(Win32SerialDevice, AnAdoptedHandleMustBeACommHandleAndStaysOpen)
{
    // All bits set is INVALID_HANDLE_VALUE as a NativeUInt, and it is refused.
    EXPECT_EQ(AdoptCommDevice(Comm, ~NativeUInt{0}), nullptr);
    TFakeComm file;
    file.CommDevice = false;
    // The fake hands out a handle that lacks comm functions, so adopting it is refused as well.
    const HANDLE plain = file.CreateFileW(L"\\\\.\\NUL", GENERIC_READ, 0, OPEN_EXISTING, 0);
    EXPECT_EQ(AdoptCommDevice(file, reinterpret_cast<NativeUInt>(plain)), nullptr);

    // Opened the way OpenCommDevice opens a port: read/write, exclusive and overlapped.
    const HANDLE provided = Comm.CreateFileW(L"\\\\.\\COM8", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                             FILE_FLAG_OVERLAPPED);
    const int open = Comm.OpenHandles();
    auto adopted = AdoptCommDevice(Comm, reinterpret_cast<NativeUInt>(provided));
    ASSERT_NE(adopted, nullptr);
    EXPECT_EQ(adopted->Handle(), reinterpret_cast<NativeUInt>(provided));
    // Adopting still sets the read time-outs that make reads return at once.
    EXPECT_EQ(Comm.Timeouts().ReadIntervalTimeout, MAXDWORD);
    adopted.reset();
    // Releasing the adopted device does not close the provider's handle, so the open count is
    // unchanged.
    EXPECT_EQ(Comm.OpenHandles(), open) << "the provider's handle stays open";
}

} // namespace
} // namespace Brevio
