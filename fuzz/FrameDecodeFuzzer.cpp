// Decoding a received line frame: RTU or ASCII, in each connection mode. The first input byte picks the
// transmission and connection mode, the rest are the line bytes.
#include "BrevioError.h"
#include "FrameFormat.h"
#include "FuzzSupport.h"
#include "ModbusBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Brevio;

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
