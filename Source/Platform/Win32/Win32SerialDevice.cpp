#include "Win32SerialDevice.h"

#include "BrevioError.h"
#include "Platform/CancelledSend.h"
#include "Platform/Event.h"
#include "SystemErrorText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace Brevio {

namespace {

using TClock = std::chrono::steady_clock;

// The output queue is looked at in steps this long once a close asked a send to stop, and while it drains.
constexpr DWORD DrainStepMs = 1;

// Read time-outs: MAXDWORD, 0, 0 returns at once with what the driver holds; all zero waits for the bytes
// asked. Writes have no time-out of the driver's: the deadline and the cancel event end them.
constexpr COMMTIMEOUTS ImmediateReads{MAXDWORD, 0, 0, 0, 0};
constexpr COMMTIMEOUTS FirstByteReads{0, 0, 0, 0, 0};

// The errors of a port that has gone: drivers of USB adapters answer ERROR_BAD_COMMAND or
// ERROR_ACCESS_DENIED once the adapter is pulled out, others the device errors below; Wine answers a read
// of a pseudo-terminal whose other end has closed with ERROR_BROKEN_PIPE.
// Any failure raises the Win32 error, in the system's words; those of a port that has gone compare equal to EIO,
// which the send step reports as the device lost.
[[noreturn]] void RaiseSystemError(const char* what, DWORD error)
{
    throw std::system_error(static_cast<int>(error), Win32Category(), what);
}

// Ports without modem lines (Wine's pseudo-terminals, some virtual ports) refuse EscapeCommFunction so.
bool NoModemLines(DWORD error)
{
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// A driver without RTS toggling refuses the device control block that asks for it so.
bool NoRS485(DWORD error)
{
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// A short sleep that Cancel, when given, ends at once.
void Nap(DWORD milliseconds, const TEvent* cancel)
{
    if (cancel)
        WaitForSingleObject(cancel->Handle(), milliseconds);
    else
        Sleep(milliseconds);
}

std::wstring Widen(const std::string& text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

} // namespace

// The end of a time-out. Windows waits take whole milliseconds and resolve to about one: the time left is
// rounded up to whole milliseconds, so a wait never ends early, and a silence shorter than a millisecond (above
// 19200 bps) is waited for as one whole millisecond, ending that much later.
class TWin32SerialDevice::TDeadline {
public:
    explicit TDeadline(TWaitTime timeout) : FInfinite(timeout.Infinite()), FEnd(TClock::now() + timeout.Duration()) {}

    bool Passed() const { return !FInfinite && TClock::now() >= FEnd; }

    DWORD RemainingMs() const
    {
        if (FInfinite)
            return INFINITE;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(FEnd - TClock::now()).count();
        return static_cast<DWORD>(std::clamp<decltype(left)>(left, 0, INFINITE - 1));
    }

    DWORD StepMs(DWORD step) const { return std::min(step, RemainingMs()); }

private:
    bool FInfinite;
    TClock::time_point FEnd;
};

std::string SerialDevicePath(const std::string& port)
{
    return port.rfind("\\\\", 0) == 0 ? port : "\\\\.\\" + port;
}

DCB MakeDeviceControlBlock(const TLineSettings& settings, DWORD rtsControl)
{
    static_assert(lcDisable == DTR_CONTROL_DISABLE && lcEnable == DTR_CONTROL_ENABLE &&
                  lcHandshake == DTR_CONTROL_HANDSHAKE && lcHandshake == RTS_CONTROL_HANDSHAKE);
    static_assert(psNone == NOPARITY && psOdd == ODDPARITY && psEven == EVENPARITY);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = settings.BaudRate;
    dcb.fBinary = settings.Binary;
    dcb.fParity = settings.ParityCheck;
    dcb.fOutxCtsFlow = settings.OutxCtsFlow;
    dcb.fOutxDsrFlow = settings.OutxDsrFlow;
    dcb.fDtrControl = settings.DtrControl;
    dcb.fRtsControl = rtsControl;
    dcb.ByteSize = settings.ByteSize;
    dcb.Parity = settings.Parity;
    dcb.StopBits = settings.StopBits == sb2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.XonChar = static_cast<char>(settings.XonChar);
    dcb.XoffChar = static_cast<char>(settings.XoffChar);
    return dcb;
}

TWin32SerialDevice::TWin32SerialDevice(ICommFunctions& comm, HANDLE handle, bool owned)
    : FComm(comm), FHandle(handle), FOwned(owned), FIoEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    if (!FIoEvent) {
        const DWORD error = GetLastError();
        if (FOwned)
            FComm.CloseHandle(FHandle);
        throw std::system_error(static_cast<int>(error), Win32Category(), "CreateEventW");
    }
}

TWin32SerialDevice::~TWin32SerialDevice()
{
    // No I/O outlives the call that started it, so nothing is pending here.
    if (FOwned)
        FComm.CloseHandle(FHandle);
    CloseHandle(FIoEvent);
}

OVERLAPPED TWin32SerialDevice::NewOverlapped() const
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = FIoEvent;
    return overlapped;
}

void TWin32SerialDevice::SetQueueSizes(int inputSize, int outputSize)
{
    if (!FComm.SetupComm(FHandle, static_cast<DWORD>(std::max(inputSize, 0)), static_cast<DWORD>(std::max(outputSize, 0))))
        RaiseSystemError("SetupComm", GetLastError());
}

void TWin32SerialDevice::ApplyLineSettings(const TLineSettings& settings)
{
    const DCB dcb = MakeDeviceControlBlock(settings, FRS485 ? RTS_CONTROL_TOGGLE : settings.RtsControl);
    if (!FComm.SetCommState(FHandle, dcb))
        RaiseSystemError("SetCommState", GetLastError());
    FSettings = settings;
    FCharacterTimeUs = settings.CharacterTime().count();
}

void TWin32SerialDevice::SetDTR(bool on)
{
    if (!FComm.EscapeCommFunction(FHandle, on ? SETDTR : CLRDTR) && !NoModemLines(GetLastError()))
        RaiseSystemError(on ? "SETDTR" : "CLRDTR", GetLastError());
}

void TWin32SerialDevice::SetRTS(bool on)
{
    if (!FComm.EscapeCommFunction(FHandle, on ? SETRTS : CLRRTS) && !NoModemLines(GetLastError()))
        RaiseSystemError(on ? "SETRTS" : "CLRRTS", GetLastError());
}

bool TWin32SerialDevice::EnableRS485(TRS485Timing& timing)
{
    if (!FComm.SetCommState(FHandle, MakeDeviceControlBlock(FSettings, RTS_CONTROL_TOGGLE))) {
        const DWORD error = GetLastError();
        if (NoRS485(error))
            return false; // the driver keeps the block it had
        RaiseSystemError("SetCommState", error);
    }
    FRS485 = true;
    timing = {0, 0};
    return true;
}

void TWin32SerialDevice::RestoreRS485()
{
    if (!FRS485)
        return;
    FRS485 = false;
    if (!FComm.SetCommState(FHandle, MakeDeviceControlBlock(FSettings, FSettings.RtsControl)))
        RaiseSystemError("SetCommState", GetLastError());
}

void TWin32SerialDevice::Purge(bool input, bool output)
{
    if (input)
        FHeld = false;
    const DWORD flags = (input ? PURGE_RXABORT | PURGE_RXCLEAR : 0) | (output ? PURGE_TXABORT | PURGE_TXCLEAR : 0);
    if (flags == 0 || FComm.PurgeComm(FHandle, flags))
        return;
    const DWORD error = GetLastError();
    if (!DeviceGone(error)) // gone: the next wait reports it, once
        RaiseSystemError("PurgeComm", error);
}

bool TWin32SerialDevice::SetReadMode(TReadMode mode)
{
    if (FReadMode == mode)
        return true;
    if (!FComm.SetCommTimeouts(FHandle, mode == TReadMode::Immediate ? ImmediateReads : FirstByteReads)) {
        const DWORD error = GetLastError();
        if (DeviceGone(error)) {
            FHangupError = error;
            return false;
        }
        RaiseSystemError("SetCommTimeouts", error);
    }
    FReadMode = mode;
    return true;
}

DWORD TWin32SerialDevice::ReadQueues(COMSTAT& status)
{
    DWORD errors = 0; // line errors (parity, framing, overrun) are cleared here; the frame check catches them
    status = {};
    return FComm.ClearCommError(FHandle, errors, status) ? 0 : GetLastError();
}

std::size_t TWin32SerialDevice::QueuedOutput()
{
    COMSTAT status;
    if (const DWORD error = ReadQueues(status))
        RaiseSystemError("ClearCommError", error);
    return status.cbOutQue;
}

std::size_t TWin32SerialDevice::Read(std::uint8_t* data, std::size_t count)
{
    std::size_t total = 0;
    if (count > 0 && FHeld) {
        data[total++] = FHeldByte;
        FHeld = false;
    }
    if (total == count || !SetReadMode(TReadMode::Immediate))
        return total;
    OVERLAPPED overlapped = NewOverlapped();
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - total, MAXDWORD));
    DWORD got = 0;
    // With the immediate time-outs the read completes at once; a driver may still report it as pending.
    if (!FComm.ReadFile(FHandle, data + total, wanted, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
        const DWORD error = GetLastError();
        if (DeviceGone(error)) // the wait reports the loss
            return total;
        RaiseSystemError("ReadFile", error);
    }
    if (!FComm.GetOverlappedResult(FHandle, &overlapped, got, TRUE)) {
        const DWORD error = GetLastError();
        if (DeviceGone(error))
            return total;
        RaiseSystemError("ReadFile", error);
    }
    return total + got;
}

void TWin32SerialDevice::AbandonWrite(OVERLAPPED* overlapped)
{
    // The write must have ended before its record and data go; what the driver still holds is dropped. The
    // send has already failed: errors here change nothing for the caller.
    if (overlapped) {
        FComm.CancelIoEx(FHandle, overlapped);
        DWORD ignored = 0;
        FComm.GetOverlappedResult(FHandle, overlapped, ignored, TRUE);
    }
    FComm.PurgeComm(FHandle, PURGE_TXABORT | PURGE_TXCLEAR);
}

bool TWin32SerialDevice::AwaitWrite(OVERLAPPED& overlapped, const TDeadline& deadline, TSendStop& stop)
{
    try {
        for (;;) {
            const TEvent* const event = stop.Event();
            const HANDLE waits[2] = {FIoEvent, event ? event->Handle() : nullptr};
            const DWORD wait = stop.Asked() ? deadline.StepMs(DrainStepMs) : deadline.RemainingMs();
            const DWORD result = WaitForMultipleObjects(event ? 2 : 1, waits, FALSE, wait);
            if (result == WAIT_OBJECT_0)
                return true;
            if (result == WAIT_FAILED)
                throw std::system_error(static_cast<int>(GetLastError()), Win32Category(), "WaitForMultipleObjects");
            // A pending write's bytes count in the driver's output queue, and leave it as they are sent.
            if (deadline.Passed() || (stop.Asked() && stop.GiveUp(QueuedOutput()))) {
                AbandonWrite(&overlapped);
                return false;
            }
        }
    } catch (...) {
        AbandonWrite(&overlapped);
        throw;
    }
}

bool TWin32SerialDevice::Write(const std::uint8_t* data, std::size_t count, Cardinal timeout,
                               const TSendCancel& cancel)
{
    const TDeadline deadline(timeout);
    TSendStop stop(cancel, std::chrono::microseconds(FCharacterTimeUs.load()));
    std::size_t written = 0;
    while (written < count) {
        OVERLAPPED overlapped = NewOverlapped();
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - written, MAXDWORD));
        // Pending while the driver sends, or while a handshake holds the output back.
        if (!FComm.WriteFile(FHandle, data + written, chunk, &overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING)
                RaiseSystemError("WriteFile", error);
            if (!AwaitWrite(overlapped, deadline, stop))
                return false;
        }
        DWORD sent = 0;
        if (!FComm.GetOverlappedResult(FHandle, &overlapped, sent, TRUE))
            RaiseSystemError("WriteFile", GetLastError()); // aborted without a cancel of ours: the port has gone
        if (sent == 0) // with no write time-out a write only ends early on a failure
            RaiseSystemError("WriteFile", ERROR_WRITE_FAULT);
        written += sent;
    }
    // A completed write may leave bytes in the driver's queue (a USB adapter's driver completes it once it
    // holds them); the UART's own FIFO cannot be seen, which RTS toggling by the driver does not mind.
    for (;;) {
        const std::size_t queued = QueuedOutput();
        if (queued == 0)
            return true;
        if (deadline.Passed() || (stop.Asked() && stop.GiveUp(queued))) {
            AbandonWrite(nullptr);
            return false;
        }
        Nap(deadline.StepMs(DrainStepMs), stop.Event());
    }
}

TWaitResult TWin32SerialDevice::WaitForInput(TWaitTime timeout, TEvent& breakEvent)
{
    TDeadline deadline(timeout);
    if (FHangupReported) {
        if (WaitForSingleObject(breakEvent.Handle(), deadline.RemainingMs()) == WAIT_OBJECT_0)
            return TWaitResult::Broken;
        deadline = TDeadline(0); // then one look at the device, which may have come back
    }
    const TWaitResult result = WaitForFirstByte(deadline, breakEvent);
    FHangupReported = result == TWaitResult::Hangup;
    return result;
}

TWaitResult TWin32SerialDevice::WaitForFirstByte(const TDeadline& deadline, TEvent& breakEvent)
{
    COMSTAT status;
    if (FHeld)
        return TWaitResult::Input;
    if (const DWORD error = ReadQueues(status)) {
        if (DeviceGone(error))
            return Gone(error);
        RaiseSystemError("ClearCommError", error);
    }
    if (status.cbInQue > 0)
        return TWaitResult::Input;
    if (!SetReadMode(TReadMode::FirstByte))
        return TWaitResult::Hangup;

    OVERLAPPED overlapped = NewOverlapped();
    if (!FComm.ReadFile(FHandle, &FHeldByte, 1, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
        const DWORD error = GetLastError();
        if (DeviceGone(error))
            return Gone(error);
        RaiseSystemError("ReadFile", error);
    }
    // The read event comes first: when both are set, input wins and the break event is left set.
    const HANDLE waits[2] = {FIoEvent, breakEvent.Handle()};
    DWORD result;
    do
        result = WaitForMultipleObjects(2, waits, FALSE, deadline.RemainingMs());
    while (result == WAIT_TIMEOUT && !deadline.Passed());
    const bool completed = result == WAIT_OBJECT_0;
    const bool broken = result == WAIT_OBJECT_0 + 1; // and consumed: an auto-reset event
    const DWORD waitError = result == WAIT_FAILED ? GetLastError() : 0;

    if (!completed)
        FComm.CancelIoEx(FHandle, &overlapped);
    DWORD got = 0;
    const DWORD error = FComm.GetOverlappedResult(FHandle, &overlapped, got, TRUE) ? 0 : GetLastError();
    if (waitError)
        throw std::system_error(static_cast<int>(waitError), Win32Category(), "WaitForMultipleObjects");
    TWaitResult outcome = broken ? TWaitResult::Broken : TWaitResult::Timeout;
    if (error == 0 && got == 1) {
        FHeld = true;
        outcome = TWaitResult::Input;
    } else if (completed) {
        // A read with no time-out ends without its byte only when the port has gone.
        if (error == 0 || DeviceGone(error))
            return Gone(error);
        RaiseSystemError("ReadFile", error);
    } else if (error != 0 && error != ERROR_OPERATION_ABORTED) {
        if (DeviceGone(error))
            return Gone(error);
        RaiseSystemError("ReadFile", error);
    } else if (ReadQueues(status) == 0 && status.cbInQue > 0) {
        outcome = TWaitResult::Input; // arrived while the read was being cancelled
    }
    if (broken && outcome == TWaitResult::Input)
        breakEvent.Set(); // input wins; the break stays for the next wait
    return outcome;
}

TWaitResult TWin32SerialDevice::Gone(DWORD error)
{
    // A read that ends without its byte and without an error: the port is no longer there.
    FHangupError = error != 0 ? error : ERROR_DEVICE_NOT_CONNECTED;
    return TWaitResult::Hangup;
}

std::error_code TWin32SerialDevice::HangupReason() const
{
    return {static_cast<int>(FHangupError), Win32Category()};
}

void TWin32SerialDevice::CancelPendingWait()
{
    // Every wait ends its read before it returns: nothing stays pending between calls.
}

NativeUInt TWin32SerialDevice::Handle() const
{
    return reinterpret_cast<NativeUInt>(FHandle);
}

namespace {

// Closes Handle (when open) and raises "Could not open serial port" with Path and the reason for Error.
[[noreturn]] void RefuseOpen(ICommFunctions& comm, HANDLE handle, const std::string& path, DWORD error)
{
    if (handle != INVALID_HANDLE_VALUE)
        comm.CloseHandle(handle);
    std::string reason;
    // A port that another program holds answers the exclusive open with one of these; ERROR_ACCESS_DENIED
    // is what the serial drivers use.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
        reason = "in use by another program";
    else if (error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_HANDLE || error == ERROR_NOT_SUPPORTED)
        reason = "not a serial device"; // a file or device without communications functions
    else
        reason = SystemErrorText(error);
    throw EPortOpenError(path, static_cast<int>(error), reason);
}

} // namespace

std::unique_ptr<ISerialDevice> OpenCommDevice(ICommFunctions& comm, const std::string& port)
{
    const std::string path = SerialDevicePath(port);
    // Share mode 0: no other program may open the port while this one has it.
    const HANDLE handle = comm.CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED);
    if (handle == INVALID_HANDLE_VALUE)
        RefuseOpen(comm, handle, path, GetLastError());
    if (!comm.SetCommTimeouts(handle, ImmediateReads))
        RefuseOpen(comm, handle, path, GetLastError());
    return std::make_unique<TWin32SerialDevice>(comm, handle, true);
}

std::unique_ptr<ISerialDevice> AdoptCommDevice(ICommFunctions& comm, NativeUInt value)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !comm.SetCommTimeouts(handle, ImmediateReads))
        return nullptr;
    return std::make_unique<TWin32SerialDevice>(comm, handle, false);
}

std::unique_ptr<ISerialDevice> OpenSerialDevice(const std::string& port)
{
    return OpenCommDevice(SystemCommFunctions(), port);
}

std::unique_ptr<ISerialDevice> AdoptSerialDevice(NativeUInt handle)
{
    return AdoptCommDevice(SystemCommFunctions(), handle);
}

} // namespace Brevio
