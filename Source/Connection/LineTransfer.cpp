// Moving raw frames over the open port, on the worker thread: RTS around a send, RTU frames ended by a
// silence, ASCII frames ended by CR LF, echo skipping, and a device that goes away (DeviceReopen.cpp).
#include "ModbusConnection.h"

#include "FrameEnd.h"
#include "FrameFormat.h"
#include "Platform/Event.h"
#include "Platform/SerialDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

namespace Brevio {

void TModbusConnection::Pause(Cardinal milliseconds) const
{
    if (milliseconds == 0 || FAbandoning)
        return;
    if (FAbandonExchangeOnClose && FConnectionMode == cmClient)
        FBreakEvent->WaitFor(milliseconds); // a close that abandons the exchange ends the pause too
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void TModbusConnection::ClearDeviceBuffers(bool clearInput, bool clearOutput)
{
    if (clearInput) {
        FUnreadInput.clear();
        FUnreadFrames = 0;
    }
    if ((!clearInput && !clearOutput) || FDeviceLost)
        return;
    try {
        FDevice->Purge(clearInput, clearOutput);
    } catch (const std::system_error&) {
        // Purging is best effort: a failure here shows up in the send or receive that follows.
    }
}

bool TModbusConnection::WaitForDeviceInput(TWaitTime timeout)
{
    using TClock = std::chrono::steady_clock;
    if (FAbandoning)
        return false;
    const auto deadline = TClock::now() + timeout.Duration();
    TWaitTime left = timeout;
    for (;;) {
        if (FDeviceLost) {
            // A client's exchange ends at once, as lost. A server or monitor waits on the break event alone, so a
            // port that vanished never turns the worker into a busy loop, and listens again once it is back.
            if (FConnectionMode == cmClient || !AwaitDeviceRestored(timeout, deadline))
                return false;
            if (!timeout.Infinite())
                left = TWaitTime::Microseconds(std::max(
                    std::chrono::ceil<std::chrono::microseconds>(deadline - TClock::now()), std::chrono::microseconds::zero()));
        }
        switch (FDevice->WaitForInput(left, *FBreakEvent)) {
        case TWaitResult::Input:
            return true;
        case TWaitResult::Timeout:
        case TWaitResult::Broken:
            return false;
        case TWaitResult::Hangup:
            ReportDeviceLost(FDevice->HangupReason()); // once per loss
            break;
        }
    }
}

Integer TModbusConnection::ReadDevice(std::uint8_t* data, Integer count)
{
    if (count <= 0 || FDeviceLost)
        return 0;
    return static_cast<Integer>(FDevice->Read(data, static_cast<std::size_t>(count)));
}

Integer TModbusConnection::KeepUnread(const std::uint8_t* data, Integer length, Integer size, Integer whole)
{
    FUnreadInput.assign(data + length, data + size);
    FUnreadFrames = whole;
    return length;
}

Integer TModbusConnection::ReceiveRTUFrame(std::uint8_t* data, Integer capacity, Cardinal timeout,
                                           TWaitTime silentInterval, const TFrameEnd& frameEnd, bool precise,
                                           TWaitTime gapTolerance)
{
    using TClock = std::chrono::steady_clock;
    if (timeout == 0)
        return 0;
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeout);
    // Bytes left over from the last frame are the start of this one, as if they had just been read.
    Integer length = std::min<Integer>(static_cast<Integer>(FUnreadInput.size()), capacity);
    std::copy_n(FUnreadInput.begin(), length, data);
    if (FUnreadFrames > 0) {
        // The frames that came in one block with the last one: each is handed over as if it had come alone.
        const Integer whole = std::min(FUnreadFrames, length);
        const Integer first = frameEnd.SplitLength(data, whole);
        return KeepUnread(data, first, length, whole - first);
    }
    FUnreadInput.clear();
    if (length == 0) {
        if (!WaitForDeviceInput(timeout))
            return 0;
        length = ReadDevice(data, capacity);
        if (length == 0)
            return 0;
    }
    for (;;) {
        TWaitTime silence = silentInterval;
        if (precise) {
            const Integer whole = frameEnd.CompleteLength(data, length);
            if (whole > 0)
                return KeepUnread(data, whole, length, 0);
            // A frame that is known to lack bytes tolerates a longer gap, so a line that delivers in bursts
            // (a USB adapter, a busy machine) does not cut it; the receive's time-out still ends it.
            if (whole == TFrameEnd::FrameIncomplete) {
                silence = gapTolerance;
                if (timeout != INFINITE) {
                    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - TClock::now());
                    silence = TWaitTime::Microseconds(
                        std::clamp(left, silentInterval.Duration(), gapTolerance.Duration()));
                }
            }
        }
        if (!WaitForDeviceInput(silence)) {
            // Frames that followed each other closer than the silence came as one block.
            const Integer first = frameEnd.SplitLength(data, length);
            return KeepUnread(data, first, length, length - first);
        }
        // One read takes all the driver holds; whatever arrives after it wakes the next wait.
        if (length < capacity) {
            length += ReadDevice(data + length, capacity - length);
            continue;
        }
        // The area is full. A monitor's that begins with whole frames hands them over, and the rest of the
        // last one begins the next receive: a line that never falls silent for long loses nothing.
        Integer runEnd = 0;
        if (const Integer first = frameEnd.SplitPrefix(data, length, runEnd); first > 0)
            return KeepUnread(data, first, length, runEnd - first);
        // Otherwise later characters still extend the frame until the line falls silent, but are dropped,
        // so the readiness of the device cannot keep the wait spinning.
        std::uint8_t scratch[256];
        while (ReadDevice(scratch, sizeof scratch) == sizeof scratch) {
        }
    }
}

Integer TModbusConnection::ReceiveASCIIFrame(std::uint8_t* data, Integer capacity, Cardinal timeout,
                                             TWaitTime silentInterval)
{
    if (timeout == 0)
        return 0;
    Integer length = 0;
    int state = 0; // 0 hunting, 1 inside a frame, 2 after CR, 3 complete

    // Reads one chunk after the collected characters and walks it; false when the chunk was empty. What the
    // last frame left unread comes first: on a busy line the next frame's colon may share a chunk with the
    // LF before it.
    const auto scanChunk = [&]() {
        Integer n = std::min<Integer>(static_cast<Integer>(FUnreadInput.size()), capacity - length);
        if (n > 0) {
            std::copy_n(FUnreadInput.begin(), n, data + length);
            FUnreadInput.erase(FUnreadInput.begin(), FUnreadInput.begin() + n);
        } else {
            n = ReadDevice(data + length, capacity - length);
        }
        if (n == 0)
            return false;
        std::uint8_t* start = nullptr;
        Integer count = 0;
        std::uint8_t* const end = data + length + n;
        for (std::uint8_t* p = data + length; p != end; ++p) {
            const std::uint8_t c = *p;
            if (c == ':') {
                state = 1; // a colon always starts a frame anew
                start = p;
                count = 1;
            } else if (state == 1) {
                ++count;
                if (c == '\r')
                    state = 2;
            } else if (state == 2) {
                if (c == '\n') {
                    ++count;
                    state = 3;
                    FUnreadInput.insert(FUnreadInput.begin(), p + 1, end); // the start of the next receive
                    break;
                }
                state = 0;
                start = nullptr;
                count = 0;
            }
        }
        if (start) {
            std::memmove(data, start, static_cast<std::size_t>(count));
            length = count;
        } else {
            length += count;
        }
        return true;
    };
    const auto inputReady = [&](TWaitTime wait) { return !FUnreadInput.empty() || WaitForDeviceInput(wait); };

    while (state == 0) {
        if (!inputReady(timeout) || !scanChunk())
            return length;
    }
    while (state == 1 || state == 2) {
        if (!inputReady(silentInterval) || !scanChunk())
            break;
    }
    return length;
}

Integer TModbusConnection::ReceiveFrame(std::uint8_t* data, Integer capacity, Cardinal timeout,
                                       const TFrameEnd& frameEnd)
{
    using std::chrono::microseconds, std::chrono::milliseconds;
    bool precise;
    microseconds preciseSilence;
    Cardinal realSilentInterval;
    Cardinal gapTolerance;
    {
        std::shared_lock lock(FLock);
        precise = FFrameTiming == ftPrecise;
        preciseSilence = microseconds(FPreciseSilentInterval);
        realSilentInterval = FRealSilentInterval;
        gapTolerance = FFrameGapTolerance;
    }
    const TWaitTime silentInterval = precise ? TWaitTime::Microseconds(preciseSilence) : TWaitTime(realSilentInterval);
    const TWaitTime tolerance =
        TWaitTime::Microseconds(std::max<microseconds>(preciseSilence, milliseconds(gapTolerance)));
    Integer length = FTransmissionMode == tmRTU
                         ? ReceiveRTUFrame(data, capacity, timeout, silentInterval, frameEnd, precise, tolerance)
                         : ReceiveASCIIFrame(data, capacity, timeout, silentInterval);
    if (OnPreprocessIncomingFrame) {
        DoPreprocessIncomingFrame(data, capacity, length);
        // A handler that reports more than the area holds would make later steps read past it.
        if (length < 0)
            length = 0;
        if (length > capacity)
            length = capacity;
    }
    return length;
}

Integer TModbusConnection::SkipQueryEcho(const std::uint8_t* query, Integer querySize, std::uint8_t* data,
                                         Integer capacity, Integer replySize, const TFrameEnd& frameEnd)
{
    if (!FEchoQueryBeforeReply || !IsEchoOfQuery(query, querySize, data, replySize))
        return replySize;
    if (replySize == querySize)
        return ReceiveFrame(data, capacity, ReceiveTimeout(), frameEnd);
    std::memmove(data, data + querySize, static_cast<std::size_t>(replySize - querySize));
    return replySize - querySize;
}

bool TModbusConnection::SendFrame(const std::uint8_t* data, Integer size, Cardinal timeout)
{
    if (FDeviceLost)
        return false;
    DoBeforeFrameSendAsync();
    // The driver's RS-485 mode switches RTS itself, at the exact bit time.
    const bool toggle = FFlowControl == fcRtsToggle && !FRS485ByKernel;
    bool ok;
    try {
        if (toggle)
            FDevice->SetRTS(true);
        // A send time-out of 0 means no limit, as for the driver's own write time-outs.
        // A close ends a send that flow control holds; one already leaving finishes, unless the close abandons
        // the exchange.
        const TSendCancel cancel{FCloseEvent.get(), FAbandonExchangeOnClose && FConnectionMode == cmClient};
        ok = FDevice->Write(data, static_cast<std::size_t>(size < 0 ? 0 : size), timeout == 0 ? INFINITE : timeout,
                            cancel);
        if (toggle) {
            Pause(RTSHoldDelay());
            FDevice->SetRTS(false);
        }
    } catch (const std::system_error& error) {
        const std::error_code code = error.code();
        if (code != std::errc::io_error && code != std::errc::no_such_device_or_address &&
            code != std::errc::no_such_device)
            throw;
        ReportDeviceLost(code);
        return false;
    }
    DoAfterFrameSendAsync();
    return ok;
}

} // namespace Brevio
