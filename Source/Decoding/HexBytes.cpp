/*
 * Turns each byte into two upper-case hex digits, high nibble first, with Separator only between
 * bytes; empty data gives empty text.
 */
#include "HexBytes.h"

namespace Brevio {

std::string HexBytes(const TFrameData& data, const char* separator)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i > 0)
            out += separator;
        out += Digits[data[i] >> 4];
        out += Digits[data[i] & 0x0F];
    }
    return out;
}

} // namespace Brevio
