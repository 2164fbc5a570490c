// A line that can be pulled out and plugged back in, as a USB serial adapter is: a pseudo-terminal reached
// through a symbolic link, bridged byte for byte to a far end. Pulling it closes the pseudo-terminal (whoever
// has it open sees a hang-up) and removes the link; plugging it back makes a fresh pseudo-terminal under the
// same link.
#pragma once

#include "Pty.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Brevio::Testing {

class TPtyRelay {
public:
    // Plugged in at Link (which must not exist yet), bridged to FarFd, a descriptor in non-blocking raw mode
    // that stays the caller's: a pseudo-terminal master, or the slave of a simulator's. Raises
    // std::system_error.
    TPtyRelay(std::string link, int farFd);
    // Stops the bridge and the cycling, and removes the link.
    ~TPtyRelay();
    TPtyRelay(const TPtyRelay&) = delete;
    TPtyRelay& operator=(const TPtyRelay&) = delete;

    const std::string& Link() const { return FLink; }
    // Pulls the line out: the near pseudo-terminal hangs up and the link goes; bytes from the far end are
    // dropped until Plug.
    void Pull();
    // Plugs a fresh pseudo-terminal in under the link.
    void Plug();
    // From now on, a thread pulls the line every Up + Down and plugs it back after Down, until the relay goes.
    void StartCycling(std::chrono::milliseconds up, std::chrono::milliseconds down);
    // How many times the line has been plugged back after a pull.
    int Returns() const { return FReturns; }

private:
    void Bridge();

    std::string FLink;
    int FFar;
    std::mutex FLock; // the near pseudo-terminal, which Pull and Plug replace under the bridge
    std::unique_ptr<TPty> FNear;
    std::atomic<bool> FStop{false};
    std::atomic<int> FReturns{0};
    std::thread FBridge;
    std::thread FCycler;
};

} // namespace Brevio::Testing
