// What a listener makes of the frames it hears on a line: which is a request and which a reply, which reply
// answers which request and how long it took, and which request went unanswered.
//
// The line has one client, which waits for each reply before its next request, so at most one request is
// pending. A frame is the reply to the pending request when it has the same server address and function
// code and reads as that function's reply (an exception reply always does); any other frame is a request,
// unless only its reply layout fits, or it is an exception reply: then it is a reply to a request not heard.
// A request is unanswered once the time-out passes without its reply, or when the next request comes first.
// Broadcasts (address 0) expect no reply. A reply with the very bytes of its request (the echo functions)
// may as well be the request sent again to a server that does not answer: that pairing is marked uncertain
// and given no response time.
//
// Feed it every frame of a connection in monitor mode, from OnFrameReceive, and call Expire now and then (a
// few times a time-out) so that a request without a reply is reported even when the line falls silent. Not
// locked: use it on one thread.
#pragma once

#include "BrevioExport.h"
#include "ConnectionTypes.h"
#include "FrameReport.h"

#include <chrono>
#include <optional>
#include <vector>

namespace Brevio {

class BREVIO_EXPORT TBusAnalyser {
public:
    // The clock of the times given to Hear and Expire.
    using TClock = std::chrono::steady_clock;

    // Frames in the given transmission mode; a request is unanswered once Timeout passes without its reply.
    TBusAnalyser(TTransmissionMode mode, std::chrono::milliseconds timeout);

    // The reports the raw line bytes of one frame, heard at Time, give, in order: an earlier request it leaves
    // unanswered, then the frame itself (an invalid frame's report when the bytes are no frame).
    std::vector<TFrameReport> Hear(const TFrameData& line, TClock::time_point time);
    // The pending request, when its time-out has passed by Now.
    std::optional<TFrameReport> Expire(TClock::time_point now);

private:
    std::vector<TFrameReport> HearFrame(const TDecodedFrame& frame, TClock::time_point time);
    TFrameReport Unanswered(TClock::time_point now);

    TTransmissionMode FMode;
    std::chrono::milliseconds FTimeout;
    // The request waiting for its reply, when one is: its frame, its report and when it was heard.
    std::optional<TDecodedFrame> FPendingFrame;
    TFrameReport FPendingRequest;
    TClock::time_point FPendingTime;
};

} // namespace Brevio
