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

    // What becomes of reply number Reply, counted from 1 over the replies the servers built (a request that
    // gets none, for another address or a broadcast, does not count); one both would drop and corrupt is
    // dropped.
    TReplyFault FaultOf(unsigned reply) const
    {
        if (DropEvery != 0 && reply % DropEvery == 0)
            return rfDropped;
        return CorruptEvery != 0 && reply % CorruptEvery == 0 ? rfCorrupted : rfNone;
    }
};

// A server-mode connection whose device applies the faults. On a pseudo-terminal it serves the master
// descriptor it is given (which it does not close); otherwise the port by name. A reply held back by the
// delay is followed by a purge of what came meanwhile, as a device busy that long would not have heard it:
// a request sent during the delay is not answered late, in the place of a later one.
class TSimulatorConnection : public Brevio::TModbusConnection {
public:
    TSimulatorConnection(const TLineFaults& faults, int ptyMaster);
    ~TSimulatorConnection() override;
    // Set before closing, so that a reply waiting out its delay gives up at once.
    void Stopping() { FStopping = true; }
    // Whether the request being served was a broadcast, which gets no reply: for the servers' events, which
    // run while the worker waits for them.
    bool ServingBroadcast() const { return FBroadcast; }

protected:
    std::unique_ptr<Brevio::ISerialDevice> OpenDeviceByName(const std::string& port) override;

private:
    TLineFaults FFaults;
    int FPtyMaster;
    std::atomic<bool> FStopping{false};
    std::atomic<bool> FBroadcast{false}; // set by the worker as each request comes in
};

} // namespace BrevioTool
