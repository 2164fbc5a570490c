// The Win32 communications functions the serial device calls, behind an interface: the real one forwards to
// Windows, and tests put a driver in its place that does what Wine's emulation over a pseudo-terminal cannot
// (parity, odd rates, modem lines, RTS toggling, exclusive open, a device pulled out mid-operation).
#pragma once

#include <windows.h>

namespace Brevio {

// Each member has the signature and the failure convention of the Win32 function of its name: a failing
// call returns FALSE (or INVALID_HANDLE_VALUE) and leaves its reason for GetLastError.
class ICommFunctions {
public:
    virtual ~ICommFunctions() = default;

    virtual HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    virtual BOOL SetupComm(HANDLE handle, DWORD inputSize, DWORD outputSize) = 0;
    virtual BOOL SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS& timeouts) = 0;
    virtual BOOL SetCommState(HANDLE handle, const DCB& dcb) = 0;
    virtual BOOL EscapeCommFunction(HANDLE handle, DWORD function) = 0;
    virtual BOOL PurgeComm(HANDLE handle, DWORD flags) = 0;
    virtual BOOL ClearCommError(HANDLE handle, DWORD& errors, COMSTAT& status) = 0;
    // Overlapped only: Overlapped->hEvent is a manual-reset event that the call resets and completion sets.
    virtual BOOL ReadFile(HANDLE handle, void* data, DWORD count, OVERLAPPED* overlapped) = 0;
    virtual BOOL WriteFile(HANDLE handle, const void* data, DWORD count, OVERLAPPED* overlapped) = 0;
    virtual BOOL GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD& transferred, BOOL wait) = 0;
    virtual BOOL CancelIoEx(HANDLE handle, OVERLAPPED* overlapped) = 0;
};

// The functions of Windows itself; one instance serves every device.
ICommFunctions& SystemCommFunctions();

} // namespace Brevio
