/*
 * Exercises a scripted serial device. The script feeds input chunks that become readable after
 * their gaps, and it records writes, line changes, purges and applied settings. It can also hold
 * writes, arm one-shot failures or hang up, while the device made from it is used through the
 * ISerialDevice interface. The fixture creates one script and one device per test, and every wait
 * takes a timeout in milliseconds and the break event. Several tests drive the script from a
 * second thread to show that its changes wake a wait already under way.
 */
#include "LineSettings.h"
#include "Platform/Event.h"
#include "ScriptedDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::TDeviceOperation;
using Testing::TDeviceScript;
using Testing::TModemLine;
using TClock = std::chrono::steady_clock;

std::chrono::milliseconds Since(TClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start);
}

// A single Read into a 64-byte buffer that returns only what it got, without waiting for more.
TFrameData ReadNow(ISerialDevice& device)
{
    std::uint8_t buffer[64];
    const std::size_t n = device.Read(buffer, sizeof buffer);
    return TFrameData(buffer, buffer + n);
}

class ScriptedDevice : public ::testing::Test {
protected:
    // Declared before Device, so the script exists when the device is created from it.
    std::shared_ptr<TDeviceScript> Script = TDeviceScript::Create();
    std::unique_ptr<ISerialDevice> Device = Script->CreateDevice();
    TEvent BreakEvent;
};

TEST_F(ScriptedDevice, InputBecomesReadableAfterItsScriptedGap)
{
    Script->Feed({1, 2});
    Script->Feed({3}, 150ms);

    ASSERT_EQ(Device->WaitForInput(0, BreakEvent), TWaitResult::Input);
    EXPECT_EQ(ReadNow(*Device), (TFrameData{1, 2})) << "the delayed chunk was read early";
    // The second chunk is not yet due, so a 50 ms wait times out.
    EXPECT_EQ(Device->WaitForInput(50, BreakEvent), TWaitResult::Timeout);

    const auto start = TClock::now();
    ASSERT_EQ(Device->WaitForInput(2000, BreakEvent), TWaitResult::Input) << "the wait did not wake when due";
    // About 100 ms of the 150 ms gap remains after the 50 ms wait, hence at least 60 ms. The upper
    // bound catches a wait that ran to its 2000 ms timeout instead.
    EXPECT_GE(Since(start), 60ms);
    EXPECT_LT(Since(start), 1500ms);
    EXPECT_EQ(ReadNow(*Device), TFrameData{3});
    EXPECT_EQ(Script->QueuedInput(), 0u);
}

TEST_F(ScriptedDevice, ReadHonoursCountAcrossChunks)
{
    Script->Feed({1, 2, 3});
    Script->Feed({4, 5});
    std::uint8_t buffer[4];
    // Four bytes span the chunks: three from the first and one from the second, leaving 5 for the
    // next read.
    ASSERT_EQ(Device->Read(buffer, 4), 4u);
    EXPECT_EQ(TFrameData(buffer, buffer + 4), (TFrameData{1, 2, 3, 4}));
    EXPECT_EQ(ReadNow(*Device), TFrameData{5});
}

TEST_F(ScriptedDevice, FeedFromAnotherThreadWakesAnEndlessWait)
{
    std::thread feeder([&] {
        std::this_thread::sleep_for(50ms);
        Script->Feed({9});
    });
    EXPECT_EQ(Device->WaitForInput(INFINITE, BreakEvent), TWaitResult::Input);
    feeder.join();
}

TEST_F(ScriptedDevice, BreakEndsAWaitUnlessInputIsDue)
{
    std::thread breaker([&] {
        std::this_thread::sleep_for(50ms);
        BreakEvent.Set();
    });
    EXPECT_EQ(Device->WaitForInput(INFINITE, BreakEvent), TWaitResult::Broken);
    breaker.join();
    // The wait that reported the break consumed it.
    EXPECT_EQ(Device->WaitForInput(0, BreakEvent), TWaitResult::Timeout) << "the break was not consumed";

    Script->Feed({1});
    BreakEvent.Set();
    // Input that is due wins over a set break. The break stays set and ends the next wait once the
    // input has been read.
    EXPECT_EQ(Device->WaitForInput(1000, BreakEvent), TWaitResult::Input);
    ReadNow(*Device);
    EXPECT_EQ(Device->WaitForInput(1000, BreakEvent), TWaitResult::Broken);
}

TEST_F(ScriptedDevice, HeldWriteFailsAtItsTimeoutOrCompletesWhenReleased)
{
    Script->HoldWrites(true);
    const std::uint8_t frame[] = {1, 2, 3};
    const auto start = TClock::now();
    // The held write gives up after its 100 ms timeout and returns false, yet it is still
    // recorded, as not completed.
    EXPECT_FALSE(Device->Write(frame, sizeof frame, 100));
    EXPECT_GE(Since(start), 100ms);

    std::thread releaser([&] {
        // Waiting for the second write first ensures the release frees the endless write rather
        // than coming before it.
        EXPECT_TRUE(Script->WaitForWrites(2, 2000ms));
        Script->HoldWrites(false); // released in any case, or the endless write below never returns
    });
    EXPECT_TRUE(Device->Write(frame, sizeof frame, INFINITE));
    releaser.join();

    const auto writes = Script->Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_FALSE(writes[0].Completed);
    EXPECT_TRUE(writes[1].Completed);
    EXPECT_EQ(writes[0].Data, TFrameData(frame, frame + 3));
}

TEST_F(ScriptedDevice, WriteHandlerCanFeedTheReply)
{
    // The handler echoes the query plus 0xEE as input due 20 ms later, so the device answers its
    // own write.
    Script->SetOnWrite([this](const TFrameData& query) {
        TFrameData reply = query;
        reply.push_back(0xEE);
        Script->Feed(reply, 20ms);
    });
    const std::uint8_t query[] = {0x11, 0x03};
    ASSERT_TRUE(Device->Write(query, sizeof query, 1000));
    ASSERT_EQ(Device->WaitForInput(1000, BreakEvent), TWaitResult::Input);
    EXPECT_EQ(ReadNow(*Device), (TFrameData{0x11, 0x03, 0xEE}));
    EXPECT_EQ(Script->WrittenBytes(), (TFrameData{0x11, 0x03}));
}

TEST_F(ScriptedDevice, FailNextRaisesOnceAndRecordsNothing)
{
    // Each armed failure throws a system_error with the given errno on the next call of its
    // operation only.
    Script->FailNext(TDeviceOperation::Write, EIO);
    Script->FailNext(TDeviceOperation::ApplyLineSettings, EINVAL);
    const std::uint8_t byte = 1;
    try {
        Device->Write(&byte, 1, 100);
        ADD_FAILURE() << "the armed failure did not fire";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EIO);
    }
    EXPECT_TRUE(Script->Writes().empty());
    EXPECT_TRUE(Device->Write(&byte, 1, 100)) << "the failure fired more than once";

    const TLineSettings settings = MakeLineSettings(br9600, 0, db8, psNone, sb1, fcNone, true, false);
    EXPECT_THROW(Device->ApplyLineSettings(settings), std::system_error);
    EXPECT_TRUE(Script->AppliedSettings().empty());
    Device->ApplyLineSettings(settings);
    ASSERT_EQ(Script->AppliedSettings().size(), 1u);
    EXPECT_EQ(Script->AppliedSettings()[0], settings);
}

TEST_F(ScriptedDevice, LineChangesComeFromSettingsAndFromHand)
{
    Device->ApplyLineSettings(MakeLineSettings(br9600, 0, db8, psNone, sb1, fcRtsToggle, true, true));
    Device->SetRTS(true);
    Device->SetRTS(false);
    const auto changes = Script->LineChanges();
    // Two changes come from applying the settings, DTR on and RTS off, and two from the SetRTS
    // calls.
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].Line, TModemLine::DTR);
    EXPECT_TRUE(changes[0].On);
    EXPECT_EQ(changes[1].Line, TModemLine::RTS);
    EXPECT_FALSE(changes[1].On) << "RTS toggle leaves RTS to the send step";
    EXPECT_TRUE(changes[2].On);
    EXPECT_FALSE(changes[3].On);
    EXPECT_TRUE(Script->DTR());
    EXPECT_FALSE(Script->RTS());
}

TEST_F(ScriptedDevice, PurgeDropsOnlyWhatHasArrived)
{
    Script->Feed({1, 2});
    Script->Feed({3}, 100ms);
    // Purges input only; the chunk not yet due stays queued and arrives later.
    Device->Purge(true, false);
    EXPECT_EQ(Script->QueuedInput(), 1u);
    EXPECT_EQ(Device->WaitForInput(1000, BreakEvent), TWaitResult::Input);
    EXPECT_EQ(ReadNow(*Device), TFrameData{3});
    ASSERT_EQ(Script->Purges().size(), 1u);
    EXPECT_TRUE(Script->Purges()[0].Input);
    EXPECT_FALSE(Script->Purges()[0].Output);
}

TEST_F(ScriptedDevice, HangupWakesWaitsAndFailsWrites)
{
    std::thread pull([&] {
        std::this_thread::sleep_for(50ms);
        Script->Hangup();
    });
    EXPECT_EQ(Device->WaitForInput(INFINITE, BreakEvent), TWaitResult::Hangup);
    pull.join();
    EXPECT_EQ(Device->WaitForInput(INFINITE, BreakEvent), TWaitResult::Hangup) << "reported at once, every time";
    const std::uint8_t byte = 1;
    EXPECT_THROW(Device->Write(&byte, 1, 100), std::system_error);
    // Both waits count, the second reporting the hangup at once.
    EXPECT_EQ(Script->WaitCount(), 2u);
}

TEST_F(ScriptedDevice, DevicesShareTheScriptWhicheverSideGoesFirst)
{
    EXPECT_EQ(Script->LiveDevices(), 1u);
    std::weak_ptr<TDeviceScript> watch = Script;
    // A raw pointer keeps access to the script once the test's own reference is gone; the device's
    // reference alone keeps it alive.
    TDeviceScript* script = Script.get();
    Script.reset();
    ASSERT_FALSE(watch.expired()) << "the device does not keep its script alive";
    const std::uint8_t byte = 5;
    EXPECT_TRUE(Device->Write(&byte, 1, 100));
    EXPECT_EQ(script->WrittenBytes(), TFrameData{5});
    Device.reset();
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace Brevio
