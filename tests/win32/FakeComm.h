// A communications driver in memory behind the Win32 comm functions, for what Wine's emulation over a
// pseudo-terminal cannot show: any rate and parity, modem lines, RTS toggling, exclusive open, held output
// and a port pulled out in the middle of a wait or a write. Overlapped I/O completes as Windows does: through
// the record's event, with the result kept in the record until GetOverlappedResult collects it.
#pragma once

#include "Platform/Win32/CommFunctions.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Brevio::Testing {

class TFakeComm : public ICommFunctions {
public:
    struct TOpen {
        std::wstring Name;
        DWORD Access;
        DWORD ShareMode;
        DWORD Creation;
        DWORD Flags;
    };

    // What the driver offers.
    bool ModemLines = true;   // false: EscapeCommFunction answers ERROR_NOT_SUPPORTED
    bool RtsToggle = true;    // false: SetCommState refuses RTS_CONTROL_TOGGLE with ERROR_INVALID_PARAMETER
    bool CommDevice = true;   // false: the name opens a file that refuses comm functions (ERROR_INVALID_FUNCTION)
    bool HoldOutput = false;  // true: writes stay pending, all bytes in the output queue (a handshake holds them)
    bool CancelDelivers = false; // true: a byte arrives just as a read is cancelled, which then completes with it
    std::map<std::wstring, DWORD> Missing; // names that CreateFileW refuses, with their error

    // Test side, from any thread.
    void Deliver(const std::vector<std::uint8_t>& bytes); // completes a pending read first
    // The port goes: pending I/O ends with PendingError, every later call on a handle of it fails with
    // ERROR_BAD_COMMAND, and opening it fails with ERROR_FILE_NOT_FOUND until Replug.
    void Unplug(DWORD pendingError = ERROR_BAD_COMMAND);
    // The port is back: it opens again, with new handles; those of before stay dead.
    void Replug();
    // A pending read or write ends with Error, the port staying (ERROR_OPERATION_ABORTED: aborted by the system).
    void FailPending(DWORD error);
    bool ReadPending() const;
    bool WritePending() const;

    std::vector<TOpen> Opens() const;
    std::vector<DCB> States() const;              // every device control block programmed
    std::vector<DWORD> Escapes() const;           // every EscapeCommFunction
    std::vector<DWORD> Purges() const;            // every PurgeComm's flags
    std::vector<std::uint8_t> Written() const;    // what the line carried
    bool Dtr() const;
    bool Rts() const;
    int Cancels() const;
    int OpenHandles() const;
    COMMTIMEOUTS Timeouts() const;

    HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override;
    BOOL CloseHandle(HANDLE handle) override;
    BOOL SetupComm(HANDLE handle, DWORD inputSize, DWORD outputSize) override;
    BOOL SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS& timeouts) override;
    BOOL SetCommState(HANDLE handle, const DCB& dcb) override;
    BOOL EscapeCommFunction(HANDLE handle, DWORD function) override;
    BOOL PurgeComm(HANDLE handle, DWORD flags) override;
    BOOL ClearCommError(HANDLE handle, DWORD& errors, COMSTAT& status) override;
    BOOL ReadFile(HANDLE handle, void* data, DWORD count, OVERLAPPED* overlapped) override;
    BOOL WriteFile(HANDLE handle, const void* data, DWORD count, OVERLAPPED* overlapped) override;
    BOOL GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD& transferred, BOOL wait) override;
    BOOL CancelIoEx(HANDLE handle, OVERLAPPED* overlapped) override;

private:
    struct TPending {
        OVERLAPPED* Overlapped = nullptr;
        std::uint8_t* Data = nullptr;
        DWORD Count = 0;
        std::vector<std::uint8_t> Output;
    };

    BOOL Fail(DWORD error) const; // sets the last error, returns FALSE
    bool Usable(HANDLE handle) const; // lock held
    static void Complete(OVERLAPPED* overlapped, DWORD error, DWORD transferred);
    void CompleteRead(DWORD error); // lock held
    void CompleteWrite(DWORD error); // lock held

    mutable std::mutex FLock;
    std::map<HANDLE, std::wstring> FHandles;
    std::uintptr_t FNextHandle = 0x100;
    bool FUnplugged = false;   // the port is away: it does not open
    std::set<HANDLE> FDead;    // handles of a port that went away
    std::vector<TOpen> FOpens;
    std::vector<DCB> FStates;
    std::vector<DWORD> FEscapes;
    std::vector<DWORD> FPurges;
    std::vector<std::uint8_t> FInput;
    std::vector<std::uint8_t> FWritten;
    TPending FRead;
    TPending FWrite;
    COMMTIMEOUTS FTimeouts{};
    bool FDtr = false;
    bool FRts = false;
    int FCancels = 0;
};

} // namespace Brevio::Testing
