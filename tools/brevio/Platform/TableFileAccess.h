// The simulator's table file on the disk: reading it, checking where it will be saved and replacing it whole,
// whose calls differ by system. The messages name the option (--load, --save) and the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace BrevioTool {

// A regular file open for reading. Anything else is refused with TUsageError without waiting (a FIFO with no
// writer would hold the program), as is a file that cannot be opened.
class TTableFileInput {
public:
    explicit TTableFileInput(const std::string& path);
    ~TTableFileInput();
    TTableFileInput(const TTableFileInput&) = delete;
    TTableFileInput& operator=(const TTableFileInput&) = delete;

    // Up to Size bytes; 0 at the end of the file. Raises TUsageError when the file cannot be read.
    std::size_t Read(char* buffer, std::size_t size);

private:
    std::string FPath;
    std::intptr_t FHandle; // the descriptor on Linux, the FILE* on Windows
};

// Raises TUsageError when Path cannot be saved to: empty, not a regular file, or in a folder that is missing
// or not writable.
void CheckTableFileTarget(const std::string& path);

// Has Write write a temporary file beside Path, flushes it to the disk and renames it over Path, so that Path
// holds either its old contents or all that Write wrote, whenever the program is stopped. Raises TUsageError.
void ReplaceTableFile(const std::string& path, const std::function<void(std::FILE*)>& write);

} // namespace BrevioTool
