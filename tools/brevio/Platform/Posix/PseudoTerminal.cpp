#include "PseudoTerminal.h"

#include "Common.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace BrevioTool {

namespace {

[[noreturn]] void RaiseSystemError(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// A freshly opened slave is in cooked mode (CR becomes LF, input is echoed) until a client applies its own
// settings; raw from the start, no byte is ever mangled.
void MakeRaw(int fd)
{
    termios settings{};
    if (::tcgetattr(fd, &settings) == -1)
        RaiseSystemError("Reading pseudo-terminal settings");
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) == -1)
        RaiseSystemError("Setting pseudo-terminal raw");
}

// Unix 98 pseudo-terminal slaves have the majors 136 to 143.
bool IsPseudoTerminalSlave(const struct stat& info)
{
    return S_ISCHR(info.st_mode) && ::major(info.st_rdev) >= 136 && ::major(info.st_rdev) <= 143;
}

} // namespace

TPseudoTerminal::TPseudoTerminal()
{
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster == -1)
        RaiseSystemError("Opening a pseudo-terminal");
    try {
        if (::grantpt(FMaster) == -1 || ::unlockpt(FMaster) == -1)
            RaiseSystemError("Unlocking the pseudo-terminal");
        char path[PATH_MAX];
        if (const int error = ::ptsname_r(FMaster, path, sizeof path); error != 0) {
            errno = error;
            RaiseSystemError("Naming the pseudo-terminal");
        }
        FSlavePath = path;
        FSlave = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FSlave == -1)
            RaiseSystemError("Opening the pseudo-terminal's slave");
        MakeRaw(FSlave);
        MakeRaw(FMaster);
    } catch (...) {
        if (FSlave != -1)
            ::close(FSlave);
        ::close(FMaster);
        throw;
    }
}

TPseudoTerminal::~TPseudoTerminal()
{
    RemoveLink();
    ::close(FSlave);
    ::close(FMaster);
}

void TPseudoTerminal::CreateLink(const std::string& link)
{
    struct stat info {};
    if (::lstat(link.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode))
            throw TUsageError("'" + link + "' exists and is not a symbolic link");
        // A pseudo-terminal's slave exists only while its master is open: such a link is still served.
        struct stat target {};
        if (::stat(link.c_str(), &target) == 0 && IsPseudoTerminalSlave(target))
            throw TUsageError("'" + link + "' points at a pseudo-terminal that is still served (another brevio "
                              "serve?); stop that one first or choose another link");
        if (::unlink(link.c_str()) == -1)
            RaiseSystemError("Replacing the old link");
    }
    if (::symlink(FSlavePath.c_str(), link.c_str()) == -1)
        throw TUsageError("Cannot create the link '" + link + "': " + std::strerror(errno));
    FLink = link;
}

void TPseudoTerminal::RemoveLink()
{
    if (FLink.empty())
        return;
    // Only our own link: a later simulator may have taken the name over meanwhile.
    char target[PATH_MAX];
    const ssize_t length = ::readlink(FLink.c_str(), target, sizeof target - 1);
    if (length >= 0 && std::string(target, static_cast<std::size_t>(length)) == FSlavePath)
        ::unlink(FLink.c_str());
    FLink.clear();
}

void TPseudoTerminal::ReleaseStaleExclusion()
{
    int exclusive = 0;
    if (::ioctl(FSlave, TIOCGEXCL, &exclusive) == -1 || exclusive == 0)
        return;
    if (::flock(FSlave, LOCK_EX | LOCK_NB) == -1)
        return; // a client is connected
    ::ioctl(FSlave, TIOCNXCL);
    ::flock(FSlave, LOCK_UN);
}

} // namespace BrevioTool
