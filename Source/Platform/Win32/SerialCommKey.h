// The serial ports of Windows: the values of the registry key that the serial drivers fill.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Brevio {

// The string data of Key's values (port names such as "COM3"), in the registry's order; values of any other
// type are skipped. Key must be open for reading.
std::vector<std::string> ReadSerialCommNames(HKEY key);

} // namespace Brevio
