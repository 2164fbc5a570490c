/*
 * Turns the raw line bytes of one frame into address, function code and data through the codec of
 * the transmission mode. Otherwise it returns the reason as text: a length below the mode's
 * minimum, a codec exception reported as too long, an empty decoded buffer reported as missing
 * ASCII framing, or a failed error check with both values.
 */
#include "FrameDecoder.h"

#include "BrevioError.h"
#include "FrameFormat.h"
#include "ModbusBuffer.h"

#include <cstdio>

namespace BrevioTool {

using namespace Brevio;

std::variant<TDecodedFrame, std::string> DecodeLineFrame(TTransmissionMode mode, const TFrameData& line)
{
    const TFrameFormat& format = FrameFormat(mode);
    const auto size = static_cast<Integer>(line.size());
    if (size < format.MinFrameLength(cmMonitor))
        return "too short (" + std::to_string(size) + (size == 1 ? " byte)" : " bytes)");
    // The buffer is sized for the mode's largest frame; a longer line makes the codec throw, which
    // the catch below reports.
    TModbusBuffer buffer(format.MaxFrameSize());
    bool valid = false;
    try {
        valid = format.DecodeFrame(line.data(), buffer, size, cmMonitor);
    } catch (const EBrevioError&) {
        return "too long (" + std::to_string(size) + " bytes)";
    }
    if (buffer.Size() == 0)
        return "not an ASCII frame (':', hex digits, CR LF)";
    if (!valid) {
        // The cursor stands on the error check, so the check of the bytes before it is the one computed.
        char text[64];
        if (mode == tmRTU)
            std::snprintf(text, sizeof text, "CRC error (received %04X, computed %04X)", buffer.GetWordLoHi(),
                          buffer.CRC16());
        else
            std::snprintf(text, sizeof text, "LRC error (received %02X, computed %02X)", buffer.GetByte(),
                          buffer.LRC8());
        return text;
    }
    const Byte* bytes = buffer.StartPtr();
    // The decoded buffer still ends with the error check, so it is cut off here; for example, an
    // eight-byte buffer with a two-byte check gives data bytes 2 to 5.
    const Integer end = buffer.Size() - format.ErrorCheckSize();
    return TDecodedFrame{bytes[0], bytes[1], TFrameData(bytes + 2, bytes + end)};
}

} // namespace BrevioTool
