// The serial device as the connection sees it: exactly the operations the protocol code needs. A program puts
// something between a connection and its port by overriding TModbusConnection::OpenDeviceByName and wrapping
// the device OpenSerialDevice returns (the brevio simulator's line faults do so); tests use a scripted device.
#pragma once

#include "BrevioExport.h"
#include "ConnectionTypes.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace Brevio {

class TEvent;

// How a modem line is driven while the port is open.
enum TLineControl : Byte { lcDisable = 0, lcEnable = 1, lcHandshake = 2 };

// The line settings of an open port in a platform-neutral record shaped like a device control block:
// computed from a connection's settings by MakeLineSettings (LineSettings.h) and applied by the device.
struct BREVIO_EXPORT TLineSettings {
    Cardinal BaudRate = 0;       // bits per second
    bool Binary = true;          // no end-of-file character: always, as the protocol's bytes take every value
    bool ParityCheck = false;    // a parity bit is sent and checked
    bool OutxCtsFlow = false;    // output waits for CTS (RTS/CTS handshake)
    bool OutxDsrFlow = false;    // output waits for DSR (DTR/DSR handshake, emulated on Linux)
    TLineControl DtrControl = lcDisable; // how DTR is driven while the port is open
    TLineControl RtsControl = lcDisable; // how RTS is driven while the port is open
    Byte ByteSize = 8;           // 7 or 8
    TParityScheme Parity = psNone; // the parity bit, when ParityCheck is set
    TStopBits StopBits = sb1;      // stop bits after each character
    Byte XonChar = 0x11;           // the character that resumes output under software flow control
    Byte XoffChar = 0x13;          // the character that holds output back under software flow control

    // The flags word of the equivalent device control block: 0x0001 binary, 0x0002 parity,
    // 0x0004 CTS flow, 0x0008 DSR flow, DTR control in bits 4-5, RTS control in bits 12-13.
    Cardinal Flags() const;
    // The line time of one character: start bit, data bits, parity and stop bits, rounded up (a rate of 0
    // counts as 1 bps).
    std::chrono::microseconds CharacterTime() const;
    bool operator==(const TLineSettings&) const = default;
};

// The delays, in milliseconds, by which a driver in RS-485 mode raises RTS before a frame and holds it after
// the last bit.
struct TRS485Timing {
    Cardinal DelayBeforeSend = 0; // from raising RTS to the first bit
    Cardinal DelayAfterSend = 0;  // from the last bit to lowering RTS
    bool operator==(const TRS485Timing&) const = default;
};

// How a wait for input ended (see ISerialDevice::WaitForInput).
enum class TWaitResult { Input, Timeout, Broken, Hangup };

// What may stop a write before its deadline: Event, a manual-reset event that the write looks at and leaves set.
// Once it is set the write gives up (flushing what is still unsent, and returning false) at once when AtOnce;
// otherwise only when its output stands still, as when flow control holds it back, while a frame already
// leaving the port is let finish within its line time (see TCancelledSend).
struct TSendCancel {
    const TEvent* Event = nullptr; // null: nothing stops the write
    bool AtOnce = false;           // give up at once, rather than when the output stands still
};

// How long a wait may last: milliseconds, as every time of the library, with INFINITE for no limit; or
// microseconds, for the silence that ends a frame at rates where a millisecond is several characters.
class TWaitTime {
public:
    // A wait of Milliseconds, INFINITE for no limit (implicit: a millisecond count is the usual form).
    constexpr TWaitTime(Cardinal milliseconds)
        : FInfinite(milliseconds == INFINITE), FDuration(std::chrono::milliseconds(FInfinite ? 0 : milliseconds))
    {
    }
    // A wait of Duration, to the microsecond.
    static constexpr TWaitTime Microseconds(std::chrono::microseconds duration) { return TWaitTime(duration); }

    // Whether the wait has no limit.
    constexpr bool Infinite() const { return FInfinite; }
    // Whether the wait is only a look at what is there now.
    constexpr bool Zero() const { return !FInfinite && FDuration.count() == 0; }
    // How long the wait lasts, when it has a limit.
    constexpr std::chrono::microseconds Duration() const { return FDuration; }

private:
    constexpr explicit TWaitTime(std::chrono::microseconds duration) : FInfinite(false), FDuration(duration) {}

    bool FInfinite;
    std::chrono::microseconds FDuration;
};

class BREVIO_EXPORT ISerialDevice {
public:
    virtual ~ISerialDevice() = default;

    // Driver queue sizes; Linux cannot set them, the termios device accepts and ignores them.
    virtual void SetQueueSizes(int inputSize, int outputSize) = 0;
    // Also sets both modem lines from the record: DTR and RTS raised unless their control is lcDisable.
    // Raises std::system_error when the settings cannot be applied (the caller turns it into
    // "Failed to update device control block").
    virtual void ApplyLineSettings(const TLineSettings& settings) = 0;
    virtual void SetDTR(bool on) = 0; // no-op on devices without modem lines
    virtual void SetRTS(bool on) = 0;
    virtual void Purge(bool input, bool output) = 0;
    // Reads what the driver holds now, up to Count bytes, without waiting; 0 when nothing is there.
    virtual std::size_t Read(std::uint8_t* data, std::size_t count) = 0;
    // Writes all bytes and waits until they are sent, within Timeout milliseconds (INFINITE: no limit);
    // false when the deadline passed or Cancel stopped it (the unsent output is flushed). Raises
    // std::system_error on device failures.
    virtual bool Write(const std::uint8_t* data, std::size_t count, Cardinal timeout,
                       const TSendCancel& cancel = {}) = 0;
    // Waits until input is waiting (Input), Timeout passes (Timeout; INFINITE waits without limit),
    // BreakEvent is set (Broken; the event is consumed), or the device has gone away (Hangup).
    // Input that is waiting wins over a set BreakEvent, which then stays set for the next wait.
    virtual TWaitResult WaitForInput(TWaitTime timeout, TEvent& breakEvent) = 0;
    // Asks the driver to switch RTS itself, in its RS-485 mode: raised for each frame it sends, lowered
    // Timing.DelayAfterSend after the last bit, the receiver left on meanwhile. False when the driver has no
    // RS-485 mode or will not raise RTS that way (pseudo-terminals, most USB adapters); otherwise Timing
    // holds the delays the driver applied, which may differ from those asked (drivers clamp them). The
    // first call remembers the port's settings from before. Raises std::system_error on other failures.
    virtual bool EnableRS485(TRS485Timing& timing) = 0;
    // Gives the port back the RS-485 settings remembered by the first EnableRS485; nothing before that.
    virtual void RestoreRS485() = 0;
    // Abandons a pending wait (nothing to do for poll-based devices).
    virtual void CancelPendingWait() = 0;
    // The descriptor, for diagnostics and hooked ports.
    virtual NativeUInt Handle() const = 0;
    // Why the device went away, once WaitForInput has answered Hangup, in the system's own words. A hung-up
    // tty gives no reason of its own: the C library's EIO, as its reads would.
    virtual std::error_code HangupReason() const { return std::make_error_code(std::errc::io_error); }
};

// Opens Port for exclusive use. On Linux "COMn" is /dev/ttyS(n-1), a name with "/" is a path, any other name
// is looked up under /dev; on Windows the device path is "\\.\" and the name (which COM10 and above need),
// unless the name begins with "\\" already. Raises EPortOpenError, with the device path and the system's
// reason, when it cannot be opened.
BREVIO_EXPORT std::unique_ptr<ISerialDevice> OpenSerialDevice(const std::string& port);
// Adopts an open descriptor (on Windows a handle opened for overlapped I/O) handed over by
// OnGetHookedPortHandle; never closes it. Null when invalid.
BREVIO_EXPORT std::unique_ptr<ISerialDevice> AdoptSerialDevice(NativeUInt handle);

} // namespace Brevio
