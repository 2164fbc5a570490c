#include "TableFileAccess.h"

#include "Common.h"
#include "BrevioError.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <io.h>
#include <system_error>

#include <windows.h>

namespace BrevioTool {

namespace {

namespace fs = std::filesystem;

// How much of a file's name a message quotes.
constexpr std::size_t MaxQuoted = 200;

// Names are UTF-8, as the command line gives them.
fs::path PathOf(const std::string& name)
{
    return fs::path(std::u8string(name.begin(), name.end()));
}

} // namespace

// Windows has no FIFOs among files: what is not a regular file (a folder, a device) is refused before opening.
TTableFileInput::TTableFileInput(const std::string& path) : FPath(path)
{
    std::error_code error;
    const fs::file_status status = fs::status(PathOf(path), error);
    if (!error && status.type() != fs::file_type::regular)
        throw TUsageError("--load: " + Printable(path, MaxQuoted) + " is not a regular file");
    std::FILE* file = _wfopen(PathOf(path).c_str(), L"rb");
    if (file == nullptr)
        throw TUsageError("--load: cannot read " + Printable(path, MaxQuoted) + ": " + std::strerror(errno));
    FHandle = reinterpret_cast<std::intptr_t>(file);
}

TTableFileInput::~TTableFileInput()
{
    std::fclose(reinterpret_cast<std::FILE*>(FHandle));
}

std::size_t TTableFileInput::Read(char* buffer, std::size_t size)
{
    std::FILE* file = reinterpret_cast<std::FILE*>(FHandle);
    const std::size_t count = std::fread(buffer, 1, size, file);
    if (count == 0 && std::ferror(file))
        throw TUsageError("--load: cannot read " + Printable(FPath, MaxQuoted) + ": " + std::strerror(errno));
    return count;
}

void CheckTableFileTarget(const std::string& path)
{
    if (path.empty())
        throw TUsageError("--save: no file named");
    const std::string shown = Printable(path, MaxQuoted);
    std::error_code error;
    const fs::file_status status = fs::status(PathOf(path), error);
    if (!error && status.type() != fs::file_type::regular)
        throw TUsageError("--save: " + shown + " is not a regular file");
    const fs::path folder = PathOf(path).parent_path().empty() ? fs::path(".") : PathOf(path).parent_path();
    if (!fs::is_directory(folder, error))
        throw TUsageError("--save: the folder of " + shown + " does not exist");
    // Windows tells whether a folder takes new files only by making one: the save's own temporary file.
}

void ReplaceTableFile(const std::string& path, const std::function<void(std::FILE*)>& write)
{
    const fs::path target = PathOf(path);
    const fs::path temporary =
        target.parent_path() / (L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()));
    const auto fail = [&path](const char* what, const std::string& reason) {
        throw TUsageError("--save: cannot " + std::string(what) + " " + Printable(path, MaxQuoted) + ": " + reason);
    };
    std::FILE* out = _wfopen(temporary.c_str(), L"wb");
    if (out == nullptr)
        fail("write beside", std::strerror(errno));
    write(out);
    const bool written = std::fflush(out) == 0 && !std::ferror(out) && _commit(_fileno(out)) == 0;
    const std::string writeError = std::strerror(errno);
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        _wremove(temporary.c_str());
        fail("write", writeError);
    }
    // Replaces the old file in one step, and returns once the change is on the disk.
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        _wremove(temporary.c_str());
        fail("write", Brevio::SystemErrorText(error));
    }
}

} // namespace BrevioTool
