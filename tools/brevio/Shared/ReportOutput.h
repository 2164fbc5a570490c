// A frame's report as the monitor and the verbose simulator print it: the time, then the library's text of the
// report, or the same as one JSON object a line:
//
//   2024-05-01T12:34:56.812 reply 1 ReadHoldingRegisters values=17,4 (23.1 ms)
//   {"time":"...","event":"reply","address":1,"function":3,"name":"ReadHoldingRegisters",
//    "fields":{"values":[17,4]},"ms":23.1}
//   {..."event":"reply",...,"uncertain":true}   (no "ms")
#pragma once

#include "FrameReport.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace BrevioTool {

using TJson = nlohmann::ordered_json;

// Event names the report's event in place of its own (the simulator's "dropped" and "corrupted" replies).
void PrintReport(std::ostream& out, bool json, const Brevio::TFrameReport& report, const char* event = nullptr);

} // namespace BrevioTool
