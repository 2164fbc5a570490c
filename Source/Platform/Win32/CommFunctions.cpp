/*
 * Forwards each ICommFunctions call to the Win32 function of the same name and fills in the
 * arguments the interface leaves out: no security attributes or template file for CreateFileW, and
 * no byte-count pointer for ReadFile and WriteFile, whose counts the caller takes from
 * GetOverlappedResult. SystemCommFunctions hands out one function-local instance, built on its
 * first call, which every caller shares.
 */
#include "CommFunctions.h"

namespace Brevio {

namespace {

// Holds no state, so sharing the single instance among devices and threads needs no locking here.
class TSystemCommFunctions final : public ICommFunctions {
public:
    HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override
    {
        return ::CreateFileW(name, access, shareMode, nullptr, creation, flags, nullptr);
    }
    BOOL CloseHandle(HANDLE handle) override { return ::CloseHandle(handle); }
    BOOL SetupComm(HANDLE handle, DWORD inputSize, DWORD outputSize) override
    {
        return ::SetupComm(handle, inputSize, outputSize);
    }
    BOOL SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS& timeouts) override
    {
        COMMTIMEOUTS copy = timeouts; // the function takes a non-const pointer
        return ::SetCommTimeouts(handle, &copy);
    }
    BOOL SetCommState(HANDLE handle, const DCB& dcb) override
    {
        // SetCommState also takes a non-const pointer; the copy keeps the caller's block
        // untouched.
        DCB copy = dcb;
        return ::SetCommState(handle, &copy);
    }
    BOOL EscapeCommFunction(HANDLE handle, DWORD function) override { return ::EscapeCommFunction(handle, function); }
    BOOL PurgeComm(HANDLE handle, DWORD flags) override { return ::PurgeComm(handle, flags); }
    BOOL ClearCommError(HANDLE handle, DWORD& errors, COMSTAT& status) override
    {
        return ::ClearCommError(handle, &errors, &status);
    }
    BOOL ReadFile(HANDLE handle, void* data, DWORD count, OVERLAPPED* overlapped) override
    {
        // Win32 accepts a null count pointer only when an OVERLAPPED is given, so this forwarding
        // suits overlapped calls alone.
        return ::ReadFile(handle, data, count, nullptr, overlapped);
    }
    BOOL WriteFile(HANDLE handle, const void* data, DWORD count, OVERLAPPED* overlapped) override
    {
        return ::WriteFile(handle, data, count, nullptr, overlapped);
    }
    BOOL GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD& transferred, BOOL wait) override
    {
        return ::GetOverlappedResult(handle, overlapped, &transferred, wait);
    }
    BOOL CancelIoEx(HANDLE handle, OVERLAPPED* overlapped) override { return ::CancelIoEx(handle, overlapped); }
};

} // namespace

ICommFunctions& SystemCommFunctions()
{
    // A function-local static is built once, even when several threads call at the same time, and
    // lives until the program exits.
    static TSystemCommFunctions functions;
    return functions;
}

} // namespace Brevio
