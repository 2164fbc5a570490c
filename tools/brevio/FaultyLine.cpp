/*
 * Wraps the connection's serial device so that the replies a server writes are delayed, dropped or
 * sent with a damaged error check, as set in TLineFaults. TSimulatorConnection opens the device
 * (an adopted pseudo-terminal master or a port by name) and puts TFaultyDevice around it. Both
 * share the Stopping flag, which cuts a delay short. A hook on each incoming frame records whether
 * it was sent to address 0, so the servers can tell a broadcast.
 */
#include "FaultyLine.h"

#include "Platform/SerialDevice.h"

#include <chrono>
#include <thread>
#include <vector>

namespace BrevioTool {

using namespace Brevio;

namespace {

// Runs on the connection's worker thread, which alone writes to the device.
class TFaultyDevice : public ISerialDevice {
public:
    TFaultyDevice(std::unique_ptr<ISerialDevice> device, const TLineFaults& faults, TTransmissionMode mode,
                  const std::atomic<bool>& stopping)
        : FDevice(std::move(device)), FFaults(faults), FMode(mode), FStopping(stopping)
    {
    }

    void SetQueueSizes(int inputSize, int outputSize) override { FDevice->SetQueueSizes(inputSize, outputSize); }
    void ApplyLineSettings(const TLineSettings& settings) override { FDevice->ApplyLineSettings(settings); }
    void SetDTR(bool on) override { FDevice->SetDTR(on); }
    void SetRTS(bool on) override { FDevice->SetRTS(on); }
    void Purge(bool input, bool output) override { FDevice->Purge(input, output); }
    std::size_t Read(std::uint8_t* data, std::size_t count) override { return FDevice->Read(data, count); }
    TWaitResult WaitForInput(TWaitTime timeout, TEvent& breakEvent) override
    {
        return FDevice->WaitForInput(timeout, breakEvent);
    }
    bool EnableRS485(TRS485Timing& timing) override { return FDevice->EnableRS485(timing); }
    void RestoreRS485() override { FDevice->RestoreRS485(); }
    void CancelPendingWait() override { FDevice->CancelPendingWait(); }
    NativeUInt Handle() const override { return FDevice->Handle(); }

    // In server mode every write is one reply, or nothing for a request that gets none.
    bool Write(const std::uint8_t* data, std::size_t count, Cardinal timeout, const TSendCancel& cancel) override
    {
        // An empty write passes through without being counted as a reply.
        if (count == 0)
            return FDevice->Write(data, count, timeout, cancel);
        // Replies are counted from 1: with DropEvery 3, replies 3, 6 and 9 are dropped.
        const TReplyFault fault = FFaults.FaultOf(++FReplies);
        if (FFaults.DelayMs > 0) {
            Delay();
            // Input that came during the delay is purged, so a request sent meanwhile is not
            // answered in the place of a later one.
            FDevice->Purge(true, false);
        }
        // A dropped reply reports success, so the worker carries on as if it had gone out.
        if (fault == rfDropped)
            return true;
        // Needs at least 3 bytes, as ASCII indexes count - 3.
        if (fault == rfCorrupted && count >= 3) {
            std::vector<std::uint8_t> damaged(data, data + count);
            // RTU: the CRC's high byte. ASCII: the LRC's last digit, still a hex digit so the frame stays framed.
            std::uint8_t& check = damaged[FMode == tmRTU ? count - 1 : count - 3];
            // RTU: XOR with 0xFF always changes the byte. ASCII ends with the two LRC digits then
            // CR LF, so count - 3 is the LRC's last digit: for "...A7\r\n" the '7' becomes '0'.
            check = FMode == tmRTU ? static_cast<std::uint8_t>(check ^ 0xFF) : (check == '0' ? '1' : '0');
            return FDevice->Write(damaged.data(), count, timeout, cancel);
        }
        return FDevice->Write(data, count, timeout, cancel);
    }

private:
    void Delay() const
    {
        using namespace std::chrono;
        const auto end = steady_clock::now() + milliseconds(FFaults.DelayMs);
        // Sleeps in slices of at most 10 ms, so a Stopping set meanwhile ends the wait within
        // about 10 ms.
        while (!FStopping && steady_clock::now() < end)
            std::this_thread::sleep_for(std::min<steady_clock::duration>(end - steady_clock::now(), milliseconds(10)));
    }

    std::unique_ptr<ISerialDevice> FDevice;
    TLineFaults FFaults;
    TTransmissionMode FMode;
    const std::atomic<bool>& FStopping;
    unsigned FReplies = 0;
};

// The address of a received frame: its first byte in RTU, its first two hex digits in ASCII; -1 when the frame
// has none.
int FrameAddress(const std::uint8_t* frame, Integer size, TTransmissionMode mode)
{
    if (mode == tmRTU)
        return size >= 1 ? frame[0] : -1;
    const auto digit = [](std::uint8_t c) {
        // Upper- and lower-case hex digits both count; anything else gives -1.
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (size < 3 || frame[0] != ':' || digit(frame[1]) < 0 || digit(frame[2]) < 0)
        return -1;
    // For ":0A..." this gives 0 * 16 + 10 = 10.
    return digit(frame[1]) * 16 + digit(frame[2]);
}

} // namespace

TSimulatorConnection::TSimulatorConnection(const TLineFaults& faults, int ptyMaster)
    : FFaults(faults), FPtyMaster(ptyMaster)
{
    OnPreprocessIncomingFrame = [this](TComponent*, std::uint8_t* frame, Integer, Integer& size) {
        // Runs on the worker for every incoming frame, before the servers see it.
        FBroadcast = FrameAddress(frame, size, TransmissionMode()) == 0;
    };
}

TSimulatorConnection::~TSimulatorConnection()
{
    BeforeDestruction(); // the worker may be in the event above
}

std::unique_ptr<ISerialDevice> TSimulatorConnection::OpenDeviceByName(const std::string& port)
{
    // With a pseudo-terminal the master descriptor is adopted and the port name is not used.
    std::unique_ptr<ISerialDevice> device =
        FPtyMaster >= 0 ? AdoptSerialDevice(static_cast<NativeUInt>(FPtyMaster)) : TModbusConnection::OpenDeviceByName(port);
    if (!device)
        return nullptr;
    return std::make_unique<TFaultyDevice>(std::move(device), FFaults, TransmissionMode(), FStopping);
}

} // namespace BrevioTool
