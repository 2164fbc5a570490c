// The serial ports the system knows and what it says about each, for the ports command. Where that comes from
// is the system's part (PortList.cpp under Posix/ and Win32/).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace BrevioTool {

// One port: its name, as a connection's Port accepts it, and what the system says about it, field by field:
// on Linux its device path, its driver and, behind a USB adapter, the adapter's vendor and product numbers,
// maker, product and serial number, as far as sysfs has them; on Windows the driver's device name that the
// registry lists it under.
struct TPortInfo {
    std::string Port;
    std::vector<std::pair<std::string, std::string>> Fields;
};

// The system's ports, in the order EnumerateSerialPorts gives them.
std::vector<TPortInfo> ListPorts();
#ifndef _WIN32
// On Linux, the same from a given tty class folder and device folder (normally /sys/class/tty and /dev), so
// that it is tested on a made-up tree.
std::vector<TPortInfo> ListPorts(const std::string& classFolder, const std::string& deviceFolder);
#endif

} // namespace BrevioTool
