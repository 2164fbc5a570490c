// The serial ports this system has, by the names a connection's Port accepts.
#pragma once

#include "BrevioExport.h"

#include <string>
#include <vector>

BREVIO_DLL_INTERFACE_BEGIN
namespace Brevio {

// Replaces the contents of Strings with the serial ports that exist, in natural order (ttyS2 before ttyS10,
// COM2 before COM10): on Linux the tty devices ("ttyS0", "ttyUSB0", "ttyACM0", ...), on Windows the ports
// the registry lists ("COM3"). Never raises for a missing or unreadable list; it is empty then.
BREVIO_EXPORT void EnumerateSerialPorts(std::vector<std::string>& strings);

#ifndef _WIN32
// On Linux, the same from a given tty class folder and device folder (normally /sys/class/tty and /dev), so the
// rules are tested on a made-up tree: an entry counts when a device backs it (its "device" link), its
// UART type, where it reports one, is not 0 (a legacy ttyS slot with no UART behind it), and its device
// file exists.
BREVIO_EXPORT void EnumerateSerialPorts(std::vector<std::string>& strings, const std::string& classFolder,
                          const std::string& deviceFolder);
#endif

} // namespace Brevio
BREVIO_DLL_INTERFACE_END
