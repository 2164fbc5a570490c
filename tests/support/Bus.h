// A multi-drop line for tests: pseudo-terminals joined by a relay thread, so every byte one node sends
// reaches all the others, as on RS-485. With echo each node also hears its own bytes back, as a
// 2-wire line returns them. Paced at a character time, the line carries one character at a time, whoever
// sent it: what a node writes at once (a frame) takes one character time a byte after the line is free, and
// reaches the others whole when its last byte is due, as a receiver's FIFO hands it over. So the silences
// between frames stay as short as their senders left them, and a busy test machine that wakes the relay late
// delays a frame but never opens a gap inside it.
#pragma once

#include "Pty.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Brevio::Testing {

class TBus {
public:
    // Raises std::system_error when a pseudo-terminal or the relay's stop event cannot be made.
    explicit TBus(std::size_t nodes, bool echo = false,
                  std::chrono::nanoseconds characterTime = std::chrono::nanoseconds::zero());
    // Stops the relay and closes every node.
    ~TBus();
    TBus(const TBus&) = delete;
    TBus& operator=(const TBus&) = delete;

    std::size_t NodeCount() const { return FNodes.size(); }
    // The device path a participant opens to join the line as node Index.
    const std::string& NodePath(std::size_t index) const { return FNodes[index]->SlavePath(); }

    // The time of one character of Bits bits at Baud bits per second.
    static std::chrono::nanoseconds CharacterTime(unsigned baud, unsigned bits = 10)
    {
        return std::chrono::nanoseconds(1'000'000'000ull * bits / baud);
    }

private:
    using TClock = std::chrono::steady_clock;
    struct TBurst {
        std::vector<std::uint8_t> Bytes;
        std::size_t From;
        TClock::time_point Due;
    };

    void Relay();
    // Puts what node From sent on the line, or hands it over at once on an unpaced line.
    void Send(std::size_t from, const std::uint8_t* data, std::size_t size);
    // Hands over the bursts that are due by now; returns how long until the next one is.
    std::chrono::nanoseconds DeliverDue();
    void Deliver(std::size_t from, const std::uint8_t* data, std::size_t size);

    std::vector<std::unique_ptr<TPty>> FNodes;
    bool FEcho;
    std::chrono::nanoseconds FCharacterTime;
    std::deque<TBurst> FLine; // relay thread only
    TClock::time_point FLineFree{};
    int FStop = -1; // eventfd: readable once the relay must end
    std::thread FRelay;
};

} // namespace Brevio::Testing
