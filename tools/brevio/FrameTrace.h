// --verbose of the client commands: every frame sent and received, in hex with its time, on standard error.
#pragma once

#include "ModbusConnection.h"

#include <ostream>

namespace BrevioTool {

// Hooks the connection's frame events; assign before the connection opens. Lines look like
// "2024-05-01T12:34:56.789 TX 01 03 00 00 00 01 84 0A".
void TraceFrames(Brevio::TModbusConnection& connection, std::ostream& out);

} // namespace BrevioTool
