// Decoding a received line frame: RTU or ASCII, in each connection mode, then as the monitor reads it, and
// where the precise frame-end rules end an RTU frame. The first input byte picks the transmission and connection
// mode, the rest are the line bytes.
#include "BrevioError.h"
#include "BusAnalyser.h"
#include "FrameEnd.h"
#include "FrameFormat.h"
#include "FuzzSupport.h"
#include "ModbusBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <variant>
#include <vector>

using namespace Brevio;

namespace {

// What a receive that expects End makes of each prefix of Data: incomplete, unpredictable or a length within it.
void CheckFrameEnd(const TFrameEnd& end, const std::uint8_t* data, Integer size)
{
    for (Integer available = 0; available <= size; ++available) {
        const Integer length = end.CompleteLength(data, available);
        if (length < TFrameEnd::FrameUnpredictable || length > available)
            __builtin_trap();
    }
}

// Every kind of receive on the line: a request, a monitored frame, any frame, and the reply (with and without
// its echo) to the request the line begins with, when it begins with a complete one.
void CheckFrameEnds(const std::vector<std::uint8_t>& line)
{
    const std::uint8_t* data = line.data();
    const auto size = static_cast<Integer>(line.size());
    CheckFrameEnd(TFrameEnd::Request(), data, size);
    CheckFrameEnd(TFrameEnd::Monitored(), data, size);
    CheckFrameEnd(TFrameEnd::Unpredicted(), data, size);
    const Integer querySize = TFrameEnd::Request().CompleteLength(data, size);
    if (querySize > 0) {
        CheckFrameEnd(TFrameEnd::ReplyTo(data, querySize, false), data + querySize, size - querySize);
        CheckFrameEnd(TFrameEnd::ReplyTo(data, querySize, true), data, size);
    }
}

// The monitor's view: the line as one frame, or, when it begins with a complete request, as that request and a
// reply; each decoded frame is reported in both roles, encoded back, paired and put in text.
void Monitor(TTransmissionMode mode, const std::vector<std::uint8_t>& line)
{
    std::vector<TFrameData> frames{TFrameData(line.begin(), line.end())};
    const Integer split = mode == tmRTU ? TFrameEnd::Request().CompleteLength(line.data(), Integer(line.size())) : 0;
    if (split > 0)
        frames = {TFrameData(line.begin(), line.begin() + split), TFrameData(line.begin() + split, line.end())};
    TBusAnalyser analyser(mode, std::chrono::milliseconds(1000));
    auto time = TBusAnalyser::TClock::time_point();
    std::string text;
    for (const TFrameData& bytes : frames) {
        const auto decoded = DecodeLineFrame(mode, bytes);
        if (const auto* frame = std::get_if<TDecodedFrame>(&decoded)) {
            for (const TFrameRole role : {frRequest, frReply})
                text += ReportText(ReportFrame(*frame, role));
            // An RTU frame that decodes encodes back to the very bytes heard.
            if (mode == tmRTU && EncodeLineFrame(mode, *frame) != bytes)
                __builtin_trap();
        }
        time += std::chrono::milliseconds(10);
        for (const auto& report : analyser.Hear(bytes, time))
            text += ReportText(report);
    }
    if (const auto unanswered = analyser.Expire(time + std::chrono::seconds(2)))
        text += ReportText(*unanswered);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::TInput input(data, size);
    const Byte selector = input.TakeByte();
    const TTransmissionMode mode = (selector & 1) != 0 ? tmASCII : tmRTU;
    const auto connectionMode = static_cast<TConnectionMode>((selector >> 1) % 3);
    const TFrameFormat& format = FrameFormat(mode);
    // The receive step never hands over more than its line buffer holds.
    const Integer lineSize = static_cast<Integer>(std::min<std::size_t>(input.RestSize(), format.InterimBufferSize()));
    const std::vector<std::uint8_t> line(input.Rest(), input.Rest() + lineSize);

    if (mode == tmRTU)
        CheckFrameEnds(line);
    Monitor(mode, line);

    TModbusBuffer buffer(format.MaxFrameSize());
    try {
        if (!format.DecodeFrame(line.data(), buffer, lineSize, connectionMode))
            return 0;
    } catch (const EBrevioError&) {
        return 0; // an ADU longer than the buffer: "Failed to decode frame"
    }
    ExtractServerAddress(buffer);
    ExtractCommandCode(buffer);
    format.IsExceptionReply(buffer);
    // An RTU line is the ADU itself: a frame that decodes encodes back to the same bytes.
    if (mode == tmRTU) {
        std::vector<std::uint8_t> encoded(static_cast<std::size_t>(format.InterimBufferSize()));
        const Integer length = format.EncodeFrame(buffer, encoded.data(), format.InterimBufferSize());
        if (length != lineSize || std::memcmp(encoded.data(), line.data(), static_cast<std::size_t>(length)) != 0)
            __builtin_trap();
    }
    return 0;
}
