/*
 * Simulates a serial device for connection tests: a shared TDeviceScript holds scripted input,
 * records writes, line changes, settings and purges, and can inject failures, while each
 * TScriptedDevice that a connection opens forwards its calls to the script and counts itself as
 * live. Script state sits under FLock; writes, holds and hang-ups notify FChanged for threads
 * waiting on it, and Feed and Hangup set FWake to end a WaitForInput poll. Input chunks carry due
 * times on TTestClock, so Read, Purge and WaitForInput see only chunks whose time has come, in
 * queue order.
 */
#include "ScriptedDevice.h"

#include "Platform/Event.h"


#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace Brevio::Testing {

namespace {

const char* OperationName(TDeviceOperation operation)
{
    switch (operation) {
    case TDeviceOperation::SetQueueSizes: return "SetQueueSizes";
    case TDeviceOperation::ApplyLineSettings: return "ApplyLineSettings";
    case TDeviceOperation::SetDTR: return "SetDTR";
    case TDeviceOperation::SetRTS: return "SetRTS";
    case TDeviceOperation::Purge: return "Purge";
    case TDeviceOperation::Read: return "Read";
    case TDeviceOperation::Write: return "Write";
    case TDeviceOperation::WaitForInput: return "WaitForInput";
    }
    return "device operation";
}

// Milliseconds from now until Time, rounded up so a wait never ends early; 0 when passed.
Cardinal MillisecondsUntil(TTestClock::time_point time)
{
    // Rounds up: 2.3 ms left gives 3, so a wait ends at or after Time; a time already passed gives
    // a negative count, clamped to 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(time - TTestClock::now()).count();
    // Kept below INFINITE so that a far-off time is never taken for an infinite wait.
    return static_cast<Cardinal>(std::clamp<decltype(left)>(left, 0, INFINITE - 1));
}

} // namespace

// The device a connection owns: every operation goes to the shared script.
class TScriptedDevice : public ISerialDevice {
public:
    // The live count lets tests see whether the connection has released its device; the shared_ptr
    // keeps the script alive while any device is.
    explicit TScriptedDevice(std::shared_ptr<TDeviceScript> script) : FScript(std::move(script))
    {
        std::lock_guard lock(FScript->FLock);
        ++FScript->FLiveDevices;
    }

    ~TScriptedDevice() override
    {
        std::lock_guard lock(FScript->FLock);
        --FScript->FLiveDevices;
    }

    void SetQueueSizes(int inputSize, int outputSize) override { FScript->SetQueueSizes(inputSize, outputSize); }
    void ApplyLineSettings(const TLineSettings& settings) override { FScript->ApplyLineSettings(settings); }
    void SetDTR(bool on) override { FScript->SetLine(TModemLine::DTR, on); }
    void SetRTS(bool on) override { FScript->SetLine(TModemLine::RTS, on); }
    void Purge(bool input, bool output) override { FScript->Purge(input, output); }
    std::size_t Read(std::uint8_t* data, std::size_t count) override { return FScript->Read(data, count); }
    bool Write(const std::uint8_t* data, std::size_t count, Cardinal timeout,
               const TSendCancel& cancel = {}) override
    {
        return FScript->Write(data, count, timeout, cancel);
    }
    TWaitResult WaitForInput(TWaitTime timeout, TEvent& breakEvent) override
    {
        return FScript->WaitForInput(timeout, breakEvent);
    }
    bool EnableRS485(TRS485Timing& timing) override
    {
        const bool enabled = FScript->EnableRS485(timing);
        // Once set, it stays set until RestoreRS485; a later failed EnableRS485 does not clear it.
        FRemembered = FRemembered || enabled;
        return enabled;
    }
    void RestoreRS485() override
    {
        // Passing the flag means a restore with no successful enable before it records nothing.
        FScript->RestoreRS485(FRemembered);
        FRemembered = false;
    }
    void CancelPendingWait() override {}
    // No system object stands behind it: the script's address tells devices of different scripts apart.
    NativeUInt Handle() const override { return reinterpret_cast<NativeUInt>(FScript.get()); }

private:
    std::shared_ptr<TDeviceScript> FScript;
    bool FRemembered = false; // an EnableRS485 succeeded, so a restore has something to give back
};

std::shared_ptr<TDeviceScript> TDeviceScript::Create()
{
    // Always owned by a shared_ptr, which CreateDevice's shared_from_this needs.
    return std::shared_ptr<TDeviceScript>(new TDeviceScript());
}

// FLastDue starts at construction and is the base from which Feed adds gaps.
TDeviceScript::TDeviceScript() : FLastDue(TTestClock::now())
{
}

TDeviceScript::~TDeviceScript() = default;

std::unique_ptr<ISerialDevice> TDeviceScript::CreateDevice()
{
    return std::make_unique<TScriptedDevice>(shared_from_this());
}

void TDeviceScript::Feed(const TFrameData& bytes, std::chrono::milliseconds gap)
{
    {
        std::lock_guard lock(FLock);
        // Each chunk is due Gap after the later of now and the previous chunk's due time: feeding
        // A with 10 ms and then B with 5 ms at once makes A due at +10 and B at +15.
        FLastDue = std::max(FLastDue, TTestClock::now()) + gap;
        // Empty bytes queue nothing but still move FLastDue on, which adds a pause before the next
        // chunk.
        if (!bytes.empty())
            FInput.push_back({bytes, 0, FLastDue});
    }
    Wake();
}

void TDeviceScript::SetOnWrite(std::function<void(const TFrameData&)> handler)
{
    std::lock_guard lock(FLock);
    FOnWrite = std::move(handler);
}

void TDeviceScript::FailNext(TDeviceOperation operation, int error)
{
    std::lock_guard lock(FLock);
    // One pending failure per operation; a second call replaces its error, and CheckFailure uses
    // it up once.
    FFailures[operation] = error;
}

void TDeviceScript::HoldWrites(bool hold)
{
    {
        std::lock_guard lock(FLock);
        FHoldWrites = hold;
    }
    // Wakes a Write that is waiting on the hold.
    FChanged.notify_all();
}

void TDeviceScript::SetWriteLineTime(std::chrono::milliseconds lineTime)
{
    std::lock_guard lock(FLock);
    FWriteLineTime = lineTime;
}

void TDeviceScript::Hangup()
{
    {
        std::lock_guard lock(FLock);
        FHungUp = true;
    }
    FChanged.notify_all();
    // Both wakes: FChanged for a held Write, FWake for a WaitForInput poll.
    Wake();
}

void TDeviceScript::SetRS485Driver(TRS485Driver driver, Cardinal limit)
{
    std::lock_guard lock(FLock);
    FRS485Driver = driver;
    FRS485Limit = limit;
}

bool TDeviceScript::EnableRS485(TRS485Timing& timing)
{
    std::lock_guard lock(FLock);
    if (FRS485Driver == TRS485Driver::None)
        return false;
    // The record keeps both what was asked and what was granted.
    const TRS485Timing asked = timing;
    if (FRS485Driver == TRS485Driver::Clamps) {
        // Clamps caps each delay at the limit: 50 asked with a limit of 20 grants 20, while 10
        // stays 10.
        timing.DelayBeforeSend = std::min(timing.DelayBeforeSend, FRS485Limit);
        timing.DelayAfterSend = std::min(timing.DelayAfterSend, FRS485Limit);
    }
    FRS485Enabled = true;
    FRS485Requests.push_back({true, asked, timing});
    return true;
}

void TDeviceScript::RestoreRS485(bool remembered)
{
    std::lock_guard lock(FLock);
    if (!remembered)
        return;
    FRS485Enabled = false;
    FRS485Requests.push_back({false, {}, {}});
}

std::vector<TRS485Record> TDeviceScript::RS485Requests() const
{
    std::lock_guard lock(FLock);
    return FRS485Requests;
}

bool TDeviceScript::RS485Enabled() const
{
    std::lock_guard lock(FLock);
    return FRS485Enabled;
}

std::vector<TWriteRecord> TDeviceScript::Writes() const
{
    std::lock_guard lock(FLock);
    return FWrites;
}

TFrameData TDeviceScript::WrittenBytes() const
{
    std::lock_guard lock(FLock);
    TFrameData bytes;
    for (const TWriteRecord& write : FWrites)
        bytes.insert(bytes.end(), write.Data.begin(), write.Data.end());
    return bytes;
}

std::vector<TLineChange> TDeviceScript::LineChanges() const
{
    std::lock_guard lock(FLock);
    return FLineChanges;
}

std::vector<TLineSettings> TDeviceScript::AppliedSettings() const
{
    std::lock_guard lock(FLock);
    return FAppliedSettings;
}

std::vector<TPurgeRecord> TDeviceScript::Purges() const
{
    std::lock_guard lock(FLock);
    return FPurges;
}

bool TDeviceScript::DTR() const
{
    std::lock_guard lock(FLock);
    return FDTR;
}

bool TDeviceScript::RTS() const
{
    std::lock_guard lock(FLock);
    return FRTS;
}

std::pair<int, int> TDeviceScript::QueueSizes() const
{
    std::lock_guard lock(FLock);
    return FQueueSizes;
}

std::size_t TDeviceScript::QueuedInput() const
{
    std::lock_guard lock(FLock);
    std::size_t total = 0;
    for (const TChunk& chunk : FInput)
        total += chunk.Bytes.size() - chunk.Offset;
    return total;
}

std::size_t TDeviceScript::WaitCount() const
{
    std::lock_guard lock(FLock);
    return FWaitCount;
}

std::size_t TDeviceScript::LiveDevices() const
{
    std::lock_guard lock(FLock);
    return FLiveDevices;
}

bool TDeviceScript::WaitForWrites(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(FLock);
    // Write notifies FChanged on each new record; false when fewer than Count writes were recorded
    // within Timeout.
    return FChanged.wait_for(lock, timeout, [&] { return FWrites.size() >= count; });
}

// Every caller holds FLock; the failure is erased before the throw, so it fires once.
void TDeviceScript::CheckFailure(TDeviceOperation operation)
{
    const auto failure = FFailures.find(operation);
    if (failure == FFailures.end())
        return;
    const int error = failure->second;
    FFailures.erase(failure);
    throw std::system_error(error, std::generic_category(), OperationName(operation));
}

void TDeviceScript::RecordLine(TModemLine line, bool on)
{
    (line == TModemLine::DTR ? FDTR : FRTS) = on;
    // Every call is recorded, even when the line keeps its state.
    FLineChanges.push_back({line, on, TTestClock::now()});
}

void TDeviceScript::Wake()
{
    FWake.Set();
}

void TDeviceScript::DrainWake()
{
    FWake.Reset();
}

// Feed's max keeps due times non-decreasing along the queue, which is why the count may stop at
// the first chunk not yet due.
std::size_t TDeviceScript::DueInput(TTestClock::time_point now) const
{
    std::size_t total = 0;
    for (const TChunk& chunk : FInput) {
        if (chunk.Due > now)
            break; // chunks become due in queue order
        // Offset counts the bytes already read from a partly read chunk.
        total += chunk.Bytes.size() - chunk.Offset;
    }
    return total;
}

void TDeviceScript::SetQueueSizes(int inputSize, int outputSize)
{
    std::lock_guard lock(FLock);
    CheckFailure(TDeviceOperation::SetQueueSizes);
    FQueueSizes = {inputSize, outputSize};
}

void TDeviceScript::ApplyLineSettings(const TLineSettings& settings)
{
    std::lock_guard lock(FLock);
    CheckFailure(TDeviceOperation::ApplyLineSettings);
    FAppliedSettings.push_back(settings);
    // As the termios device does: the record sets both lines.
    RecordLine(TModemLine::DTR, settings.DtrControl != lcDisable);
    RecordLine(TModemLine::RTS, settings.RtsControl != lcDisable);
}

void TDeviceScript::SetLine(TModemLine line, bool on)
{
    std::lock_guard lock(FLock);
    CheckFailure(line == TModemLine::DTR ? TDeviceOperation::SetDTR : TDeviceOperation::SetRTS);
    RecordLine(line, on);
}

void TDeviceScript::Purge(bool input, bool output)
{
    std::lock_guard lock(FLock);
    CheckFailure(TDeviceOperation::Purge);
    FPurges.push_back({input, output, TTestClock::now()});
    // A purge of output alone changes nothing but the record.
    if (!input)
        return;
    // Only what has arrived is in the driver's queue; later chunks are still on the line.
    const auto now = TTestClock::now();
    // A due chunk goes whole even when partly read; chunks not yet due stay queued.
    while (!FInput.empty() && FInput.front().Due <= now)
        FInput.pop_front();
}

std::size_t TDeviceScript::Read(std::uint8_t* data, std::size_t count)
{
    std::lock_guard lock(FLock);
    // An injected failure is raised before the hang-up is looked at.
    CheckFailure(TDeviceOperation::Read);
    // After a hang-up Read returns 0, even with input queued.
    if (FHungUp)
        return 0;
    const auto now = TTestClock::now();
    std::size_t total = 0;
    // Copies across chunk boundaries until Count is filled or the next chunk is not yet due:
    // asking for 5 with due chunks of 3 and 4 bytes takes 3 + 2 and leaves Offset 2 in the second.
    while (total < count && !FInput.empty() && FInput.front().Due <= now) {
        TChunk& chunk = FInput.front();
        const std::size_t n = std::min(count - total, chunk.Bytes.size() - chunk.Offset);
        std::copy_n(chunk.Bytes.begin() + static_cast<std::ptrdiff_t>(chunk.Offset), n, data + total);
        chunk.Offset += n;
        total += n;
        if (chunk.Offset == chunk.Bytes.size())
            FInput.pop_front();
    }
    return total;
}

bool TDeviceScript::Write(const std::uint8_t* data, std::size_t count, Cardinal timeout, const TSendCancel& cancel)
{
    std::unique_lock lock(FLock);
    CheckFailure(TDeviceOperation::Write);
    if (FHungUp)
        throw std::system_error(EIO, std::generic_category(), "Write");
    // Recorded and notified before the hold and the line time, so a test sees a held write as
    // started, with Completed false.
    FWrites.push_back({TFrameData(data, data + count), TTestClock::now(), false});
    const std::size_t index = FWrites.size() - 1;
    FChanged.notify_all();

    // A cancel with no event never cancels.
    const auto cancelled = [&cancel] { return cancel.Event && cancel.Event->IsSet(); };
    // A hang-up also releases a held write, which then raises EIO below.
    const auto released = [this] { return !FHoldWrites || FHungUp; };
    // With INFINITE there is no end; End is checked only for a finite Timeout.
    const auto end = TTestClock::now() + std::chrono::milliseconds(timeout == INFINITE ? 0 : timeout);
    // The cancel event has no way into the condition variable: it is looked at every few milliseconds.
    while (!released()) {
        if (cancelled())
            return false;
        // Waits in 5 ms steps, never past End, looking at the cancel event each time.
        auto step = TTestClock::now() + std::chrono::milliseconds(5);
        if (timeout != INFINITE) {
            if (TTestClock::now() >= end)
                return false;
            step = std::min(step, end);
        }
        FChanged.wait_until(lock, step);
    }
    if (FHungUp)
        throw std::system_error(EIO, std::generic_category(), "Write");
    // On the line: the output moves, so only a cancel that asks to stop at once cuts it.
    const auto sent = TTestClock::now() + FWriteLineTime;
    // The line time counts from the release, not from the call; only cancel.AtOnce with the event
    // set stops it here.
    while (TTestClock::now() < sent) {
        if (cancel.AtOnce && cancelled())
            return false;
        FChanged.wait_until(lock, std::min(sent, TTestClock::now() + std::chrono::milliseconds(5)));
    }

    // Only a write that got through is marked; a cancelled or timed-out one keeps its record with
    // Completed false.
    FWrites[index].Completed = true;
    // Handler and data are copied so the handler runs without FLock and may call back into the
    // script, Feed for a reply among others, since Feed takes FLock.
    const auto handler = FOnWrite;
    const TFrameData written = FWrites[index].Data;
    lock.unlock();
    if (handler)
        handler(written);
    return true;
}

TWaitResult TDeviceScript::WaitForInput(TWaitTime timeout, TEvent& breakEvent)
{
    const bool infinite = timeout.Infinite();
    // Computed even for an infinite wait; End is used only when the wait is finite.
    const auto end = TTestClock::now() + timeout.Duration();
    {
        std::lock_guard lock(FLock);
        ++FWaitCount;
        // FWaitCount rises even when an injected failure is raised.
        CheckFailure(TDeviceOperation::WaitForInput);
    }
    // Hang-up and due input, in the order a tty reports them; Timeout when neither.
    const auto look = [this](TTestClock::time_point& nextDue) {
        std::lock_guard lock(FLock);
        if (FHungUp)
            return TWaitResult::Hangup;
        const auto now = TTestClock::now();
        if (DueInput(now) > 0)
            return TWaitResult::Input;
        // NextDue is the first chunk still to come, so the poll wakes when it falls due.
        nextDue = TTestClock::time_point::max();
        for (const TChunk& chunk : FInput)
            if (chunk.Due > now) {
                nextDue = chunk.Due;
                break;
            }
        return TWaitResult::Timeout;
    };

    for (;;) {
        DrainWake(); // before looking, so a change made after the look still wakes the poll
        TTestClock::time_point nextDue;
        if (const TWaitResult seen = look(nextDue); seen != TWaitResult::Timeout)
            return seen;

        // The poll ends at the earlier of the overall end and the next chunk's due time: with 100
        // ms left and a chunk due in 30, it waits 30.
        Cardinal waitTime = infinite ? INFINITE : MillisecondsUntil(end);
        if (nextDue != TTestClock::time_point::max())
            waitTime = std::min(waitTime, MillisecondsUntil(nextDue));
        // 1 is breakEvent, the second in the list; a wake through FWake loops back to look again.
        if (WaitForAny({&FWake, &breakEvent}, waitTime) == 1) {
            // Input that became due meanwhile wins, and the event is set again for the next wait.
            if (const TWaitResult seen = look(nextDue); seen != TWaitResult::Timeout) {
                breakEvent.Set();
                return seen;
            }
            // Broken only when there is nothing else to report.
            return TWaitResult::Broken;
        }
        // A last look at the end still reports input or a hang-up that came meanwhile, otherwise
        // Timeout; before the end a due chunk or a wake loops.
        if (!infinite && TTestClock::now() >= end)
            return look(nextDue);
    }
}

} // namespace Brevio::Testing
