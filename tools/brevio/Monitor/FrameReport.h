// One line about one frame, as the monitor and the verbose simulator print it, in text or JSON:
//
//   2024-05-01T12:34:56.789 request 1 ReadHoldingRegisters start=0 count=2
//   2024-05-01T12:34:56.812 reply 1 ReadHoldingRegisters values=17,4 (23.1 ms)
//   2024-05-01T12:34:57.901 reply 1 ReadHoldingRegisters exception 2 Illegal data address (20.4 ms)
//   2024-05-01T12:34:58.950 unanswered 1 ReadHoldingRegisters start=9 count=1 (1000.0 ms)
//   2024-05-01T12:34:58.990 reply 1 WriteSingleRegister address=0 value=5 (uncertain: the request's own bytes)
//   2024-05-01T12:34:59.002 invalid 01 03 00 00 00 01 84 0B: CRC error (received 0B84, computed 0A84)
//
//   {"time":"...","event":"reply","address":1,"function":3,"name":"ReadHoldingRegisters",
//    "fields":{"values":[17,4]},"ms":23.1}
//   {..."event":"reply",...,"uncertain":true}   (no "ms")
//
// A frame whose bytes do not follow its function's layout shows them in hex ("data") with the reason.
#pragma once

#include "FrameDecoder.h"
#include "FrameFields.h"

#include <optional>
#include <ostream>
#include <string>

namespace BrevioTool {

struct TFrameReport {
    std::string Event;           // "request", "reply", "unanswered", "invalid"; the simulator's "dropped"
                                 // and "corrupted" are replies a fault took
    Brevio::Byte Address = 0;
    Brevio::Byte Function = 0;   // without the exception flag
    TJson Fields = TJson::object();
    std::optional<Brevio::Byte> ExceptionCode;
    std::optional<double> Milliseconds; // a reply's response time, or how long an unanswered request waited
    Brevio::TFrameData Data;     // shown in hex when Problem is set
    std::string Problem;         // why the frame or its fields did not decode
    bool Uncertain = false;      // a reply that cannot be told from its request sent again
};

// The report of a decoded frame in the given role: its fields, or the exception of an exception reply.
// BitCount as for DecodeFields.
TFrameReport ReportFrame(const TDecodedFrame& frame, TFrameRole role, std::size_t bitCount = 0);

void PrintReport(std::ostream& out, bool json, const TFrameReport& report);

} // namespace BrevioTool
