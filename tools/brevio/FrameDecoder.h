// Splits the raw line bytes of one frame into address, function code and data, for printing.
#pragma once

#include "ModbusBuffer.h"
#include "ModbusConnection.h"

#include <optional>

namespace BrevioTool {

struct TDecodedFrame {
    Brevio::Byte Address = 0;
    Brevio::Byte Function = 0;
    Brevio::TFrameData Data; // between the function code and the error check
};

// Through the connection's own codec, so RTU and ASCII frames alike; empty when the frame does not decode.
inline std::optional<TDecodedFrame> DecodeLineFrame(const Brevio::TModbusConnection& connection,
                                                    const Brevio::TFrameData& line)
{
    Brevio::TModbusBuffer buffer(connection.GetMaxFrameSize());
    if (!connection.DecodeFrame(line.data(), buffer, static_cast<Brevio::Integer>(line.size())))
        return std::nullopt;
    const Brevio::Byte* bytes = buffer.StartPtr();
    const Brevio::Integer end = buffer.Size() - connection.GetErrorCheckSize();
    if (end < 2)
        return std::nullopt;
    return TDecodedFrame{bytes[0], bytes[1], Brevio::TFrameData(bytes + 2, bytes + end)};
}

} // namespace BrevioTool
