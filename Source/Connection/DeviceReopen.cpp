// A port that went away under an open connection: the lost device is let go at once, and under ReopenInterval
// the same port is opened again every so often until it is back, for every mode of the worker.
#include "ModbusConnection.h"

#include "Application.h"
#include "Platform/Event.h"
#include "Platform/SerialDevice.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace Brevio {

namespace {

using TClock = std::chrono::steady_clock;

// Stands in for a device that has gone, so the application thread's calls on an open connection (live
// settings, modem lines, the close) find a device that takes them as no-ops. The worker does not use it: it
// looks at FDeviceLost first.
class TLostDevice : public ISerialDevice {
public:
    void SetQueueSizes(int, int) override {}
    // Settings changed meanwhile are applied to the port when it is back.
    void ApplyLineSettings(const TLineSettings&) override {}
    void SetDTR(bool) override {}
    void SetRTS(bool) override {}
    void Purge(bool, bool) override {}
    std::size_t Read(std::uint8_t*, std::size_t) override { return 0; }
    bool Write(const std::uint8_t*, std::size_t, Cardinal, const TSendCancel&) override
    {
        throw std::system_error(EIO, std::generic_category(), "write");
    }
    TWaitResult WaitForInput(TWaitTime, TEvent&) override { return TWaitResult::Hangup; }
    bool EnableRS485(TRS485Timing&) override { return false; }
    void RestoreRS485() override {}
    void CancelPendingWait() override {}
    NativeUInt Handle() const override { return INVALID_HANDLE_VALUE; }
};

} // namespace

void TModbusConnection::ReportDeviceLost(const std::error_code& reason)
{
    FDeviceLost = true;
    const Cardinal reopen = ReopenInterval();
    FNextReopen = TClock::now() + std::chrono::milliseconds(reopen);
    // Shown like any error of the worker unless the connection brings the port back itself; the exchange goes
    // on either way, its transaction ending as lost.
    // The system's own words for why: "Input/output error" on Linux, FormatMessageW's text on Windows.
    const auto error = std::make_exception_ptr(std::system_error(reason, "Serial port " + FPort));
    try {
        SynchronizeWorkerStep([this, &error, reopen] {
            // The descriptor of a pulled USB adapter is let go now: while it stays open, the adapter plugged
            // back gets another name (ttyUSB1 for ttyUSB0). A close under way closes it anyway.
            if (FThread) {
                FRS485ByKernel = false; // a port that has gone keeps no settings to give back
                FDevice = std::make_unique<TLostDevice>();
            }
            try {
                DoDeviceLost();
            } catch (...) {
                Application().HandleException(this);
            }
            if (reopen == 0)
                Application().ShowException(error);
        });
    } catch (...) {
        // Nothing more can be done for an error whose display failed.
    }
}

bool TModbusConnection::ReplaceLostDevice()
{
    // A close under way takes the worker away first; a hooked port belongs to its provider.
    if (!FThread || FHookExistingPort)
        return false;
    std::unique_ptr<ISerialDevice> device;
    try {
        device = OpenDeviceByName(FPort);
    } catch (const std::exception&) {
        return false; // not back yet
    }
    if (!device)
        return false;
    auto lost = std::exchange(FDevice, std::move(device));
    try {
        InitDeviceBuffers();
        UpdateDeviceControlBlock();
        EngageRS485();
        UpdateRealSilentInterval();
    } catch (...) {
        // Back, but refusing its settings: let go again, and tried again at the next attempt.
        FRS485ByKernel = false;
        FDevice = std::move(lost);
        return false;
    }
    return true;
}

bool TModbusConnection::ReopenDeviceIfDue()
{
    if (TimeToReopen() != 0)
        return false;
    bool restored = false;
    try {
        SynchronizeWorkerStep([this, &restored] {
            restored = ReplaceLostDevice();
            if (!restored)
                return;
            try {
                DoDeviceRestored();
            } catch (...) {
                Application().HandleException(this);
            }
        });
    } catch (...) {
        // The step could not run: the next attempt tries again.
    }
    FNextReopen = TClock::now() + std::chrono::milliseconds(ReopenInterval());
    if (!restored)
        return false;
    FDeviceLost = false;
    FUnreadInput.clear();
    FUnreadFrames = 0;
    return true;
}

Cardinal TModbusConnection::TimeToReopen() const
{
    if (!FDeviceLost || FHookExistingPort)
        return INFINITE;
    const Cardinal interval = ReopenInterval();
    if (interval == 0)
        return INFINITE;
    // An interval shortened meanwhile takes effect now rather than after the old one.
    const auto due = std::min(FNextReopen, TClock::now() + std::chrono::milliseconds(interval));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - TClock::now()).count();
    return left <= 0 ? 0 : static_cast<Cardinal>(left);
}

bool TModbusConnection::AwaitDeviceRestored(TWaitTime timeout, TClock::time_point deadline)
{
    for (;;) {
        if (ReopenDeviceIfDue())
            return true;
        Cardinal wait = TimeToReopen();
        if (!timeout.Infinite()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
            if (left <= 0)
                return false;
            wait = std::min<Cardinal>(wait, static_cast<Cardinal>(left));
        }
        if (FBreakEvent->WaitFor(wait))
            return false;
    }
}

} // namespace Brevio
