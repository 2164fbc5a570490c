// TModbusServer: answers requests for one server address from the application's events.
#pragma once

#include "BrevioExport.h"
#include "Component.h"
#include "DeviceIdentification.h"
#include "EventSlot.h"
#include "ModbusTransaction.h"
#include "Types.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

BREVIO_DLL_INTERFACE_BEGIN
namespace Brevio {

class TCommEventLog;
class TModbusBuffer;
class TModbusConnection;
class TModbusFileRecord;
class TModbusFileRecordList;

// The answer of the can-write events.
enum TItemWriteStatus : Byte { iwsIllegalAddress, iwsIllegalValue, iwsAllowWrite };

// Event handlers. Each gets the item's address (and the value to write) and sets its last, in/out
// argument, which arrives holding the default named at the event below.
using TAcceptCommandEvent = std::function<void(TComponent* Sender, Byte Command, bool& Accept)>;
using TCanReadDiscreteBitEvent = std::function<void(TComponent* Sender, Word BitAddr, bool& Allow)>;
using TCanReadRegisterEvent = std::function<void(TComponent* Sender, Word RegAddr, bool& Allow)>;
using TCanWriteCoilEvent =
    std::function<void(TComponent* Sender, Word BitAddr, bool BitValue, TItemWriteStatus& Status)>;
using TCanWriteRegisterEvent =
    std::function<void(TComponent* Sender, Word RegAddr, Word RegValue, TItemWriteStatus& Status)>;
// Told of every exception reply this server builds: the request's function code, the exception and its
// code on the line.
using TCommandHandlerExceptionEvent =
    std::function<void(TComponent* Sender, Byte Command, TServerException Exception, Byte ExceptionCode)>;
using TGetDiscreteBitValueEvent = std::function<void(TComponent* Sender, Word BitAddr, bool& BitValue)>;
using TGetRegisterValueEvent = std::function<void(TComponent* Sender, Word RegAddr, Word& RegValue)>;
using TSetCoilValueEvent = std::function<void(TComponent* Sender, Word BitAddr, bool BitValue)>;
using TSetRegisterValueEvent = std::function<void(TComponent* Sender, Word RegAddr, Word RegValue)>;
using TGetExceptionStatusEvent = std::function<void(TComponent* Sender, Byte& Status)>;
using TGetDiagnosticRegisterEvent = std::function<void(TComponent* Sender, Word& DiagnosticRegister)>;
using TGetServerIdentificationEvent =
    std::function<void(TComponent* Sender, TServerIdentificationData& ServerId, bool& RunIndicator)>;
using TCanReadFileRecordEvent =
    std::function<void(TComponent* Sender, const TModbusFileRecord& FileRecord, bool& Allow)>;
using TGetFileRecordEvent = std::function<void(TComponent* Sender, TModbusFileRecord& FileRecord)>;
using TCanWriteFileRecordEvent =
    std::function<void(TComponent* Sender, const TModbusFileRecord& FileRecord, TItemWriteStatus& Status)>;
using TSetFileRecordEvent = std::function<void(TComponent* Sender, const TModbusFileRecord& FileRecord)>;
// The comm event and FIFO queue events; their in/out arguments arrive holding the defaults named at each
// event below.
using TGetCommEventCounterEvent = std::function<void(TComponent* Sender, Word& Status, Word& EventCount)>;
using TGetCommEventLogEvent = std::function<void(TComponent* Sender, Word& Status, Word& EventCount,
                                                 Word& MessageCount, TCommEventLogData& Events)>;
using TCanReadFifoQueueEvent = std::function<void(TComponent* Sender, Word FifoPointerAddress, bool& Allow)>;
using TGetFifoQueueEvent = std::function<void(TComponent* Sender, Word FifoPointerAddress, TRegValues& FifoValues)>;
using TGetDeviceIdentificationEvent =
    std::function<void(TComponent* Sender, TDeviceIdentificationObjects& Objects)>;

// The counters of the diagnostics function (0x08), kept by each server from what its connection hears while
// it serves. Each wraps around at 65536; a restart of communications or sub-function 0x0A clears them all.
struct TDiagnosticCounters {
    Word BusMessages = 0;            // frames received whole with a good error check, for any address
    Word BusCommunicationErrors = 0; // frames received damaged (bad form or error check)
    Word BusExceptionErrors = 0;     // exception replies this server wrote
    Word ServerMessages = 0;         // requests to this server's address or broadcast
    Word ServerNoResponses = 0;      // of those, the ones answered with nothing (broadcasts, listen-only mode)
    Word ServerNegativeAcknowledges = 0; // exception replies with code 7
    Word ServerBusy = 0;             // exception replies with code 6
    Word BusCharacterOverruns = 0;   // not detected by this library: stays 0
    bool operator==(const TDiagnosticCounters&) const = default;
};

// Answers the requests for one address (Address, 1 to 247, default 1) on a connection in server mode, from
// the application's events, on the application thread while the worker waits for the reply. For each request
// OnAcceptCommand decides whether the command is served at all (Accept starts false: a server without that
// handler refuses everything with "illegal command"); then, per item, OnCanRead... / OnCanWrite... decide
// whether it may be read or written ("illegal data address", "illegal data value" otherwise), OnGet...Value
// supply the values sent and OnSet...Value receive the values written. A handler may also answer with
// EmitExceptionReply. A broadcast (address 0) is handed to every server of the connection and never answered.
// TModbusDataServer answers from tables of its own instead, and may answer on the worker thread.
//
// Threads: everything here belongs to the application thread. A server also has a lock that the connection's
// worker holds while a data server answers there (TModbusDataServer::AnswerOnWorkerThread); assigning an event,
// SetAddress, DiagnosticCounters and ListenOnly take it, so they are safe while that happens.
class BREVIO_EXPORT TModbusServer : public TComponent {
public:
    // Creates a server without a connection; the owner, if any, destroys it.
    explicit TModbusServer(TComponent* owner = nullptr);
    // Unregisters from its connection.
    ~TModbusServer() override;

    // The class name under which stored descriptions name this component.
    std::string ClassName() const override { return "TModbusServer"; }
    // The published settings (Address, Connection, ServeMaskAndReadWrite), as stored descriptions read and
    // write them.
    const std::vector<TPropertyInfo>& Properties() const override;

    // The address this server answers; SetAddress raises "Value must be between 1 and 247" outside that
    // range. Two servers with one address on a connection: the first registered answers.
    Byte Address() const { return FAddress; }
    void SetAddress(Byte value);
    // The connection whose requests this server answers. Setting it unregisters from the old one and
    // registers with the new one; a connection that is destroyed is cleared here.
    TModbusConnection* Connection() const { return FConnection; }
    void SetConnection(TModbusConnection* value);
    // Whether mask write register (0x16) and read/write multiple registers (0x17) are served, through the
    // holding register events (default False; True for TModbusDataServer). They are off unless asked for
    // because a server written for the eight basic functions assigns those events anyway: it would otherwise
    // start changing registers by requests that its OnAcceptCommand never saw. Off, both are refused like
    // any unknown function (exception 1, OnAcceptCommand not asked).
    bool ServeMaskAndReadWrite() const { return FServeMaskAndReadWrite; }
    void SetServeMaskAndReadWrite(bool value) { FServeMaskAndReadWrite = value; }

    // Raises "There is no active transaction" outside the processing of a request.
    void CheckActiveTransaction() const;
    // Raises "There is no active connection" without an open connection.
    void CheckConnected() const;
    // From inside the events while a request is processed: answer it with an exception reply.
    // Replaces whatever reply was built so far and fires OnCommandHandlerException; the normal reply is then
    // not written. Raises "There is no active transaction" outside an event of a request.
    void EmitExceptionReply(TServerException exception);
    // Processes one received request; called by the connection on the application thread.
    // Builds the reply in the transaction's reply buffer (left empty: no reply) and counts it. Raises "There
    // is no active connection" when the connection is closed. An exception from an event other than the
    // get and set events propagates, and the request gets no reply.
    void ProcessTransaction(TModbusTransaction& transaction);

    // The counters as they stand; read them on the application thread.
    TDiagnosticCounters DiagnosticCounters() const;
    // Set by diagnostics sub-function 0x04: the server then takes no action and sends nothing (it still
    // counts) until a restart of communications (sub-function 0x01), which it answers.
    bool ListenOnly() const;
    // The comm event counter of get comm event counter (0x0B): the requests to this server (or broadcast)
    // that it completed without an exception reply, leaving out diagnostics (0x08) and the two functions that
    // fetch the counter (0x0B, 0x0C). It wraps around at 65536; a restart of communications or sub-function
    // 0x0A clears it.
    Word CommEventCount() const;
    // The comm event log of get comm event log (0x0C), the most recent event first, at most 64: a byte 0x80 for
    // each request to this server heard (0x40 added for a broadcast, 0x20 in listen-only mode, 0x02 for a
    // damaged frame), 0x40 for each reply sent (0x01 added for an exception reply with code 1-3, 0x02 for code
    // 4, 0x04 for codes 5-6, 0x08 for code 7), 0x04 on entering listen-only mode and 0x00 on a restart of
    // communications (which clears the log first when asked to with data 0xFF00).
    TCommEventLogData CommEventLog() const;

    // Whether a served function code is answered at all (default false: "illegal command").
    TEventSlot<TAcceptCommandEvent> OnAcceptCommand{FLock};
    // Per item of a read: may it be read (default false: "illegal data address"). Every item is asked
    // before any value is fetched.
    TEventSlot<TCanReadDiscreteBitEvent> OnCanReadCoil{FLock};
    TEventSlot<TCanReadDiscreteBitEvent> OnCanReadDiscreteInput{FLock};
    TEventSlot<TCanReadRegisterEvent> OnCanReadHoldingRegister{FLock};
    TEventSlot<TCanReadRegisterEvent> OnCanReadInputRegister{FLock};
    // Per item of a write, with its new value: iwsAllowWrite, iwsIllegalAddress (the default) or
    // iwsIllegalValue. Every item is asked before any is written.
    TEventSlot<TCanWriteCoilEvent> OnCanWriteCoil{FLock};
    TEventSlot<TCanWriteRegisterEvent> OnCanWriteHoldingRegister{FLock};
    // See TCommandHandlerExceptionEvent.
    TEventSlot<TCommandHandlerExceptionEvent> OnCommandHandlerException{FLock};
    // The value of each item read (default false or 0). A get or set handler that raises makes the reply
    // "server failure".
    TEventSlot<TGetDiscreteBitValueEvent> OnGetCoilValue{FLock};
    TEventSlot<TGetDiscreteBitValueEvent> OnGetDiscreteInputValue{FLock};
    TEventSlot<TGetRegisterValueEvent> OnGetHoldingRegisterValue{FLock};
    TEventSlot<TGetRegisterValueEvent> OnGetInputRegisterValue{FLock};
    // The value of each item written, once all were allowed.
    TEventSlot<TSetCoilValueEvent> OnSetCoilValue{FLock};
    TEventSlot<TSetRegisterValueEvent> OnSetHoldingRegisterValue{FLock};

    // The functions beyond the eight above. A server answers each only when the event it needs is assigned;
    // otherwise the function is refused like any unknown one (exception 1, OnAcceptCommand not asked). Once
    // served, OnAcceptCommand is asked as for the others.
    // 0x07 read exception status: the status byte (default 0).
    TEventSlot<TGetExceptionStatusEvent> OnGetExceptionStatus{FLock};
    // 0x08 diagnostics: the device's diagnostic register (default 0). Everything else of diagnostics (the
    // counters, listen-only mode) the server keeps itself.
    TEventSlot<TGetDiagnosticRegisterEvent> OnGetDiagnosticRegister{FLock};
    // 0x11 report server ID: the identification bytes (default none) and the run indicator (default false,
    // sent as 0x00; true as 0xFF) that follows them. At most 250 bytes: more answer "server failure".
    TEventSlot<TGetServerIdentificationEvent> OnGetServerIdentification{FLock};
    // 0x14 read file record: permission for each requested record (default false: "illegal data address"),
    // asked for every record before any is fetched, then the values of each (default 0). OnGetFileRecord
    // opens the function.
    TEventSlot<TCanReadFileRecordEvent> OnCanReadFileRecord{FLock};
    TEventSlot<TGetFileRecordEvent> OnGetFileRecord{FLock};
    // 0x15 write file record: permission for each record with its values (default iwsIllegalAddress), asked
    // for every record before any is written, then the write. OnSetFileRecord opens the function.
    TEventSlot<TCanWriteFileRecordEvent> OnCanWriteFileRecord{FLock};
    TEventSlot<TSetFileRecordEvent> OnSetFileRecord{FLock};
    // 0x0B get comm event counter: the status word (default 0; 0xFFFF says busy) and the event count (default
    // CommEventCount).
    TEventSlot<TGetCommEventCounterEvent> OnGetCommEventCounter{FLock};
    // 0x0C get comm event log: the status word (default 0), the event count (default CommEventCount), the
    // message count (default the bus message counter of diagnostics) and the events (default CommEventLog);
    // more than 64 events answer "server failure".
    TEventSlot<TGetCommEventLogEvent> OnGetCommEventLog{FLock};
    // 0x18 read FIFO queue: permission for the FIFO pointer address (default false: "illegal data address"),
    // then the queue's values (default none); more than 31 values answer "illegal data value".
    // OnGetFifoQueue opens the function.
    TEventSlot<TCanReadFifoQueueEvent> OnCanReadFifoQueue{FLock};
    TEventSlot<TGetFifoQueueEvent> OnGetFifoQueue{FLock};
    // 0x2B read device identification (MEI type 0x0E): the device's objects by object id (default none). The
    // basic ones (0 to 2) left out are sent empty; a value longer than 244 bytes answers "server failure".
    // The server streams a category from the object asked for (from object 0 when the category lacks it),
    // split over replies that say "more follows" when the objects do not fit in one; a single object that is
    // missing answers "illegal data address", a read device id code other than 1 to 4 "illegal data value".
    // The conformity level sent is the highest category present, with individual access (0x81 .. 0x83).
    TEventSlot<TGetDeviceIdentificationEvent> OnGetDeviceIdentification{FLock};
    // 0x16 mask write register and 0x17 read/write multiple registers use the holding register events above
    // (can-read, get, can-write, set); both are served when ServeMaskAndReadWrite is set and
    // OnGetHoldingRegisterValue and OnSetHoldingRegisterValue are assigned.

protected:
    friend class TModbusConnection;

    // Whether the connection's worker may answer this server's requests itself, with FLock held (it holds
    // it while it asks). The base answers false: its events belong to the application thread.
    virtual bool AnswersOnWorkerThread() const { return false; }
    // Whether any event of the server is assigned. Any thread.
    bool AnyEventAssigned() const;

    // Guards what a worker answering for this server reads and writes (see Threads above).
    mutable std::mutex FLock;

    // Clears Connection when that connection is destroyed.
    void Notification(TComponent* component, TOperation operation) override;

    // Each Do method asks its event, if assigned, and returns the answer or the default named at the event;
    // override to answer without the event (TModbusDataServer does).
    virtual bool DoAcceptCommand(Byte command);
    virtual bool DoCanReadCoil(Word bitAddr);
    virtual bool DoCanReadDiscreteInput(Word bitAddr);
    virtual bool DoCanReadHoldingRegister(Word regAddr);
    virtual bool DoCanReadInputRegister(Word regAddr);
    virtual TItemWriteStatus DoCanWriteCoil(Word bitAddr, bool bitValue);
    virtual TItemWriteStatus DoCanWriteHoldingRegister(Word regAddr, Word regValue);
    virtual void DoCommandHandlerException(Byte command, TServerException exception, Byte exceptionCode);
    virtual bool DoGetCoilValue(Word bitAddr);
    virtual bool DoGetDiscreteInputValue(Word bitAddr);
    virtual Word DoGetHoldingRegisterValue(Word regAddr);
    virtual Word DoGetInputRegisterValue(Word regAddr);
    virtual void DoSetCoilValue(Word bitAddr, bool bitValue);
    virtual void DoSetHoldingRegisterValue(Word regAddr, Word regValue);
    virtual Byte DoGetExceptionStatus();
    virtual Word DoGetDiagnosticRegister();
    virtual void DoGetServerIdentification(TServerIdentificationData& serverId, bool& runIndicator);
    virtual bool DoCanReadFileRecord(const TModbusFileRecord& fileRecord);
    virtual void DoGetFileRecord(TModbusFileRecord& fileRecord);
    virtual TItemWriteStatus DoCanWriteFileRecord(const TModbusFileRecord& fileRecord);
    virtual void DoSetFileRecord(const TModbusFileRecord& fileRecord);
    virtual void DoGetCommEventCounter(Word& status, Word& eventCount);
    virtual void DoGetCommEventLog(Word& status, Word& eventCount, Word& messageCount, TCommEventLogData& events);
    virtual bool DoCanReadFifoQueue(Word fifoPointerAddress);
    virtual void DoGetFifoQueue(Word fifoPointerAddress, TRegValues& fifoValues);
    virtual void DoGetDeviceIdentification(TDeviceIdentificationObjects& objects);

    // Whether the library has a handler for the function code (the fifteen codes a client speaks).
    static bool HasHandler(Byte command);
    // Whether this server serves the function code: the eight always, the others as told with their events.
    virtual bool ServesCommand(Byte command) const;
    // The published properties, ServeMaskAndReadWrite declared with the given default.
    static std::vector<TPropertyInfo> ServerProperties(bool serveMaskAndReadWriteDefault);

    // How the Do operations fire their events: Event, when assigned, gets the further arguments and then Value
    // as its in/out parameter; the final Value is returned.
    template <class TEvent, class TValue, class... TArgs>
    TValue AskEvent(const TEvent& event, TValue value, TArgs... args)
    {
        if (event)
            event(this, args..., value);
        return value;
    }

private:
    // Called by the connection, on the application thread, for every frame its server loop receives whole
    // (whatever its address) and for every damaged one.
    void CountBusMessage();
    void CountCommunicationError();
    // ProcessTransaction once the connection is known to serve: the worker answering on its own thread (with
    // FLock held) starts here, as the connection's state belongs to the application thread.
    void AnswerTransaction(TModbusTransaction& transaction);
    // The connection replies are built for; raises "Internal error" when an event detached the server.
    TModbusConnection& ReplyConnection() const;
    void WriteExceptionReply(TModbusBuffer& buffer, Byte command, TServerException exception);
    // Address, the PDU written by EmitPdu, error check; only into an empty buffer, so that an exception reply
    // emitted by an event stays the answer.
    void WriteNormalReply(TModbusBuffer& buffer, const std::function<void(TModbusBuffer&)>& emitPdu);
    // Command handlers of the eight served function codes (coils vs discrete inputs, holding vs input
    // registers are told apart by the function code).
    // The request without its error check, in a buffer of exactly that capacity, for the handlers' field reads.
    std::unique_ptr<TModbusBuffer> RequestPdu(const TModbusTransaction& transaction) const;
    void HandleReadBits(TModbusTransaction& transaction, Byte command);
    void HandleReadRegisters(TModbusTransaction& transaction, Byte command);
    void HandleWriteSingleCoil(TModbusTransaction& transaction);
    void HandleWriteSingleRegister(TModbusTransaction& transaction);
    void HandleWriteMultipleCoils(TModbusTransaction& transaction);
    void HandleWriteMultipleRegisters(TModbusTransaction& transaction);
    void HandleReadExceptionStatus(TModbusTransaction& transaction);
    void HandleDiagnostics(TModbusTransaction& transaction);
    void HandleReportServerID(TModbusTransaction& transaction);
    void HandleReadFileRecord(TModbusTransaction& transaction);
    void HandleWriteFileRecord(TModbusTransaction& transaction);
    void HandleMaskWriteRegister(TModbusTransaction& transaction);
    void HandleReadWriteMultipleRegisters(TModbusTransaction& transaction);
    void HandleGetCommEventCounter(TModbusTransaction& transaction);
    void HandleGetCommEventLog(TModbusTransaction& transaction);
    void HandleReadFifoQueue(TModbusTransaction& transaction);
    void HandleReadDeviceIdentification(TModbusTransaction& transaction);
    void RunHandler(TModbusTransaction& transaction, Byte command);
    // The counters that follow from the reply a request got (or the lack of one).
    void CountReply(const TModbusTransaction& transaction);
    // The comm events that follow from a request: whether its handler ran, and the reply it left.
    void RecordCommEvents(const TModbusTransaction& transaction, Byte command, bool handled);

    // The families behind them, over bits (TBitValues) or registers (TRegValues) and the events of one table.
    using TCanRead = bool (TModbusServer::*)(Word);
    template <class TValues>
    using TGetValue = typename TValues::value_type (TModbusServer::*)(Word);
    template <class TValues>
    using TCanWrite = TItemWriteStatus (TModbusServer::*)(Word, typename TValues::value_type);
    template <class TValues>
    using TSetValue = void (TModbusServer::*)(Word, typename TValues::value_type);

    template <class TValues>
    void HandleRead(TModbusTransaction& transaction, Byte command, Integer limit, TCanRead canRead,
                    TGetValue<TValues> getValue, void (*emitReply)(TModbusBuffer&, Byte, const TValues&));
    template <class TValues>
    void HandleWriteMultiple(TModbusTransaction& transaction, Byte command, Integer limit,
                             void (*readValues)(TModbusBuffer&, TValues&), TCanWrite<TValues> canWrite,
                             TSetValue<TValues> setValue);
    // Permission pass, write pass and the two-word reply (Start, ReplyWord) shared by every write.
    template <class TValues>
    void WriteItems(TModbusTransaction& transaction, Byte command, Word start, const TValues& values,
                    TCanWrite<TValues> canWrite, TSetValue<TValues> setValue, Word replyWord);
    // Runs the get or set events of a request; when one raises, answers "server failure" (not to a broadcast,
    // like every failing value event) and returns false.
    bool RunValueEvents(TModbusTransaction& transaction, Byte command, const std::function<void()>& events);
    // A restart of communications: the one request a server in listen-only mode acts on.
    bool IsRestartRequest(const TModbusTransaction& transaction) const;
    // Writes answer nothing to a broadcast, exceptions included.
    void RefuseWrite(TModbusTransaction& transaction, Byte command, TServerException exception);

    TModbusTransaction* FActiveTransaction = nullptr;
    TDiagnosticCounters FCounters;
    std::unique_ptr<TCommEventLog> FCommEvents;
    bool FListenOnly = false;
    bool FServeMaskAndReadWrite = false;
    Byte FAddress = 1;
    TModbusConnection* FConnection = nullptr;
};

} // namespace Brevio
BREVIO_DLL_INTERFACE_END
