// Reading the operator's numbers: the integer grammar of the edits and the check both windows run before
// they use a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class QLineEdit;

namespace Corvane {

// Reads Text as a signed 64-bit integer: leading spaces, an optional sign, then decimal digits or hexadecimal
// digits after "$", "x", "X", "0x" or "0X". Nothing may follow the digits. Empty when Text is not such an
// integer or its value does not fit.
std::optional<std::int64_t> ParseInteger(const std::string& text);

// The text of Edit as UTF-8.
std::string EditText(const QLineEdit& edit);

// The message for Edit's text when it is not an integer, or outside MinValue..MaxValue (no range when the two
// are equal); empty when the text is acceptable. On a failure Edit gets the focus when it can take it.
std::optional<std::string> IntegerEditError(QLineEdit& edit, std::int64_t minValue, std::int64_t maxValue);

// Raises TError with the message of IntegerEditError. Each window raises its own error type: the main window a
// general one, the settings dialog the library's.
template <class TError>
void CheckIntegerEdit(QLineEdit& edit, std::int64_t minValue, std::int64_t maxValue)
{
    if (std::optional<std::string> message = IntegerEditError(edit, minValue, maxValue))
        throw TError(*message);
}

// The value of an edit that passed CheckIntegerEdit; raises std::runtime_error with the not-an-integer message
// otherwise.
std::int64_t IntegerEditValue(const QLineEdit& edit);

} // namespace Corvane
