// The serial ports of Linux: the tty class entries that a device backs.
#include "SerialPorts.h"

#include "Platform/SerialPortList.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace Brevio {

namespace {

namespace fs = std::filesystem;

// An entry with a "type" attribute is a UART slot; type 0 (PORT_UNKNOWN) means nothing answers there.
// Reading the attribute never opens the port, which on a dead legacy slot could block.
bool ReportsNoUart(const fs::path& entry)
{
    std::ifstream type(entry / "type");
    long value = 0;
    return type && (type >> value) && value == 0;
}

std::vector<std::string> TtyDevices(const std::string& classFolder, const std::string& deviceFolder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(classFolder, error), end; !error && it != end; it.increment(error)) {
        const fs::path entry = it->path();
        const std::string name = entry.filename().string();
        std::error_code ignored;
        // Virtual consoles, pseudo-terminals and the console alias have no device behind them.
        if (!fs::exists(entry / "device", ignored) || ReportsNoUart(entry))
            continue;
        if (!fs::exists(fs::path(deviceFolder) / name, ignored))
            continue;
        names.push_back(name);
    }
    return names;
}

} // namespace

std::vector<std::string> ListSerialPorts()
{
    return TtyDevices("/sys/class/tty", "/dev");
}

void EnumerateSerialPorts(std::vector<std::string>& strings, const std::string& classFolder,
                          const std::string& deviceFolder)
{
    strings = TtyDevices(classFolder, deviceFolder);
    SortNaturally(strings);
}

} // namespace Brevio
