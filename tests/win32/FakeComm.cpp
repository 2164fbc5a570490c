/*
 * Emulates a Windows serial driver in memory: each Win32 comm call locks FLock, checks its handle,
 * records what it was asked and updates the fake's lines, input queue and pending I/O. FRead and
 * FWrite each hold one pending operation. A read or write that cannot finish at once answers
 * ERROR_IO_PENDING and ends later, when the test calls Deliver, Unplug or FailPending, or the code
 * under test calls PurgeComm or CancelIoEx. Every ending goes through Complete, which stores the
 * error and byte count in the OVERLAPPED record and then sets its event, where GetOverlappedResult
 * collects them. Handles are never reused: each successful open takes the next number.
 */
#include "FakeComm.h"

#include <algorithm>
#include <utility>

namespace Brevio::Testing {

namespace {

// The record's Internal field holds the Win32 error while the fake owns it, STATUS_PENDING until it completes.
constexpr ULONG_PTR Pending = 0x103;

} // namespace

// Always returns FALSE, so a Win32-style method can end with return Fail(error) and report failure
// the way the real functions do.
BOOL TFakeComm::Fail(DWORD error) const
{
    SetLastError(error);
    return FALSE;
}

// A handle of an unplugged port stays in FHandles until it is closed, so it still counts as open
// but fails here.
bool TFakeComm::Usable(HANDLE handle) const
{
    return FHandles.count(handle) != 0 && FDead.count(handle) == 0;
}

void TFakeComm::Complete(OVERLAPPED* overlapped, DWORD error, DWORD transferred)
{
    // The result is stored before the event is set, so a thread woken by the event never reads
    // Pending.
    overlapped->Internal = error;
    overlapped->InternalHigh = transferred;
    SetEvent(overlapped->hEvent);
}

// Copies as many queued bytes as fit and leaves the rest queued: with Count 4 and six bytes
// queued, four are copied and two remain. On an error nothing is copied and the count is 0. With
// no read pending it does nothing, so callers need not check first.
void TFakeComm::CompleteRead(DWORD error)
{
    if (!FRead.Overlapped)
        return;
    DWORD got = 0;
    if (error == 0) {
        got = static_cast<DWORD>(std::min<std::size_t>(FRead.Count, FInput.size()));
        std::copy_n(FInput.begin(), got, FRead.Data);
        FInput.erase(FInput.begin(), FInput.begin() + got);
    }
    Complete(std::exchange(FRead.Overlapped, nullptr), error, got);
}

// A successful write moves the held bytes into the record of what the line carried; a failed one
// drops them and reports 0 sent. Either way the output queue is empty afterwards.
void TFakeComm::CompleteWrite(DWORD error)
{
    if (!FWrite.Overlapped)
        return;
    DWORD sent = 0;
    if (error == 0) {
        FWritten.insert(FWritten.end(), FWrite.Output.begin(), FWrite.Output.end());
        sent = static_cast<DWORD>(FWrite.Output.size());
    }
    FWrite.Output.clear();
    Complete(std::exchange(FWrite.Overlapped, nullptr), error, sent);
}

void TFakeComm::Deliver(const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard lock(FLock);
    FInput.insert(FInput.end(), bytes.begin(), bytes.end());
    CompleteRead(0);
}

// Every open handle dies, whatever its name, and stays in FHandles, so after Replug a name still
// held by a dead handle is refused with ERROR_ACCESS_DENIED until that handle is closed.
void TFakeComm::Unplug(DWORD pendingError)
{
    std::lock_guard lock(FLock);
    FUnplugged = true;
    for (const auto& [handle, name] : FHandles)
        FDead.insert(handle);
    CompleteRead(pendingError);
    CompleteWrite(pendingError);
}

void TFakeComm::Replug()
{
    std::lock_guard lock(FLock);
    FUnplugged = false;
}

void TFakeComm::FailPending(DWORD error)
{
    std::lock_guard lock(FLock);
    CompleteRead(error);
    CompleteWrite(error);
}

bool TFakeComm::ReadPending() const
{
    std::lock_guard lock(FLock);
    return FRead.Overlapped != nullptr;
}

bool TFakeComm::WritePending() const
{
    std::lock_guard lock(FLock);
    return FWrite.Overlapped != nullptr;
}

std::vector<TFakeComm::TOpen> TFakeComm::Opens() const
{
    std::lock_guard lock(FLock);
    return FOpens;
}

std::vector<DCB> TFakeComm::States() const
{
    std::lock_guard lock(FLock);
    return FStates;
}

std::vector<DWORD> TFakeComm::Escapes() const
{
    std::lock_guard lock(FLock);
    return FEscapes;
}

std::vector<DWORD> TFakeComm::Purges() const
{
    std::lock_guard lock(FLock);
    return FPurges;
}

std::vector<std::uint8_t> TFakeComm::Written() const
{
    std::lock_guard lock(FLock);
    return FWritten;
}

bool TFakeComm::Dtr() const
{
    std::lock_guard lock(FLock);
    return FDtr;
}

bool TFakeComm::Rts() const
{
    std::lock_guard lock(FLock);
    return FRts;
}

int TFakeComm::Cancels() const
{
    std::lock_guard lock(FLock);
    return FCancels;
}

int TFakeComm::OpenHandles() const
{
    std::lock_guard lock(FLock);
    return static_cast<int>(FHandles.size());
}

COMMTIMEOUTS TFakeComm::Timeouts() const
{
    std::lock_guard lock(FLock);
    return FTimeouts;
}

HANDLE TFakeComm::CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flags)
{
    std::lock_guard lock(FLock);
    FOpens.push_back({name, access, shareMode, creation, flags});
    // The attempt is recorded before any refusal, so Opens lists failed opens too.
    if (const auto missing = Missing.find(name); missing != Missing.end()) {
        SetLastError(missing->second);
        return INVALID_HANDLE_VALUE;
    }
    if (FUnplugged) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // A port opened without sharing refuses every other open as the serial drivers do.
    for (const auto& [handle, open] : FHandles) {
        if (open == name) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(FNextHandle++);
    FHandles[handle] = name;
    return handle;
}

BOOL TFakeComm::CloseHandle(HANDLE handle)
{
    std::lock_guard lock(FLock);
    // Closing also forgets the handle as dead; a handle never opened fails with
    // ERROR_INVALID_HANDLE.
    FDead.erase(handle);
    return FHandles.erase(handle) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

BOOL TFakeComm::SetupComm(HANDLE handle, DWORD, DWORD)
{
    std::lock_guard lock(FLock);
    return Usable(handle) ? TRUE : Fail(ERROR_BAD_COMMAND);
}

BOOL TFakeComm::SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS& timeouts)
{
    std::lock_guard lock(FLock);
    // A dead handle gives ERROR_BAD_COMMAND, one never opened gives ERROR_INVALID_HANDLE.
    if (!Usable(handle))
        return Fail(FHandles.count(handle) ? ERROR_BAD_COMMAND : ERROR_INVALID_HANDLE);
    if (!CommDevice)
        return Fail(ERROR_INVALID_FUNCTION);
    FTimeouts = timeouts;
    return TRUE;
}

BOOL TFakeComm::SetCommState(HANDLE handle, const DCB& dcb)
{
    std::lock_guard lock(FLock);
    if (!Usable(handle))
        return Fail(ERROR_BAD_COMMAND);
    if (dcb.DCBlength != sizeof(DCB) || dcb.BaudRate == 0 || (dcb.fRtsControl == RTS_CONTROL_TOGGLE && !RtsToggle))
        return Fail(ERROR_INVALID_PARAMETER);
    FStates.push_back(dcb);
    // The driver drives the lines as their controls say.
    FDtr = dcb.fDtrControl != DTR_CONTROL_DISABLE;
    // RTS_CONTROL_TOGGLE and RTS_CONTROL_DISABLE leave RTS off; only DTR_CONTROL_DISABLE turns DTR
    // off, so DTR handshaking counts as on.
    FRts = dcb.fRtsControl == RTS_CONTROL_ENABLE || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
    return TRUE;
}

BOOL TFakeComm::EscapeCommFunction(HANDLE handle, DWORD function)
{
    std::lock_guard lock(FLock);
    if (!Usable(handle))
        return Fail(ERROR_BAD_COMMAND);
    if (!ModemLines)
        return Fail(ERROR_NOT_SUPPORTED);
    // Recorded before the switch, so an unknown function appears in Escapes even though it fails.
    FEscapes.push_back(function);
    switch (function) {
    case SETDTR: FDtr = true; break;
    case CLRDTR: FDtr = false; break;
    case SETRTS: FRts = true; break;
    case CLRRTS: FRts = false; break;
    default: return Fail(ERROR_INVALID_PARAMETER);
    }
    return TRUE;
}

BOOL TFakeComm::PurgeComm(HANDLE handle, DWORD flags)
{
    std::lock_guard lock(FLock);
    if (!Usable(handle))
        return Fail(ERROR_BAD_COMMAND);
    FPurges.push_back(flags);
    // Clearing the input does not end a pending read; only RXABORT does, with
    // ERROR_OPERATION_ABORTED and no bytes.
    if (flags & PURGE_RXCLEAR)
        FInput.clear();
    if (flags & PURGE_RXABORT)
        CompleteRead(ERROR_OPERATION_ABORTED);
    if (flags & PURGE_TXABORT)
        CompleteWrite(ERROR_OPERATION_ABORTED);
    return TRUE;
}

BOOL TFakeComm::ClearCommError(HANDLE handle, DWORD& errors, COMSTAT& status)
{
    std::lock_guard lock(FLock);
    if (!Usable(handle))
        return Fail(ERROR_BAD_COMMAND);
    errors = 0;
    status = {};
    status.cbInQue = static_cast<DWORD>(FInput.size());
    // Only a write held by HoldOutput leaves bytes here, since completing a write clears them.
    status.cbOutQue = static_cast<DWORD>(FWrite.Output.size());
    return TRUE;
}

BOOL TFakeComm::ReadFile(HANDLE handle, void* data, DWORD count, OVERLAPPED* overlapped)
{
    std::lock_guard lock(FLock);
    // Reset first, so an event left set by an earlier completion does not signal this call, even
    // when the call fails.
    ResetEvent(overlapped->hEvent);
    if (!Usable(handle))
        return Fail(ERROR_BAD_COMMAND);
    if (FRead.Overlapped)
        return Fail(ERROR_INVALID_PARAMETER); // the device never has two reads under way
    overlapped->Internal = Pending;
    FRead = {overlapped, static_cast<std::uint8_t*>(data), count, {}};
    // Bytes already queued, or the read time-outs that return at once, complete the read now.
    if (!FInput.empty() || FTimeouts.ReadIntervalTimeout == MAXDWORD) {
        CompleteRead(0);
        return TRUE;
    }
    return Fail(ERROR_IO_PENDING);
}

BOOL TFakeComm::WriteFile(HANDLE handle, const void* data, DWORD count, OVERLAPPED* overlapped)
{
    std::lock_guard lock(FLock);
    ResetEvent(overlapped->hEvent);
    if (!Usable(handle))
        return Fail(ERROR_BAD_COMMAND);
    overlapped->Internal = Pending;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The bytes are copied, so the caller's buffer may change while the write is held.
    FWrite = {overlapped, nullptr, count, std::vector<std::uint8_t>(bytes, bytes + count)};
    if (!HoldOutput) {
        CompleteWrite(0);
        return TRUE;
    }
    return Fail(ERROR_IO_PENDING);
}

BOOL TFakeComm::GetOverlappedResult(HANDLE, OVERLAPPED* overlapped, DWORD& transferred, BOOL wait)
{
    // The wait comes before taking the lock: every completer sets the event while holding FLock,
    // so waiting with the lock held would never end.
    if (wait)
        WaitForSingleObject(overlapped->hEvent, INFINITE);
    std::lock_guard lock(FLock);
    // Without a wait, a record still pending reports ERROR_IO_INCOMPLETE rather than a result.
    if (overlapped->Internal == Pending)
        return Fail(ERROR_IO_INCOMPLETE);
    transferred = static_cast<DWORD>(overlapped->InternalHigh);
    return overlapped->Internal == 0 ? TRUE : Fail(static_cast<DWORD>(overlapped->Internal));
}

BOOL TFakeComm::CancelIoEx(HANDLE, OVERLAPPED* overlapped)
{
    std::lock_guard lock(FLock);
    ++FCancels;
    // With CancelDelivers the cancel loses the race: a byte is queued and the read completes
    // successfully with it instead of aborting.
    if (FRead.Overlapped == overlapped) {
        if (CancelDelivers)
            FInput.push_back(0x5A);
        CompleteRead(CancelDelivers ? 0 : ERROR_OPERATION_ABORTED);
        return TRUE;
    }
    if (FWrite.Overlapped == overlapped) {
        CompleteWrite(ERROR_OPERATION_ABORTED);
        return TRUE;
    }
    // A record that is no longer pending, such as one already completed, is not found.
    return Fail(ERROR_NOT_FOUND);
}

} // namespace Brevio::Testing
