// How register values are read and written as numbers of other types: signed, hexadecimal, binary, and
// 32-bit integers and floats spread over two registers.
#pragma once

#include "RegisterValues.h"
#include "Types.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace BrevioTool {

enum TValueType { vtU16, vtS16, vtHex, vtBin, vtU32, vtS32, vtF32 };

struct TValueFormat {
    TValueType Type = vtU16;
    Brevio::TWordOrder Order = Brevio::woHighWordFirst;
};

// The names the options take, in enumeration order: "big" is woHighWordFirst.
extern const std::vector<std::string> ValueTypeNames;
extern const std::vector<std::string> WordOrderNames;

// 1 or 2.
int RegistersPerValue(TValueType type);

// One text per value; Registers holds a whole number of values.
std::vector<std::string> FormatValues(const Brevio::TRegValues& registers, TValueFormat format);
// Numbers for the numeric types, the texts of FormatValues for hex and bin.
nlohmann::ordered_json JsonValues(const Brevio::TRegValues& registers, TValueFormat format);

// The registers that hold Texts in Format. A text that is no number of the type, or one that does not fit,
// raises TUsageError naming What.
Brevio::TRegValues EncodeValues(const std::vector<std::string>& texts, TValueFormat format, const std::string& what);

// --type and --word-order of the commands that move registers.
struct TValueOptions {
    std::string Type = "u16";
    std::string WordOrder = "big";
};

void AddValueOptions(CLI::App& command, TValueOptions& options);
// The format the options name; Registers false (coils, discrete inputs) refuses any but the default.
TValueFormat RegisterFormat(const TValueOptions& options, bool registers);
// "type", and "wordOrder" for a 32-bit type, in a command's JSON line.
void AddFormatFields(nlohmann::ordered_json& request, TValueFormat format);

} // namespace BrevioTool
