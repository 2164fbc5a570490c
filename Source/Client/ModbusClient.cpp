// The client's common path: starting a transaction, completing it, counting failures, describing
// exception codes; plus its properties and event firers.
#include "ModbusClient.h"

#include "Application.h"
#include "BrevioError.h"
#include "Completions.h"
#include "ComponentStore.h"
#include "DeviceIdentificationRead.h"
#include "PropertyTable.h"
#include "ModbusBuffer.h"
#include "ModbusConnection.h"
#include "ModbusFileRecord.h"
#include "FrameFormat.h"
#include "RequestLayout.h"

namespace Brevio {

// Every client owns its completion store from construction; the store's message target ties the
// client to the creating thread, which CheckOwnerThread enforces.
TModbusClient::TModbusClient(TComponent* owner) : TComponent(owner), FCompletions(std::make_unique<TCompletions>())
{
}

TModbusClient::~TModbusClient()
{
    // Handlers abandoned by the SetConnection below go to the client's own message target, so they
    // are dropped with the client rather than run.
    Destroying();
    SetConnection(nullptr);
}

void TModbusClient::SetConnection(TModbusConnection* value)
{
    // Setting the same connection again keeps pending handlers.
    if (value == FConnection)
        return;
    // Handlers waiting on the old connection later run with Completed false, and identification
    // reads under way are dropped.
    if (FConnection) {
        // The old connection drops what this client queued on it.
        ForgetPendingOutcomes();
        FConnection->UnregisterClient(this);
        RemoveFreeNotification(FConnection);
    }
    FConnection = value;
    if (FConnection) {
        FConnection->RegisterClient(this);
        // FreeNotification makes the connection's destruction reach Notification below, which
        // clears FConnection.
        FreeNotification(FConnection);
    }
}

void TModbusClient::Notification(TComponent* component, TOperation operation)
{
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == FConnection) {
        FConnection = nullptr; // the connection is going away; it forgets its clients itself
        // Handlers are abandoned here because the connection's queue goes with it.
        ForgetPendingOutcomes();
    }
}

void TModbusClient::SetMaxConsecutiveTimeouts(Integer value)
{
    // Any value below -1 is stored as -1, which turns counting off: -5 becomes -1.
    if (value < -1)
        value = -1;
    if (value == FMaxConsecutiveTimeouts)
        return;
    FMaxConsecutiveTimeouts = value;
    // A new limit starts the count over.
    FConsecutiveTimeoutCount = 0;
}

void TModbusClient::SetServerAddress(Byte value)
{
    if (value == FServerAddress)
        return;
    // Requests still queued for the old address are discarded; their handlers are abandoned before
    // the address changes, so requests made afterwards carry the new one.
    if (FConnection)
        FConnection->DiscardPendingTransactions(this);
    // Those already under way come back with the old address, which the connection drops.
    ForgetPendingOutcomes();
    FServerAddress = value;
}

namespace {
bool IsConnectionUsable(const TModbusConnection* connection)
{
    // Usable means assigned, active, and neither loading nor designing.
    return connection && connection->Active() && !connection->HasState(csLoading) &&
           !connection->HasState(csDesigning);
}
} // namespace

void TModbusClient::CheckConnected() const
{
    // First of all: the client's state, and the connection's state, identifier counter and queue, belong to
    // the threads that created them.
    CheckOwnerThread();
    // The thread checks run before the usability check, so a call from the wrong thread reports
    // the thread error even when no connection is active.
    if (FConnection)
        FConnection->CheckOwnerThread();
    if (!IsConnectionUsable(FConnection))
        RaiseError(TBrevioMessage::NoActiveConnection);
    // In server or monitor mode the request would be queued and never sent nor reported.
    if (FConnection->ConnectionMode() != cmClient)
        RaiseError(TBrevioMessage::ClientModeRequired);
}

void TModbusClient::CheckOwnerThread() const
{
    FCompletions->CheckOwnerThread();
}

void TModbusClient::CheckDisconnected() const
{
    // Raises only when the connection is usable; a missing, inactive, loading or designing one
    // passes.
    if (IsConnectionUsable(FConnection))
        RaiseError(TBrevioMessage::ClientMustBeDisconnected);
}

Cardinal TModbusClient::StartTransaction(const std::function<void(TModbusBuffer&)>& emitPdu, void* userData,
                                         bool custom, bool promiscuous)
{
    // The ID comes from the connection's counter; it is what the command returns and the key a
    // completion handler is stored under.
    return QueueTransaction(FConnection->GetNextUniqueID(), emitPdu, userData, custom, promiscuous);
}

Cardinal TModbusClient::QueueTransaction(Cardinal id, const std::function<void(TModbusBuffer&)>& emitPdu,
                                         void* userData, bool custom, bool promiscuous)
{
    // The query buffer is sized from the connection's maximum frame size.
    auto transaction = std::make_unique<TModbusTransaction>(static_cast<Cardinal>(FConnection->GetMaxFrameSize()));
    transaction->Custom = custom;
    transaction->Promiscuous = promiscuous;
    // From here on the transaction is freed by its owner on any error.
    transaction->Info = TTransactionInfo{};
    // Info starts from defaults; only ID, address and user data are set here.
    transaction->Info.ID = id;
    transaction->Info.Address = FServerAddress;
    transaction->Info.UserData = userData;
    TModbusBuffer& query = transaction->QueryBuffer();
    // The frame is built in order: connection header, the command's PDU, then the error check, and
    // only then queued.
    FConnection->EmitHeader(this, query);
    emitPdu(query);
    FConnection->EmitErrorCheck(query);
    FConnection->EnqueueTransaction(transaction, this);
    return id;
}

void TModbusClient::DoneTransaction(TModbusTransaction& transaction)
{
    // Raises on a wrong thread or an unusable connection before any handler is touched.
    CheckConnected();
    // A read that goes on in another request reports nothing yet.
    if (!transaction.Custom && ExtractCommandCode(transaction.QueryBuffer()) == mbEncapsulatedInterface &&
        FollowDeviceIdentification(transaction))
        return;
    // A device-identification read that goes on has returned above, before Begin, so no delivery
    // is pushed for its intermediate replies.
    FCompletions->Begin(transaction.Info.ID);
    try {
        const Byte command = ExtractCommandCode(transaction.QueryBuffer());
        if (transaction.Custom)
            DoneCustomTransaction(transaction, command);
        else
            DoneStandardTransaction(transaction, command);
        // The processed event follows the command's decoding and precedes the time-out count, so a
        // limit event fires after it.
        DoTransactionProcessed(transaction.Info, command, transaction.Custom);
        UpdateConsecutiveTimeoutCounter(transaction.Info);
    } catch (...) {
        // The request's own handler still hears of its outcome; the first error is the one reported.
        try {
            // Finish must still pop the delivery Begin pushed; if Finish raises as well, that
            // error is reported here and the original one is rethrown.
            FCompletions->Finish(transaction.Info);
        } catch (...) {
            Application().HandleException(this);
        }
        throw;
    }
    // On success the handler runs last, after every event of the transaction.
    FCompletions->Finish(transaction.Info);
}

void TModbusClient::ConnectionClosed()
{
    ForgetPendingOutcomes();
}

void TModbusClient::ForgetPendingOutcomes()
{
    FCompletions->Abandon();
    // Identification reads under way are dropped too, since their later replies will not be
    // followed.
    FIdentificationReads.clear();
}

void TModbusClient::DoneStandardTransaction(TModbusTransaction& transaction, Byte command)
{
    // Dispatch uses the function code of the query, not of the reply.
    switch (command) {
    case 0x01:
    case 0x02:
        DoneReadBits(transaction, command);
        break;
    case 0x03:
    case 0x04:
        DoneReadRegisters(transaction, command);
        break;
    case 0x05: DoneWriteSingleCoil(transaction); break;
    case 0x06: DoneWriteSingleRegister(transaction); break;
    case 0x07: DoneReadExceptionStatus(transaction); break;
    case 0x08: DoneDiagnostics(transaction); break;
    case 0x0F: DoneWriteMultipleCoils(transaction); break;
    case 0x10: DoneWriteMultipleRegisters(transaction); break;
    case 0x11: DoneReportServerID(transaction); break;
    case 0x14: DoneReadFileRecord(transaction); break;
    case 0x15: DoneWriteFileRecord(transaction); break;
    case 0x16: DoneMaskWriteSingleRegister(transaction); break;
    case 0x17: DoneReadWriteMultipleRegisters(transaction); break;
    case 0x0B: DoneGetCommEventCounter(transaction); break;
    case 0x0C: DoneGetCommEventLog(transaction); break;
    case 0x18: DoneReadFifoQueue(transaction); break;
    case 0x2B: DoneReadDeviceIdentification(transaction); break;
    default:
        break; // a function code without a decoder fires no typed event
    }
}

void TModbusClient::UpdateConsecutiveTimeoutCounter(const TTransactionInfo& info)
{
    if (FMaxConsecutiveTimeouts < 0)
        return;
    // Any reply from the server, even an exception or unmatched one, restarts the count.
    if (info.Reply == srUnmatchedReply || info.Reply == srExceptionReply || info.Reply == srNormalReply) {
        FConsecutiveTimeoutCount = 0;
        return;
    }
    // Every attempt of this transaction failed; each counts as one time-out.
    FConsecutiveTimeoutCount += info.Retries;
    // The limit is non-negative here, so the cast is exact. Example: with a limit of 2, failed
    // transactions with Retries 1 raise the count to 1, 2, then 3; 3 is over 2, so the count
    // resets and the event fires.
    if (FConsecutiveTimeoutCount > static_cast<Cardinal>(FMaxConsecutiveTimeouts)) {
        FConsecutiveTimeoutCount = 0;
        DoConsecutiveTimeoutLimitExceed();
    }
}

std::string TModbusClient::ExceptionCodeToStr(Byte exceptionCode)
{
    // The library's default text comes first; the translate event may then replace it.
    std::string description = ServerExceptionText(ExceptionCodeToServerException(exceptionCode));
    DoTranslateExceptionCode(exceptionCode, description);
    return description;
}

std::string TModbusClient::OutcomeToStr(const TTransactionInfo& info)
{
    // A lost device with no reply gets its own message instead of the reply text.
    if (info.DeviceLost && info.Reply == srNone)
        return MessageText(TBrevioMessage::ReplyDeviceLost);
    std::string text = ServerReplyText(info.Reply);
    // Exception replies append the described code after a colon.
    if (info.Reply == srExceptionReply)
        text += ": " + ExceptionCodeToStr(info.ExceptionCode);
    return text;
}

// ---- Event firers ----

void TModbusClient::DoCoilsRead(const TTransactionInfo& info, Word startBit, Word bitCount, const TBitValues& bitValues)
{
    // Each firer calls its event only when one is assigned, passing this client as sender; with no
    // event assigned the call does nothing.
    if (OnCoilsRead) OnCoilsRead(this, info, startBit, bitCount, bitValues);
}
void TModbusClient::DoCommEventCounterRead(const TTransactionInfo& info, Word status, Word eventCount)
{
    if (OnCommEventCounterRead) OnCommEventCounterRead(this, info, status, eventCount);
}
void TModbusClient::DoCommEventLogRead(const TTransactionInfo& info, Word status, Word eventCount, Word messageCount,
                                       const TCommEventLogData& events)
{
    if (OnCommEventLogRead) OnCommEventLogRead(this, info, status, eventCount, messageCount, events);
}
void TModbusClient::DoConsecutiveTimeoutLimitExceed()
{
    if (OnConsecutiveTimeoutLimitExceed) OnConsecutiveTimeoutLimitExceed(this);
}
void TModbusClient::DoCustomTransactionComplete(TModbusTransaction& transaction, Byte command)
{
    // The transaction itself is passed rather than only its Info.
    if (OnCustomTransactionComplete) OnCustomTransactionComplete(this, transaction, command);
}
void TModbusClient::DoDeviceIdentificationRead(const TTransactionInfo& info, TReadDeviceIdCode readDeviceIdCode,
                                               Byte conformityLevel, const TDeviceIdentificationObjects& objects)
{
    if (OnDeviceIdentificationRead) OnDeviceIdentificationRead(this, info, readDeviceIdCode, conformityLevel, objects);
}
void TModbusClient::DoDiagnostics(const TTransactionInfo& info, TDiagnosticAction action, Word result)
{
    if (OnDiagnostics) OnDiagnostics(this, info, action, result);
}
void TModbusClient::DoDiscreteInputsRead(const TTransactionInfo& info, Word startBit, Word bitCount,
                                         const TBitValues& bitValues)
{
    if (OnDiscreteInputsRead) OnDiscreteInputsRead(this, info, startBit, bitCount, bitValues);
}
void TModbusClient::DoExceptionStatusRead(const TTransactionInfo& info, const TExceptionStatusValues& statusValues)
{
    if (OnExceptionStatusRead) OnExceptionStatusRead(this, info, statusValues);
}
void TModbusClient::DoFifoQueueRead(const TTransactionInfo& info, Word fifoPointerAddress,
                                    const TRegValues& fifoValues)
{
    if (OnFifoQueueRead) OnFifoQueueRead(this, info, fifoPointerAddress, fifoValues);
}
void TModbusClient::DoFileRecordRead(const TTransactionInfo& info, TModbusFileRecordList& fileRecList)
{
    // The file-record events receive the list by non-const reference.
    if (OnFileRecordRead) OnFileRecordRead(this, info, fileRecList);
}
void TModbusClient::DoFileRecordWrite(const TTransactionInfo& info, TModbusFileRecordList& fileRecList)
{
    if (OnFileRecordWrite) OnFileRecordWrite(this, info, fileRecList);
}
void TModbusClient::DoHoldingRegistersRead(const TTransactionInfo& info, Word startReg, Word regCount,
                                           const TRegValues& regValues)
{
    if (OnHoldingRegistersRead) OnHoldingRegistersRead(this, info, startReg, regCount, regValues);
}
void TModbusClient::DoInputRegistersRead(const TTransactionInfo& info, Word startReg, Word regCount,
                                         const TRegValues& regValues)
{
    if (OnInputRegistersRead) OnInputRegistersRead(this, info, startReg, regCount, regValues);
}
void TModbusClient::DoMultipleCoilsWrite(const TTransactionInfo& info, Word startBit, Word bitCount,
                                         const TBitValues& bitValues)
{
    if (OnMultipleCoilsWrite) OnMultipleCoilsWrite(this, info, startBit, bitCount, bitValues);
}
void TModbusClient::DoMultipleRegistersReadWrite(const TTransactionInfo& info, Word startRegToRead,
                                                 Word regCountToRead, const TRegValues& regValuesToRead,
                                                 Word startRegToWrite, Word regCountToWrite,
                                                 const TRegValues& regValuesToWrite)
{
    // Both the read and the written register ranges reach the event.
    if (OnMultipleRegistersReadWrite)
        OnMultipleRegistersReadWrite(this, info, startRegToRead, regCountToRead, regValuesToRead, startRegToWrite,
                                     regCountToWrite, regValuesToWrite);
}
void TModbusClient::DoMultipleRegistersWrite(const TTransactionInfo& info, Word startReg, Word regCount,
                                             const TRegValues& regValues)
{
    if (OnMultipleRegistersWrite) OnMultipleRegistersWrite(this, info, startReg, regCount, regValues);
}
void TModbusClient::DoServerIdentificationReport(const TTransactionInfo& info, Integer count,
                                                 const TServerIdentificationData& data)
{
    if (OnServerIdentificationReport) OnServerIdentificationReport(this, info, count, data);
}
void TModbusClient::DoSingleCoilWrite(const TTransactionInfo& info, Word bitAddr, bool bitValue)
{
    if (OnSingleCoilWrite) OnSingleCoilWrite(this, info, bitAddr, bitValue);
}
void TModbusClient::DoSingleRegisterMaskWrite(const TTransactionInfo& info, Word regAddr, Word andMask, Word orMask)
{
    if (OnSingleRegisterMaskWrite) OnSingleRegisterMaskWrite(this, info, regAddr, andMask, orMask);
}
void TModbusClient::DoSingleRegisterWrite(const TTransactionInfo& info, Word regAddr, Word regValue)
{
    if (OnSingleRegisterWrite) OnSingleRegisterWrite(this, info, regAddr, regValue);
}
void TModbusClient::DoTransactionProcessed(const TTransactionInfo& info, Byte command, bool custom)
{
    if (OnTransactionProcessed) OnTransactionProcessed(this, info, command, custom);
}
void TModbusClient::DoTranslateExceptionCode(Byte exceptionCode, std::string& description)
{
    // The description is passed by reference, so the event rewrites it in place.
    if (OnTranslateExceptionCode) OnTranslateExceptionCode(this, exceptionCode, description);
}

} // namespace Brevio

namespace Brevio {

const std::vector<TPropertyInfo>& TModbusClient::Properties() const
{
    using C = TModbusClient;
    // Built once on first use and shared by every client; each entry ties a published name to its
    // getter and setter.
    static const std::vector<TPropertyInfo> table{
        ReferenceProperty("Connection", &C::Connection, &C::SetConnection),
        IntegerProperty("MaxConsecutiveTimeouts", &C::MaxConsecutiveTimeouts, &C::SetMaxConsecutiveTimeouts, -1),
        IntegerProperty("ServerAddress", &C::ServerAddress, &C::SetServerAddress, 1),
    };
    return table;
}

namespace {
// Registers the class name with a factory during static initialisation; the comma expression
// yields true so the call can serve as a variable's initialiser.
const bool Registered =
    (RegisterComponentClass("TModbusClient", [](TComponent* owner) { return new TModbusClient(owner); }), true);
}

} // namespace Brevio
