// One request/reply exchange: its two frames and the record of its identity and outcome.
#pragma once

#include "ModbusBuffer.h"
#include "Types.h"

namespace Brevio {

class TModbusClient;

// Outcome of an exchange. The order matters: outcomes up to srUnexpectedReply are retried.
enum TServerReply : Byte {
    srNone,
    srInvalidFrame,
    srUnexpectedReply,
    srUnmatchedReply,
    srExceptionReply,
    srNormalReply
};

// The ordinal of each member is the Modbus exception code it stands for.
enum TServerException : Byte {
    seUnknown,
    seIllegalCommand,
    seIllegalDataAddress,
    seIllegalDataValue,
    seServerFailure,
    seAcknowledge,
    seServerBusy,
    seNegativeAcknowledge,
    seMemoryParityError
};

// A received exception code: 0 to 8 map to the member of that ordinal, any higher code to seUnknown.
TServerException ExceptionCodeToServerException(Byte code);
// The code a server sends for a classification.
constexpr Byte ServerExceptionToExceptionCode(TServerException exception) { return exception; }
// The description of a classification from the message table ("Illegal data address").
const char* ServerExceptionText(TServerException exception);

// Identity and outcome of a request; `Info = {}` clears it.
struct TTransactionInfo {
    Cardinal ID = 0;
    Byte Address = 0;
    void* UserData = nullptr;
    Cardinal Retries = 0;
    TServerReply Reply = srNone;
    TServerException Exception = seUnknown;
    Byte ExceptionCode = 0;
};

class TModbusTransaction {
public:
    // Both buffers get this capacity; one beyond the Integer range raises "Buffer size is invalid (%d)".
    explicit TModbusTransaction(Cardinal bufCapacity);
    virtual ~TModbusTransaction() = default;
    TModbusTransaction(const TModbusTransaction&) = delete;
    TModbusTransaction& operator=(const TModbusTransaction&) = delete;

    TModbusBuffer& QueryBuffer() { return FQueryBuffer; }
    const TModbusBuffer& QueryBuffer() const { return FQueryBuffer; }
    TModbusBuffer& ReplyBuffer() { return FReplyBuffer; }
    const TModbusBuffer& ReplyBuffer() const { return FReplyBuffer; }

private:
    // Declared query first, so the reply buffer is freed first.
    TModbusBuffer FQueryBuffer;
    TModbusBuffer FReplyBuffer;

public:
    // A free-form request: waits for a reply even when broadcast, reported through the custom event.
    bool Custom = false;
    TTransactionInfo Info;
    // The client that queued it; not owned. Empty for the connection's own broadcasts and the server loop.
    TModbusClient* Originator = nullptr;
    // Accept a reply from any server address.
    bool Promiscuous = false;
};

} // namespace Brevio
