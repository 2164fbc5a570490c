// The system's own text for a Win32 error code, and an error category that gives it.
#pragma once

#include <string>
#include <system_error>

namespace Brevio {

// FormatMessageW's text for Error in UTF-8, without the trailing full stop and line break, so that it reads
// like the C library's texts ("Access is denied"); "error N" when the system has none.
std::string SystemErrorText(unsigned long error);

// Whether a Win32 error says the port has gone (unplugged, removed, its I/O ended by the system).
bool DeviceGone(unsigned long error);

// Win32 error codes (GetLastError), with their messages from SystemErrorText. The errors of a port that has gone
// compare equal to std::errc::io_error, as the Linux device's EIO does.
const std::error_category& Win32Category();

} // namespace Brevio
