// The guard before a send that follows an exchange without a valid reply, on the worker thread: the line must
// first fall quiet, so that a server's late reply is dropped rather than taken for the next request's.
#include "ModbusConnection.h"

#include "Platform/Event.h"
#include "Platform/SerialDevice.h"

#include <chrono>
#include <cstdint>

namespace Brevio {

TModbusConnection::TQuietLine TModbusConnection::AwaitQuietLine()
{
    using TClock = std::chrono::steady_clock;
    const Cardinal guard = GuardTime();
    // Past this the line counts as busy: longer than any reply the guard waits out could take to come.
    const auto busyAt = TClock::now() + std::chrono::milliseconds(std::uint64_t{ReceiveTimeout()} + guard);
    for (;;) {
        // A lost device has nothing to wait for: the send that follows finds it gone.
        if (guard == 0 || FDeviceLost)
            return TQuietLine::Quiet;
        // A close lets the exchange under way make all its attempts, guard included; only a close that
        // abandons the exchange ends the wait, through the break event.
        if (FAbandoning)
            return TQuietLine::Abandoned;
        switch (FDevice->WaitForInput(guard, *FBreakEvent)) {
        case TWaitResult::Timeout:
            return TQuietLine::Quiet;
        case TWaitResult::Broken:
            return TQuietLine::Abandoned;
        case TWaitResult::Hangup:
            ReportDeviceLost(FDevice->HangupReason());
            continue;
        case TWaitResult::Input:
            break;
        }
        // Whatever is left of the exchange before: dropped, and the quiet is timed from the last of it.
        std::uint8_t scratch[256];
        while (ReadDevice(scratch, sizeof scratch) == sizeof scratch) {
        }
        if (TClock::now() >= busyAt)
            return TQuietLine::Busy;
    }
}

} // namespace Brevio
