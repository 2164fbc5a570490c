// Splits the raw line bytes of one frame, as a connection in monitor mode hands them to OnFrameReceive, into
// address, function code and PDU bytes, or says why they are no frame; and builds a frame's line bytes.
#pragma once

#include "BrevioExport.h"
#include "ConnectionTypes.h"
#include "Types.h"

#include <string>
#include <variant>

namespace Brevio {

// One frame's content: what lies between the framing and the error check.
struct TDecodedFrame {
    Byte Address = 0;   // the server address, 0 for a broadcast
    Byte Function = 0;  // as on the line: bit 7 set in an exception reply
    TFrameData Data;    // between the function code and the error check
};

// RTU and ASCII frames alike. A line that does not decode gives the reason: too short, no ASCII framing, too
// long, or the error check received and the one computed ("CRC error (received 0B84, computed 0A84)").
BREVIO_EXPORT std::variant<TDecodedFrame, std::string> DecodeLineFrame(TTransmissionMode mode,
                                                                       const TFrameData& line);
// The line bytes of Frame in the given mode, its error check computed: the reverse of DecodeLineFrame. Raises
// EBrevioError when the frame is longer than a frame of the mode can be.
BREVIO_EXPORT TFrameData EncodeLineFrame(TTransmissionMode mode, const TDecodedFrame& frame);

} // namespace Brevio
