// A serial device for tests, driven by a script: it records every write, line change, purge and line
// setting with a timestamp, delivers scripted input with scripted gaps, and fails or stalls on demand.
//
// A connection owns the device it opens and destroys it when it closes, while the test wants to look at
// what happened afterwards and keep feeding it meanwhile. So all state lives in a TDeviceScript that the
// test holds by shared_ptr, and the devices it hands out (CreateDevice) are thin forwarders that share
// ownership of the script: nothing dangles, whichever side goes first. A test connection returns
// Script->CreateDevice() from its OpenDeviceByName override.
#pragma once

#include "Platform/Event.h"
#include "Platform/SerialDevice.h"
#include "Types.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Brevio::Testing {

using TTestClock = std::chrono::steady_clock;

enum class TDeviceOperation { SetQueueSizes, ApplyLineSettings, SetDTR, SetRTS, Purge, Read, Write, WaitForInput };
enum class TModemLine { DTR, RTS };

struct TWriteRecord {
    TFrameData Data;
    TTestClock::time_point Time; // when the write began
    bool Completed;              // false while held and when its time-out passed
};

struct TLineChange {
    TModemLine Line;
    bool On;
    TTestClock::time_point Time;
};

// How the scripted driver answers a request for its RS-485 mode: it has none (as a pseudo-terminal), it
// applies what it is asked, or it applies the delays clamped to a limit of its own.
enum class TRS485Driver { None, Accepts, Clamps };

// One RS-485 request: Enable with the delays asked and those the driver applied, or a restore.
struct TRS485Record {
    bool Enable;
    TRS485Timing Asked;
    TRS485Timing Applied;
};

struct TPurgeRecord {
    bool Input;
    bool Output;
    TTestClock::time_point Time;
};

class TDeviceScript : public std::enable_shared_from_this<TDeviceScript> {
public:
    // Always held by shared_ptr: the devices share it.
    static std::shared_ptr<TDeviceScript> Create();
    ~TDeviceScript();
    TDeviceScript(const TDeviceScript&) = delete;
    TDeviceScript& operator=(const TDeviceScript&) = delete;

    // A device that forwards every operation to this script.
    std::unique_ptr<ISerialDevice> CreateDevice();

    // Queues Bytes as input that becomes readable Gap after the previous chunk became readable, or
    // after now when that was earlier. A wait in progress wakes when they become due.
    void Feed(const TFrameData& bytes, std::chrono::milliseconds gap = std::chrono::milliseconds(0));
    // Runs on the writing thread after each completed write, outside the script's lock, so it may Feed
    // a reply.
    void SetOnWrite(std::function<void(const TFrameData&)> handler);

    // The next call of Operation raises std::system_error(Error) and has no other effect.
    void FailNext(TDeviceOperation operation, int error);
    // While held, a write is recorded but not completed: it returns false when its time-out passes or its
    // cancel event is set (a handshake that is never granted: nothing moves), or true when released in time.
    void HoldWrites(bool hold);
    // Each write then takes this long to leave the port, its output moving all the while: a cancel that
    // asks to stop at once ends it (false, not completed), any other lets it finish. 0: writes are instant.
    void SetWriteLineTime(std::chrono::milliseconds lineTime);
    // How the driver answers EnableRS485; TRS485Driver::None until set. Clamps limits each delay to Limit.
    void SetRS485Driver(TRS485Driver driver, Cardinal limit = 0);
    // The device has gone: every wait reports Hangup at once, every time, as a hung-up tty polls; reads
    // return nothing and writes raise EIO.
    void Hangup();

    std::vector<TWriteRecord> Writes() const;
    TFrameData WrittenBytes() const; // every byte written, in order
    std::vector<TLineChange> LineChanges() const;
    std::vector<TLineSettings> AppliedSettings() const;
    std::vector<TPurgeRecord> Purges() const;
    std::vector<TRS485Record> RS485Requests() const;
    bool RS485Enabled() const; // the driver's RS-485 mode is on now
    bool DTR() const;
    bool RTS() const;
    std::pair<int, int> QueueSizes() const; // the last input and output sizes set; 0 before
    std::size_t QueuedInput() const;        // fed and not yet read, due or not
    std::size_t WaitCount() const;   // calls of WaitForInput
    std::size_t LiveDevices() const; // devices created and not yet destroyed
    // Waits until Count writes have begun; false when Timeout passed first.
    bool WaitForWrites(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    friend class TScriptedDevice;

    struct TChunk {
        TFrameData Bytes;
        std::size_t Offset;
        TTestClock::time_point Due;
    };

    TDeviceScript();
    // Raises the failure armed for Operation, if any; called with the lock held.
    void CheckFailure(TDeviceOperation operation);
    void RecordLine(TModemLine line, bool on); // lock held
    void Wake();
    void DrainWake();
    std::size_t DueInput(TTestClock::time_point now) const; // lock held

    void SetQueueSizes(int inputSize, int outputSize);
    void ApplyLineSettings(const TLineSettings& settings);
    void SetLine(TModemLine line, bool on);
    void Purge(bool input, bool output);
    bool EnableRS485(TRS485Timing& timing);
    void RestoreRS485(bool remembered);
    std::size_t Read(std::uint8_t* data, std::size_t count);
    bool Write(const std::uint8_t* data, std::size_t count, Cardinal timeout, const TSendCancel& cancel);
    TWaitResult WaitForInput(TWaitTime timeout, TEvent& breakEvent);

    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    TEvent FWake{true}; // set when the input or the hang-up changed, so that a waiting device wakes
    std::deque<TChunk> FInput;
    TTestClock::time_point FLastDue;
    std::map<TDeviceOperation, int> FFailures;
    std::function<void(const TFrameData&)> FOnWrite;
    bool FHoldWrites = false;
    std::chrono::milliseconds FWriteLineTime{0};
    bool FHungUp = false;
    std::vector<TWriteRecord> FWrites;
    std::vector<TLineChange> FLineChanges;
    std::vector<TLineSettings> FAppliedSettings;
    std::vector<TPurgeRecord> FPurges;
    TRS485Driver FRS485Driver = TRS485Driver::None;
    Cardinal FRS485Limit = 0;
    bool FRS485Enabled = false;
    std::vector<TRS485Record> FRS485Requests;
    std::pair<int, int> FQueueSizes{0, 0};
    bool FDTR = false;
    bool FRTS = false;
    std::size_t FWaitCount = 0;
    std::size_t FLiveDevices = 0;
};

} // namespace Brevio::Testing
