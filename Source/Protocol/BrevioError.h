// The library's error type, its message table and the ways of raising it.
#pragma once

#include "BrevioExport.h"

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

BREVIO_DLL_INTERFACE_BEGIN
namespace Brevio {

// Every misuse, out-of-range argument, port failure and internal fault of the library raises this type, with a
// text from the message table (placeholders filled in). Protocol failures are never raised: they are reported in
// TTransactionInfo.Reply. Raised on the thread that made the call, which is the application thread for every
// public operation.
class BREVIO_EXPORT EBrevioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Could not open serial port", with what a program needs to tell the user why: the device and the system's
// reason. Raised by TModbusConnection::Open (and SetActive(true)) on the application thread.
class BREVIO_EXPORT EPortOpenError : public EBrevioError {
public:
    // what() is always "Could not open serial port"; the details are in the accessors below.
    EPortOpenError(std::string port, int errorCode, std::string reason);

    // The device the connection tried to open ("/dev/ttyUSB0" for the port "ttyUSB0"); the port name as set
    // when no device was tried (a hooked port whose handle was refused).
    const std::string& Port() const { return FPort; }
    // The errno of the call that failed: ENOENT (no such device), EACCES (no permission), ENOTTY (not a
    // serial device), EBUSY or EWOULDBLOCK (another program holds it)...; on Windows the system's error code
    // (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED when another program holds it...); 0 when no system call
    // failed.
    int ErrorCode() const { return FErrorCode; }
    // The system's text for ErrorCode ("Permission denied"), except "not a serial device" for a file that is
    // no tty and "in use by another program" when another program has the port open for exclusive use;
    // empty when ErrorCode is 0.
    const std::string& Reason() const { return FReason; }

private:
    std::string FPort;
    int FErrorCode;
    std::string FReason;
};

// A silent abort: the error display (TApplication::HandleException and ShowException) never shows it. Not an
// EBrevioError; the library does not raise it itself, a handler may throw it to leave quietly.
class BREVIO_EXPORT EAbort : public std::exception {
public:
    // "Operation aborted".
    const char* what() const noexcept override { return "Operation aborted"; }
};

// Entries of the message table, in table order. Each name stands for the text of the same entry in the table of
// BrevioError.cpp ("Buffer position is invalid (%d)" for BufferPositionInvalid); "%d" marks a number filled in.
enum class TBrevioMessage {
    BufferNoSpace,
    BufferPositionInvalid,
    BufferSizeInvalid,
    StartingRegisterInvalid,
    RegisterIndexInvalid,
    InternalError,
    ValueOutOfRange,
    CouldNotOpenPort,
    InitBuffersFailed,
    InitTimeoutsFailed,
    InitEventMaskFailed,
    UpdateDCBFailed,
    ConnectionMustNotBeActive,
    ConnectionMustBeActive,
    FlowControlNotValid,
    EncodeFrameFailed,
    DecodeFrameFailed,
    ClockResolutionFailed,
    NoActiveConnection,
    ClientMustBeDisconnected,
    NoActiveTransaction,
    DiagnosticActionNotRecognized,
    StartingDiscreteInvalid,
    DiscreteCountInvalid,
    RegisterCountInvalid,
    FileRecordListInvalid,
    InvalidRequestDataSize,
    DiscreteIndexInvalid,
    NotApplicationThread,
    RS485NotSupported,
    RS485DelayNotHeld,
    ActivationInProgress,
    ClientModeRequired,
    ApplicationThreadInUse,
    // Descriptions of exception codes, indexed from here by TServerException; never raised.
    ExceptionUnknown,
    ExceptionIllegalCommand,
    ExceptionIllegalDataAddress,
    ExceptionIllegalDataValue,
    ExceptionServerFailure,
    ExceptionAcknowledge,
    ExceptionServerBusy,
    ExceptionNegativeAcknowledge,
    ExceptionMemoryParityError,
    // Descriptions of outcomes, indexed from here by TServerReply; never raised.
    ReplyNone,
    ReplyInvalidFrame,
    ReplyUnexpected,
    ReplyUnmatched,
    ReplyException,
    ReplyNormal,
    // The description of an exchange ended by a lost serial port (TTransactionInfo.DeviceLost).
    ReplyDeviceLost,
};

// The text of a table entry, unformatted (placeholders left as "%d"); raises "Internal error" for a value outside
// the enum. Any thread.
BREVIO_EXPORT const char* MessageText(TBrevioMessage message);

// Replaces each "%d" of Format with the next argument, in decimal; a placeholder left without an argument stays
// as written and extra arguments are ignored. Any thread.
// windows.h renames FormatMessage by a macro: set aside here, so the function links under one name, and a call
// that the macro renamed reaches it all the same.
#pragma push_macro("FormatMessage")
#undef FormatMessage
BREVIO_EXPORT std::string FormatMessage(const char* format, std::initializer_list<std::int64_t> args);
#ifdef _WIN32
inline std::string FormatMessageA(const char* format, std::initializer_list<std::int64_t> args)
{
    return FormatMessage(format, args);
}
inline std::string FormatMessageW(const char* format, std::initializer_list<std::int64_t> args)
{
    return FormatMessage(format, args);
}
#endif
#pragma pop_macro("FormatMessage")

#ifdef _WIN32
// The system's own text for a Win32 error code (GetLastError) in UTF-8, as the library's errors give it:
// FormatMessageW's text without the trailing full stop and line break, so that it reads like the C library's
// texts ("Access is denied"); "error N" when the system has none. Any thread.
BREVIO_EXPORT std::string SystemErrorText(unsigned long error);
#endif

// Throws EBrevioError with the entry's text, its "%d" placeholders filled from Args when given. Any thread.
[[noreturn]] BREVIO_EXPORT void RaiseError(TBrevioMessage message);
[[noreturn]] BREVIO_EXPORT void RaiseError(TBrevioMessage message, std::initializer_list<std::int64_t> args);
// Throws EBrevioError "Internal error": a state the library should never reach.
[[noreturn]] BREVIO_EXPORT void RaiseInternalError();

// The range check of integer properties: raises "Value must be between %d and %d" (Low and High filled in)
// unless Low <= Value <= High. Any thread.
BREVIO_EXPORT void CheckRange(std::int64_t value, std::int64_t low, std::int64_t high);

} // namespace Brevio
BREVIO_DLL_INTERFACE_END
