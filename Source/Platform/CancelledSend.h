// When a send that a close asked to stop gives up.
#pragma once

#include "SerialDevice.h"

#include <chrono>
#include <cstddef>

namespace Brevio {

// A close asks the send under way to stop. A frame that is leaving the port is let finish, within its line
// time: cut part-way it would reach the devices as a damaged frame, with RTS dropped under its last characters
// on an RS-485 line. A send that flow control holds back, whose output stands still, is abandoned. Fed with the
// bytes still to go at each look the send takes at its output, this tells when it gives up.
class TCancelledSend {
public:
    using TClock = std::chrono::steady_clock;

    // CharacterTime: the line time of one character at the port's settings.
    explicit TCancelledSend(std::chrono::microseconds characterTime);

    // True when the send gives up now: Pending (bytes queued in the driver or not yet handed to it) has not
    // gone down for StallTime, or the line time of what was pending at the first look has passed, with
    // StallTime to spare. The first look starts the watch and never gives up.
    bool GiveUp(TClock::time_point now, std::size_t pending);

    // How long the output may stand still before the send counts as held: 32 character times, two hardware
    // FIFOs' worth, which a UART refills in one burst; at least 20 ms, more than a USB adapter's latency.
    std::chrono::microseconds StallTime() const { return FStallTime; }

private:
    std::chrono::microseconds FCharacterTime;
    std::chrono::microseconds FStallTime;
    bool FWatching = false;
    std::size_t FPending = 0;
    TClock::time_point FLastProgress;
    TClock::time_point FEnd;
};

// Whether a send gives up on its cancel (see TSendCancel): what every device's Write asks at each look it
// takes at its output.
class TSendStop {
public:
    TSendStop(const TSendCancel& cancel, std::chrono::microseconds characterTime)
        : FCancel(cancel), FWatch(characterTime)
    {
    }

    // The event to wait on beside the output: none once it was seen, as it stays set.
    const TEvent* Event() const { return FSeen ? nullptr : FCancel.Event; }

    // Whether the cancel is set; once it was, it stays so.
    bool Asked();

    // Once asked. Pending: the bytes not sent yet, in the driver or still to be handed to it.
    bool GiveUp(std::size_t pending)
    {
        return FCancel.AtOnce || FWatch.GiveUp(TCancelledSend::TClock::now(), pending);
    }

private:
    TSendCancel FCancel;
    TCancelledSend FWatch;
    bool FSeen = false;
};

} // namespace Brevio
