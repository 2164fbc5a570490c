// The system's own text for a Win32 error code, and an error category that gives it.
#pragma once

#include <string>
#include <system_error>

namespace Brevio {

// FormatMessageW's text for Error in UTF-8, without the trailing full stop and line break, so that it reads
// like the C library's texts ("Access is denied"); "error N" when the system has none.
std::string SystemErrorText(unsigned long error);

// Win32 error codes (GetLastError), with their messages from SystemErrorText.
const std::error_category& Win32Category();

} // namespace Brevio
