// The serial device on a Linux tty: termios line settings, poll-based waits, modem lines by ioctl.
#pragma once

#include "Platform/SerialDevice.h"
#include "SerialPorts.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct serial_rs485;

namespace Brevio {

class TTermiosDevice : public ISerialDevice {
public:
    // Takes FD, a tty in non-blocking mode. An owned descriptor has been made exclusive (flock and
    // TIOCEXCL) and is released and closed with the device; an adopted one stays open for its provider.
    TTermiosDevice(int fd, bool owned);
    ~TTermiosDevice() override;
    TTermiosDevice(const TTermiosDevice&) = delete;
    TTermiosDevice& operator=(const TTermiosDevice&) = delete;

    void SetQueueSizes(int inputSize, int outputSize) override;
    void ApplyLineSettings(const TLineSettings& settings) override;
    void SetDTR(bool on) override;
    void SetRTS(bool on) override;
    void Purge(bool input, bool output) override;
    std::size_t Read(std::uint8_t* data, std::size_t count) override;
    // With a DTR/DSR handshake the send first waits for DSR; a device without modem lines counts as
    // having DSR raised. A deadline that passes at any stage flushes what is still queued. Whether the output
    // moves is told by the driver's output queue (TIOCOUTQ) and the bytes not yet handed to it.
    bool Write(const std::uint8_t* data, std::size_t count, Cardinal timeout,
               const TSendCancel& cancel = {}) override;
    // Once a hang-up has been reported, later waits block on the break event alone for their time-out
    // before they look at the device again: a hung-up tty polls ready at once, every time, and a caller
    // that keeps waiting must not spin.
    TWaitResult WaitForInput(TWaitTime timeout, TEvent& breakEvent) override;
    bool EnableRS485(TRS485Timing& timing) override;
    void RestoreRS485() override;
    void CancelPendingWait() override;
    NativeUInt Handle() const override;

private:
    int FHandle;
    bool FOwned;
    std::atomic<bool> FDsrHandshake{false}; // set on the application thread, read by the worker's sends
    std::atomic<std::int64_t> FCharacterTimeUs{573}; // likewise: one character's line time, 19200 8E1 until set
    bool FHangupReported = false;           // worker only
    bool FReportsTransmitter = true;        // worker only: the driver tells whether its UART is empty
    std::unique_ptr<serial_rs485> FPreviousRS485; // the driver's settings before EnableRS485 changed them
};

} // namespace Brevio
