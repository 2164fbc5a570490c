// The serial ports this system has, by the names a connection's Port accepts.
#pragma once

#include "BrevioExport.h"

#include <string>
#include <vector>

BREVIO_DLL_INTERFACE_BEGIN
namespace Brevio {

// The device a port name opens: on Linux a name containing "/" is a path, "COMn" (n from 1) is /dev/ttyS(n-1)
// and any other name is looked up under /dev; on Windows it is the name CreateFileW opens, the name in the
// device namespace (which COM10 and above need), unless the name is a device path already.
BREVIO_EXPORT std::string SerialDevicePath(const std::string& port);

// Replaces the contents of Strings with the serial ports that exist, in natural order (ttyS2 before ttyS10,
// COM2 before COM10): on Linux the tty devices ("ttyS0", "ttyUSB0", "ttyACM0", ...), on Windows the ports
// the registry lists ("COM3"). Never raises for a missing or unreadable list; it is empty then.
BREVIO_EXPORT void EnumerateSerialPorts(std::vector<std::string>& strings);

#ifdef _WIN32
// One value of the registry key that the serial drivers fill (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM):
// the driver's device name and the port's, which tells adapters apart.
struct TSerialCommEntry {
    std::string Device; // the value's name, as "\Device\Serial0" or "\Device\VCP0"
    std::string Port;   // its string data, as "COM3"
};

// The key's string values, in the registry's order; empty when the key cannot be read.
BREVIO_EXPORT std::vector<TSerialCommEntry> SerialCommEntries();
#else
// On Linux, the same from a given tty class folder and device folder (normally /sys/class/tty and /dev), so the
// rules are tested on a made-up tree: an entry counts when a device backs it (its "device" link), its
// UART type, where it reports one, is not 0 (a legacy ttyS slot with no UART behind it), and its device
// file exists.
BREVIO_EXPORT void EnumerateSerialPorts(std::vector<std::string>& strings, const std::string& classFolder,
                          const std::string& deviceFolder);
#endif

} // namespace Brevio
BREVIO_DLL_INTERFACE_END
