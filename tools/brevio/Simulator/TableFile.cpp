#include "TableFile.h"

#include "Common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace BrevioTool {

using namespace Brevio;

namespace {

// Longer than any line the format needs, comments included; a longer one is refused rather than held.
constexpr std::size_t MaxLineLength = 4096;
// How much of the file's own text a message quotes.
constexpr std::size_t MaxQuoted = 200;
// Items set (or lines read) between two looks at the stop signal.
constexpr std::size_t WorkBetweenStopChecks = 1 << 16;

std::vector<TSimulatedServer*> Targets(const TTableOwners& owners, const std::string& server, const std::string& where)
{
    if (server.empty())
        return owners.Shared ? std::vector<TSimulatedServer*>{owners.Servers.front()} : owners.Servers;
    const auto address = static_cast<Byte>(ParseNumber(server, 1, 247, where + "server address"));
    for (TSimulatedServer* candidate : owners.Servers)
        if (candidate->Address() == address)
            return {owners.Shared ? owners.Servers.front() : candidate};
    throw TUsageError(where + "server address " + server + " is not served");
}

// The descriptor of a regular file open for reading. Opened without waiting, so that a FIFO without a writer
// is refused instead of holding the program.
int OpenRegularFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        throw TUsageError("--load: cannot read " + Printable(path, MaxQuoted) + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw TUsageError("--load: " + Printable(path, MaxQuoted) + " is not a regular file");
    }
    return fd;
}

} // namespace

std::size_t LoadTableLine(const std::string& line, const std::string& where, const TTableOwners& owners,
                          bool mappedOnly)
{
    std::istringstream words(line.substr(0, line.find('#')));
    std::vector<std::string> fields;
    for (std::string word; fields.size() <= 4 && words >> word;)
        fields.push_back(word);
    if (fields.empty())
        return 0;
    if (fields.size() != 3 && fields.size() != 4)
        throw TUsageError(where + "expected [SERVER] TABLE FIRST[-LAST] VALUE");
    const std::string serverField = fields.size() == 4 ? fields[0] : "";
    const std::size_t at = fields.size() - 3;
    const TItemRange range = ParseItemRange(fields[at] + ":" + fields[at + 1], where + "items");
    const bool bits = range.Table == tkCoils || range.Table == tkDiscrete;
    const auto value = static_cast<Word>(ParseNumber(fields[at + 2], 0, bits ? 1 : 65535, where + "value"));
    const auto targets = Targets(owners, serverField, where);
    if (mappedOnly)
        for (const TSimulatedServer* target : targets)
            for (Integer item = range.First; item <= range.Last; ++item)
                if (!target->Mapped(range.Table, static_cast<Word>(item)))
                    throw TUsageError(where + TableName(range.Table) + " " + std::to_string(item) +
                                      " is outside the --map of server " + std::to_string(target->Address()));
    for (TSimulatedServer* target : targets)
        for (Integer item = range.First; item <= range.Last; ++item)
            target->SetItem(range.Table, static_cast<Word>(item), value);
    return targets.size() * static_cast<std::size_t>(range.Last - range.First + 1);
}

bool LoadTables(const std::string& path, const TTableOwners& owners, const std::function<bool()>& stop)
{
    if (path.empty())
        throw TUsageError("--load: no file named");
    const int fd = OpenRegularFile(path);
    std::string line;
    int number = 1;
    std::size_t work = 0;
    const auto finishLine = [&] {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        try {
            work += 1 + LoadTableLine(line, where, owners, false);
        } catch (const TUsageError& error) {
            throw TUsageError(Printable(error.what(), 2 * MaxQuoted));
        }
        line.clear();
        ++number;
    };
    try {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                throw TUsageError("--load: cannot read " + Printable(path, MaxQuoted) + ": " + std::strerror(errno));
            if (count == 0)
                break;
            for (ssize_t i = 0; i < count; ++i) {
                if (buffer[i] == '\n') {
                    finishLine();
                    if (work >= WorkBetweenStopChecks) {
                        work = 0;
                        if (stop()) {
                            ::close(fd);
                            return false;
                        }
                    }
                } else if (line.size() < MaxLineLength) {
                    line += buffer[i];
                } else {
                    throw TUsageError(Printable(path, MaxQuoted) + ":" + std::to_string(number) +
                                      ": line longer than " + std::to_string(MaxLineLength) + " bytes");
                }
            }
            if (stop()) {
                ::close(fd);
                return false;
            }
        }
        if (!line.empty())
            finishLine();
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return true;
}

void CheckSaveTarget(const std::string& path)
{
    namespace fs = std::filesystem;
    if (path.empty())
        throw TUsageError("--save: no file named");
    const std::string shown = Printable(path, MaxQuoted);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw TUsageError("--save: " + shown + " is not a regular file");
    const fs::path folder = fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw TUsageError("--save: the folder of " + shown + " does not exist");
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw TUsageError("--save: cannot write in the folder of " + shown + ": " + std::strerror(errno));
}

void SaveTables(const std::string& path, const TTableOwners& owners)
{
    namespace fs = std::filesystem;
    const fs::path target(path);
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    const auto fail = [&path](const char* what) {
        throw TUsageError("--save: cannot " + std::string(what) + " " + Printable(path, MaxQuoted) + ": " +
                          std::strerror(errno));
    };
    if (fd == -1)
        fail("write beside");
    // The mode a new file would get (a file that is replaced keeps its own).
    struct stat old {};
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~mask));
    std::FILE* out = ::fdopen(fd, "w");
    if (out == nullptr) {
        ::close(fd);
        ::unlink(temporary.c_str());
        fail("write");
    }
    std::fputs("# brevio serve tables: [SERVER] TABLE FIRST[-LAST] VALUE; items not listed are 0\n", out);
    const std::size_t count = owners.Shared ? 1 : owners.Servers.size();
    for (std::size_t i = 0; i < count; ++i) {
        TSimulatedServer& server = *owners.Servers[i];
        for (int kind = tkCoils; kind <= tkInput; ++kind) {
            const auto table = static_cast<TTableKind>(kind);
            for (Integer first = 0; first < 65536;) {
                const Word value = server.Item(table, static_cast<Word>(first));
                Integer last = first;
                while (last + 1 < 65536 && server.Item(table, static_cast<Word>(last + 1)) == value)
                    ++last;
                if (value != 0) {
                    std::fprintf(out, "%d %s %d", int(server.Address()), TableName(table), int(first));
                    if (last != first)
                        std::fprintf(out, "-%d", int(last));
                    std::fprintf(out, " %d\n", int(value));
                }
                first = last + 1;
            }
        }
    }
    const bool written = std::fflush(out) == 0 && !std::ferror(out) && ::fsync(fd) == 0;
    const int error = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int cause = written && closed ? errno : error;
        ::unlink(temporary.c_str());
        errno = cause;
        fail("write");
    }
    // The rename itself lasts once the folder is on the disk.
    const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir != -1) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace BrevioTool
