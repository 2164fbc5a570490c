// The serial ports of Windows: the values of the registry key that the serial drivers fill.
#pragma once

#include "SerialPorts.h"

#include <windows.h>

#include <string>
#include <vector>

namespace Brevio {

// Key's string values, in the registry's order; values of any other type are skipped. Key must be open for
// reading. SerialCommEntries (SerialPorts.h) reads the drivers' key with it.
std::vector<TSerialCommEntry> ReadSerialCommEntries(HKEY key);

} // namespace Brevio
