// Events as Win32 event objects.
#include "Platform/Event.h"

#include <system_error>
#include <vector>

#include <windows.h>

namespace Brevio {

namespace {

[[noreturn]] void RaiseLastError(const char* what)
{
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

} // namespace

TEvent::TEvent(bool manualReset) : FHandle(::CreateEventW(nullptr, manualReset, FALSE, nullptr)), FManualReset(manualReset)
{
    if (FHandle == nullptr)
        RaiseLastError("CreateEvent");
}

TEvent::~TEvent()
{
    ::CloseHandle(FHandle);
}

void TEvent::Set()
{
    FSetCount.fetch_add(1, std::memory_order_release);
    if (!::SetEvent(FHandle))
        RaiseLastError("SetEvent");
}

void TEvent::Reset()
{
    if (!::ResetEvent(FHandle))
        RaiseLastError("ResetEvent");
}

bool TEvent::IsSet() const
{
    return ::WaitForSingleObject(FHandle, 0) == WAIT_OBJECT_0;
}

bool TEvent::Consume()
{
    // A wait clears an auto-reset event and leaves a manual-reset one set, as Consume must.
    return WaitFor(0);
}

bool TEvent::WaitFor(Cardinal timeout)
{
    switch (::WaitForSingleObject(FHandle, timeout)) {
    case WAIT_OBJECT_0:
        FSetCount.load(std::memory_order_acquire);
        return true;
    case WAIT_TIMEOUT:
        return false;
    default:
        RaiseLastError("WaitForSingleObject");
    }
}

int WaitForAny(std::initializer_list<TEvent*> events, Cardinal timeout)
{
    std::vector<HANDLE> handles;
    handles.reserve(events.size());
    for (const TEvent* event : events)
        handles.push_back(event->Handle());
    // The wait itself clears the auto-reset event it returns, and only that one.
    const DWORD result =
        ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
    if (result == WAIT_TIMEOUT)
        return -1;
    if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + handles.size())
        return static_cast<int>(result - WAIT_OBJECT_0);
    RaiseLastError("WaitForMultipleObjects");
}

} // namespace Brevio
