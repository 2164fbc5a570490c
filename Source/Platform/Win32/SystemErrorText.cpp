/*
 * Turns Win32 error codes into text and sorts out those of a port that has gone. SystemErrorText
 * asks the system for its message in UTF-16, converts it to UTF-8 and trims the trailing line
 * break, spaces and one final period; when no text comes back it gives "error N". The win32
 * category builds on both functions: its messages come from SystemErrorText, and the codes that
 * DeviceGone accepts map to std::errc::io_error.
 */
#include "SystemErrorText.h"

#include <windows.h>

namespace Brevio {

std::string SystemErrorText(unsigned long error)
{
    wchar_t* text = nullptr;
    // Language 0 lets the system choose; the system allocates the buffer, which LocalFree releases
    // below.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (length > 0) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        result.resize(static_cast<std::size_t>(size > 0 ? size : 0));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), size, nullptr, nullptr);
    }
    LocalFree(text);
    // "The system cannot find the file specified.\r\n" loses "\r\n" here and its period next.
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n' || result.back() == ' '))
        result.pop_back();
    if (!result.empty() && result.back() == '.')
        result.pop_back();
    // A code with no system text, say 12345, gives "error 12345".
    return result.empty() ? "error " + std::to_string(error) : result;
}

bool DeviceGone(unsigned long error)
{
    switch (error) {
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_IO_DEVICE:
    case ERROR_HANDLE_EOF:
    case ERROR_BROKEN_PIPE:
    case ERROR_OPERATION_ABORTED: // I/O ended by the system, not by a cancel of ours
        return true;
    default:
        return false;
    }
}

namespace {

class TWin32Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }
    std::string message(int error) const override { return SystemErrorText(static_cast<unsigned long>(error)); }
    std::error_condition default_error_condition(int error) const noexcept override
    {
        if (DeviceGone(static_cast<unsigned long>(error)))
            return std::errc::io_error;
        // Any other code keeps this category, so it compares equal only to the same Win32 code.
        return {error, *this};
    }
};

} // namespace

const std::error_category& Win32Category()
{
    // Error categories compare by address, so every caller must get this one instance.
    static const TWin32Category category;
    return category;
}

} // namespace Brevio
