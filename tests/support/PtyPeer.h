// A client on an open connection whose line is a pseudo-terminal, with the test answering as the server from
// the master side: requests are read off the line byte for byte and replies written back, so commands and
// decoders run end to end through the connection's worker.
#pragma once

#include "ConnectionTypes.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "Pty.h"
#include "Types.h"

#include <chrono>
#include <functional>

namespace Brevio::Testing {

// The ADU (address and PDU) with its error check: CRC-16 low byte first in RTU mode, LRC-8 in ASCII mode.
TFrameData WithErrorCheck(TTransmissionMode mode, const TFrameData& adu);
// The line form of an ADU that already carries its error check: itself in RTU mode, ':' hex CR LF in ASCII.
TFrameData LineForm(TTransmissionMode mode, const TFrameData& aduWithCheck);

class TPtyPeer {
public:
    // Opens the connection in client mode on a fresh pseudo-terminal; the client talks to ServerAddress.
    explicit TPtyPeer(TTransmissionMode mode = tmRTU, Byte serverAddress = 1, Cardinal receiveTimeout = 1000);
    ~TPtyPeer();
    TPtyPeer(const TPtyPeer&) = delete;
    TPtyPeer& operator=(const TPtyPeer&) = delete;

    TModbusConnection& Connection() { return FConnection; }
    TModbusClient& Client() { return FClient; }
    TTransmissionMode Mode() const { return FMode; }

    // The next frame the connection sent, raw line bytes; empty when none came within Timeout.
    TFrameData NextFrame(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    // Sends the ADU (address and PDU) with its error check, framed for the mode.
    void Reply(const TFrameData& adu);
    // Sends raw line bytes.
    void ReplyRaw(const TFrameData& line);
    // Reads the pending request and answers it with Adu.
    void Answer(const TFrameData& adu);

    // Handles application messages until Condition holds; false when Timeout passed first.
    static bool WaitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

private:
    TTransmissionMode FMode;
    TPty FPty;
    TModbusConnection FConnection;
    TModbusClient FClient;
};

} // namespace Brevio::Testing
