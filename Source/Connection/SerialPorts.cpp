/*
 * Fills a caller's list with the platform's serial port names and sorts them so that digit runs
 * compare by numeric value rather than character by character.
 */
#include "SerialPorts.h"

#include "Platform/SerialPortList.h"

#include <algorithm>
#include <cctype>

namespace Brevio {

namespace {

// Orders runs of digits by their value, so ttyS2 comes before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // Two digit runs meet here; both are measured to their ends and compared as numbers.
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t iEnd = i;
            std::size_t jEnd = j;
            while (iEnd < a.size() && std::isdigit(static_cast<unsigned char>(a[iEnd])))
                ++iEnd;
            while (jEnd < b.size() && std::isdigit(static_cast<unsigned char>(b[jEnd])))
                ++jEnd;
            // Compare without leading zeros: first by length, then digit by digit.
            const auto trim = [](const std::string& s, std::size_t from, std::size_t to) {
                // The condition keeps at least one digit, so "000" trims to "0" rather than to
                // nothing.
                while (from + 1 < to && s[from] == '0')
                    ++from;
                return s.substr(from, to - from);
            };
            const std::string x = trim(a, i, iEnd);
            const std::string y = trim(b, j, jEnd);
            // Without leading zeros, a shorter run is a smaller number: "2" against "10" compares
            // sizes 1 and 2, so ttyS2 sorts first.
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
    // Shorter leftovers sort first; equal leftovers fall back to whole-string order, so "ttyS02"
    // and "ttyS2" still get a strict order for std::sort.
    return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

} // namespace

void SortNaturally(std::vector<std::string>& names)
{
    std::sort(names.begin(), names.end(), NaturalLess);
}

void EnumerateSerialPorts(std::vector<std::string>& strings)
{
    strings = ListSerialPorts();
    SortNaturally(strings);
}

} // namespace Brevio
