/*
 * Tells requests from replies on a one-client line, keeping at most one pending request. Hear
 * pairs a frame with it or reports the frame as a new request. Expire and a newer request both
 * report the pending one as unanswered through Unanswered, which clears it.
 */
#include "BusAnalyser.h"

#include "RequestLayout.h"

namespace BrevioTool {

using namespace Brevio;

namespace {

double Milliseconds(TBusAnalyser::TClock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// A bit read's reply carries whole bytes; the request's quantity says how many of the bits count.
std::size_t RequestedBits(const TFrameReport& request)
{
    if (request.Function != mbReadCoils && request.Function != mbReadDiscreteInputs)
        return 0;
    const auto count = request.Fields.find("count");
    return count != request.Fields.end() ? count->get<std::size_t>() : 0;
}

bool Decoded(const TFrameReport& report)
{
    return report.Problem.empty();
}

} // namespace

std::vector<TFrameReport> TBusAnalyser::Hear(const TDecodedFrame& frame, TClock::time_point time)
{
    std::vector<TFrameReport> reports;
    // The high bit of the function code marks an exception reply.
    const bool exception = (frame.Function & 0x80) != 0;
    // Only the low 7 bits are compared, so an exception reply 0x83 matches a request for function
    // 3.
    if (FPending && frame.Address == FPending->Request.Address &&
        (frame.Function & 0x7F) == FPending->Request.Function) {
        TFrameReport reply = ReportFrame(frame, frReply, RequestedBits(FPending->Request));
        if (exception || Decoded(reply)) {
            const TDecodedFrame& request = FPending->Frame;
            // Identical bytes may be the request sent again, so no time is given.
            reply.Uncertain = frame.Function == request.Function && frame.Data == request.Data;
            if (!reply.Uncertain)
                reply.Milliseconds = Milliseconds(time - FPending->Time);
            FPending.reset();
            reports.push_back(std::move(reply));
            return reports;
        }
    }
    TFrameReport request = ReportFrame(frame, frRequest);
    // A frame that is an exception or fails as a request is tried as a reply to a request not
    // heard; the pending one stays.
    if (exception || !Decoded(request)) {
        TFrameReport reply = ReportFrame(frame, frReply);
        if (exception || Decoded(reply)) {
            reports.push_back(std::move(reply));
            return reports;
        }
    }
    // A new request leaves the pending one unanswered.
    if (FPending)
        reports.push_back(Unanswered(time));
    // Broadcasts expect no reply and are not kept pending.
    if (frame.Address != 0)
        FPending = TPending{frame, request, time};
    reports.push_back(std::move(request));
    return reports;
}

std::optional<TFrameReport> TBusAnalyser::Expire(TClock::time_point now)
{
    if (!FPending || now - FPending->Time < FTimeout)
        return std::nullopt;
    return Unanswered(now);
}

TFrameReport TBusAnalyser::Unanswered(TClock::time_point now)
{
    // The request's report is moved out before FPending is reset.
    TFrameReport report = std::move(FPending->Request);
    report.Event = "unanswered";
    report.Milliseconds = Milliseconds(now - FPending->Time);
    FPending.reset();
    return report;
}

} // namespace BrevioTool
