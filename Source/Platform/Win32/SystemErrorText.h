// An error category that gives the system's own text for a Win32 error code (SystemErrorText, in BrevioError.h).
#pragma once

#include "BrevioError.h"

#include <string>
#include <system_error>

namespace Brevio {

// Whether a Win32 error says the port has gone (unplugged, removed, its I/O ended by the system).
bool DeviceGone(unsigned long error);

// Win32 error codes (GetLastError), with their messages from SystemErrorText. The errors of a port that has gone
// compare equal to std::errc::io_error, as the Linux device's EIO does.
const std::error_category& Win32Category();

} // namespace Brevio
