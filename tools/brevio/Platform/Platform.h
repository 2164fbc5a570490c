// The few calls of the tool whose implementation differs by system (Posix/Platform.cpp, Win32/Platform.cpp).
#pragma once

#include <ctime>
#include <string>

namespace BrevioTool {

// Whether standard error is a terminal (a console on Windows), where a progress line may rewrite itself.
bool StandardErrorIsTerminal();
// Time in the local time zone, as std::localtime gives it, without its shared result.
std::tm LocalTime(std::time_t time);
// Raises TUsageError for a port name that no connection can use: on Linux a pseudo-terminal master.
void RefuseUnusablePort(const std::string& port);
// The help of a PORT argument: which names this system's ports go by.
extern const char* const PortHelp;

} // namespace BrevioTool
