// What one frame heard on a line is: a request, a reply, a request left unanswered or an invalid frame, with
// its decoded fields, as a monitor or a traffic log reports it. ReportText gives the line a monitor prints:
//
//   request 1 ReadHoldingRegisters start=0 count=2
//   reply 1 ReadHoldingRegisters values=17,4 (23.1 ms)
//   reply 1 ReadHoldingRegisters exception 2 Illegal data address (20.4 ms)
//   unanswered 1 ReadHoldingRegisters start=9 count=1 (1000.0 ms)
//   reply 1 WriteSingleRegister address=0 value=5 (uncertain: the request's own bytes)
//   invalid 01 03 00 00 00 01 84 0B: CRC error (received 0B84, computed 0A84)
//
// A frame whose bytes do not follow its function's layout shows them in hex with the reason.
#pragma once

#include "BrevioExport.h"
#include "FrameFields.h"
#include "LineFrame.h"

#include <optional>
#include <string>

namespace Brevio {

// What a report is about: a request heard, a reply heard, a request whose reply did not come, or bytes that
// are no frame.
enum TFrameEvent { feRequest, feReply, feUnanswered, feInvalid };

// One line of the traffic: what a frame heard was, and what it carried.
struct TFrameReport {
    TFrameEvent Event = feRequest;       // what the frame was
    Byte Address = 0;                    // its server address (0 for an invalid frame)
    Byte Function = 0;                   // without the exception flag
    TFields Fields;                      // the decoded fields of a request or normal reply
    std::optional<Byte> ExceptionCode;   // an exception reply's code
    std::optional<double> Milliseconds;  // a reply's response time, or how long an unanswered request waited
    TFrameData Data;                     // the frame's bytes when Problem is set (the whole line when invalid)
    std::string Problem;                 // why the frame or its fields did not decode
    bool Uncertain = false;              // a reply that cannot be told from its request sent again
};

// The report of a decoded frame in the given role: its fields, or the exception of an exception reply.
// BitCount as for DecodeFields.
BREVIO_EXPORT TFrameReport ReportFrame(const TDecodedFrame& frame, TFrameRole role, std::size_t bitCount = 0);
// The report of line bytes that are no frame, with the reason DecodeLineFrame gave.
BREVIO_EXPORT TFrameReport ReportInvalidFrame(const TFrameData& line, const std::string& problem);

// "request", "reply", "unanswered" or "invalid".
BREVIO_EXPORT const char* FrameEventName(TFrameEvent event);
// The report as one line of text, without a line end: the event's name, then what follows it in the examples
// above.
BREVIO_EXPORT std::string ReportText(const TFrameReport& report);
// The same without the event's name, for a log that names the event its own way.
BREVIO_EXPORT std::string ReportDetails(const TFrameReport& report);

} // namespace Brevio
