// Calls that wait for one transaction's outcome, for console programs that have no event loop of their own.
// Each queues a request through the client's ordinary command, then handles the application's messages until
// that request's outcome arrives or the time limit passes. They are built on the client's events and change
// nothing of how the client works.
#pragma once

#include "BrevioExport.h"
#include "ModbusClient.h"
#include "ModbusTransaction.h"
#include "Types.h"

namespace Brevio {

// The time limit of the calls below when none is given, in milliseconds. An exchange ends by itself after
// ReceiveTimeout for each of MaxRetries tries (one second with the defaults), so the limit only matters when
// those are set higher, or to INFINITE.
inline constexpr Cardinal DefaultWaitLimit = 10000;

// The outcome of a call that waits.
struct TWaitOutcome {
    // Whether the outcome arrived within the time limit. When it did not, the request is still queued or under
    // way: its events fire later, whenever the application thread handles messages, and Info holds its ID only.
    bool Completed = false;
    // The transaction's record, as OnTransactionProcessed receives it. Info.Reply tells how the exchange ended:
    // srNormalReply, srExceptionReply (Info.Exception says which), srNone when no reply came in ReceiveTimeout.
    TTransactionInfo Info;

    // Completed with a normal reply: the values, if any, are valid.
    bool Succeeded() const { return Completed && Info.Reply == srNormalReply; }
};

// The outcome of a read of coils or discrete inputs; Values holds one entry per bit read after a normal reply.
struct TBitsOutcome : TWaitOutcome {
    TBitValues Values; // element i for the bit at the start + i
};

// The outcome of a read of registers; Values holds one entry per register read after a normal reply.
struct TRegistersOutcome : TWaitOutcome {
    TRegValues Values; // element i for the register at the start + i
};

// Each call takes the arguments of the client command of the same name without "AndWait" and raises what that
// command raises (EBrevioError for an inactive connection or arguments out of range), before anything is sent.
// A protocol failure (no reply, a damaged or unexpected reply, an exception reply) is an outcome, never an
// exception. Call them on the application thread only (another thread gets EBrevioError saying so). While they
// wait, every other message is handled as usual, so the client's events, the connection's events and other
// components' events fire as they would in an event loop; the client's own event for the request and its
// OnTransactionProcessed still reach the handlers assigned to them. Do not assign those two events of Client
// from a handler while a call waits.
// timeLimit is in milliseconds; INFINITE waits until the outcome arrives.
BREVIO_EXPORT TBitsOutcome ReadCoilsAndWait(TModbusClient& client, Word startBit, Word bitCount,
                              Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TBitsOutcome ReadDiscreteInputsAndWait(TModbusClient& client, Word startBit, Word bitCount,
                                       Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TRegistersOutcome ReadHoldingRegistersAndWait(TModbusClient& client, Word startReg, Word regCount,
                                              Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TRegistersOutcome ReadInputRegistersAndWait(TModbusClient& client, Word startReg, Word regCount,
                                            Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TWaitOutcome WriteSingleCoilAndWait(TModbusClient& client, Word bitAddr, bool bitValue,
                                    Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TWaitOutcome WriteSingleRegisterAndWait(TModbusClient& client, Word regAddr, Word regValue,
                                        Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TWaitOutcome WriteMultipleCoilsAndWait(TModbusClient& client, Word startBit, const TBitValues& bitValues,
                                       Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TWaitOutcome WriteMultipleRegistersAndWait(TModbusClient& client, Word startReg, const TRegValues& regValues,
                                           Cardinal timeLimit = DefaultWaitLimit);

} // namespace Brevio
