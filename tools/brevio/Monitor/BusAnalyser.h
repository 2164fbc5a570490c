// What the monitor makes of the frames it hears: which is a request and which a reply, which reply answers
// which request and how long it took, and which request went unanswered.
//
// The line has one client, which waits for each reply before its next request, so at most one request is
// pending. A frame is the reply to the pending request when it has the same server address and function
// code and reads as that function's reply (an exception reply always does); any other frame is a request,
// unless only its reply layout fits, or it is an exception reply: then it is a reply to a request not heard.
// A request is unanswered once the time-out passes without its reply, or when the next request comes first.
// Broadcasts (address 0) expect no reply. A reply with the very bytes of its request (the echo functions)
// may as well be the request sent again to a server that does not answer: that pairing is marked uncertain
// and given no response time.
#pragma once

#include "FrameReport.h"

#include <chrono>
#include <optional>
#include <vector>

namespace BrevioTool {

class TBusAnalyser {
public:
    using TClock = std::chrono::steady_clock;

    explicit TBusAnalyser(std::chrono::milliseconds timeout) : FTimeout(timeout) {}

    // The reports a frame heard at Time gives, in order: an earlier request it leaves unanswered, then itself.
    std::vector<TFrameReport> Hear(const TDecodedFrame& frame, TClock::time_point time);
    // The pending request, when its time-out has passed by Now.
    std::optional<TFrameReport> Expire(TClock::time_point now);

private:
    struct TPending {
        TDecodedFrame Frame;
        TFrameReport Request;
        TClock::time_point Time;
    };

    TFrameReport Unanswered(TClock::time_point now);

    std::chrono::milliseconds FTimeout;
    std::optional<TPending> FPending;
};

} // namespace BrevioTool
