// TModbusServer: answers requests for one server address from the application's events.
#pragma once

#include "Component.h"
#include "ModbusTransaction.h"
#include "Types.h"

#include <functional>
#include <memory>
#include <string>

namespace Brevio {

class TModbusBuffer;
class TModbusConnection;

// The answer of the can-write events.
enum TItemWriteStatus : Byte { iwsIllegalAddress, iwsIllegalValue, iwsAllowWrite };

using TAcceptCommandEvent = std::function<void(TComponent* Sender, Byte Command, bool& Accept)>;
using TCanReadDiscreteBitEvent = std::function<void(TComponent* Sender, Word BitAddr, bool& Allow)>;
using TCanReadRegisterEvent = std::function<void(TComponent* Sender, Word RegAddr, bool& Allow)>;
using TCanWriteCoilEvent =
    std::function<void(TComponent* Sender, Word BitAddr, bool BitValue, TItemWriteStatus& Status)>;
using TCanWriteRegisterEvent =
    std::function<void(TComponent* Sender, Word RegAddr, Word RegValue, TItemWriteStatus& Status)>;
using TCommandHandlerExceptionEvent =
    std::function<void(TComponent* Sender, Byte Command, TServerException Exception, Byte ExceptionCode)>;
using TGetDiscreteBitValueEvent = std::function<void(TComponent* Sender, Word BitAddr, bool& BitValue)>;
using TGetRegisterValueEvent = std::function<void(TComponent* Sender, Word RegAddr, Word& RegValue)>;
using TSetCoilValueEvent = std::function<void(TComponent* Sender, Word BitAddr, bool BitValue)>;
using TSetRegisterValueEvent = std::function<void(TComponent* Sender, Word RegAddr, Word RegValue)>;

class TModbusServer : public TComponent {
public:
    explicit TModbusServer(TComponent* owner = nullptr);
    ~TModbusServer() override;

    std::string ClassName() const override { return "TModbusServer"; }
    const std::vector<TPropertyInfo>& Properties() const override;

    Byte Address() const { return FAddress; }
    void SetAddress(Byte value);
    TModbusConnection* Connection() const { return FConnection; }
    void SetConnection(TModbusConnection* value);

    void CheckActiveTransaction() const;
    void CheckConnected() const;
    // From inside the events while a request is processed: answer it with an exception reply.
    void EmitExceptionReply(TServerException exception);
    // Processes one received request; called by the connection on the application thread.
    void ProcessTransaction(TModbusTransaction& transaction);

    TAcceptCommandEvent OnAcceptCommand;
    TCanReadDiscreteBitEvent OnCanReadCoil;
    TCanReadDiscreteBitEvent OnCanReadDiscreteInput;
    TCanReadRegisterEvent OnCanReadHoldingRegister;
    TCanReadRegisterEvent OnCanReadInputRegister;
    TCanWriteCoilEvent OnCanWriteCoil;
    TCanWriteRegisterEvent OnCanWriteHoldingRegister;
    TCommandHandlerExceptionEvent OnCommandHandlerException;
    TGetDiscreteBitValueEvent OnGetCoilValue;
    TGetDiscreteBitValueEvent OnGetDiscreteInputValue;
    TGetRegisterValueEvent OnGetHoldingRegisterValue;
    TGetRegisterValueEvent OnGetInputRegisterValue;
    TSetCoilValueEvent OnSetCoilValue;
    TSetRegisterValueEvent OnSetHoldingRegisterValue;

protected:
    void Notification(TComponent* component, TOperation operation) override;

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
    // Writes answer nothing to a broadcast, exceptions included.
    void RefuseWrite(TModbusTransaction& transaction, Byte command, TServerException exception);

    TModbusTransaction* FActiveTransaction = nullptr;
    Byte FAddress = 1;
    TModbusConnection* FConnection = nullptr;
};

} // namespace Brevio
