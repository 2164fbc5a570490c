// One request/reply exchange: its two frames and the record of its identity and outcome.
#pragma once

#include "BrevioExport.h"
#include "ModbusBuffer.h"
#include "Types.h"

BREVIO_DLL_INTERFACE_BEGIN
namespace Brevio {

class TModbusClient;

// Outcome of an exchange, reported in TTransactionInfo.Reply; protocol failures are never raised. The order
// matters: outcomes up to srUnexpectedReply are retried until the connection's retry limit.
enum TServerReply : Byte {
    // No reply within the receive timeout, or the query could not be sent, or the exchange was abandoned by a
    // close or a lost device.
    srNone,
    // A frame arrived but failed to decode (framing or error check).
    srInvalidFrame,
    // A valid frame from another server address: the worker listens again for the right one.
    srUnexpectedReply,
    // From the right server but not an answer to the query (other function code, wrong length or fields).
    srUnmatchedReply,
    // A Modbus exception reply; TTransactionInfo.Exception and ExceptionCode say which.
    srExceptionReply,
    // The expected answer; also the outcome of a broadcast once it is sent.
    srNormalReply
};

// The ordinal of each member is the Modbus exception code it stands for; seUnknown (0) also stands for any code
// above 8.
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
BREVIO_EXPORT TServerException ExceptionCodeToServerException(Byte code);
// The code a server sends for a classification.
constexpr Byte ServerExceptionToExceptionCode(TServerException exception) { return exception; }
// The description of a classification from the message table ("Illegal data address"); never raises.
BREVIO_EXPORT const char* ServerExceptionText(TServerException exception);
// The description of an outcome from the message table ("Timed out (no reply)"), without the exception's own
// text (TModbusClient::OutcomeToStr adds it); never raises.
BREVIO_EXPORT const char* ServerReplyText(TServerReply reply);

// Identity and outcome of a request; `Info = {}` clears it. Plain data with no thread check: the worker thread fills
// in the outcome, and the client's reply events pass it to handlers on the application thread.
struct TTransactionInfo {
    // The connection's unique number for the request, returned by the call that queued it.
    Cardinal ID = 0;
    // The server address queried; 0 for a broadcast. For a promiscuous custom request that got an answer, the
    // client sets it to the address of the server that answered before the events fire.
    Byte Address = 0;
    // The caller's pointer passed when queuing, handed back untouched; never dereferenced or freed.
    void* UserData = nullptr;
    // The number of attempts made: 1 when the first attempt ended it, also when the serial port was already
    // lost (such a request counts as one attempt without a reply).
    Cardinal Retries = 0;
    TServerReply Reply = srNone;
    // Set for srExceptionReply: the classification and the raw code received.
    TServerException Exception = seUnknown;
    Byte ExceptionCode = 0;
    // The exchange ended with Reply srNone because the serial port was gone (a USB adapter pulled), not because
    // the server was silent: the request was not sent, or its reply could not come. OutcomeToStr then says
    // "Failed (serial port lost)". A connection with ReopenInterval set brings the port back by itself.
    bool DeviceLost = false;
};

// One queued request: the query frame built on the application thread, the reply frame the worker thread decodes
// into, and the record of identity and outcome. Owned by the connection's queue while it is pending.
class BREVIO_EXPORT TModbusTransaction {
public:
    // Both buffers get this capacity; one beyond the Integer range raises "Buffer size is invalid (%d)".
    explicit TModbusTransaction(Cardinal bufCapacity);
    virtual ~TModbusTransaction() = default;
    TModbusTransaction(const TModbusTransaction&) = delete;
    TModbusTransaction& operator=(const TModbusTransaction&) = delete;

    // The query frame as built (address, PDU, error check) before line encoding, and the decoded reply frame.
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
    // Identity and outcome, filled in as the exchange runs.
    TTransactionInfo Info;
    // The client that queued it; not owned. Empty for the connection's own broadcasts and the server loop.
    TModbusClient* Originator = nullptr;
    // Accept a reply from any server address (InitCustomTransaction's promiscuous mode).
    bool Promiscuous = false;
};

} // namespace Brevio
BREVIO_DLL_INTERFACE_END
