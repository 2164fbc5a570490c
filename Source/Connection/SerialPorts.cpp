#include "SerialPorts.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace Brevio {

namespace {

namespace fs = std::filesystem;

// An entry with a "type" attribute is a UART slot; type 0 (PORT_UNKNOWN) means nothing answers there.
// Reading the attribute never opens the port, which on a dead legacy slot could block.
bool ReportsNoUart(const fs::path& entry)
{
    std::ifstream type(entry / "type");
    long value = 0;
    return type && (type >> value) && value == 0;
}

// Orders runs of digits by their value, so ttyS2 comes before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t iEnd = i;
            std::size_t jEnd = j;
            while (iEnd < a.size() && std::isdigit(static_cast<unsigned char>(a[iEnd])))
                ++iEnd;
            while (jEnd < b.size() && std::isdigit(static_cast<unsigned char>(b[jEnd])))
                ++jEnd;
            // Compare without leading zeros: first by length, then digit by digit.
            const auto trim = [](const std::string& s, std::size_t from, std::size_t to) {
                while (from + 1 < to && s[from] == '0')
                    ++from;
                return s.substr(from, to - from);
            };
            const std::string x = trim(a, i, iEnd);
            const std::string y = trim(b, j, jEnd);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (x != y)
                return x < y;
            i = iEnd;
            j = jEnd;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

} // namespace

void EnumerateSerialPorts(std::vector<std::string>& strings)
{
    EnumerateSerialPorts(strings, "/sys/class/tty", "/dev");
}

void EnumerateSerialPorts(std::vector<std::string>& strings, const std::string& classFolder,
                          const std::string& deviceFolder)
{
    strings.clear();
    std::error_code error;
    for (fs::directory_iterator it(classFolder, error), end; !error && it != end; it.increment(error)) {
        const fs::path entry = it->path();
        const std::string name = entry.filename().string();
        std::error_code ignored;
        // Virtual consoles, pseudo-terminals and the console alias have no device behind them.
        if (!fs::exists(entry / "device", ignored) || ReportsNoUart(entry))
            continue;
        if (!fs::exists(fs::path(deviceFolder) / name, ignored))
            continue;
        strings.push_back(name);
    }
    std::sort(strings.begin(), strings.end(), NaturalLess);
}

} // namespace Brevio
