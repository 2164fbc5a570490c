// The simulator's line faults: its replies late, missing, damaged or otherwise wrong, as a client must cope
// with them. They act on the serial device under the connection, so the server builds every reply as usual
// and the line then delays, drops or changes it. They may change while serving.
#pragma once

#include "ModbusConnection.h"

#include <array>
#include <atomic>
#include <mutex>

namespace BrevioTool {

// What happens to one reply, besides the delay. In this order a reply takes the first fault whose turn it is.
enum TReplyFault {
    rfNone,
    rfDropped,       // not sent
    rfCorrupted,     // the last error-check byte (RTU) or digit (ASCII) changed
    rfGarbageBefore, // a few bytes of noise straight before it
    rfGarbageAfter,  // a few bytes of noise straight after it
    rfOtherAddress,  // from the next address up, with a correct error check
    rfOtherFunction, // with the lowest bit of its function code flipped (3 becomes 2), with a correct error check
    rfSplit,         // a pause of SplitGapMs after its first half, longer than any silence that ends a frame
    rfCutShort,      // only its first half
    rfCount
};

// "dropped", "corrupted", "garbage-before", "garbage-after", "other-address", "other-function", "split",
// "cut-short": how the simulator's log names a reply that the fault took.
const char* FaultName(TReplyFault fault);

// Longer than a 16 ms silence and than the 50 ms a client waits by default for the rest of a frame whose
// length it knows, so the client hears two frames.
constexpr Brevio::Cardinal SplitGapMs = 120;

struct TLineFaults {
    Brevio::Cardinal DelayMs = 0;      // before each reply
    std::array<unsigned, rfCount> Every{}; // by fault: every Nth reply takes it; 0: none (rfNone unused)
    Brevio::Byte ExceptionCode = 0;    // every ExceptionEvery'th request of each server gets it instead; 0: none
    unsigned ExceptionEvery = 1;

    // What becomes of reply number Reply, counted from 1 over the replies the servers built (a request that
    // gets none, for another address or a broadcast, does not count).
    TReplyFault FaultOf(unsigned reply) const;
};

// The faults in force, set on the application thread and read by the worker for each request and reply.
// Each change starts the counts of the every-Nth faults afresh.
class TFaultSwitch {
public:
    struct TState {
        TLineFaults Faults;
        unsigned Generation = 0; // changes with each Set
    };

    explicit TFaultSwitch(const TLineFaults& faults) : FFaults(faults) {}
    TState Get() const;
    void Set(const TLineFaults& faults);

private:
    mutable std::mutex FLock;
    TLineFaults FFaults;
    unsigned FGeneration = 0;
};

// Numbers replies (or requests) from 1 since the faults last changed.
class TReplyCounter {
public:
    unsigned Next(unsigned generation)
    {
        if (generation != FGeneration)
            FCount = 0;
        FGeneration = generation;
        return ++FCount;
    }

private:
    unsigned FGeneration = 0;
    unsigned FCount = 0;
};

// A server-mode connection whose device applies the faults. On a pseudo-terminal it serves the master
// descriptor it is given (which it does not close); otherwise the port by name. A reply held back by the
// delay is followed by a purge of what came meanwhile, as a device busy that long would not have heard it:
// a request sent during the delay is not answered late, in the place of a later one.
class TSimulatorConnection : public Brevio::TModbusConnection {
public:
    TSimulatorConnection(const TLineFaults& faults, int ptyMaster);
    ~TSimulatorConnection() override;
    // Set before closing, so that a reply waiting out its delay or its split gives up at once.
    void Stopping() { FStopping = true; }
    // Whether the request being served was a broadcast, which gets no reply: for the servers' events, which
    // run while the worker waits for them.
    bool ServingBroadcast() const { return FBroadcast; }
    TFaultSwitch& Faults() { return FFaults; }
    const TFaultSwitch& Faults() const { return FFaults; }

protected:
    std::unique_ptr<Brevio::ISerialDevice> OpenDeviceByName(const std::string& port) override;

private:
    TFaultSwitch FFaults;
    int FPtyMaster;
    std::atomic<bool> FStopping{false};
    std::atomic<bool> FBroadcast{false}; // set by the worker as each request comes in
};

} // namespace BrevioTool
