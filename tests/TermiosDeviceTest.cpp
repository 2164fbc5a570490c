/*
 * Exercises the POSIX termios serial device against a pseudo-terminal, covering port-name mapping,
 * exclusive open, raw line settings, partial reads, purge, modem lines, write deadlines and
 * cancels, waits that end on input, timeout, break or hangup, and adopted descriptors. Each
 * fixture test gets a fresh TPty and a break TEvent. It opens the slave path through
 * OpenSerialDevice and plays the far end through the master. Elapsed time is measured on the
 * steady clock with Since, and busy-looping is detected with ThreadCpuMilliseconds.
 */
#include "BrevioError.h"
#include "LineSettings.h"
#include "Platform/Event.h"
#include "Platform/Posix/TermiosDevice.h"
#include "Pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <system_error>
#include <thread>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::TPty;
using TClock = std::chrono::steady_clock;

// Shared by OpenApplied and, with only its rate lowered, by the cancel test.
const TLineSettings DefaultSettings = MakeLineSettings(br19200, 19200, db8, psEven, sb1, fcNone, true, true);

std::chrono::milliseconds Since(TClock::time_point start)
{
    // Truncates to whole milliseconds, so lower bounds elsewhere are set a little under the
    // nominal timeout.
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start);
}

double ThreadCpuMilliseconds()
{
    timespec now{};
    // CLOCK_THREAD_CPUTIME_ID counts only CPU time this thread used, so a real sleep inside a wait
    // adds almost nothing while a busy poll adds a lot.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // For example, 1 s plus 500000 ns gives 1000.5 ms.
    return now.tv_sec * 1000.0 + now.tv_nsec / 1.0e6;
}

TFrameData ReadAll(ISerialDevice& device, TEvent& breakEvent, Cardinal timeout)
{
    TFrameData data;
    // The first wait gets the caller's timeout. After that, a 50 ms gap ends the loop, so a slow
    // first byte is allowed but the rest must follow closely. Break or hangup also end the loop.
    while (device.WaitForInput(timeout, breakEvent) == TWaitResult::Input) {
        std::uint8_t chunk[300];
        // A 256-byte frame may arrive in one read or several; each chunk is appended in order.
        const std::size_t n = device.Read(chunk, sizeof chunk);
        data.insert(data.end(), chunk, chunk + n);
        timeout = 50;
    }
    return data;
}

struct PathCase {
    const char* Port;
    const char* Path;
};

TEST(TermiosDevice, PortNamesMapToDeviceFiles)
{
    // COMn with n from 1 becomes /dev/ttyS(n-1), case-insensitively. COM0, a bare COM, non-digit
    // suffixes and an overlong number only get /dev/ prefixed. Names containing a slash are kept
    // as given, even when relative.
    const PathCase cases[] = {
        {"COM1", "/dev/ttyS0"},          {"COM10", "/dev/ttyS9"},   {"com3", "/dev/ttyS2"},
        {"COM0", "/dev/COM0"},           {"COM", "/dev/COM"},       {"COMx1", "/dev/COMx1"},
        {"COM1a", "/dev/COM1a"},         {"COM99999999999", "/dev/COM99999999999"},
        {"ttyUSB0", "/dev/ttyUSB0"},     {"/dev/pts/7", "/dev/pts/7"}, {"serial/by-id/x", "serial/by-id/x"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(SerialDevicePath(c.Port), c.Path) << c.Port;
}

class TermiosDeviceOnPty : public ::testing::Test {
protected:
    // Returns whatever the open returned; callers assert it is not null before use.
    std::unique_ptr<ISerialDevice> OpenApplied()
    {
        auto device = OpenSerialDevice(Pty.SlavePath());
        if (device)
            device->ApplyLineSettings(DefaultSettings);
        return device;
    }

    TPty Pty;
    // A wait that reports Broken consumes the event, as the check after the breaker thread shows.
    TEvent BreakEvent;
};

TEST_F(TermiosDeviceOnPty, OpenIsExclusiveAndReleasedOnClose)
{
    auto device = OpenSerialDevice(Pty.SlavePath());
    ASSERT_NE(device, nullptr);
    int exclusive = 0;
    // The flag is read through the fixture's own slave descriptor, which shows the open set
    // exclusivity on the tty itself.
    ASSERT_EQ(ioctl(Pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    EXPECT_THROW(OpenSerialDevice(Pty.SlavePath()), EPortOpenError) << "a second open of a held port";

    device.reset();
    ASSERT_EQ(ioctl(Pty.Slave(), TIOCGEXCL, &exclusive), 0);
    // If the flag stayed set after the device closed, the fixture's later opens of the slave would
    // be refused.
    EXPECT_EQ(exclusive, 0) << "TIOCEXCL left set while the fixture still holds the slave";
    EXPECT_NE(OpenSerialDevice(Pty.SlavePath()), nullptr) << "reopen after close";
}

TEST_F(TermiosDeviceOnPty, OpenRefusesWhatIsNoTty)
{
    // mkstemp replaces the Xs and creates a regular file. The file exists but is no tty, so the
    // open must fail for that reason alone. /dev/null is likewise a character device that is not a
    // tty.
    char file[] = "/tmp/brevio-not-a-tty-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_NE(fd, -1);
    close(fd);
    EXPECT_THROW(OpenSerialDevice(file), EPortOpenError);
    unlink(file);
    EXPECT_THROW(OpenSerialDevice("/dev/null"), EPortOpenError);
    EXPECT_THROW(OpenSerialDevice("/nonexistent/brevio-port"), EPortOpenError);
    EXPECT_THROW(OpenSerialDevice(""), EPortOpenError);
}

TEST_F(TermiosDeviceOnPty, SettingsMakeACookedTtyRawAndMoveEveryByteBothWays)
{
    // Undo the fixture's raw mode: a fresh slave translates CR, echoes and reacts to control characters.
    termios cooked{};
    ASSERT_EQ(tcgetattr(Pty.Slave(), &cooked), 0);
    // These flags are set by hand so the test proves ApplyLineSettings clears them, instead of
    // relying on the fixture's raw mode.
    cooked.c_iflag |= ICRNL | IXON;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    ASSERT_EQ(tcsetattr(Pty.Slave(), TCSANOW, &cooked), 0);

    auto device = OpenApplied();
    ASSERT_NE(device, nullptr);

    termios applied{};
    ASSERT_EQ(tcgetattr(Pty.Slave(), &applied), 0);
    EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(applied.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(applied.c_oflag & OPOST, 0u);
    EXPECT_EQ(applied.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    // With VMIN and VTIME both zero, read returns at once with whatever is queued, which is why
    // Read can return 0 when nothing is there.
    EXPECT_EQ(applied.c_cc[VMIN], 0);
    EXPECT_EQ(applied.c_cc[VTIME], 0);

    TFrameData all(256);
    // Fills every value 0 to 255, so CR, the XON/XOFF characters and the signal characters all
    // have to cross untouched.
    std::iota(all.begin(), all.end(), 0);

    ASSERT_TRUE(device->Write(all.data(), all.size(), 1000));
    EXPECT_EQ(Pty.ReadFrame(1000ms), all);

    Pty.Write(all);
    EXPECT_EQ(ReadAll(*device, BreakEvent, 1000), all);
    // Anything arriving here would mean ECHO survived the settings.
    EXPECT_TRUE(Pty.ReadFrame(50ms).empty()) << "the slave echoed its input";
}

TEST_F(TermiosDeviceOnPty, ReadTakesAtMostCountAndLeavesTheRest)
{
    auto device = OpenApplied();
    ASSERT_NE(device, nullptr);
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(device->Read(buffer, sizeof buffer), 0u) << "nothing there";

    Pty.Write({1, 2, 3, 4, 5, 6});
    ASSERT_EQ(device->WaitForInput(1000, BreakEvent), TWaitResult::Input);
    ASSERT_EQ(device->Read(buffer, 4), 4u);
    EXPECT_EQ(TFrameData(buffer, buffer + 4), (TFrameData{1, 2, 3, 4}));
    // A zero timeout still reports the two bytes left behind by the first Read.
    ASSERT_EQ(device->WaitForInput(0, BreakEvent), TWaitResult::Input) << "the rest still counts as input";
    ASSERT_EQ(device->Read(buffer, 4), 2u);
    EXPECT_EQ(TFrameData(buffer, buffer + 2), (TFrameData{5, 6}));
    // A count of zero reads nothing and returns 0.
    EXPECT_EQ(device->Read(buffer, 0), 0u);
}

TEST_F(TermiosDeviceOnPty, PurgeDropsWaitingInput)
{
    auto device = OpenApplied();
    ASSERT_NE(device, nullptr);
    Pty.Write({1, 2, 3});
    ASSERT_EQ(device->WaitForInput(1000, BreakEvent), TWaitResult::Input);
    // Purges both directions; the three queued input bytes must be gone afterwards.
    device->Purge(true, true);
    EXPECT_EQ(device->WaitForInput(0, BreakEvent), TWaitResult::Timeout);
    std::uint8_t buffer[8];
    EXPECT_EQ(device->Read(buffer, sizeof buffer), 0u);
    device->Purge(false, false); // nothing to do, and no failure
}

TEST_F(TermiosDeviceOnPty, LineSettingsAcceptCustomRatesAndRefuseZero)
{
    auto device = OpenSerialDevice(Pty.SlavePath());
    ASSERT_NE(device, nullptr);
    // Includes rates outside the standard table, such as 250000 and 31250; the pseudo-terminal
    // accepts them.
    for (const Cardinal rate : {Cardinal{250000}, Cardinal{31250}, Cardinal{1000000}, Cardinal{110}})
        EXPECT_NO_THROW(device->ApplyLineSettings(MakeLineSettings(brCustom, rate, db7, psOdd, sb2, fcRtsCts,
                                                                   true, true)))
            << rate;
    // Applied twice in a row: pseudo-terminals keep CS8 and no parity, and nothing reads that back.
    const TLineSettings sevenOdd = MakeLineSettings(br9600, 0, db7, psOdd, sb2, fcNone, true, true);
    EXPECT_NO_THROW(device->ApplyLineSettings(sevenOdd));
    EXPECT_NO_THROW(device->ApplyLineSettings(sevenOdd));

    try {
        // A rate of 0 maps to the hang-up speed; a std::system_error carrying EINVAL is the only
        // accepted outcome.
        device->ApplyLineSettings(MakeLineSettings(brCustom, 0, db8, psNone, sb1, fcNone, true, true));
        ADD_FAILURE() << "a rate of 0 would hang the line up";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EINVAL);
    }
}

TEST_F(TermiosDeviceOnPty, ModemLinesAndDsrHandshakeWithoutModemLines)
{
    auto device = OpenSerialDevice(Pty.SlavePath());
    ASSERT_NE(device, nullptr);
    EXPECT_NO_THROW(device->SetDTR(true));
    EXPECT_NO_THROW(device->SetDTR(false));
    EXPECT_NO_THROW(device->SetRTS(true));
    EXPECT_NO_THROW(device->SetRTS(false));

    // DTR/DSR is emulated; a pseudo-terminal has no DSR to wait for, which counts as DSR raised.
    device->ApplyLineSettings(MakeLineSettings(br19200, 0, db8, psEven, sb1, fcDtrDsr, true, true));
    const std::uint8_t query[] = {1, 3, 0, 0, 0, 1};
    const auto start = TClock::now();
    EXPECT_TRUE(device->Write(query, sizeof query, 500));
    // Finishing well under the 500 ms deadline shows the write never waited for DSR.
    EXPECT_LT(Since(start), 400ms);
    EXPECT_EQ(Pty.ReadFrame(1000ms), TFrameData(query, query + sizeof query));
}

TEST_F(TermiosDeviceOnPty, WriteThatCannotDrainFailsAtItsDeadlineAndTheDeviceRecovers)
{
    auto device = OpenApplied();
    ASSERT_NE(device, nullptr);
    // Nobody reads the master: the pseudo-terminal's queues fill up and the write stalls.
    const TFrameData flood(256 * 1024, 0x55);
    const auto start = TClock::now();
    EXPECT_FALSE(device->Write(flood.data(), flood.size(), 200));
    const auto elapsed = Since(start);
    // Allows 10 ms below the deadline for truncation in Since.
    EXPECT_GE(elapsed, 190ms);
    EXPECT_LT(elapsed, 3000ms);

    const TFrameData stalled = Pty.ReadFrame(500ms);
    // Only part of the flood arrived. The next write must still succeed, so the stalled write left
    // the device usable.
    EXPECT_LT(stalled.size(), flood.size());
    const TFrameData next = {0xA1, 0xB2, 0xC3};
    EXPECT_TRUE(device->Write(next.data(), next.size(), 1000));
    EXPECT_EQ(Pty.ReadFrame(1000ms), next);
}

// A cancel (a close) stops a send that stands still, and one that is on its way only when asked to cut it.
TEST_F(TermiosDeviceOnPty, ACancelledWriteFinishesWhileItsOutputMoves)
{
    struct Case {
        const char* Name;
        bool Drained; // the master reads what the slave sends
        // Passed as the second member of the cancel argument to Write.
        bool AtOnce;
        bool Sent;
    };
    const Case cases[] = {
        {"moving output finishes", true, false, true},
        {"held output gives up", false, false, false},
        {"moving output cut when asked", true, true, false},
    };
    // At 300 bps the output may stand still for 32 characters (1.2 s) before the write counts as held: a
    // reader that a loaded machine keeps waiting for a while does not look like flow control. A pseudo-terminal
    // ignores the rate.
    TLineSettings slow = DefaultSettings;
    slow.BaudRate = 300;
    const TFrameData flood(512 * 1024, 0x5A);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.Name);
        auto device = OpenApplied();
        ASSERT_NE(device, nullptr);
        device->ApplyLineSettings(slow);
        TEvent cancel(true);
        cancel.Set(); // asked before the write begins, as by a close while an exchange still has attempts
        std::atomic<std::size_t> received{0};
        std::atomic<bool> done{false};
        // When Drained is false, the loop ends at once and the master is never read, so the output
        // stands still.
        std::thread reader([&] {
            std::uint8_t chunk[4096];
            while (row.Drained && !done) {
                const ssize_t n = ::read(Pty.Master(), chunk, sizeof chunk);
                if (n > 0)
                    received += static_cast<std::size_t>(n);
                else
                    std::this_thread::sleep_for(1ms);
            }
        });
        const auto start = TClock::now();
        // INFINITE leaves only completion or the cancel to end the write; the 10 s bound catches a
        // write that hangs.
        EXPECT_EQ(device->Write(flood.data(), flood.size(), INFINITE, {&cancel, row.AtOnce}), row.Sent);
        EXPECT_LT(Since(start), 10s);
        if (row.Sent) {
            const auto waiting = TClock::now();
            // After Write returns, the reader may still be catching up, so it gets up to 5 s to
            // collect the tail.
            while (received < flood.size() && Since(waiting) < 5s)
                std::this_thread::sleep_for(1ms);
            EXPECT_EQ(received.load(), flood.size()) << "every byte reached the other end";
        }
        done = true;
        reader.join();
        if (!row.Sent) {
            EXPECT_LT(received.load(), flood.size());
        }
        // Clears leftovers so the next row starts on an empty pseudo-terminal.
        Pty.ReadFrame(50ms); // what a held write left in the pseudo-terminal
        device.reset();
    }
}

TEST_F(TermiosDeviceOnPty, WriteOfNothingSucceeds)
{
    auto device = OpenApplied();
    ASSERT_NE(device, nullptr);
    // A null pointer with a size of 0 must succeed and send nothing.
    EXPECT_TRUE(device->Write(nullptr, 0, 0));
    EXPECT_TRUE(Pty.ReadFrame(50ms).empty());
}

TEST_F(TermiosDeviceOnPty, WaitEndsOnInputTimeoutOrBreak)
{
    auto device = OpenApplied();
    ASSERT_NE(device, nullptr);

    auto start = TClock::now();
    EXPECT_EQ(device->WaitForInput(100, BreakEvent), TWaitResult::Timeout);
    EXPECT_GE(Since(start), 100ms);
    EXPECT_LT(Since(start), 2000ms);

    start = TClock::now();
    EXPECT_EQ(device->WaitForInput(0, BreakEvent), TWaitResult::Timeout);
    EXPECT_LT(Since(start), 100ms);

    std::thread writer([&] {
        std::this_thread::sleep_for(50ms);
        Pty.Write({0x42});
    });
    start = TClock::now();
    EXPECT_EQ(device->WaitForInput(INFINITE, BreakEvent), TWaitResult::Input);
    // 40 ms rather than 50 leaves slack for thread start and clock granularity.
    EXPECT_GE(Since(start), 40ms);
    writer.join();
    std::uint8_t byte = 0;
    ASSERT_EQ(device->Read(&byte, 1), 1u);
    EXPECT_EQ(byte, 0x42);

    std::thread breaker([&] {
        std::this_thread::sleep_for(50ms);
        BreakEvent.Set();
    });
    EXPECT_EQ(device->WaitForInput(INFINITE, BreakEvent), TWaitResult::Broken);
    breaker.join();
    EXPECT_EQ(device->WaitForInput(0, BreakEvent), TWaitResult::Timeout) << "the break was consumed";
}

TEST_F(TermiosDeviceOnPty, InputWinsOverABreakThatStaysSet)
{
    auto device = OpenApplied();
    ASSERT_NE(device, nullptr);
    Pty.Write({7});
    ASSERT_EQ(device->WaitForInput(1000, BreakEvent), TWaitResult::Input);
    BreakEvent.Set();
    // A break that is set still loses to waiting input; only after the byte is read does it
    // surface as Broken.
    EXPECT_EQ(device->WaitForInput(1000, BreakEvent), TWaitResult::Input);
    std::uint8_t byte = 0;
    ASSERT_EQ(device->Read(&byte, 1), 1u);
    EXPECT_EQ(device->WaitForInput(1000, BreakEvent), TWaitResult::Broken);
}

TEST_F(TermiosDeviceOnPty, VanishedDeviceReportsHangupWithoutSpinning)
{
    auto device = OpenApplied();
    ASSERT_NE(device, nullptr);
    // Closing the master hangs up the slave side that the device holds.
    Pty.CloseMaster();

    auto start = TClock::now();
    EXPECT_EQ(device->WaitForInput(INFINITE, BreakEvent), TWaitResult::Hangup);
    // Even with INFINITE, a hangup must be reported promptly.
    EXPECT_LT(Since(start), 1000ms);
    std::uint8_t buffer[8];
    EXPECT_EQ(device->Read(buffer, sizeof buffer), 0u);
    const std::uint8_t byte = 1;
    // A write to the hung-up line throws; a purge does not.
    EXPECT_THROW(device->Write(&byte, 1, 100), std::system_error);
    EXPECT_NO_THROW(device->Purge(true, true));

    // A hung-up tty polls ready at once, every time; the later waits must still take their time.
    const double cpuBefore = ThreadCpuMilliseconds();
    start = TClock::now();
    int waits = 0;
    while (Since(start) < 300ms) {
        EXPECT_EQ(device->WaitForInput(50, BreakEvent), TWaitResult::Hangup);
        ++waits;
    }
    // Each wait must really sleep about 50 ms, so 300 ms allows roughly six; an immediate return
    // would loop thousands of times.
    EXPECT_LE(waits, 10);
    EXPECT_LT(ThreadCpuMilliseconds() - cpuBefore, 100.0);

    // The break event still ends a wait on a hung-up device.
    BreakEvent.Set();
    EXPECT_EQ(device->WaitForInput(INFINITE, BreakEvent), TWaitResult::Broken);
}

TEST_F(TermiosDeviceOnPty, AdoptedDescriptorIsUsedButNeverClosed)
{
    auto device = AdoptSerialDevice(static_cast<NativeUInt>(Pty.Slave()));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Handle(), static_cast<NativeUInt>(Pty.Slave()));
    // Adopting switches the given descriptor to non-blocking.
    EXPECT_TRUE(fcntl(Pty.Slave(), F_GETFL) & O_NONBLOCK) << "sends on a blocking descriptor could hang";
    device->ApplyLineSettings(DefaultSettings);
    const std::uint8_t byte = 0x33;
    EXPECT_TRUE(device->Write(&byte, 1, 1000));
    EXPECT_EQ(Pty.ReadFrame(1000ms), TFrameData{0x33});

    device.reset();
    // F_GETFD fails with -1 only on a descriptor that is not open.
    EXPECT_NE(fcntl(Pty.Slave(), F_GETFD), -1) << "the provider's descriptor was closed";
}

TEST(TermiosDevice, AdoptRefusesInvalidHandles)
{
    EXPECT_EQ(AdoptSerialDevice(INVALID_HANDLE_VALUE), nullptr);
    // 1 << 40 cannot be a valid descriptor number.
    EXPECT_EQ(AdoptSerialDevice(NativeUInt{1} << 40), nullptr);

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // A pipe is a valid descriptor but not a tty.
    EXPECT_EQ(AdoptSerialDevice(static_cast<NativeUInt>(pipeEnds[0])), nullptr) << "not a tty";
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_EQ(AdoptSerialDevice(static_cast<NativeUInt>(pipeEnds[0])), nullptr) << "closed descriptor";
}

} // namespace
} // namespace Brevio
