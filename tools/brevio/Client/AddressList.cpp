/*
 * Turns a comma-separated list of numbers and FIRST:LAST ranges into addresses in order of first
 * mention, with repeats dropped. ParseNumber checks each number against min and max, and an empty
 * item or a reversed range raises TUsageError naming what.
 */
#include "AddressList.h"

#include "Common.h"

#include <algorithm>

namespace BrevioTool {

using namespace Brevio;

std::vector<Byte> ParseAddressList(const std::string& text, int min, int max, const std::string& what)
{
    std::vector<Byte> addresses;
    std::size_t begin = 0;
    for (;;) {
        // With no comma left, find gives npos and min clamps it to the text's end. Empty text, or
        // a leading, doubled or trailing comma, yields an empty item.
        const std::size_t end = std::min(text.find(',', begin), text.size());
        const std::string item = text.substr(begin, end - begin);
        if (item.empty())
            throw TUsageError(what + ": '" + text + "' has an empty item; give N, FIRST:LAST or a list of them");
        const std::size_t colon = item.find(':');
        const auto first = ParseNumber(item.substr(0, colon), min, max, what);
        const auto last = colon == std::string::npos ? first : ParseNumber(item.substr(colon + 1), min, max, what);
        if (last < first)
            throw TUsageError(what + ": '" + item + "' ends before it starts");
        // For "3,1:4", item "3" gives [3]; item "1:4" then adds 1 and 2, skips 3 and adds 4,
        // giving [3,1,2,4].
        for (auto address = first; address <= last; ++address)
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                addresses.push_back(static_cast<Byte>(address));
        if (end == text.size())
            return addresses;
        begin = end + 1;
    }
}

} // namespace BrevioTool
