// The serial ports of Linux, with what sysfs says about each: its driver and, behind a USB adapter, the
// adapter's identity, so that several adapters of one kind can be told apart by their serial numbers.
#include "PortList.h"

#include "SerialPorts.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace BrevioTool {

namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute, without its end; empty when it is missing or unreadable.
std::string Attribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The USB device a tty's device folder belongs to: the folder itself (ttyACM's interface is its "device") or
// one of the few above it (ttyUSB's port, then its interface) that holds the vendor number. Empty for a port
// that no USB device backs.
fs::path UsbDevice(const fs::path& device)
{
    std::error_code error;
    fs::path at = fs::canonical(device, error);
    for (int level = 0; !error && level < 4 && at.has_relative_path(); ++level, at = at.parent_path()) {
        if (fs::exists(at / "idVendor", error))
            return at;
    }
    return {};
}

} // namespace

std::vector<TPortInfo> ListPorts(const std::string& classFolder, const std::string& deviceFolder)
{
    std::vector<std::string> names;
    Brevio::EnumerateSerialPorts(names, classFolder, deviceFolder);
    std::vector<TPortInfo> ports;
    for (const std::string& name : names) {
        TPortInfo info{name, {{"path", (fs::path(deviceFolder) / name).string()}}};
        const fs::path device = fs::path(classFolder) / name / "device";
        std::error_code error;
        const fs::path driver = fs::read_symlink(device / "driver", error);
        if (!error && !driver.filename().empty())
            info.Fields.emplace_back("driver", driver.filename().string());
        if (const fs::path usb = UsbDevice(device); !usb.empty()) {
            for (const auto& [field, file] : {std::pair{"vendor_id", "idVendor"}, {"product_id", "idProduct"},
                                              {"manufacturer", "manufacturer"}, {"product", "product"},
                                              {"serial", "serial"}}) {
                if (std::string value = Attribute(usb / file); !value.empty())
                    info.Fields.emplace_back(field, std::move(value));
            }
        }
        ports.push_back(std::move(info));
    }
    return ports;
}

std::vector<TPortInfo> ListPorts()
{
    return ListPorts("/sys/class/tty", "/dev");
}

} // namespace BrevioTool
