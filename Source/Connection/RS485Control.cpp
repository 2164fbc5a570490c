// RTS toggling handed to the driver's RS-485 mode where the port has one: the driver raises RTS for the
// frame and lowers it after the last bit exactly, where the worker can only lower it after a wake-up.
#include "ModbusConnection.h"

#include "BrevioError.h"
#include "Platform/SerialDevice.h"

#include <mutex>

namespace Brevio {

void TModbusConnection::EngageRS485()
{
    FRS485ByKernel = false;
    if (FFlowControl != fcRtsToggle || FRS485Control == rcUserSpace)
        return;
    const Cardinal holdDelay = RTSHoldDelay();
    FRS485ByKernel = RequestKernelRTSToggle(holdDelay);
}

// True when the driver switches RTS with exactly HoldDelay after the frame. A driver that applies other delays
// gets its previous settings back: with rcAutomatic the worker toggles instead, rcKernel refuses.
bool TModbusConnection::RequestKernelRTSToggle(Cardinal holdDelay)
{
    TRS485Timing timing{0, holdDelay};
    const bool enabled = FDevice->EnableRS485(timing);
    if (enabled && timing == TRS485Timing{0, holdDelay})
        return true;
    if (enabled)
        FDevice->RestoreRS485();
    if (FRS485Control != rcKernel)
        return false;
    if (!enabled)
        RaiseError(TBrevioMessage::RS485NotSupported);
    RaiseError(TBrevioMessage::RS485DelayNotHeld, {holdDelay});
}

void TModbusConnection::ReleaseRS485()
{
    if (FDevice && FRS485ByKernel)
        FDevice->RestoreRS485();
    FRS485ByKernel = false;
}

Cardinal TModbusConnection::RTSHoldDelay() const
{
    std::shared_lock lock(FLock);
    return FRTSHoldDelay;
}

void TModbusConnection::SetRTSHoldDelay(Cardinal value)
{
    const Cardinal previous = RTSHoldDelay();
    if (FRS485ByKernel && value != previous) {
        try {
            FRS485ByKernel = RequestKernelRTSToggle(value);
        } catch (...) {
            // rcKernel and a delay the driver cannot hold: the driver keeps the delay it had.
            FRS485ByKernel = RequestKernelRTSToggle(previous);
            throw;
        }
    }
    std::unique_lock lock(FLock);
    FRTSHoldDelay = value;
}

} // namespace Brevio
