// Diagnostics (0x08) on the server side: the counters a server keeps from what its connection hears, and the
// sub-functions that read and clear them, restart communications and switch to listen-only mode.
#include "ModbusServer.h"

#include "BrevioError.h"
#include "CommEventLog.h"
#include "FrameFormat.h"
#include "ModbusBuffer.h"
#include "ReplyLayout.h"
#include "RequestLayout.h"

namespace Brevio {

namespace {

constexpr Word RestartCommsSubFunction = 0x0001;
// Answered, but without effect: ASCII frames here always end with CR LF.
constexpr Word ChangeAsciiDelimiterSubFunction = 0x0003;
constexpr Byte ServerBusyCode = 6;
constexpr Byte NegativeAcknowledgeCode = 7;

// The counter a "return ... count" action reads, or null for the other actions.
Word* CounterOf(TDiagnosticCounters& counters, TDiagnosticAction action)
{
    switch (action) {
    case daReturnBusMessageCount: return &counters.BusMessages;
    case daReturnBusCommErrorCount: return &counters.BusCommunicationErrors;
    case daReturnBusExceptionErrorCount: return &counters.BusExceptionErrors;
    case daReturnServerMessageCount: return &counters.ServerMessages;
    case daReturnServerNoReplyCount: return &counters.ServerNoResponses;
    case daReturnServerNegativeAcknowledgeCount: return &counters.ServerNegativeAcknowledges;
    case daReturnServerBusyCount: return &counters.ServerBusy;
    case daReturnBusCharacterOverrunCount: return &counters.BusCharacterOverruns;
    default: return nullptr;
    }
}

} // namespace

void TModbusServer::CountBusMessage()
{
    ++FCounters.BusMessages;
}

void TModbusServer::CountCommunicationError()
{
    ++FCounters.BusCommunicationErrors;
    FCommEvents->ReceivedDamaged(FListenOnly);
}

void TModbusServer::CountReply(const TModbusTransaction& transaction)
{
    const TModbusBuffer& reply = transaction.ReplyBuffer();
    if (transaction.Info.Address == 0 || reply.Size() == 0) {
        ++FCounters.ServerNoResponses;
        return;
    }
    if ((reply.StartPtr()[1] & 0x80) == 0)
        return;
    ++FCounters.BusExceptionErrors;
    const Byte code = reply.StartPtr()[2];
    if (code == ServerBusyCode)
        ++FCounters.ServerBusy;
    else if (code == NegativeAcknowledgeCode)
        ++FCounters.ServerNegativeAcknowledges;
}

bool TModbusServer::IsRestartRequest(const TModbusTransaction& transaction) const
{
    const auto pdu = RequestPdu(transaction);
    try {
        if (ExtractCommandCode(*pdu) != mbDiagnostics)
            return false;
        pdu->SetPosition(PduFieldsPosition);
        return ReadWordField(*pdu) == RestartCommsSubFunction;
    } catch (const EBrevioError&) {
        return false;
    }
}

// Diagnostics follow the write family's broadcast rule: a broadcast acts (clears, restarts, falls silent) but
// is never answered, not even with an exception.
void TModbusServer::HandleDiagnostics(TModbusTransaction& transaction)
{
    const auto pdu = RequestPdu(transaction);
    TModbusBuffer& request = *pdu;
    request.SetPosition(PduFieldsPosition);
    Word subFunction = 0;
    Word data = 0;
    try {
        subFunction = ReadWordField(request);
        data = ReadWordField(request);
    } catch (const EBrevioError&) {
        RefuseWrite(transaction, mbDiagnostics, seIllegalDataValue);
        return;
    }
    Word result = data;
    if (subFunction == ChangeAsciiDelimiterSubFunction) {
        // The new delimiter comes in the high byte; the low one must be 0.
        if ((data & 0x00FF) != 0) {
            RefuseWrite(transaction, mbDiagnostics, seIllegalDataValue);
            return;
        }
    } else {
        TDiagnosticAction action;
        try {
            action = SubFunctionToDiagnosticAction(subFunction);
        } catch (const EBrevioError&) {
            RefuseWrite(transaction, mbDiagnostics, seIllegalCommand);
            return;
        }
        if (action == daRestartCommsOption && data == DiagnosticDataWord(daRestartCommsOptionAndClearEventLog))
            action = daRestartCommsOptionAndClearEventLog;
        // Every sub-function but "return query data" takes exactly the data word the client sends with it.
        if (action != daReturnQueryData && data != DiagnosticDataWord(action)) {
            RefuseWrite(transaction, mbDiagnostics, seIllegalDataValue);
            return;
        }
        switch (action) {
        case daReturnQueryData:
            // The whole query data comes back, however long.
            if (transaction.Info.Address != 0)
                WriteNormalReply(transaction.ReplyBuffer(), [&](TModbusBuffer& buffer) {
                    buffer.PutBlock(request.StartPtr() + 1, request.Size() - 1);
                });
            return;
        case daRestartCommsOption:
        case daRestartCommsOptionAndClearEventLog:
            FCommEvents->Restarted(action == daRestartCommsOptionAndClearEventLog);
            FCounters = {};
            FListenOnly = false;
            break;
        case daClearCountersAndDiagnosticRegister: // the diagnostic register is the application's
            FCommEvents->ClearCounter();
            FCounters = {};
            break;
        case daReturnDiagnosticRegister:
            if (!RunValueEvents(transaction, mbDiagnostics, [&] { result = DoGetDiagnosticRegister(); }))
                return;
            break;
        case daForceListenOnlyMode:
            FListenOnly = true;
            FCommEvents->EnteredListenOnly();
            return;
        case daClearOverrunCounterAndFlag: FCounters.BusCharacterOverruns = 0; break;
        default: result = *CounterOf(FCounters, action); break;
        }
    }
    if (transaction.Info.Address != 0)
        WriteNormalReply(transaction.ReplyBuffer(), [&](TModbusBuffer& buffer) {
            EmitTwoWordPdu(buffer, mbDiagnostics, subFunction, result);
        });
}

} // namespace Brevio
