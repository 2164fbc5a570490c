// Splits the raw line bytes of one frame into address, function code and PDU fields, or says why they are no
// frame, for the monitor and the verbose simulator.
#pragma once

#include "ConnectionTypes.h"
#include "Types.h"

#include <string>
#include <variant>

namespace BrevioTool {

struct TDecodedFrame {
    Brevio::Byte Address = 0;
    Brevio::Byte Function = 0;  // as on the line: bit 7 set in an exception reply
    Brevio::TFrameData Data;    // between the function code and the error check
};

// Through the library's codec of the mode, so RTU and ASCII frames alike. A line that does not decode gives
// the reason: too short, no ASCII framing, too long, or the error check received and the one computed.
std::variant<TDecodedFrame, std::string> DecodeLineFrame(Brevio::TTransmissionMode mode,
                                                         const Brevio::TFrameData& line);

} // namespace BrevioTool
