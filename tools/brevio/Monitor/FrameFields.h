// The fields of a request or normal reply PDU, named and decoded with the library's field readers, for the
// monitor and the verbose simulator.
#pragma once

#include "Types.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace BrevioTool {

using TJson = nlohmann::ordered_json;

enum TFrameRole { frRequest, frReply };

// "ReadHoldingRegisters" and the like for the function codes the library speaks; empty for any other code.
std::string FunctionName(Brevio::Byte function);
// A function code from its number (decimal or 0x hex, 1 to 127) or its name in any letter case; empty for
// anything else.
std::optional<Brevio::Byte> ParseFunction(const std::string& text);

// The fields of Data (the bytes after the function code) in frame order, for example {"start":0,"count":2}.
// Empty when the bytes do not follow the function's layout: a field beyond the end, a byte count that
// disagrees with the quantity, or bytes left over. A code the library does not speak has one field, "data",
// in hex. BitCount is the quantity of a bit read's request, so that its reply shows no padding bits (0: every
// bit of the bytes).
std::optional<TJson> DecodeFields(Brevio::Byte function, TFrameRole role, const Brevio::TFrameData& data,
                                  std::size_t bitCount = 0);

} // namespace BrevioTool
