#include "Platform.h"

#include <windows.h>

namespace BrevioTool {

const char* const PortHelp = "Serial port: COMn, or a device path such as \\\\.\\COM12";

bool StandardErrorIsTerminal()
{
    // Only a console has a console mode; a pipe or a file (and the terminal of an MSYS shell, a pipe too)
    // has none.
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::tm LocalTime(std::time_t time)
{
    std::tm local{};
    localtime_s(&local, &time);
    return local;
}

void RefuseUnusablePort(const std::string&)
{
    // Nothing to refuse: a COM name opens the device it names, and a wrong one fails to open with the
    // system's reason, which the open error shows.
}

} // namespace BrevioTool
