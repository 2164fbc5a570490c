/*
 * Frames the replies of a Modbus server that the test plays on a pseudo-terminal, and wires a
 * client connection to the slave's path. WithErrorCheck appends the check that TModbusBuffer
 * computes over the ADU, LineForm makes RTU bytes or an ASCII line of it, and Reply chains the two
 * before writing to the master.
 */
#include "PtyPeer.h"

#include "Application.h"
#include "ModbusBuffer.h"

#include <gtest/gtest.h>

namespace Brevio::Testing {

TFrameData WithErrorCheck(TTransmissionMode mode, const TFrameData& adu)
{
    // The check is computed from the ADU bytes put into the buffer, and only those.
    TModbusBuffer buffer(static_cast<Integer>(adu.size()) + 2);
    buffer.PutBlock(adu.data(), static_cast<Integer>(adu.size()));
    TFrameData result = adu;
    if (mode == tmRTU) {
        const Word crc = buffer.CRC16();
        // RTU sends the CRC low byte first: a CRC of 0x1234 appends 0x34, then 0x12.
        result.push_back(static_cast<Byte>(crc));
        result.push_back(static_cast<Byte>(crc >> 8));
    } else {
        result.push_back(buffer.LRC8());
    }
    return result;
}

TFrameData LineForm(TTransmissionMode mode, const TFrameData& aduWithCheck)
{
    if (mode == tmRTU)
        return aduWithCheck;
    static constexpr char Digits[] = "0123456789ABCDEF";
    TFrameData line{':'};
    // Each byte becomes two uppercase hex digits, high nibble first: 0x1A gives '1' then 'A'.
    for (Byte b : aduWithCheck) {
        line.push_back(static_cast<Byte>(Digits[b >> 4]));
        line.push_back(static_cast<Byte>(Digits[b & 0x0F]));
    }
    line.push_back('\r');
    line.push_back('\n');
    return line;
}

TPtyPeer::TPtyPeer(TTransmissionMode mode, Byte serverAddress, Cardinal receiveTimeout) : FMode(mode)
{
    // FPty is declared before the connection, so it already exists and has a slave path here, and
    // it is destroyed only after the connection has closed.
    FConnection.SetPort(FPty.SlavePath());
    FConnection.SetTransmissionMode(mode);
    FConnection.SetReceiveTimeout(receiveTimeout);
    FClient.SetConnection(&FConnection);
    FClient.SetServerAddress(serverAddress);
    FConnection.Open();
}

TPtyPeer::~TPtyPeer()
{
    FClient.SetConnection(nullptr);
    FConnection.Close();
}

TFrameData TPtyPeer::NextFrame(std::chrono::milliseconds timeout)
{
    return FPty.ReadFrame(timeout);
}

void TPtyPeer::Reply(const TFrameData& adu)
{
    FPty.Write(LineForm(FMode, WithErrorCheck(FMode, adu)));
}

void TPtyPeer::ReplyRaw(const TFrameData& line)
{
    FPty.Write(line);
}

void TPtyPeer::Answer(const TFrameData& adu)
{
    // A missing request is only reported; the reply is written anyway.
    if (NextFrame().empty())
        ADD_FAILURE() << "the connection sent no request";
    Reply(adu);
}

bool TPtyPeer::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return Application().ProcessMessagesUntil(condition, timeout);
}

} // namespace Brevio::Testing
