// A multi-drop line for tests: pseudo-terminals joined by a relay thread, so every byte one node sends
// reaches all the others, as on RS-485. With echo each node also hears its own bytes back, as a
// 2-wire line returns them.
#pragma once

#include "Pty.h"

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Brevio::Testing {

class TBus {
public:
    // Raises std::system_error when a pseudo-terminal or the relay's stop event cannot be made.
    explicit TBus(std::size_t nodes, bool echo = false);
    // Stops the relay and closes every node.
    ~TBus();
    TBus(const TBus&) = delete;
    TBus& operator=(const TBus&) = delete;

    std::size_t NodeCount() const { return FNodes.size(); }
    // The device path a participant opens to join the line as node Index.
    const std::string& NodePath(std::size_t index) const { return FNodes[index]->SlavePath(); }

private:
    void Relay();
    void Deliver(std::size_t from, const std::uint8_t* data, std::size_t size);

    std::vector<std::unique_ptr<TPty>> FNodes;
    bool FEcho;
    int FStop = -1; // eventfd: readable once the relay must end
    std::thread FRelay;
};

} // namespace Brevio::Testing
