/*
 * Converts between register words and the texts or JSON values of the value types the commands
 * take: unsigned, signed, hex and binary in one register, and unsigned, signed and float across
 * two registers in either word order. FormatValues and JsonValues read a register array one value
 * at a time. EncodeValues parses each text through ParseInteger or from_chars, checks it against
 * its type's range, and splits 32-bit patterns into register pairs. The option helpers check
 * --type and --word-order against the same name tables, whose positions are the enumerations'
 * values.
 */
#include "ValueTypes.h"

#include "Common.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace BrevioTool {

using namespace Brevio;

// Each name's index is its enumerator's value: ParseValueFormat casts the index and
// AddFormatFields indexes back, so the order must follow TValueType and TWordOrder.
const std::vector<std::string> ValueTypeNames = {"u16", "s16", "hex", "bin", "u32", "s32", "f32"};
const std::vector<std::string> WordOrderNames = {"big", "little"};

namespace {

// Returns the size of Names when Name is absent, which ParseValueFormat tests for.
std::size_t IndexOf(const std::vector<std::string>& names, const std::string& name)
{
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

bool IsSigned(TValueType type) { return type == vtS16 || type == vtS32; }

// The 16 or 32 bits of the value that starts at Registers[Index].
std::uint32_t Bits(const TRegValues& registers, std::size_t index, TValueFormat format)
{
    // A 32-bit type reads Registers[Index + 1] too, so callers stop a whole value short of the
    // end.
    return RegistersPerValue(format.Type) == 1 ? registers[index]
                                               : RegistersToCardinal(registers[index], registers[index + 1], format.Order);
}

std::string HexText(std::uint32_t bits)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    // Four digits from the low 16 bits, so 171 gives "0x00AB"; only the one-register hex type
    // comes here.
    for (int shift = 12; shift >= 0; shift -= 4)
        out += Digits[(bits >> shift) & 0xF];
    return out;
}

std::string BinText(std::uint32_t bits)
{
    std::string out = "0b";
    // Always 16 digits, so 5 gives "0b0000000000000101".
    for (int bit = 15; bit >= 0; --bit)
        out += ((bits >> bit) & 1) ? '1' : '0';
    return out;
}

std::string FloatText(float value)
{
    // The shortest text that reads back as the same float.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// The float as JSON, with the digits the text output shows (a float widened to double would show 1.1 as
// 1.100000023841858); NaN and the infinities, which JSON cannot hold, become null.
nlohmann::ordered_json JsonFloat(float value)
{
    if (!std::isfinite(value))
        return nullptr;
    // 1.1f gives the text "1.1", which strtod reads back as the double 1.1.
    return std::strtod(FloatText(value).c_str(), nullptr);
}

// An integer written in decimal with an optional sign, or as a bit pattern after 0x or 0b.
struct TParsedInteger {
    long long Value = 0;
    bool Pattern = false;
};

std::optional<TParsedInteger> ParseInteger(const std::string& text)
{
    // "-12" gives -12; "0x1F" gives 31 as a pattern; "-0x10" gives -16, not a pattern. "0x" alone
    // is too short for a prefix and fails, because from_chars stops at the x.
    const bool negative = !text.empty() && text[0] == '-';
    const char* first = text.data() + (negative ? 1 : 0);
    const char* last = text.data() + text.size();
    int base = 10;
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X'))
        base = 16;
    else if (last - first > 2 && first[0] == '0' && (first[1] == 'b' || first[1] == 'B'))
        base = 2;
    if (base != 10)
        first += 2;
    // After the one leading minus and any prefix, another sign makes the text invalid, as in "--5"
    // or "0x-5"; a leading "+" is refused too.
    if (first == last || *first == '-' || *first == '+')
        return std::nullopt;
    unsigned long long magnitude = 0;
    const auto [end, error] = std::from_chars(first, last, magnitude, base);
    // Magnitudes beyond 2^40 fit no type here; capping keeps the arithmetic below in range.
    if (end != last || (error != std::errc() && error != std::errc::result_out_of_range))
        return std::nullopt;
    // Any magnitude past 2^40, whether read in full or out of range, becomes 2^40. That exceeds
    // every type's maximum, so the range checks that follow reject it.
    magnitude = error == std::errc() ? std::min<unsigned long long>(magnitude, 1ULL << 40) : 1ULL << 40;
    const auto value = static_cast<long long>(magnitude);
    return TParsedInteger{negative ? -value : value, base != 10 && !negative};
}

// The 16 or 32 bits that Text stands for in Format; nothing when it is no number of the type or does not fit.
std::optional<std::uint32_t> EncodeBits(const std::string& text, TValueType type)
{
    // Bits is 16 or 32, so patternMax is 0xFFFF or 0xFFFFFFFF; computing it in long long keeps 1
    // << 32 from overflowing.
    const int bits = RegistersPerValue(type) * 16;
    const long long patternMax = (1LL << bits) - 1;
    if (type == vtF32) {
        // A float written as "0x..." is taken as its raw 32 bits, not as a hexadecimal float.
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            const auto pattern = ParseInteger(text);
            if (!pattern || pattern->Value > patternMax)
                return std::nullopt;
            return static_cast<std::uint32_t>(pattern->Value);
        }
        float value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Out of range is a finite number too large (or too small, but not zero) for a float; "nan" and "inf"
        // parse, but a register value is meant to be a number.
        if (text.empty() || end != text.data() + text.size() || error != std::errc() || !std::isfinite(value))
            return std::nullopt;
        // The float's own bits, so 1.0f gives 0x3F800000.
        return std::bit_cast<std::uint32_t>(value);
    }
    const auto parsed = ParseInteger(text);
    // Hex and binary values are bit patterns: plain digits would be ambiguous ("10" in hex).
    if (!parsed || ((type == vtHex || type == vtBin) && !parsed->Pattern))
        return std::nullopt;
    // Patterns and unsigned types must lie in 0 .. patternMax. So s16 accepts "0xFFFF" as the
    // pattern for -1, while u16 refuses "-1".
    if (parsed->Pattern || !IsSigned(type)) {
        if (parsed->Value < 0 || parsed->Value > patternMax)
            return std::nullopt;
        return static_cast<std::uint32_t>(parsed->Value);
    }
    const long long max = patternMax >> 1;
    if (parsed->Value < -max - 1 || parsed->Value > max)
        return std::nullopt;
    // A negative value keeps only the type's width in two's complement, so s16 "-1" gives 0xFFFF;
    // s16 accepts -32768 to 32767.
    return static_cast<std::uint32_t>(parsed->Value) & static_cast<std::uint32_t>(patternMax);
}

const char* RangeText(TValueType type)
{
    switch (type) {
    case vtU16:
        return "0 to 65535, or 0x0 to 0xFFFF";
    case vtHex:
        return "0x0 to 0xFFFF";
    case vtBin:
        return "0b0 to 0b1111111111111111, or 0x0 to 0xFFFF";
    case vtS16:
        return "-32768 to 32767, or 0x0 to 0xFFFF";
    case vtU32:
        return "0 to 4294967295, or 0x0 to 0xFFFFFFFF";
    case vtS32:
        return "-2147483648 to 2147483647, or 0x0 to 0xFFFFFFFF";
    case vtF32:
        return "a finite float within +-3.4e38, or its bits 0x0 to 0xFFFFFFFF";
    }
    return "";
}

TValueFormat ParseValueFormat(const std::string& type, const std::string& order)
{
    const std::size_t typeIndex = IndexOf(ValueTypeNames, type);
    const std::size_t orderIndex = IndexOf(WordOrderNames, order);
    // The type is checked before the order, so a text wrong in both reports --type.
    if (typeIndex == ValueTypeNames.size())
        throw TUsageError("--type: '" + type + "' is not one of u16, s16, hex, bin, u32, s32, f32");
    if (orderIndex == WordOrderNames.size())
        throw TUsageError("--word-order: '" + order + "' is not big or little");
    return {static_cast<TValueType>(typeIndex), static_cast<TWordOrder>(orderIndex)};
}

} // namespace

int RegistersPerValue(TValueType type)
{
    return type == vtU32 || type == vtS32 || type == vtF32 ? 2 : 1;
}

std::vector<std::string> FormatValues(const TRegValues& registers, TValueFormat format)
{
    std::vector<std::string> texts;
    const auto step = static_cast<std::size_t>(RegistersPerValue(format.Type));
    // A leftover register that does not complete a value is not shown, so three registers read as
    // u32 give one value.
    for (std::size_t i = 0; i + step <= registers.size(); i += step) {
        const std::uint32_t bits = Bits(registers, i, format);
        switch (format.Type) {
        case vtU16:
        case vtU32:
            texts.push_back(std::to_string(bits));
            break;
        case vtS16:
            // The 16 bits are read as two's complement, so 0xFFFF shows as -1.
            texts.push_back(std::to_string(static_cast<std::int16_t>(bits)));
            break;
        case vtS32:
            // The signed 32-bit value comes from RegistersToInteger in the given word order, not
            // from Bits.
            texts.push_back(std::to_string(RegistersToInteger(registers[i], registers[i + 1], format.Order)));
            break;
        case vtHex:
            texts.push_back(HexText(bits));
            break;
        case vtBin:
            texts.push_back(BinText(bits));
            break;
        case vtF32:
            texts.push_back(FloatText(RegistersToFloat(registers[i], registers[i + 1], format.Order)));
            break;
        }
    }
    return texts;
}

nlohmann::ordered_json JsonValues(const TRegValues& registers, TValueFormat format)
{
    auto values = nlohmann::ordered_json::array();
    const auto step = static_cast<std::size_t>(RegistersPerValue(format.Type));
    // Hex and bin stay strings in JSON, the same as in the text output, so their prefix and
    // leading zeros survive.
    if (format.Type == vtHex || format.Type == vtBin) {
        for (const auto& text : FormatValues(registers, format))
            values.push_back(text);
        return values;
    }
    for (std::size_t i = 0; i + step <= registers.size(); i += step) {
        const std::uint32_t bits = Bits(registers, i, format);
        if (format.Type == vtS16)
            values.push_back(static_cast<std::int16_t>(bits));
        else if (format.Type == vtS32)
            values.push_back(RegistersToInteger(registers[i], registers[i + 1], format.Order));
        else if (format.Type == vtF32)
            values.push_back(JsonFloat(RegistersToFloat(registers[i], registers[i + 1], format.Order)));
        else
            values.push_back(bits);
    }
    return values;
}

TRegValues EncodeValues(const std::vector<std::string>& texts, TValueFormat format, const std::string& what)
{
    TRegValues registers;
    for (const auto& text : texts) {
        const auto bits = EncodeBits(text, format.Type);
        // The first text that fails ends the call with nothing returned. For example, u16 "70000"
        // raises "What '70000' is no u16 value (0 to 65535, or 0x0 to 0xFFFF)".
        if (!bits)
            throw TUsageError(what + " '" + text + "' is no " + ValueTypeNames[format.Type] + " value (" +
                              RangeText(format.Type) + ")");
        if (RegistersPerValue(format.Type) == 1) {
            registers.push_back(static_cast<Word>(*bits));
            continue;
        }
        // A 32-bit value adds two registers, in the order Format names.
        const TRegisterPair pair = CardinalToRegisters(*bits, format.Order);
        registers.insert(registers.end(), pair.begin(), pair.end());
    }
    return registers;
}

void AddValueOptions(CLI::App& command, TValueOptions& options)
{
    // IsMember refuses any other name while the options are parsed. Its empty description keeps
    // the checker's own text out of the help, and capture_default_str shows the default.
    command.add_option("--type", options.Type, "Register value type: u16, s16, hex (0x...), bin (0b... or 0x...), u32, s32 or f32")
        ->check(CLI::IsMember(ValueTypeNames).description(""))
        ->capture_default_str();
    command.add_option("--word-order", options.WordOrder,
                       "32-bit types: big (the first register holds the high word) or little")
        ->check(CLI::IsMember(WordOrderNames).description(""))
        ->capture_default_str();
}

TValueFormat RegisterFormat(const TValueOptions& options, bool registers)
{
    // Coil and discrete-input commands accept only the defaults, u16 and big.
    if (!registers && (options.Type != "u16" || options.WordOrder != "big"))
        throw TUsageError("--type and --word-order apply to registers, not to coils or discrete inputs");
    return ParseValueFormat(options.Type, options.WordOrder);
}

void AddFormatFields(nlohmann::ordered_json& request, TValueFormat format)
{
    request["type"] = ValueTypeNames[format.Type];
    // Word order matters only for two-register types, so one-register types leave it out.
    if (RegistersPerValue(format.Type) == 2)
        request["wordOrder"] = WordOrderNames[format.Order];
}

} // namespace BrevioTool
