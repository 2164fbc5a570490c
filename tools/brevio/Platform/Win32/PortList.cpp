// The serial ports of Windows, each with the driver's device name that the registry lists it under.
#include "PortList.h"

#include "SerialPorts.h"

namespace BrevioTool {

std::vector<TPortInfo> ListPorts()
{
    std::vector<std::string> names;
    Brevio::EnumerateSerialPorts(names);
    const std::vector<Brevio::TSerialCommEntry> entries = Brevio::SerialCommEntries();
    std::vector<TPortInfo> ports;
    for (const std::string& name : names) {
        TPortInfo info{name, {}};
        for (const Brevio::TSerialCommEntry& entry : entries)
            if (entry.Port == name)
                info.Fields.emplace_back("device", entry.Device);
        ports.push_back(std::move(info));
    }
    return ports;
}

} // namespace BrevioTool
