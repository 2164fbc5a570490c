/*
 * Converts string property values to and from their stored form, in which runs of printable bytes
 * sit in single quotes with each quote doubled and every other byte is written as #n. QuoteString
 * writes that form, and UnquoteString reads any chain of quoted runs and #n codes, raising
 * EComponentError on anything else.
 */
#include "PropertyTable.h"

#include <cctype>

namespace Brevio {

namespace {

// Bytes from 0x80 up count as plain, so UTF-8 stays readable; only control bytes and 0x7F become
// #n.
bool IsPlain(unsigned char c)
{
    return c >= 0x20 && c != 0x7F; // bytes of UTF-8 sequences stay as they are
}

} // namespace

std::string QuoteString(const std::string& value)
{
    std::string result;
    // Open marks a quoted run in progress, so "a\r\nb" becomes 'a'#13#10'b'.
    bool open = false;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsPlain(byte)) {
            if (!open)
                result += '\'';
            open = true;
            result += c;
            if (c == '\'')
                result += '\'';
        } else {
            if (open)
                result += '\'';
            open = false;
            result += '#';
            result += std::to_string(byte);
        }
    }
    if (open)
        result += '\'';
    return result.empty() ? "''" : result;
}

std::string UnquoteString(const std::string& text)
{
    // An empty value must be stored as ''; bare empty text is rejected.
    if (text.empty())
        RaiseInvalidPropertyValue(text);
    std::string result;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\'') {
            ++i;
            for (;;) {
                if (i == text.size())
                    RaiseInvalidPropertyValue(text); // unterminated
                if (text[i] == '\'') {
                    if (i + 1 < text.size() && text[i + 1] == '\'') {
                        result += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                result += text[i++];
            }
        } else if (text[i] == '#') {
            ++i;
            unsigned code = 0;
            const std::size_t digits = i;
            // Accumulation stops once code passes 255, so a long digit run cannot overflow:
            // "#2560" stops at 256 and raises.
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && code <= 255)
                code = code * 10 + static_cast<unsigned>(text[i++] - '0');
            if (i == digits || code > 255)
                RaiseInvalidPropertyValue(text);
            result += static_cast<char>(code);
        } else {
            RaiseInvalidPropertyValue(text);
        }
    }
    return result;
}

void RaiseInvalidPropertyValue(const std::string& text)
{
    throw EComponentError("Invalid property value: " + text);
}

} // namespace Brevio
