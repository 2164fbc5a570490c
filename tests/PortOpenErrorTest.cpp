// A port that cannot be opened raises "Could not open serial port" carrying the device and the system's reason.
#include "BrevioError.h"
#include "ModbusConnection.h"
#include "Pty.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace Brevio {
namespace {

namespace fs = std::filesystem;

TEST(PortOpenError, CarriesTheDeviceAndTheReason)
{
    // A regular file that opens but is no serial device.
    const fs::path file = fs::temp_directory_path() / "brevio-not-a-tty";
    std::ofstream(file) << "plain file";
    Testing::TPty pty;
    // Opened before the cases and kept open, so the last row finds the port taken.
    TModbusConnection holder; // another program holding the port
    holder.SetPort(pty.SlavePath());
    holder.Open();

    struct TCase {
        std::string Port;
        std::string Path;
        int ErrorCode;
        std::string Reason;
    };
    // A bare name gets the /dev/ prefix, and Port() reports the path actually tried, not the name
    // given.
    const TCase cases[] = {
        {"/dev/brevio-missing", "/dev/brevio-missing", ENOENT, "No such file or directory"},
        {"ttyBrevioMissing", "/dev/ttyBrevioMissing", ENOENT, "No such file or directory"},
        {file.string(), file.string(), ENOTTY, "not a serial device"},
        {pty.SlavePath(), pty.SlavePath(), EWOULDBLOCK, "in use by another program"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Port);
        TModbusConnection connection;
        connection.SetPort(c.Port);
        try {
            connection.Open();
            // Only reached if Open did not throw.
            ADD_FAILURE() << "the port opened";
        } catch (const EPortOpenError& error) {
            EXPECT_STREQ(error.what(), "Could not open serial port");
            EXPECT_EQ(error.Port(), c.Path);
            EXPECT_EQ(error.ErrorCode(), c.ErrorCode);
            EXPECT_EQ(error.Reason(), c.Reason);
        }
        // A failed open never leaves the connection active.
        EXPECT_FALSE(connection.Active());
    }
    fs::remove(file);

    // The holder lets go: the port opens again.
    holder.Close();
    // The same pseudo-terminal now opens, so the last row's failure came from the holder alone.
    TModbusConnection after;
    after.SetPort(pty.SlavePath());
    EXPECT_NO_THROW(after.Open());
}

TEST(PortOpenError, IsALibraryError)
{
    const std::function<void()> raise = [] { throw EPortOpenError("/dev/ttyUSB0", EACCES, "Permission denied"); };
    EXPECT_THROW(raise(), EBrevioError);
    // EPortOpenError can be caught both as the library's EBrevioError and as std::runtime_error.
    EXPECT_THROW(raise(), std::runtime_error);
}

} // namespace
} // namespace Brevio
