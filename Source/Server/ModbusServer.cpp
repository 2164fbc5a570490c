/*
 * Answers one Modbus request for this server's address, called by the connection through
 * ProcessTransaction, which first checks that the connection is open. AnswerTransaction marks the
 * transaction active through a guard, counts the request and logs its receipt. It then ignores the
 * request (listen-only), dispatches it through RunHandler when ServesCommand and DoAcceptCommand
 * both agree, or refuses it with an illegal-command reply if it is not a broadcast, and finally
 * updates the counters and the comm events. Replies are built in the transaction's reply buffer by
 * WriteNormalReply or WriteExceptionReply, both framed by the connection's EmitHeader and
 * EmitErrorCheck. Each Do method puts its question to the matching event through AskEvent and
 * returns a fixed default when no handler is assigned.
 */
#include "ModbusServer.h"

#include "BrevioError.h"
#include "CommEventLog.h"
#include "ComponentStore.h"
#include "FrameFormat.h"
#include "ModbusBuffer.h"
#include "ModbusConnection.h"
#include "ModbusFileRecord.h"
#include "PropertyTable.h"
#include "RequestLayout.h"

#include <functional>

namespace Brevio {

namespace {

// Address 0 marks a broadcast in AnswerTransaction, so a server's own address starts at 1.
constexpr Byte MinServerAddress = 1;
constexpr Byte MaxServerAddress = 247;

// Clears the active transaction however processing ends.
class TActiveTransactionGuard {
public:
    // Holds a reference to the server's own pointer, so the destructor clears the member itself
    // even when a handler raises; EmitExceptionReply called afterwards then fails in
    // CheckActiveTransaction.
    TActiveTransactionGuard(TModbusTransaction*& active, TModbusTransaction& transaction) : FActive(active)
    {
        FActive = &transaction;
    }
    ~TActiveTransactionGuard() { FActive = nullptr; }
    // Copying is deleted so that exactly one guard resets the pointer.
    TActiveTransactionGuard(const TActiveTransactionGuard&) = delete;
    TActiveTransactionGuard& operator=(const TActiveTransactionGuard&) = delete;

private:
    TModbusTransaction*& FActive;
};

// Registers the factory during static initialization; the comma expression yields true so that the
// call can initialize a const.
const bool Registered =
    (RegisterComponentClass("TModbusServer", [](TComponent* owner) { return new TModbusServer(owner); }), true);

} // namespace

// The log is created here because AnswerTransaction dereferences FCommEvents without a null check.
TModbusServer::TModbusServer(TComponent* owner) : TComponent(owner), FCommEvents(std::make_unique<TCommEventLog>()) {}

TModbusServer::~TModbusServer()
{
    Destroying();
    // Unregistering here stops the connection from keeping a pointer to a destroyed server.
    SetConnection(nullptr);
}

const std::vector<TPropertyInfo>& TModbusServer::Properties() const
{
    // Built once, with ServeMaskAndReadWrite defaulting to false; a class wanting another default
    // builds its own table through ServerProperties.
    static const std::vector<TPropertyInfo> table = ServerProperties(false);
    return table;
}

std::vector<TPropertyInfo> TModbusServer::ServerProperties(bool serveMaskAndReadWriteDefault)
{
    return {
        IntegerProperty("Address", &TModbusServer::Address, &TModbusServer::SetAddress, MinServerAddress),
        ReferenceProperty("Connection", &TModbusServer::Connection, &TModbusServer::SetConnection),
        BooleanProperty("ServeMaskAndReadWrite", &TModbusServer::ServeMaskAndReadWrite,
                        &TModbusServer::SetServeMaskAndReadWrite, serveMaskAndReadWriteDefault),
    };
}

void TModbusServer::SetAddress(Byte value)
{
    // Setting the current value returns before CheckRange and the lock. Any other value outside
    // 1..247, such as 0 or 248, raises and leaves FAddress unchanged.
    if (value == FAddress)
        return;
    CheckRange(value, MinServerAddress, MaxServerAddress);
    // Taken because a worker answering for a data server may read the address meanwhile.
    const std::lock_guard guard(FLock);
    FAddress = value;
}

void TModbusServer::SetConnection(TModbusConnection* value)
{
    if (value == FConnection)
        return;
    // The old connection is unregistered and its notification removed before the pointer is
    // replaced, so it never keeps a pointer to this server.
    if (FConnection != nullptr) {
        FConnection->UnregisterServer(this);
        RemoveFreeNotification(FConnection);
    }
    FConnection = value;
    if (FConnection != nullptr) {
        FConnection->RegisterServer(this);
        // The free notification makes Notification clear FConnection when that connection is
        // destroyed.
        FreeNotification(FConnection);
    }
}

void TModbusServer::Notification(TComponent* component, TOperation operation)
{
    TComponent::Notification(component, operation);
    // The connection is going away and drops its own server list: only forget it.
    if (operation == opRemove && component == FConnection)
        FConnection = nullptr;
}

void TModbusServer::CheckActiveTransaction() const
{
    if (FActiveTransaction == nullptr)
        RaiseError(TBrevioMessage::NoActiveTransaction);
}

void TModbusServer::CheckConnected() const
{
    // A connection that is loading or designing counts as not connected even when Active reports
    // true.
    if (FConnection == nullptr || !FConnection->Active() || FConnection->HasState(csLoading) ||
        FConnection->HasState(csDesigning))
        RaiseError(TBrevioMessage::NoActiveConnection);
}

void TModbusServer::EmitExceptionReply(TServerException exception)
{
    // The command is read back from the query so that the exception reply echoes the request's
    // function code.
    CheckActiveTransaction();
    ReplyConnection();
    const Byte command = ExtractCommandCode(FActiveTransaction->QueryBuffer());
    WriteExceptionReply(FActiveTransaction->ReplyBuffer(), command, exception);
}

TModbusConnection& TModbusServer::ReplyConnection() const
{
    // Processing starts only on a connected server; one detached midway by an event is a programming error.
    if (FConnection == nullptr)
        RaiseInternalError();
    return *FConnection;
}

void TModbusServer::WriteExceptionReply(TModbusBuffer& buffer, Byte command, TServerException exception)
{
    const TModbusConnection& connection = ReplyConnection();
    const Byte code = ServerExceptionToExceptionCode(exception);
    // Emptying the buffer discards any partial normal reply; since the buffer is then non-empty, a
    // later WriteNormalReply writes nothing.
    buffer.SetSize(0);
    connection.EmitHeader(this, buffer);
    // Setting the top bit marks an exception reply: for example, request 0x03 is answered with
    // 0x83 followed by the exception code.
    buffer.PutByte(static_cast<Byte>(command | 0x80));
    buffer.PutByte(code);
    connection.EmitErrorCheck(buffer);
    // Fired after the reply is complete, for every exception reply built here, including the
    // illegal-command refusal.
    DoCommandHandlerException(command, exception, code);
}

void TModbusServer::WriteNormalReply(TModbusBuffer& buffer, const std::function<void(TModbusBuffer&)>& emitPdu)
{
    if (buffer.Size() != 0)
        return;
    const TModbusConnection& connection = ReplyConnection();
    connection.EmitHeader(this, buffer);
    emitPdu(buffer);
    connection.EmitErrorCheck(buffer);
}

// Every code returning true here needs a matching case in RunHandler, because ServesCommand falls
// back to this function and RunHandler raises an internal error for any code it lacks.
bool TModbusServer::HasHandler(Byte command)
{
    switch (command) {
    case mbReadCoils:
    case mbReadDiscreteInputs:
    case mbReadHoldingRegisters:
    case mbReadInputRegisters:
    case mbWriteSingleCoil:
    case mbWriteSingleRegister:
    case mbReadExceptionStatus:
    case mbDiagnostics:
    case mbWriteMultipleCoils:
    case mbWriteMultipleRegisters:
    case mbReportServerID:
    case mbReadFileRecord:
    case mbWriteFileRecord:
    case mbMaskWriteSingleRegister:
    case mbReadWriteMultipleRegisters:
    case mbGetCommEventCounter:
    case mbGetCommEventLog:
    case mbReadFifoQueue: return true;
    case mbEncapsulatedInterface: return true;
    default: return false;
    }
}

bool TModbusServer::ServesCommand(Byte command) const
{
    // A code that needs an event is served only while that event is assigned, and the default
    // branch serves the basic codes. For example, 0x16 with ServeMaskAndReadWrite set but
    // OnSetHoldingRegisterValue unassigned returns false, so the request is refused without
    // OnAcceptCommand being asked.
    switch (command) {
    case mbReadExceptionStatus: return static_cast<bool>(OnGetExceptionStatus);
    case mbDiagnostics: return static_cast<bool>(OnGetDiagnosticRegister);
    case mbReportServerID: return static_cast<bool>(OnGetServerIdentification);
    case mbReadFileRecord: return static_cast<bool>(OnGetFileRecord);
    case mbWriteFileRecord: return static_cast<bool>(OnSetFileRecord);
    case mbGetCommEventCounter: return static_cast<bool>(OnGetCommEventCounter);
    case mbGetCommEventLog: return static_cast<bool>(OnGetCommEventLog);
    case mbReadFifoQueue: return static_cast<bool>(OnGetFifoQueue);
    case mbMaskWriteSingleRegister:
    case mbReadWriteMultipleRegisters:
        return FServeMaskAndReadWrite && OnGetHoldingRegisterValue && OnSetHoldingRegisterValue;
    case mbEncapsulatedInterface: return static_cast<bool>(OnGetDeviceIdentification);
    default: return HasHandler(command);
    }
}

void TModbusServer::ProcessTransaction(TModbusTransaction& transaction)
{
    CheckConnected();
    AnswerTransaction(transaction);
}

void TModbusServer::AnswerTransaction(TModbusTransaction& transaction)
{
    // Constructed first, so every exit path, including a rethrow, clears FActiveTransaction.
    TActiveTransactionGuard guard(FActiveTransaction, transaction);
    // Counted before any decision, so listen-only and refused requests are included.
    ++FCounters.ServerMessages;
    // A request to address 0 is logged as a broadcast.
    FCommEvents->Received(transaction.Info.Address == 0, FListenOnly);
    const Byte command = ExtractCommandCode(transaction.QueryBuffer());
    bool handled = false;
    try {
        // Listen-only mode takes no action at all, except on the request that ends it.
        if (FListenOnly && !IsRestartRequest(transaction)) {
        } else if (ServesCommand(command) && DoAcceptCommand(command)) {
            // Set before RunHandler runs; RecordCommEvents uses it to tell handled requests from
            // refused or ignored ones.
            handled = true;
            RunHandler(transaction, command);
        } else if (transaction.Info.Address != 0) {
            // Unserved codes are refused without asking the application.
            WriteExceptionReply(transaction.ReplyBuffer(), command, seIllegalCommand);
        }
    } catch (...) {
        // The worker sends nothing for a request whose processing raised.
        ++FCounters.ServerNoResponses;
        // Rethrowing skips CountReply and RecordCommEvents, so only the no-response counter
        // records the failed request.
        throw;
    }
    // Runs only after normal completion; the reply buffer, empty or filled, decides what is
    // counted and logged.
    CountReply(transaction);
    RecordCommEvents(transaction, command, handled);
}

void TModbusServer::RunHandler(TModbusTransaction& transaction, Byte command)
{
    switch (command) {
    case mbReadCoils:
    case mbReadDiscreteInputs: HandleReadBits(transaction, command); break;
    case mbReadHoldingRegisters:
    case mbReadInputRegisters: HandleReadRegisters(transaction, command); break;
    case mbWriteSingleCoil: HandleWriteSingleCoil(transaction); break;
    case mbWriteSingleRegister: HandleWriteSingleRegister(transaction); break;
    case mbReadExceptionStatus: HandleReadExceptionStatus(transaction); break;
    case mbDiagnostics: HandleDiagnostics(transaction); break;
    case mbWriteMultipleCoils: HandleWriteMultipleCoils(transaction); break;
    case mbWriteMultipleRegisters: HandleWriteMultipleRegisters(transaction); break;
    case mbReportServerID: HandleReportServerID(transaction); break;
    case mbReadFileRecord: HandleReadFileRecord(transaction); break;
    case mbWriteFileRecord: HandleWriteFileRecord(transaction); break;
    case mbMaskWriteSingleRegister: HandleMaskWriteRegister(transaction); break;
    case mbReadWriteMultipleRegisters: HandleReadWriteMultipleRegisters(transaction); break;
    case mbGetCommEventCounter: HandleGetCommEventCounter(transaction); break;
    case mbGetCommEventLog: HandleGetCommEventLog(transaction); break;
    case mbReadFifoQueue: HandleReadFifoQueue(transaction); break;
    case mbEncapsulatedInterface: HandleReadDeviceIdentification(transaction); break;
    default: RaiseInternalError(); // ServesCommand said yes to a code without a handler
    }
}

TDiagnosticCounters TModbusServer::DiagnosticCounters() const
{
    // The counters are copied under the lock, so the caller gets a consistent snapshot while a
    // worker may be updating them.
    const std::lock_guard guard(FLock);
    return FCounters;
}

bool TModbusServer::ListenOnly() const
{
    const std::lock_guard guard(FLock);
    return FListenOnly;
}

bool TModbusServer::AnyEventAssigned() const
{
    return OnAcceptCommand.Assigned() || OnCanReadCoil.Assigned() || OnCanReadDiscreteInput.Assigned() ||
           OnCanReadHoldingRegister.Assigned() || OnCanReadInputRegister.Assigned() || OnCanWriteCoil.Assigned() ||
           OnCanWriteHoldingRegister.Assigned() || OnCommandHandlerException.Assigned() ||
           OnGetCoilValue.Assigned() || OnGetDiscreteInputValue.Assigned() || OnGetHoldingRegisterValue.Assigned() ||
           OnGetInputRegisterValue.Assigned() || OnSetCoilValue.Assigned() || OnSetHoldingRegisterValue.Assigned() ||
           OnGetExceptionStatus.Assigned() || OnGetDiagnosticRegister.Assigned() ||
           OnGetServerIdentification.Assigned() || OnCanReadFileRecord.Assigned() || OnGetFileRecord.Assigned() ||
           OnCanWriteFileRecord.Assigned() || OnSetFileRecord.Assigned() || OnGetCommEventCounter.Assigned() ||
           OnGetCommEventLog.Assigned() || OnCanReadFifoQueue.Assigned() || OnGetFifoQueue.Assigned() ||
           OnGetDeviceIdentification.Assigned();
}

bool TModbusServer::DoAcceptCommand(Byte command)
{
    return AskEvent(OnAcceptCommand, false, command);
}

bool TModbusServer::DoCanReadCoil(Word bitAddr)
{
    return AskEvent(OnCanReadCoil, false, bitAddr);
}

bool TModbusServer::DoCanReadDiscreteInput(Word bitAddr)
{
    return AskEvent(OnCanReadDiscreteInput, false, bitAddr);
}

bool TModbusServer::DoCanReadHoldingRegister(Word regAddr)
{
    return AskEvent(OnCanReadHoldingRegister, false, regAddr);
}

bool TModbusServer::DoCanReadInputRegister(Word regAddr)
{
    return AskEvent(OnCanReadInputRegister, false, regAddr);
}

TItemWriteStatus TModbusServer::DoCanWriteCoil(Word bitAddr, bool bitValue)
{
    // The event is called as (this, bitAddr, bitValue, status) with status starting at
    // iwsIllegalAddress, so a handler that leaves it untouched refuses the write.
    return AskEvent(OnCanWriteCoil, iwsIllegalAddress, bitAddr, bitValue);
}

TItemWriteStatus TModbusServer::DoCanWriteHoldingRegister(Word regAddr, Word regValue)
{
    return AskEvent(OnCanWriteHoldingRegister, iwsIllegalAddress, regAddr, regValue);
}

void TModbusServer::DoCommandHandlerException(Byte command, TServerException exception, Byte exceptionCode)
{
    // Called directly rather than through AskEvent, because the event returns nothing.
    if (OnCommandHandlerException)
        OnCommandHandlerException(this, command, exception, exceptionCode);
}

bool TModbusServer::DoGetCoilValue(Word bitAddr)
{
    return AskEvent(OnGetCoilValue, false, bitAddr);
}

bool TModbusServer::DoGetDiscreteInputValue(Word bitAddr)
{
    return AskEvent(OnGetDiscreteInputValue, false, bitAddr);
}

Word TModbusServer::DoGetHoldingRegisterValue(Word regAddr)
{
    // Word{0} makes AskEvent deduce Word; a plain 0 would deduce int, which cannot bind to the
    // event's Word& parameter.
    return AskEvent(OnGetHoldingRegisterValue, Word{0}, regAddr);
}

Word TModbusServer::DoGetInputRegisterValue(Word regAddr)
{
    return AskEvent(OnGetInputRegisterValue, Word{0}, regAddr);
}

void TModbusServer::DoSetCoilValue(Word bitAddr, bool bitValue)
{
    if (OnSetCoilValue)
        OnSetCoilValue(this, bitAddr, bitValue);
}

void TModbusServer::DoSetHoldingRegisterValue(Word regAddr, Word regValue)
{
    if (OnSetHoldingRegisterValue)
        OnSetHoldingRegisterValue(this, regAddr, regValue);
}

Byte TModbusServer::DoGetExceptionStatus()
{
    // Byte{0} gives the status the exact type of the event's Byte& parameter, for the same reason.
    return AskEvent(OnGetExceptionStatus, Byte{0});
}

Word TModbusServer::DoGetDiagnosticRegister()
{
    return AskEvent(OnGetDiagnosticRegister, Word{0});
}

void TModbusServer::DoGetServerIdentification(TServerIdentificationData& serverId, bool& runIndicator)
{
    // Both outputs are reset before the event, so an unassigned handler yields no bytes and a
    // false run indicator, and leftover caller data never reaches the reply.
    serverId.clear();
    runIndicator = false;
    if (OnGetServerIdentification)
        OnGetServerIdentification(this, serverId, runIndicator);
}

bool TModbusServer::DoCanReadFileRecord(const TModbusFileRecord& fileRecord)
{
    // AskEvent takes its arguments by value; std::cref passes a reference wrapper, so the event
    // receives the caller's record itself rather than a copy.
    return AskEvent(OnCanReadFileRecord, false, std::cref(fileRecord));
}

void TModbusServer::DoGetFileRecord(TModbusFileRecord& fileRecord)
{
    if (OnGetFileRecord)
        OnGetFileRecord(this, fileRecord);
}

TItemWriteStatus TModbusServer::DoCanWriteFileRecord(const TModbusFileRecord& fileRecord)
{
    return AskEvent(OnCanWriteFileRecord, iwsIllegalAddress, std::cref(fileRecord));
}

void TModbusServer::DoSetFileRecord(const TModbusFileRecord& fileRecord)
{
    if (OnSetFileRecord)
        OnSetFileRecord(this, fileRecord);
}

void TModbusServer::DoGetDeviceIdentification(TDeviceIdentificationObjects& objects)
{
    // Cleared first, so that without a handler the reply lists no objects.
    objects.clear();
    if (OnGetDeviceIdentification)
        OnGetDeviceIdentification(this, objects);
}

} // namespace Brevio
