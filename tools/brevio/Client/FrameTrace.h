// --verbose of the client commands: every frame sent and received, in hex with its time, on standard error.
#pragma once

#include "ModbusConnection.h"

#include <ostream>

namespace BrevioTool {

// Writes the line of one frame sent (Direction "TX") or received ("RX"), from the connection's frame events.
// Lines look like "2024-05-01T12:34:56.789 TX 01 03 00 00 00 01 84 0A".
void TraceFrame(std::ostream& out, const char* direction, const Brevio::TFrameData& data,
                Brevio::TTransmissionMode mode);

} // namespace BrevioTool
