/*
 * POSIX calls behind the table file. A load reads one regular file through a descriptor. A save is
 * first checked against its target, then written to a temporary file in the same folder, synced
 * and renamed over the target, after which the folder is synced too. Each failure becomes a
 * TUsageError naming the option and a shortened path.
 */
#include "TableFileAccess.h"

#include "Common.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace BrevioTool {

namespace {

// How much of a file's name a message quotes.
constexpr std::size_t MaxQuoted = 200;

} // namespace

// Opened without waiting, so that a FIFO without a writer is refused instead of holding the program.
TTableFileInput::TTableFileInput(const std::string& path) : FPath(path)
{
    // On a regular file the flag does not change how reads behave, so it stays set for Read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        throw TUsageError("--load: cannot read " + Printable(path, MaxQuoted) + ": " + std::strerror(errno));
    struct stat info {};
    // fstat looks at the file actually opened, not at the path, which may have changed since.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw TUsageError("--load: " + Printable(path, MaxQuoted) + " is not a regular file");
    }
    FHandle = fd;
}

TTableFileInput::~TTableFileInput()
{
    ::close(static_cast<int>(FHandle));
}

std::size_t TTableFileInput::Read(char* buffer, std::size_t size)
{
    // A read interrupted by a signal is retried; any other error ends the load.
    for (;;) {
        const ssize_t count = ::read(static_cast<int>(FHandle), buffer, size);
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            throw TUsageError("--load: cannot read " + Printable(FPath, MaxQuoted) + ": " + std::strerror(errno));
    }
}

void CheckTableFileTarget(const std::string& path)
{
    namespace fs = std::filesystem;
    if (path.empty())
        throw TUsageError("--save: no file named");
    const std::string shown = Printable(path, MaxQuoted);
    struct stat info {};
    // A file that does not exist yet passes; only an existing file that is not regular (a folder,
    // a FIFO) is refused.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw TUsageError("--save: " + shown + " is not a regular file");
    // A bare name such as "table.tbl" has an empty parent, so the current folder is checked.
    const fs::path folder = fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw TUsageError("--save: the folder of " + shown + " does not exist");
    // Creating the temporary file and renaming it in the folder need both write and search
    // permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw TUsageError("--save: cannot write in the folder of " + shown + ": " + std::strerror(errno));
}

void ReplaceTableFile(const std::string& path, const std::function<void(std::FILE*)>& write)
{
    namespace fs = std::filesystem;
    const fs::path target(path);
    // For "/data/t.tbl" this gives "/data/.t.tbl.XXXXXX"; staying in the target's folder keeps the
    // rename within one file system.
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    // fail throws, so each call ends the function; it reads errno at the moment of the call.
    const auto fail = [&path](const char* what) {
        throw TUsageError("--save: cannot " + std::string(what) + " " + Printable(path, MaxQuoted) + ": " +
                          std::strerror(errno));
    };
    if (fd == -1)
        fail("write beside");
    // The mode a new file would get (a file that is replaced keeps its own).
    struct stat old {};
    // The mask can only be read by setting it, so it is put back at once; with a mask of 022, a
    // new file gets 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~mask));
    std::FILE* out = ::fdopen(fd, "w");
    if (out == nullptr) {
        ::close(fd);
        ::unlink(temporary.c_str());
        fail("write");
    }
    write(out);
    const bool written = std::fflush(out) == 0 && !std::ferror(out) && ::fsync(fd) == 0;
    // fclose may overwrite errno, so the cause of a failed flush or sync is kept first.
    const int error = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // When writing and closing succeeded, the failure was the rename, whose errno is current.
        const int cause = written && closed ? errno : error;
        ::unlink(temporary.c_str());
        // unlink may change errno, so the cause is set again before fail reads it.
        errno = cause;
        fail("write");
    }
    // The rename itself lasts once the folder is on the disk.
    const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
    // A folder that cannot be opened or synced is not reported, since the new contents are already
    // in place.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir != -1) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace BrevioTool
