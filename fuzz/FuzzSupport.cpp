/*
 * Opens a pseudo-terminal once per process and hands its slave path to every caller.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdlib.h>

namespace Brevio::Fuzz {

const std::string& PortForConnection()
{
    // Runs on the first call only; the master descriptor stays open.
    static const std::string path = [] {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master == -1 || grantpt(master) == -1 || unlockpt(master) == -1) {
            std::perror("fuzz: pseudo-terminal");
            std::abort();
        }
        return std::string(ptsname(master));
    }();
    return path;
}

} // namespace Brevio::Fuzz
