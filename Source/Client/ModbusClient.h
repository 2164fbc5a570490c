// TModbusClient: requests to one server address over a connection; outcomes arrive as events.
#pragma once

#include "Component.h"
#include "DiagnosticAction.h"
#include "ModbusTransaction.h"
#include "Types.h"

#include <functional>
#include <string>

namespace Brevio {

class TModbusConnection;
class TModbusFileRecordList;
class TModbusBuffer;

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
using TFileRecordAccessEvent =
    std::function<void(TComponent* Sender, const TTransactionInfo& Info, TModbusFileRecordList& FileRecList)>;
using TExceptionStatusReadEvent = std::function<void(TComponent* Sender, const TTransactionInfo& Info,
                                                     const TExceptionStatusValues& StatusValues)>;
using TServerIdentificationReportEvent = std::function<void(TComponent* Sender, const TTransactionInfo& Info,
                                                            Integer Count, const TServerIdentificationData& Data)>;
using TDiagnosticsEvent =
    std::function<void(TComponent* Sender, const TTransactionInfo& Info, TDiagnosticAction Action, Word Result)>;
using TCustomTransactionCompleteEvent =
    std::function<void(TComponent* Sender, TModbusTransaction& Transaction, Byte Command)>;
using TTransactionProcessedEvent =
    std::function<void(TComponent* Sender, const TTransactionInfo& Info, Byte Command, bool Custom)>;
using TTranslateExceptionCodeEvent =
    std::function<void(TComponent* Sender, Byte ExceptionCode, std::string& Description)>;
using TModbusClientNotifyEvent = std::function<void(TComponent* Sender)>;

// Requests to one server address (ServerAddress, default 1) over a connection in client mode.
//
// Every command checks that the connection is open ("There is no active connection") and its arguments
// ("Register count must be between 1 and 125", ...), raising EBrevioError before anything is queued; then it
// queues the request and returns its transaction ID at once. The outcome arrives later on the application
// thread, while it handles the application's messages: first the command's own event (OnHoldingRegistersRead
// for ReadHoldingRegisters, ...), then OnTransactionProcessed. Each gets a TTransactionInfo whose Reply tells
// how the exchange ended; protocol failures are never raised. BlockingCalls.h waits for one outcome instead.
// All members belong to the application thread. A client that is destroyed, or given another address or
// connection, hears nothing of the requests it queued before.
class TModbusClient : public TComponent {
public:
    explicit TModbusClient(TComponent* owner = nullptr);
    ~TModbusClient() override;

    std::string ClassName() const override { return "TModbusClient"; }
    const std::vector<TPropertyInfo>& Properties() const override;

    TModbusConnection* Connection() const { return FConnection; }
    void SetConnection(TModbusConnection* value);
    Cardinal ConsecutiveTimeoutCount() const { return FConsecutiveTimeoutCount; }
    Integer MaxConsecutiveTimeouts() const { return FMaxConsecutiveTimeouts; }
    void SetMaxConsecutiveTimeouts(Integer value);
    Byte ServerAddress() const { return FServerAddress; }
    void SetServerAddress(Byte value);

    void CheckConnected() const;
    void CheckDisconnected() const;
    void ClearConsecutiveTimeoutCounter() { FConsecutiveTimeoutCount = 0; }
    // Completion of a transaction; called by the connection on the application thread.
    void DoneTransaction(TModbusTransaction& transaction);
    std::string ExceptionCodeToStr(Byte exceptionCode);

    // Commands; each returns the identifier of the transaction it queued.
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
    Cardinal ReadFileRecord(const TModbusFileRecordList& fileRecList, void* userData = nullptr);
    Cardinal WriteFileRecord(const TModbusFileRecordList& fileRecList, void* userData = nullptr);
    Cardinal MaskWriteSingleRegister(Word regAddr, Word andMask, Word orMask, void* userData = nullptr);
    Cardinal ReadWriteMultipleRegisters(Word startRegToRead, Word regCountToRead, Word startRegToWrite,
                                        const TRegValues& regValuesToWrite, void* userData = nullptr);
    Cardinal Diagnostics(TDiagnosticAction action, void* userData = nullptr);
    Cardinal InitCustomTransaction(Byte command, const TFrameData& requestData, bool promiscuousMode,
                                   void* userData = nullptr);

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
    TCustomTransactionCompleteEvent OnCustomTransactionComplete;
    TTransactionProcessedEvent OnTransactionProcessed;
    TTranslateExceptionCodeEvent OnTranslateExceptionCode;
    TModbusClientNotifyEvent OnConsecutiveTimeoutLimitExceed;

protected:
    void Notification(TComponent* component, TOperation operation) override;

    virtual void DoCoilsRead(const TTransactionInfo& info, Word startBit, Word bitCount, const TBitValues& bitValues);
    virtual void DoConsecutiveTimeoutLimitExceed();
    virtual void DoCustomTransactionComplete(TModbusTransaction& transaction, Byte command);
    virtual void DoDiagnostics(const TTransactionInfo& info, TDiagnosticAction action, Word result);
    virtual void DoDiscreteInputsRead(const TTransactionInfo& info, Word startBit, Word bitCount,
                                      const TBitValues& bitValues);
    virtual void DoExceptionStatusRead(const TTransactionInfo& info, const TExceptionStatusValues& statusValues);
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
    void DoneStandardTransaction(TModbusTransaction& transaction, Byte command);
    void DoneCustomTransaction(TModbusTransaction& transaction, Byte command);
    void UpdateConsecutiveTimeoutCounter(const TTransactionInfo& info);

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

    TModbusConnection* FConnection = nullptr;
    Cardinal FConsecutiveTimeoutCount = 0;
    Integer FMaxConsecutiveTimeouts = -1;
    Byte FServerAddress = 1;
};

} // namespace Brevio
