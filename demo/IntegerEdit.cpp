/*
 * Turns the text of the windows' edits into 64-bit integers. ParseInteger is the grammar itself.
 * IntegerEditError runs it, adds an optional range check, and moves the focus to the offending
 * edit. IntegerEditValue parses again and throws if the text is not an integer, so callers run the
 * check first.
 */
#include "IntegerEdit.h"

#include "BrevioError.h"

#include <QLineEdit>

#include <limits>
#include <stdexcept>

namespace Corvane {

namespace {

// Gives the digit's value, or -1 when the character is no digit or its value is not below the
// base. For example, 'a' in base 10 gives 10, which is not below 10, so the result is -1.
int DigitValue(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

std::string NotAnIntegerMessage(const std::string& text)
{
    return "'" + text + "' is not a valid integer value";
}

bool CanTakeFocus(const QLineEdit& edit)
{
    // isVisible and isEnabled already look at every parent, the window and a hidden page included.
    return edit.isVisible() && edit.isEnabled() && edit.focusPolicy() != Qt::NoFocus;
}

} // namespace

std::optional<std::int64_t> ParseInteger(const std::string& text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits after it, as in "-", "$" or "0x", is rejected here, and so
    // is an empty or all-space text.
    if (i == n)
        return std::nullopt;

    // The magnitude is gathered unsigned so that the lowest value, -2^63, still fits.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    // The check keeps magnitude*base+digit within limit. For "9223372036854775808" the last digit
    // meets magnitude 922337203685477580, above (limit-8)/10 = 922337203685477579, so it is
    // rejected. With a leading "-" the limit is 2^63, the bound becomes 922337203685477580, and
    // the text is accepted.
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0 || magnitude > (limit - std::uint64_t(digit)) / std::uint64_t(base))
            return std::nullopt;
        magnitude = magnitude * std::uint64_t(base) + std::uint64_t(digit);
    }
    // Negating 2^63 as a signed value would overflow, so the lowest value is returned directly.
    if (negative)
        return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::string EditText(const QLineEdit& edit)
{
    return edit.text().toStdString();
}

// Equal bounds switch the range check off: with 0 and 0 every integer passes. Only text that does
// not parse, or is out of range, gets a message.
std::optional<std::string> IntegerEditError(QLineEdit& edit, std::int64_t minValue, std::int64_t maxValue)
{
    const std::string text = EditText(edit);
    const std::optional<std::int64_t> value = ParseInteger(text);
    std::optional<std::string> message;
    if (!value)
        message = NotAnIntegerMessage(text);
    else if (minValue != maxValue && (*value < minValue || *value > maxValue))
        message = Brevio::FormatMessage(Brevio::MessageText(Brevio::TBrevioMessage::ValueOutOfRange),
                                        {minValue, maxValue});
    if (message && CanTakeFocus(edit))
        edit.setFocus(Qt::OtherFocusReason);
    return message;
}

// Calls ParseInteger a second time, on the current text, instead of keeping the checked value.
std::int64_t IntegerEditValue(const QLineEdit& edit)
{
    const std::string text = EditText(edit);
    if (const std::optional<std::int64_t> value = ParseInteger(text))
        return *value;
    throw std::runtime_error(NotAnIntegerMessage(text));
}

} // namespace Corvane
