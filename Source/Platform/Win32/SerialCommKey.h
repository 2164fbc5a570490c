// The serial ports of Windows: the values of the registry key that the serial drivers fill.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Brevio {

// One value of the key: the driver's device name and the port's.
struct TSerialCommEntry {
    std::string Device; // the value's name, as "\Device\Serial0" or "\Device\VCP0"
    std::string Port;   // its string data, as "COM3"
};

// Key's string values, in the registry's order; values of any other type are skipped. Key must be open for
// reading.
std::vector<TSerialCommEntry> ReadSerialCommEntries(HKEY key);
// Those of HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM; empty when the key cannot be read.
std::vector<TSerialCommEntry> SerialCommEntries();

} // namespace Brevio
