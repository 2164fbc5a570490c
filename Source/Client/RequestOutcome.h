// The outcome of one request, as a handler passed with the request receives it and as the waiting calls of
// BlockingCalls.h return it: the transaction's record and, after a normal reply, the values of the reply.
#pragma once

#include "DeviceIdentification.h"
#include "ModbusTransaction.h"
#include "Types.h"

#include <functional>
#include <vector>

namespace Brevio {

struct TWaitOutcome {
    // Whether the outcome arrived. False when it never will: the connection closed, the client was given
    // another ServerAddress or Connection, or the request was a broadcast (no reply to wait for); for a waiting
    // call also when its time limit passed first (the request's events then fire later). Info then holds the
    // request's ID and Address only.
    bool Completed = false;
    // The transaction's record, as OnTransactionProcessed receives it. Info.Reply tells how the exchange ended:
    // srNormalReply, srExceptionReply (Info.Exception says which), srNone when no reply came in ReceiveTimeout,
    // or, with Info.DeviceLost set, when the serial port had gone.
    // TModbusClient::OutcomeToStr gives its text.
    TTransactionInfo Info;

    // Completed with a normal reply: the values, if any, are valid.
    bool Succeeded() const { return Completed && Info.Reply == srNormalReply; }
};

// Coils, discrete inputs, or the eight exception status outputs: one entry per bit read, after a normal reply.
struct TBitsOutcome : TWaitOutcome {
    // Element i for the bit at the start + i (for the exception status, output i).
    TBitValues Values;
};

// Holding or input registers: one entry per register read, after a normal reply; for Read FIFO Queue, the
// queue's values in order. RegistersToFloat and the other helpers of RegisterValues.h read 32-bit values from
// them.
struct TRegistersOutcome : TWaitOutcome {
    // Element i for the register at the start + i.
    TRegValues Values;
};

// A diagnostics request: the data word of the reply for the counters and the diagnostic register; 0 for the
// actions whose reply only echoes the request (a normal reply then means the echo matched).
struct TDiagnosticsOutcome : TWaitOutcome {
    // The reply's data word, or 0 for an echoing action.
    Word Result = 0;
};

// Report Server ID: every byte after the reply's byte count, run indicator included, after a normal reply.
struct TServerIDOutcome : TWaitOutcome {
    // The reply's bytes after its byte count.
    TServerIdentificationData Data;
};

// Get Comm Event Counter: the server's status word (0xFFFF while it is still busy with an earlier command, 0
// otherwise) and its event counter, after a normal reply.
struct TCommEventCounterOutcome : TWaitOutcome {
    // The status word: 0xFFFF busy, 0 ready.
    Word Status = 0;
    // The server's count of messages it completed successfully.
    Word EventCount = 0;
};

// Get Comm Event Log: the counter's fields, the server's message count and its event log, after a normal reply.
struct TCommEventLogOutcome : TCommEventCounterOutcome {
    // The messages the server has seen on the line since its last restart or counter clear.
    Word MessageCount = 0;
    // The event bytes, the most recent first (at most 64 from a conforming server).
    TCommEventLogData Events;
};

// Read File Record: the values of each record asked for, in the order of the request, after a normal reply.
struct TFileRecordsOutcome : TWaitOutcome {
    // One entry per record asked for, each with the record's registers.
    std::vector<TRegValues> Records;
};

// Read Device Identification: every object the server sent, over all the requests the read took, after a normal
// reply to the last of them.
struct TDeviceIdentificationOutcome : TWaitOutcome {
    // The conformity level the server reported: its highest category (1 basic, 2 regular, 3 extended), plus
    // 0x80 when it also answers requests for one object.
    Byte ConformityLevel = 0;
    // The objects by object id.
    TDeviceIdentificationObjects Objects;
};

// A custom request: the whole reply frame, address byte through error check, whenever a frame from the server
// was accepted (Info.Reply srNormalReply, srExceptionReply or srUnmatchedReply); Info.Address tells which server
// answered a promiscuous request.
struct TCustomOutcome : TWaitOutcome {
    // The accepted reply frame, address byte through error check.
    TFrameData Reply;
};

// A handler passed with one request; it receives that request's outcome alone.
template <class TOutcome>
using TOutcomeHandler = std::function<void(const TOutcome& Outcome)>;

} // namespace Brevio
