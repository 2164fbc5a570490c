// The serial device on a Windows communications port: a device control block built from the line settings,
// overlapped reads and writes, modem lines by EscapeCommFunction, RS-485 direction by RTS_CONTROL_TOGGLE.
#pragma once

#include "Platform/SerialDevice.h"
#include "SerialPorts.h"
#include "CommFunctions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Brevio {

class TSendStop;

// The device control block of Settings, every field written from them: nothing is read from the port first.
// RtsControl is the RTS mode to program, Settings' own or RTS_CONTROL_TOGGLE.
DCB MakeDeviceControlBlock(const TLineSettings& settings, DWORD rtsControl);

// Opens Port through Comm for exclusive overlapped use and sets its read time-outs; raises EPortOpenError with
// the device path and the system's reason when it cannot.
std::unique_ptr<ISerialDevice> OpenCommDevice(ICommFunctions& comm, const std::string& port);
// Adopts a handle opened for overlapped I/O, never closing it; null when it is no communications handle.
std::unique_ptr<ISerialDevice> AdoptCommDevice(ICommFunctions& comm, NativeUInt handle);

class TWin32SerialDevice : public ISerialDevice {
public:
    // Takes Handle, opened for overlapped I/O, with the read time-outs that return at once already set.
    // An owned handle is closed with the device; an adopted one stays open for its provider.
    TWin32SerialDevice(ICommFunctions& comm, HANDLE handle, bool owned);
    ~TWin32SerialDevice() override;
    TWin32SerialDevice(const TWin32SerialDevice&) = delete;
    TWin32SerialDevice& operator=(const TWin32SerialDevice&) = delete;

    void SetQueueSizes(int inputSize, int outputSize) override;
    // Programs the whole device control block; the driver sets DTR and RTS by their controls. While the
    // driver toggles RTS (EnableRS485) the block keeps RTS_CONTROL_TOGGLE.
    void ApplyLineSettings(const TLineSettings& settings) override;
    void SetDTR(bool on) override;
    void SetRTS(bool on) override;
    void Purge(bool input, bool output) override;
    std::size_t Read(std::uint8_t* data, std::size_t count) override;
    // Handshakes are the driver's. Whether the output moves is told by the driver's output queue, which
    // counts the bytes of a write still pending.
    bool Write(const std::uint8_t* data, std::size_t count, Cardinal timeout,
               const TSendCancel& cancel = {}) override;
    // A one-byte overlapped read, with no read time-out, waited on together with the break event and
    // ended by CancelIoEx; the byte it gets is the first that Read returns. As on Linux, once a hang-up has
    // been reported, later waits block on the break event alone for their time-out before they look again.
    TWaitResult WaitForInput(TWaitTime timeout, TEvent& breakEvent) override;
    // RTS_CONTROL_TOGGLE: the driver raises RTS for each frame and drops it after the last bit, with no
    // delays of its own, so Timing comes back as {0, 0}.
    bool EnableRS485(TRS485Timing& timing) override;
    void RestoreRS485() override;
    void CancelPendingWait() override;
    NativeUInt Handle() const override;
    std::error_code HangupReason() const override;

private:
    // Which read time-outs are in force: a read returns at once with what is queued, or waits for the
    // first byte.
    enum class TReadMode { Immediate, FirstByte };

    class TDeadline;

    bool SetReadMode(TReadMode mode); // false when the device has gone (FHangupError says why)
    DWORD ReadQueues(COMSTAT& status); // ClearCommError: 0, or the error
    std::size_t QueuedOutput();        // raises when the queues cannot be read
    TWaitResult WaitForFirstByte(const TDeadline& deadline, TEvent& breakEvent);
    TWaitResult Gone(DWORD error); // Hangup, remembering Error (0: none given) as the reason
    // Waits for a pending write; false, with the write abandoned, when the deadline or the cancel ends it.
    bool AwaitWrite(OVERLAPPED& overlapped, const TDeadline& deadline, TSendStop& stop);
    void AbandonWrite(OVERLAPPED* overlapped); // null: no write pending, only the queue is dropped
    OVERLAPPED NewOverlapped() const;

    ICommFunctions& FComm;
    HANDLE FHandle;
    bool FOwned;
    HANDLE FIoEvent;                                 // manual-reset: completion of the worker's overlapped I/O
    TLineSettings FSettings;                         // application thread: the settings last applied
    bool FRS485 = false;                             // application thread: RTS_CONTROL_TOGGLE is programmed
    std::atomic<std::int64_t> FCharacterTimeUs{573}; // read by the worker's sends: 19200 8E1 until set
    TReadMode FReadMode = TReadMode::Immediate;      // worker only
    bool FHeld = false;                              // worker only: FHeldByte came in by a wait
    std::uint8_t FHeldByte = 0;
    bool FHangupReported = false;                    // worker only
    DWORD FHangupError = ERROR_DEVICE_NOT_CONNECTED; // worker only: why the port was last found gone
};

} // namespace Brevio
