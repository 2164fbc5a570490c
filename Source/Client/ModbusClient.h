// TModbusClient: requests to one server address over a connection; outcomes arrive as events.
#pragma once

#include "BrevioExport.h"
#include "Component.h"
#include "DeviceIdentification.h"
#include "DiagnosticAction.h"
#include "ModbusTransaction.h"
#include "RequestOutcome.h"
#include "Types.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

BREVIO_DLL_INTERFACE_BEGIN
namespace Brevio {

class TCompletions;
class TDeviceIdentificationRead;
class TModbusConnection;
class TModbusFileRecordList;
class TModbusBuffer;

// Outcome handlers, one per command family. The request's own arguments come back with the outcome;
// writes pass the values they sent, reads the values read, which are filled only when Info.Reply is
// srNormalReply (zeros otherwise).
using TMultipleBitsAccessEvent = std::function<void(TComponent* Sender, const TTransactionInfo& Info,
                                                    Word StartBit, Word BitCount, const TBitValues& BitValues)>;
using TMultipleRegistersAccessEvent = std::function<void(TComponent* Sender, const TTransactionInfo& Info,
                                                         Word StartReg, Word RegCount, const TRegValues& RegValues)>;
using TSingleCoilWriteEvent =
    std::function<void(TComponent* Sender, const TTransactionInfo& Info, Word BitAddr, bool BitValue)>;
using TSingleRegisterWriteEvent =
    std::function<void(TComponent* Sender, const TTransactionInfo& Info, Word RegAddr, Word RegValue)>;
using TSingleRegisterMaskWriteEvent = std::function<void(TComponent* Sender, const TTransactionInfo& Info,
                                                         Word RegAddr, Word AndMask, Word OrMask)>;
using TMultipleRegistersReadWriteEvent = std::function<void(
    TComponent* Sender, const TTransactionInfo& Info, Word StartRegToRead, Word RegCountToRead,
    const TRegValues& RegValuesToRead, Word StartRegToWrite, Word RegCountToWrite, const TRegValues& RegValuesToWrite)>;
// The file record list of the request; for a read, its records hold the data returned.
using TFileRecordAccessEvent =
    std::function<void(TComponent* Sender, const TTransactionInfo& Info, TModbusFileRecordList& FileRecList)>;
// The eight exception status outputs of the server.
using TExceptionStatusReadEvent = std::function<void(TComponent* Sender, const TTransactionInfo& Info,
                                                     const TExceptionStatusValues& StatusValues)>;
// Count bytes of the server's identification data.
using TServerIdentificationReportEvent = std::function<void(TComponent* Sender, const TTransactionInfo& Info,
                                                            Integer Count, const TServerIdentificationData& Data)>;
// The server's status word (0xFFFF busy, 0 ready) and its count of messages completed successfully.
using TCommEventCounterReadEvent =
    std::function<void(TComponent* Sender, const TTransactionInfo& Info, Word Status, Word EventCount)>;
// The counter's fields, the count of messages the server saw on the line, and its event bytes, most recent first.
using TCommEventLogReadEvent =
    std::function<void(TComponent* Sender, const TTransactionInfo& Info, Word Status, Word EventCount,
                       Word MessageCount, const TCommEventLogData& Events)>;
// The FIFO pointer address asked for and the queue's values, in order.
using TFifoQueueReadEvent = std::function<void(TComponent* Sender, const TTransactionInfo& Info,
                                               Word FifoPointerAddress, const TRegValues& FifoValues)>;
// The diagnostic action asked for and the data word of the server's answer (a counter, the register, or
// the echoed data).
using TDiagnosticsEvent =
    std::function<void(TComponent* Sender, const TTransactionInfo& Info, TDiagnosticAction Action, Word Result)>;
// The read device id code asked for, the conformity level the server reported and every object it sent, by
// object id, over all the requests the read took.
using TDeviceIdentificationReadEvent =
    std::function<void(TComponent* Sender, const TTransactionInfo& Info, TReadDeviceIdCode ReadDeviceIdCode,
                       Byte ConformityLevel, const TDeviceIdentificationObjects& Objects)>;
// The whole transaction of InitCustomTransaction, query and reply buffers included, for the handler to
// decode.
using TCustomTransactionCompleteEvent =
    std::function<void(TComponent* Sender, TModbusTransaction& Transaction, Byte Command)>;
// Fired after every outcome, standard or custom (Custom), with the request's function code.
using TTransactionProcessedEvent =
    std::function<void(TComponent* Sender, const TTransactionInfo& Info, Byte Command, bool Custom)>;
// Lets the application replace the text ExceptionCodeToStr gives for an exception code.
using TTranslateExceptionCodeEvent =
    std::function<void(TComponent* Sender, Byte ExceptionCode, std::string& Description)>;
// Handler of an event that carries only its sender.
using TModbusClientNotifyEvent = std::function<void(TComponent* Sender)>;

// Requests to one server address (ServerAddress, default 1) over a connection in client mode.
//
// Every command checks that the connection is open ("There is no active connection") and its arguments
// ("Register count must be between 1 and 125", ...), raising EBrevioError before anything is queued; then it
// queues the request and returns its transaction ID at once. The outcome arrives later on the application
// thread, while it handles the application's messages: first the command's own event (OnHoldingRegistersRead
// for ReadHoldingRegisters, ...), then OnTransactionProcessed. Each gets a TTransactionInfo whose Reply tells
// how the exchange ended; protocol failures are never raised. A handler passed with a request receives that
// request's outcome alone (see the overloads below), and BlockingCalls.h waits for one outcome instead.
// All members belong to the thread that created the client, the application thread unless the program gives a
// line a thread of its own (Application.h); its connection must belong to the same thread. A client that is
// destroyed, or given another address or connection, hears nothing of the requests it queued before (beyond the
// handlers passed with them, which learn that their outcome will not come, unless the client was destroyed).
class BREVIO_EXPORT TModbusClient : public TComponent {
public:
    // Creates a client without a connection; the owner, if any, destroys it.
    explicit TModbusClient(TComponent* owner = nullptr);
    // Unregisters from its connection; outcomes of its requests still queued are dropped unreported.
    ~TModbusClient() override;

    // The class name under which stored descriptions name this component.
    std::string ClassName() const override { return "TModbusClient"; }
    // The published settings, as stored descriptions read and write them.
    const std::vector<TPropertyInfo>& Properties() const override;

    // The connection the requests go over. Setting it unregisters from the old one and registers with the new
    // one; a connection that is destroyed is cleared here.
    TModbusConnection* Connection() const { return FConnection; }
    void SetConnection(TModbusConnection* value);
    // Attempts that failed since the last answered request (each attempt of a transaction that ended
    // without an answer counts one). Counted only while MaxConsecutiveTimeouts is 0 or more; when it exceeds
    // MaxConsecutiveTimeouts, OnConsecutiveTimeoutLimitExceed fires and the count starts again from 0.
    Cardinal ConsecutiveTimeoutCount() const { return FConsecutiveTimeoutCount; }
    // -1 (the default) turns the counting off; values below -1 are taken as -1. A change resets the count.
    Integer MaxConsecutiveTimeouts() const { return FMaxConsecutiveTimeouts; }
    void SetMaxConsecutiveTimeouts(Integer value);
    // The server the requests are addressed to (default 1). A change drops this client's requests still
    // queued on an open connection, unreported.
    Byte ServerAddress() const { return FServerAddress; }
    void SetServerAddress(Byte value);

    // Raises "There is no active connection" without an open connection and "Connection must be in client
    // mode for the requested action to be performed" outside client mode; before either, on a thread that does
    // not own both the client and its connection, "This call must be made on the application thread...". Every
    // command calls it first, so a command from another thread changes nothing, not even the identifier counter.
    void CheckConnected() const;
    // Raises EBrevioError "This call must be made on the application thread..." on any thread but the one that
    // created the client. Any thread.
    void CheckOwnerThread() const;
    // Raises "Client must be disconnected" while the connection is open.
    void CheckDisconnected() const;
    // Sets ConsecutiveTimeoutCount back to 0.
    void ClearConsecutiveTimeoutCounter() { FConsecutiveTimeoutCount = 0; }
    // Completion of a transaction; called by the connection on its thread.
    void DoneTransaction(TModbusTransaction& transaction);
    // Text of an exception code of a reply ("Illegal data address", ..., "Unknown exception code" for codes
    // without one), as OnTranslateExceptionCode leaves it.
    std::string ExceptionCodeToStr(Byte exceptionCode);
    // What an outcome means, in words: "Transaction succeeded", "Timed out (no reply)", "Timed out (reply frame
    // is corrupted)", "Timed out (reply from unexpected server)", "Failed (reply does not match request)", or
    // "Failed (server returned exception reply): " and the code's text from ExceptionCodeToStr; "Failed (serial
    // port lost)" for a request that ended because the port had gone (Info.DeviceLost).
    std::string OutcomeToStr(const TTransactionInfo& info);
    // Called by the connection once it has closed: the outcomes still awaited will not come.
    void ConnectionClosed();

    // Commands; each returns the identifier of the transaction it queued.
    // Bit counts must lie in 1..2008 for reads and 1..1976 for WriteMultipleCoils ("Discrete i/o count must
    // be between 1 and %d"), register counts in 1..125 for reads, 1..123 for WriteMultipleRegisters and
    // 1..121 for the write part of ReadWriteMultipleRegisters ("Register count must be between 1 and %d");
    // a range that runs past address 65535 raises "Starting discrete i/o index is invalid (%d)" or
    // "Starting register index is invalid (%d)". userData comes back in TTransactionInfo.UserData.
    Cardinal ReadCoils(Word startBit, Word bitCount, void* userData = nullptr);
    Cardinal ReadDiscreteInputs(Word startBit, Word bitCount, void* userData = nullptr);
    Cardinal ReadHoldingRegisters(Word startReg, Word regCount, void* userData = nullptr);
    Cardinal ReadInputRegisters(Word startReg, Word regCount, void* userData = nullptr);
    Cardinal WriteSingleCoil(Word bitAddr, bool bitValue, void* userData = nullptr);
    Cardinal WriteSingleRegister(Word regAddr, Word regValue, void* userData = nullptr);
    Cardinal ReadExceptionStatus(void* userData = nullptr);
    Cardinal WriteMultipleCoils(Word startBit, const TBitValues& bitValues, void* userData = nullptr);
    Cardinal WriteMultipleRegisters(Word startReg, const TRegValues& regValues, void* userData = nullptr);
    Cardinal ReportServerID(void* userData = nullptr);
    Cardinal MaskWriteSingleRegister(Word regAddr, Word andMask, Word orMask, void* userData = nullptr);
    Cardinal ReadWriteMultipleRegisters(Word startRegToRead, Word regCountToRead, Word startRegToWrite,
                                        const TRegValues& regValuesToWrite, void* userData = nullptr);
    // Raise "File record list is empty or invalid" for an empty list or one whose request or reply would
    // not fit in a frame.
    Cardinal ReadFileRecord(const TModbusFileRecordList& fileRecList, void* userData = nullptr);
    Cardinal WriteFileRecord(const TModbusFileRecordList& fileRecList, void* userData = nullptr);
    // Raises "Diagnostic action was not recognized" for a value outside TDiagnosticAction.
    Cardinal Diagnostics(TDiagnosticAction action, void* userData = nullptr);
    // Get Comm Event Counter (0x0B) and Get Comm Event Log (0x0C): the server's status, counters and event log.
    // A status word other than 0x0000 (ready) and 0xFFFF (busy) makes the reply unmatched.
    Cardinal GetCommEventCounter(void* userData = nullptr);
    Cardinal GetCommEventLog(void* userData = nullptr);
    // Read FIFO Queue (0x18): the queue at any pointer address; a reply of more than 31 values is unmatched.
    Cardinal ReadFifoQueue(Word fifoPointerAddress, void* userData = nullptr);
    // Read Device Identification (0x2B, MEI type 0x0E): the objects of a category from objectId on (rdBasic,
    // rdRegular, rdExtended; a server that lacks objectId starts at object 0), or the object objectId alone
    // (rdSpecific). While a reply says that more follows, the client asks again from the object that reply
    // names, under the same ID, and reports once, with every object, when the list is complete. A reply that
    // holds more or fewer objects than it counts, an object outside the category asked for (or another than
    // the one asked for), an object already received, or a continuation that does not move forward, is
    // unmatched. A code outside 1 .. 4 raises "Value must be between 1 and 4".
    Cardinal ReadDeviceIdentification(TReadDeviceIdCode readDeviceIdCode, Byte objectId = 0, void* userData = nullptr);
    // Sends any function code with requestData (at most 252 bytes, else "Invalid request data size (%d)")
    // and reports the outcome through OnCustomTransactionComplete. With promiscuousMode a reply from any
    // address is accepted, and Info.Address tells which server answered.
    Cardinal InitCustomTransaction(Byte command, const TFrameData& requestData, bool promiscuousMode,
                                   void* userData = nullptr);

    // The same commands with a handler in place of userData: onDone receives this request's outcome alone, on
    // the application thread, after the command's event and OnTransactionProcessed (which fire as usual), even
    // when one of their handlers raises. It runs exactly once while the client lives: with Completed true when
    // the outcome arrives; with Completed false, from the application's message handling soon after, when the
    // outcome never will (the connection closes, ServerAddress or Connection changes, the connection is
    // destroyed, or the request is a broadcast from ServerAddress 0, which gets no reply). Destroying the
    // client releases the handlers still waiting without running them, so they never run on freed state. A
    // handler that raises is reported by the application's error display. Checks and errors are those of the
    // command.
    Cardinal ReadCoils(Word startBit, Word bitCount, TOutcomeHandler<TBitsOutcome> onDone);
    Cardinal ReadDiscreteInputs(Word startBit, Word bitCount, TOutcomeHandler<TBitsOutcome> onDone);
    Cardinal ReadHoldingRegisters(Word startReg, Word regCount, TOutcomeHandler<TRegistersOutcome> onDone);
    Cardinal ReadInputRegisters(Word startReg, Word regCount, TOutcomeHandler<TRegistersOutcome> onDone);
    Cardinal WriteSingleCoil(Word bitAddr, bool bitValue, TOutcomeHandler<TWaitOutcome> onDone);
    Cardinal WriteSingleRegister(Word regAddr, Word regValue, TOutcomeHandler<TWaitOutcome> onDone);
    Cardinal ReadExceptionStatus(TOutcomeHandler<TBitsOutcome> onDone);
    Cardinal WriteMultipleCoils(Word startBit, const TBitValues& bitValues, TOutcomeHandler<TWaitOutcome> onDone);
    Cardinal WriteMultipleRegisters(Word startReg, const TRegValues& regValues, TOutcomeHandler<TWaitOutcome> onDone);
    Cardinal ReportServerID(TOutcomeHandler<TServerIDOutcome> onDone);
    Cardinal ReadFileRecord(const TModbusFileRecordList& fileRecList, TOutcomeHandler<TFileRecordsOutcome> onDone);
    Cardinal WriteFileRecord(const TModbusFileRecordList& fileRecList, TOutcomeHandler<TWaitOutcome> onDone);
    Cardinal MaskWriteSingleRegister(Word regAddr, Word andMask, Word orMask, TOutcomeHandler<TWaitOutcome> onDone);
    Cardinal ReadWriteMultipleRegisters(Word startRegToRead, Word regCountToRead, Word startRegToWrite,
                                        const TRegValues& regValuesToWrite, TOutcomeHandler<TRegistersOutcome> onDone);
    Cardinal Diagnostics(TDiagnosticAction action, TOutcomeHandler<TDiagnosticsOutcome> onDone);
    Cardinal GetCommEventCounter(TOutcomeHandler<TCommEventCounterOutcome> onDone);
    Cardinal GetCommEventLog(TOutcomeHandler<TCommEventLogOutcome> onDone);
    Cardinal ReadFifoQueue(Word fifoPointerAddress, TOutcomeHandler<TRegistersOutcome> onDone);
    Cardinal ReadDeviceIdentification(TReadDeviceIdCode readDeviceIdCode, Byte objectId,
                                      TOutcomeHandler<TDeviceIdentificationOutcome> onDone);
    Cardinal InitCustomTransaction(Byte command, const TFrameData& requestData, bool promiscuousMode,
                                   TOutcomeHandler<TCustomOutcome> onDone);

    // Outcome events, each fired for its own command on the application thread, before OnTransactionProcessed.
    // An exception a handler raises goes to the application's error display.
    TMultipleBitsAccessEvent OnCoilsRead;
    TMultipleBitsAccessEvent OnDiscreteInputsRead;
    TMultipleBitsAccessEvent OnMultipleCoilsWrite;
    TMultipleRegistersAccessEvent OnHoldingRegistersRead;
    TMultipleRegistersAccessEvent OnInputRegistersRead;
    TMultipleRegistersAccessEvent OnMultipleRegistersWrite;
    TSingleCoilWriteEvent OnSingleCoilWrite;
    TSingleRegisterWriteEvent OnSingleRegisterWrite;
    TSingleRegisterMaskWriteEvent OnSingleRegisterMaskWrite;
    TMultipleRegistersReadWriteEvent OnMultipleRegistersReadWrite;
    TFileRecordAccessEvent OnFileRecordRead;
    TFileRecordAccessEvent OnFileRecordWrite;
    TExceptionStatusReadEvent OnExceptionStatusRead;
    TServerIdentificationReportEvent OnServerIdentificationReport;
    TDiagnosticsEvent OnDiagnostics;
    TCommEventCounterReadEvent OnCommEventCounterRead;
    TCommEventLogReadEvent OnCommEventLogRead;
    TFifoQueueReadEvent OnFifoQueueRead;
    TDeviceIdentificationReadEvent OnDeviceIdentificationRead;
    TCustomTransactionCompleteEvent OnCustomTransactionComplete;
    TTransactionProcessedEvent OnTransactionProcessed;
    // Called by ExceptionCodeToStr.
    TTranslateExceptionCodeEvent OnTranslateExceptionCode;
    // ConsecutiveTimeoutCount went past MaxConsecutiveTimeouts (see there).
    TModbusClientNotifyEvent OnConsecutiveTimeoutLimitExceed;

protected:
    // Clears Connection when that connection is destroyed.
    void Notification(TComponent* component, TOperation operation) override;

    // Each Do method fires its event if assigned; override to react without the event.
    virtual void DoCoilsRead(const TTransactionInfo& info, Word startBit, Word bitCount, const TBitValues& bitValues);
    virtual void DoCommEventCounterRead(const TTransactionInfo& info, Word status, Word eventCount);
    virtual void DoCommEventLogRead(const TTransactionInfo& info, Word status, Word eventCount, Word messageCount,
                                    const TCommEventLogData& events);
    virtual void DoConsecutiveTimeoutLimitExceed();
    virtual void DoCustomTransactionComplete(TModbusTransaction& transaction, Byte command);
    virtual void DoDeviceIdentificationRead(const TTransactionInfo& info, TReadDeviceIdCode readDeviceIdCode,
                                            Byte conformityLevel, const TDeviceIdentificationObjects& objects);
    virtual void DoDiagnostics(const TTransactionInfo& info, TDiagnosticAction action, Word result);
    virtual void DoDiscreteInputsRead(const TTransactionInfo& info, Word startBit, Word bitCount,
                                      const TBitValues& bitValues);
    virtual void DoExceptionStatusRead(const TTransactionInfo& info, const TExceptionStatusValues& statusValues);
    virtual void DoFifoQueueRead(const TTransactionInfo& info, Word fifoPointerAddress, const TRegValues& fifoValues);
    virtual void DoFileRecordRead(const TTransactionInfo& info, TModbusFileRecordList& fileRecList);
    virtual void DoFileRecordWrite(const TTransactionInfo& info, TModbusFileRecordList& fileRecList);
    virtual void DoHoldingRegistersRead(const TTransactionInfo& info, Word startReg, Word regCount,
                                        const TRegValues& regValues);
    virtual void DoInputRegistersRead(const TTransactionInfo& info, Word startReg, Word regCount,
                                      const TRegValues& regValues);
    virtual void DoMultipleCoilsWrite(const TTransactionInfo& info, Word startBit, Word bitCount,
                                      const TBitValues& bitValues);
    virtual void DoMultipleRegistersReadWrite(const TTransactionInfo& info, Word startRegToRead, Word regCountToRead,
                                              const TRegValues& regValuesToRead, Word startRegToWrite,
                                              Word regCountToWrite, const TRegValues& regValuesToWrite);
    virtual void DoMultipleRegistersWrite(const TTransactionInfo& info, Word startReg, Word regCount,
                                          const TRegValues& regValues);
    virtual void DoServerIdentificationReport(const TTransactionInfo& info, Integer count,
                                              const TServerIdentificationData& data);
    virtual void DoSingleCoilWrite(const TTransactionInfo& info, Word bitAddr, bool bitValue);
    virtual void DoSingleRegisterMaskWrite(const TTransactionInfo& info, Word regAddr, Word andMask, Word orMask);
    virtual void DoSingleRegisterWrite(const TTransactionInfo& info, Word regAddr, Word regValue);
    virtual void DoTransactionProcessed(const TTransactionInfo& info, Byte command, bool custom);
    virtual void DoTranslateExceptionCode(Byte exceptionCode, std::string& description);

    // The common path of every command after its checks: create, number, fill through EmitPdu (function
    // code and request fields), add the error check, queue, return the ID.
    Cardinal StartTransaction(const std::function<void(TModbusBuffer&)>& emitPdu, void* userData,
                              bool custom = false, bool promiscuous = false);

private:
    // Queues a request under ID; StartTransaction takes a new one, a continuation keeps its read's.
    Cardinal QueueTransaction(Cardinal id, const std::function<void(TModbusBuffer&)>& emitPdu, void* userData,
                              bool custom, bool promiscuous);
    // The outcomes awaited will not come: the handlers learn so, the reads under way are dropped.
    void ForgetPendingOutcomes();
    void DoneStandardTransaction(TModbusTransaction& transaction, Byte command);
    void DoneCustomTransaction(TModbusTransaction& transaction, Byte command);
    void UpdateConsecutiveTimeoutCounter(const TTransactionInfo& info);
    // Keeps OnDone for the request just queued as ID.
    template <class TOutcome>
    Cardinal AddCompletion(Cardinal id, TOutcomeHandler<TOutcome> onDone);

    // Reply decoders, one per function family.
    void DoneReadBits(TModbusTransaction& transaction, Byte command);
    void DoneReadRegisters(TModbusTransaction& transaction, Byte command);
    void DoneWriteSingleCoil(TModbusTransaction& transaction);
    void DoneWriteSingleRegister(TModbusTransaction& transaction);
    void DoneReadExceptionStatus(TModbusTransaction& transaction);
    void DoneDiagnostics(TModbusTransaction& transaction);
    void DoneWriteMultipleCoils(TModbusTransaction& transaction);
    void DoneWriteMultipleRegisters(TModbusTransaction& transaction);
    void DoneReportServerID(TModbusTransaction& transaction);
    void DoneReadFileRecord(TModbusTransaction& transaction);
    void DoneWriteFileRecord(TModbusTransaction& transaction);
    void DoneMaskWriteSingleRegister(TModbusTransaction& transaction);
    void DoneReadWriteMultipleRegisters(TModbusTransaction& transaction);
    void DoneGetCommEventCounter(TModbusTransaction& transaction);
    void DoneGetCommEventLog(TModbusTransaction& transaction);
    void DoneReadFifoQueue(TModbusTransaction& transaction);
    // A device identification reply: its objects join the read's; true when it said more follows and the next
    // request is queued, so that the read is not finished yet.
    bool FollowDeviceIdentification(TModbusTransaction& transaction);
    void DoneReadDeviceIdentification(TModbusTransaction& transaction);

    TModbusConnection* FConnection = nullptr;
    Cardinal FConsecutiveTimeoutCount = 0;
    Integer FMaxConsecutiveTimeouts = -1;
    Byte FServerAddress = 1;
    // The handlers passed with requests whose outcome has not arrived yet.
    std::unique_ptr<TCompletions> FCompletions;
    // The device identification reads waiting for more objects, as far as they have come, by transaction ID.
    std::map<Cardinal, std::unique_ptr<TDeviceIdentificationRead>> FIdentificationReads;
};

} // namespace Brevio
BREVIO_DLL_INTERFACE_END
