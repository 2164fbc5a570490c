// A serial line between two programs as a USB serial adapter delivers it to the host: two pseudo-terminals
// joined by a relay thread that holds the bytes of each direction until the adapter's next latency-timer
// tick and hands over at most PacketSize of them at a tick, the rest at the ticks that follow. So a frame
// arrives in pieces a tick apart, split wherever a tick or a full packet falls. The ticks run from the
// line's creation, as an adapter's timer runs whatever the line carries.
#pragma once

#include "Pty.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace Brevio::Testing {

class TAdapterLine {
public:
    // Raises std::system_error when a pseudo-terminal or the relay's stop event cannot be made.
    TAdapterLine(std::chrono::microseconds tick, std::size_t packetSize);
    // Stops the relay; bytes still held are lost, as when the adapter is pulled.
    ~TAdapterLine();
    TAdapterLine(const TAdapterLine&) = delete;
    TAdapterLine& operator=(const TAdapterLine&) = delete;

    // The device paths the two programs open.
    const std::string& PathA() const { return FA.SlavePath(); }
    const std::string& PathB() const { return FB.SlavePath(); }

private:
    void Relay();

    std::chrono::microseconds FTick;
    std::size_t FPacketSize;
    TPty FA;
    TPty FB;
    int FStop = -1; // eventfd: readable once the relay must end
    std::thread FRelay;
};

} // namespace Brevio::Testing
