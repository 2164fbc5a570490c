// Get comm event counter (0x0B) and get comm event log (0x0C) on the server side: the events a server logs as
// it hears requests and sends replies, and the two handlers that report them.
#include "ModbusServer.h"

#include "CommEventLog.h"
#include "ModbusBuffer.h"
#include "ReplyLayout.h"
#include "RequestLayout.h"

#include <mutex>

namespace Brevio {

namespace {

// The functions left out of the event counter: diagnostics and the two that fetch the counter.
bool IsCountedCommand(Byte command)
{
    return command != mbDiagnostics && command != mbGetCommEventCounter && command != mbGetCommEventLog;
}

// Both requests are the function code alone; one that carries more is of the wrong length, and refused as such.
bool HasRequestData(const TModbusBuffer& pdu)
{
    return pdu.Size() > PduFieldsPosition;
}

} // namespace

void TModbusServer::RecordCommEvents(const TModbusTransaction& transaction, Byte command, bool handled)
{
    const TModbusBuffer& reply = transaction.ReplyBuffer();
    const bool exception = reply.Size() > 2 && (reply.StartPtr()[1] & 0x80) != 0;
    if (handled && !exception && IsCountedCommand(command))
        FCommEvents->CountCompletion();
    // The worker sends what the reply buffer holds, except to a broadcast.
    if (transaction.Info.Address != 0 && reply.Size() > 0)
        FCommEvents->Sent(exception ? reply.StartPtr()[2] : Byte{0});
}

Word TModbusServer::CommEventCount() const
{
    const std::lock_guard guard(FLock);
    return FCommEvents->EventCount();
}

TCommEventLogData TModbusServer::CommEventLog() const
{
    const std::lock_guard guard(FLock);
    return FCommEvents->Events();
}

// Both are reads: their refusals and normal replies are written for a broadcast too (and never sent).
void TModbusServer::HandleGetCommEventCounter(TModbusTransaction& transaction)
{
    if (HasRequestData(*RequestPdu(transaction))) {
        WriteExceptionReply(transaction.ReplyBuffer(), mbGetCommEventCounter, seIllegalDataValue);
        return;
    }
    Word status = 0;
    Word eventCount = 0;
    if (!RunValueEvents(transaction, mbGetCommEventCounter, [&] { DoGetCommEventCounter(status, eventCount); }))
        return;
    WriteNormalReply(transaction.ReplyBuffer(), [&](TModbusBuffer& buffer) {
        EmitTwoWordPdu(buffer, mbGetCommEventCounter, status, eventCount);
    });
}

void TModbusServer::HandleGetCommEventLog(TModbusTransaction& transaction)
{
    if (HasRequestData(*RequestPdu(transaction))) {
        WriteExceptionReply(transaction.ReplyBuffer(), mbGetCommEventLog, seIllegalDataValue);
        return;
    }
    Word status = 0;
    Word eventCount = 0;
    Word messageCount = 0;
    TCommEventLogData events;
    if (!RunValueEvents(transaction, mbGetCommEventLog,
                        [&] { DoGetCommEventLog(status, eventCount, messageCount, events); }))
        return;
    if (events.size() > static_cast<std::size_t>(MaxCommEventLogSize)) {
        RefuseWrite(transaction, mbGetCommEventLog, seServerFailure);
        return;
    }
    WriteNormalReply(transaction.ReplyBuffer(), [&](TModbusBuffer& buffer) {
        EmitCommEventLogReply(buffer, status, eventCount, messageCount, events);
    });
}

void TModbusServer::DoGetCommEventCounter(Word& status, Word& eventCount)
{
    status = 0;
    eventCount = FCommEvents->EventCount();
    if (OnGetCommEventCounter)
        OnGetCommEventCounter(this, status, eventCount);
}

void TModbusServer::DoGetCommEventLog(Word& status, Word& eventCount, Word& messageCount, TCommEventLogData& events)
{
    status = 0;
    eventCount = FCommEvents->EventCount();
    messageCount = FCounters.BusMessages;
    events = FCommEvents->Events();
    if (OnGetCommEventLog)
        OnGetCommEventLog(this, status, eventCount, messageCount, events);
}

} // namespace Brevio
