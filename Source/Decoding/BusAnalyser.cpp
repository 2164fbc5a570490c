/*
 * Pairs each frame heard with the one pending request. Hear decodes the line bytes, and HearFrame
 * tries the frame first as that request's reply, then as a request, then as a reply to a request
 * not heard. FPendingFrame alone says whether a request is pending: FPendingRequest and
 * FPendingTime count only while it is set, and Unanswered, called from HearFrame and Expire,
 * reports the request and clears it.
 */
#include "BusAnalyser.h"

#include "RequestLayout.h"

#include <variant>

namespace Brevio {

namespace {

double Milliseconds(TBusAnalyser::TClock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// A bit read's reply carries whole bytes; the request's quantity says how many of the bits count.
std::size_t RequestedBits(const TFrameReport& request)
{
    // Gives 0 for any other function or for a request with no count field, and ReplyFields then
    // lists every bit of the reply's bytes.
    if (request.Function != mbReadCoils && request.Function != mbReadDiscreteInputs)
        return 0;
    for (const TField& field : request.Fields)
        if (field.Name == "count")
            return static_cast<std::size_t>(field.Value.Number);
    return 0;
}

bool Decoded(const TFrameReport& report)
{
    return report.Problem.empty();
}

} // namespace

TBusAnalyser::TBusAnalyser(TTransmissionMode mode, std::chrono::milliseconds timeout) : FMode(mode), FTimeout(timeout)
{
}

std::vector<TFrameReport> TBusAnalyser::Hear(const TFrameData& line, TClock::time_point time)
{
    auto decoded = DecodeLineFrame(FMode, line);
    // Bytes that are no frame leave the pending request as it is.
    if (const auto* problem = std::get_if<std::string>(&decoded))
        return {ReportInvalidFrame(line, *problem)};
    return HearFrame(std::get<TDecodedFrame>(decoded), time);
}

std::vector<TFrameReport> TBusAnalyser::HearFrame(const TDecodedFrame& frame, TClock::time_point time)
{
    std::vector<TFrameReport> reports;
    const bool exception = (frame.Function & 0x80) != 0;
    // The exception flag is masked off here so that an exception reply pairs with its request's
    // function.
    if (FPendingFrame && frame.Address == FPendingRequest.Address &&
        (frame.Function & 0x7F) == FPendingRequest.Function) {
        TFrameReport reply = ReportFrame(frame, frReply, RequestedBits(FPendingRequest));
        if (exception || Decoded(reply)) {
            const TDecodedFrame& request = *FPendingFrame;
            // Only a normal reply can match, since an exception reply's function differs from the
            // request's in bit 7.
            reply.Uncertain = frame.Function == request.Function && frame.Data == request.Data;
            if (!reply.Uncertain)
                reply.Milliseconds = Milliseconds(time - FPendingTime);
            FPendingFrame.reset();
            reports.push_back(std::move(reply));
            return reports;
        }
    }
    TFrameReport request = ReportFrame(frame, frRequest);
    // A frame that reads as a request is taken as one even when it would also read as a reply. A
    // reply to a request not heard leaves the pending request pending.
    if (exception || !Decoded(request)) {
        TFrameReport reply = ReportFrame(frame, frReply);
        if (exception || Decoded(reply)) {
            reports.push_back(std::move(reply));
            return reports;
        }
    }
    // A frame that reads neither way still falls through to here and becomes the pending request,
    // with its Problem set.
    if (FPendingFrame)
        reports.push_back(Unanswered(time));
    // A broadcast is reported but not kept, so after one nothing is pending.
    if (frame.Address != 0) {
        FPendingFrame = frame;
        FPendingRequest = request;
        FPendingTime = time;
    }
    reports.push_back(std::move(request));
    return reports;
}

std::optional<TFrameReport> TBusAnalyser::Expire(TClock::time_point now)
{
    if (!FPendingFrame || now - FPendingTime < FTimeout)
        return std::nullopt;
    return Unanswered(now);
}

TFrameReport TBusAnalyser::Unanswered(TClock::time_point now)
{
    TFrameReport report = std::move(FPendingRequest);
    report.Event = feUnanswered;
    report.Milliseconds = Milliseconds(now - FPendingTime);
    FPendingFrame.reset();
    return report;
}

} // namespace Brevio
