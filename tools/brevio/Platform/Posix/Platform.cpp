/*
 * Linux answers to a few platform questions: how a serial port may be named, whether standard
 * error is a terminal, local time without shared state, and a check that refuses a port that
 * cannot be a client's end.
 */
#include "Platform.h"

#include "Common.h"
#include "SerialPorts.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace BrevioTool {

const char* const PortHelp = "Serial port: a path, COMn (/dev/ttyS(n-1)) or a name under /dev";

bool StandardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

// localtime_r fills the caller's own struct, so threads do not share one; if it fails, the zeroed
// struct is returned.
std::tm LocalTime(std::time_t time)
{
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

void RefuseUnusablePort(const std::string& port)
{
    struct stat info {};
    // stat follows symbolic links, so a link that leads to a master is refused as well.
    const std::string path = Brevio::SerialDevicePath(port);
    // Unix 98 masters (/dev/ptmx, /dev/pts/ptmx) are 5:2; BSD-style masters have the major 2.
    if (::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
        ((::major(info.st_rdev) == 5 && ::minor(info.st_rdev) == 2) || ::major(info.st_rdev) == 2))
        throw TUsageError("'" + port + "' is a pseudo-terminal master: opening it makes a new pseudo-terminal "
                          "that nobody is on; give the slave (/dev/pts/N, or the link of brevio serve --pty)");
}

} // namespace BrevioTool
