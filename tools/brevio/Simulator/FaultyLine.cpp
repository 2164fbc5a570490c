/*
 * Injects faults into the simulator's serial replies. TSimulatorConnection opens its device (an
 * adopted pty master or a named port) and wraps it in TFaultyDevice, which forwards every call
 * unchanged except Write. Each non-empty write is one reply, which the wrapper numbers and looks
 * up in the faults held by the shared TFaultSwitch. It then delays the reply and drops, damages,
 * pads, re-addresses or splits it. The switch copies faults under a lock and bumps a generation on
 * each Set, and the connection records, for each received frame, whether it was a broadcast.
 */
#include "FaultyLine.h"

#include "FrameFormat.h"
#include "Platform/SerialDevice.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace BrevioTool {

using namespace Brevio;

const char* FaultName(TReplyFault fault)
{
    // Indexed by TReplyFault, so the names must follow its order; any value from rfCount up is
    // named "none".
    static constexpr const char* Names[] = {"none",          "dropped",        "corrupted", "garbage-before",
                                            "garbage-after", "other-address",  "other-function", "split",
                                            "cut-short"};
    return fault < rfCount ? Names[fault] : "none";
}

TReplyFault TLineFaults::FaultOf(unsigned reply) const
{
    // Faults are tried in enumeration order, and the first whose period divides the reply number
    // wins. With dropped every 3 and corrupted every 2, reply 6 is dropped and reply 4 is
    // corrupted; a zero period turns a fault off.
    for (int fault = rfDropped; fault < rfCount; ++fault)
        if (Every[fault] != 0 && reply % Every[fault] == 0)
            return static_cast<TReplyFault>(fault);
    return rfNone;
}

TFaultSwitch::TState TFaultSwitch::Get() const
{
    std::lock_guard<std::mutex> hold(FLock);
    // Both are copied together under the lock, so the faults and their generation always match.
    return {FFaults, FGeneration};
}

void TFaultSwitch::Set(const TLineFaults& faults)
{
    std::lock_guard<std::mutex> hold(FLock);
    FFaults = faults;
    ++FGeneration;
}

namespace {

// Noise that no frame starts or ends with in either mode.
const std::vector<std::uint8_t> Garbage = {0xFF, 0x00, 0x5A};

// The line form of Reply with the byte at Position of its ADU (0 the address, 1 the function code) changed,
// under a correct error check; the reply unchanged when it does not decode.
std::vector<std::uint8_t> Reframed(TTransmissionMode mode, const std::vector<std::uint8_t>& reply, Integer position)
{
    const TFrameFormat& format = FrameFormat(mode);
    // The decoded ADU still ends in its error check, which the copy below leaves off before
    // EmitErrorCheck writes a fresh one.
    TModbusBuffer adu(format.MaxFrameSize());
    if (!format.DecodeFrame(reply.data(), adu, static_cast<Integer>(reply.size()), cmClient))
        return reply;
    TModbusBuffer changed(format.MaxFrameSize());
    changed.PutBlock(adu.StartPtr(), adu.Size() - format.ErrorCheckSize());
    Byte& byte = changed.StartPtr()[position];
    // The address becomes byte % 247 + 1, which always lies in 1 to 247 and differs from any
    // address already in that range (1 becomes 2, 247 becomes 1). The function code has its lowest
    // bit flipped, so 3 becomes 2.
    byte = position == 0 ? static_cast<Byte>(byte % 247 + 1) : static_cast<Byte>(byte ^ 0x01);
    format.EmitErrorCheck(changed);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(format.InterimBufferSize()));
    // The buffer is sized for the largest encoded frame, then cut to the length EncodeFrame
    // returns.
    line.resize(static_cast<std::size_t>(format.EncodeFrame(changed, line.data(), static_cast<Integer>(line.size()))));
    return line;
}

// Runs on the connection's worker thread, which alone writes to the device.
class TFaultyDevice : public ISerialDevice {
public:
    TFaultyDevice(std::unique_ptr<ISerialDevice> device, const TFaultSwitch& faults, TTransmissionMode mode,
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
        // An empty write counts as no reply and is passed on untouched.
        if (count == 0)
            return FDevice->Write(data, count, timeout, cancel);
        const TFaultSwitch::TState state = FFaults.Get();
        const TReplyFault fault = state.Faults.FaultOf(FReplies.Next(state.Generation));
        if (state.Faults.DelayMs > 0) {
            Pause(state.Faults.DelayMs);
            // Input that arrived during the pause is discarded.
            FDevice->Purge(true, false);
        }
        std::vector<std::uint8_t> reply(data, data + count);
        // An 8-byte reply is split 4 and 4; a 1-byte reply still sends its one byte first.
        const std::size_t half = std::max<std::size_t>(count / 2, 1);
        const auto send = [&](const std::vector<std::uint8_t>& bytes) {
            return FDevice->Write(bytes.data(), bytes.size(), timeout, cancel);
        };
        switch (fault) {
        case rfDropped:
            return true;
        case rfCorrupted: {
            // RTU: the CRC's high byte. ASCII: the LRC's last digit, still a hex digit so the frame stays framed.
            std::uint8_t& check = reply[FMode == tmRTU ? count - 1 : count - 3];
            // In ASCII, '0' becomes '1' and any other digit becomes '0', so the digit always
            // changes.
            check = FMode == tmRTU ? static_cast<std::uint8_t>(check ^ 0xFF) : (check == '0' ? '1' : '0');
            return send(reply);
        }
        case rfGarbageBefore:
            reply.insert(reply.begin(), Garbage.begin(), Garbage.end());
            return send(reply);
        case rfGarbageAfter:
            reply.insert(reply.end(), Garbage.begin(), Garbage.end());
            return send(reply);
        case rfOtherAddress:
            return send(Reframed(FMode, reply, 0));
        case rfOtherFunction:
            return send(Reframed(FMode, reply, 1));
        case rfSplit:
            if (!FDevice->Write(reply.data(), half, timeout, cancel))
                return false;
            Pause(SplitGapMs);
            return FDevice->Write(reply.data() + half, count - half, timeout, cancel);
        case rfCutShort:
            return FDevice->Write(reply.data(), half, timeout, cancel);
        case rfNone:
        case rfCount:
            break;
        }
        return send(reply);
    }

private:
    void Pause(Cardinal ms) const
    {
        using namespace std::chrono;
        const auto end = steady_clock::now() + milliseconds(ms);
        // Sleeping in steps of at most 10 ms lets a stop end the pause early instead of holding
        // the worker for the whole delay.
        while (!FStopping && steady_clock::now() < end)
            std::this_thread::sleep_for(std::min<steady_clock::duration>(end - steady_clock::now(), milliseconds(10)));
    }

    std::unique_ptr<ISerialDevice> FDevice;
    const TFaultSwitch& FFaults;
    TTransmissionMode FMode;
    const std::atomic<bool>& FStopping;
    TReplyCounter FReplies;
};

// The address of a received frame: its first byte in RTU, its first two hex digits in ASCII; -1 when the frame
// has none.
int FrameAddress(const std::uint8_t* frame, Integer size, TTransmissionMode mode)
{
    if (mode == tmRTU)
        return size >= 1 ? frame[0] : -1;
    const auto digit = [](std::uint8_t c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    // ":11..." gives 17, with hex digits accepted in either case; a frame without the colon and
    // two digits gives -1.
    if (size < 3 || frame[0] != ':' || digit(frame[1]) < 0 || digit(frame[2]) < 0)
        return -1;
    return digit(frame[1]) * 16 + digit(frame[2]);
}

} // namespace

TSimulatorConnection::TSimulatorConnection(const TLineFaults& faults, int ptyMaster)
    : FFaults(faults), FPtyMaster(ptyMaster)
{
    OnPreprocessIncomingFrame = [this](TComponent*, std::uint8_t* frame, Integer, Integer& size) {
        // Address 0 marks a broadcast; the flag is set afresh for every frame received.
        FBroadcast = FrameAddress(frame, size, TransmissionMode()) == 0;
    };
}

TSimulatorConnection::~TSimulatorConnection()
{
    BeforeDestruction(); // the worker may be in the event above
}

std::unique_ptr<ISerialDevice> TSimulatorConnection::OpenDeviceByName(const std::string& port)
{
    std::unique_ptr<ISerialDevice> device =
        FPtyMaster >= 0 ? AdoptSerialDevice(static_cast<NativeUInt>(FPtyMaster)) : TModbusConnection::OpenDeviceByName(port);
    if (!device)
        return nullptr;
    return std::make_unique<TFaultyDevice>(std::move(device), FFaults, TransmissionMode(), FStopping);
}

} // namespace BrevioTool
