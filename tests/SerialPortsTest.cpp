/*
 * Checks serial port enumeration against a made-up sysfs tree in a temporary folder. Only entries
 * with a device link and an existing device file are listed, an entry whose UART type is 0 is left
 * out, names come in natural order, and the list passed in is replaced. A last test runs the
 * enumeration on the real system and checks that each name is bare and exists under /dev.
 */
#include "SerialPorts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace Brevio {
namespace {

namespace fs = std::filesystem;

// A made-up /sys/class/tty and /dev in a temporary folder.
class SerialPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X's in place, so the template must be a writable array.
        char folder[] = "/tmp/brevio-ports-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        Root = folder;
        fs::create_directories(Root / "class");
        fs::create_directories(Root / "dev");
        fs::create_directories(Root / "devices" / "uart");
    }

    void TearDown() override { fs::remove_all(Root); }

    // Type is the UART type attribute; nullptr leaves it out, as for USB adapters.
    void AddEntry(const std::string& name, bool backed, const char* type, bool deviceFile = true)
    {
        const fs::path entry = Root / "class" / name;
        fs::create_directories(entry);
        if (backed)
            fs::create_directory_symlink(Root / "devices" / "uart", entry / "device");
        if (type)
            std::ofstream(entry / "type") << type << "\n";
        if (deviceFile)
            std::ofstream(Root / "dev" / name).put('\0');
    }

    std::vector<std::string> List() const
    {
        // The stale entry checks that the list is cleared before it is filled.
        std::vector<std::string> ports = {"stale entry"};
        EnumerateSerialPorts(ports, (Root / "class").string(), (Root / "dev").string());
        return ports;
    }

    fs::path Root;
};

TEST_F(SerialPorts, ListsDeviceBackedPortsWithAUartInNaturalOrder)
{
    AddEntry("ttyS10", true, "4");
    AddEntry("ttyS2", true, "4");
    AddEntry("ttyS0", true, "4");
    AddEntry("ttyS1", true, "0");              // legacy slot, no UART behind it
    AddEntry("ttyUSB0", true, nullptr);        // no UART type to report
    AddEntry("ttyACM0", true, nullptr, false); // no device file to open
    AddEntry("tty1", false, nullptr);          // virtual console
    AddEntry("console", false, nullptr);

    // Natural order puts ttyS2 before ttyS10.
    EXPECT_EQ(List(), (std::vector<std::string>{"ttyS0", "ttyS2", "ttyS10", "ttyUSB0"}));
}

TEST_F(SerialPorts, MissingFolderGivesAnEmptyList)
{
    std::vector<std::string> ports = {"stale entry"};
    EnumerateSerialPorts(ports, (Root / "absent").string(), (Root / "dev").string());
    EXPECT_TRUE(ports.empty());
}

TEST(SerialPortsOfThisSystem, EveryListedPortHasADeviceFile)
{
    std::vector<std::string> ports = {"stale entry"};
    EnumerateSerialPorts(ports);
    for (const std::string& port : ports) {
        EXPECT_EQ(port.find('/'), std::string::npos) << port;
        EXPECT_TRUE(fs::exists("/dev/" + port)) << port;
    }
}

} // namespace
} // namespace Brevio
