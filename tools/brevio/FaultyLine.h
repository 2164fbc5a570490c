// The simulator's line faults: its replies late, missing or with a wrong error check, as a client must
// cope with them. They act on the serial device under the connection, so the server builds every reply
// as usual and the line then delays, drops or damages it.
#pragma once

#include "ModbusConnection.h"

#include <atomic>

namespace BrevioTool {

enum TReplyFault { rfNone, rfDropped, rfCorrupted };

struct TLineFaults {
    Brevio::Cardinal DelayMs = 0; // before each reply
    unsigned DropEvery = 0;       // every Nth reply is not sent; 0: none
    unsigned CorruptEvery = 0;    // every Nth reply goes out with its last error-check byte changed; 0: none

    // What becomes of reply number Reply, counted from 1; a reply both would drop and corrupt is dropped.
    TReplyFault FaultOf(unsigned reply) const
    {
        if (DropEvery != 0 && reply % DropEvery == 0)
            return rfDropped;
        return CorruptEvery != 0 && reply % CorruptEvery == 0 ? rfCorrupted : rfNone;
    }
};

// A server-mode connection whose device applies the faults. On a pseudo-terminal it serves the master
// descriptor it is given (which it does not close); otherwise the port by name.
class TSimulatorConnection : public Brevio::TModbusConnection {
public:
    TSimulatorConnection(const TLineFaults& faults, int ptyMaster) : FFaults(faults), FPtyMaster(ptyMaster) {}
    // Set before closing, so that a reply waiting out its delay gives up at once.
    void Stopping() { FStopping = true; }

protected:
    std::unique_ptr<Brevio::ISerialDevice> OpenDeviceByName(const std::string& port) override;

private:
    TLineFaults FFaults;
    int FPtyMaster;
    std::atomic<bool> FStopping{false};
};

} // namespace BrevioTool
