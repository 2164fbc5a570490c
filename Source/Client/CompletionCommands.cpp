// The commands of TModbusClient that take a handler for their own outcome: each queues its request through the
// ordinary command and keeps the handler until the outcome arrives.
#include "ModbusClient.h"

#include "Completions.h"

#include <type_traits>

namespace Brevio {

// Called with the ID the plain command returned, so the request is already queued when the handler
// is stored; if the plain command raises, nothing is kept. The ID passed in is always the one
// returned, whether or not a handler was stored.
template <class TOutcome>
Cardinal TModbusClient::AddCompletion(Cardinal id, TOutcomeHandler<TOutcome> onDone)
{
    // An empty handler stores nothing: Begin then finds no entry, and the values the decoders hand
    // over are dropped.
    if (!onDone)
        return id;
    // This record holds only ID and Address, and it is the Info an abandoned handler receives,
    // since RunAbandoned passes the record as queued.
    TTransactionInfo queued;
    queued.ID = id;
    queued.Address = FServerAddress;
    // FPending is a map keyed by ID and filled with emplace, so an ID already waiting keeps its
    // first handler.
    FCompletions->Add(queued, std::move(onDone));
    // The worker sends a standard request to address 0 and forgets it: no outcome comes back.
    if (FServerAddress == 0 && !std::is_same_v<TOutcome, TCustomOutcome>)
        FCompletions->Abandon(id);
    return id;
}

// Each overload below calls the plain command of the same name, chosen by its argument list
// without the handler, and hands that ID to AddCompletion. The outcome type decides which
// collected values Fill copies: here a normal reply's Bits become Values.
Cardinal TModbusClient::ReadCoils(Word startBit, Word bitCount, TOutcomeHandler<TBitsOutcome> onDone)
{
    return AddCompletion(ReadCoils(startBit, bitCount), std::move(onDone));
}

Cardinal TModbusClient::ReadDiscreteInputs(Word startBit, Word bitCount, TOutcomeHandler<TBitsOutcome> onDone)
{
    return AddCompletion(ReadDiscreteInputs(startBit, bitCount), std::move(onDone));
}

// A normal reply's collected Registers become the outcome's Values.
Cardinal TModbusClient::ReadHoldingRegisters(Word startReg, Word regCount, TOutcomeHandler<TRegistersOutcome> onDone)
{
    return AddCompletion(ReadHoldingRegisters(startReg, regCount), std::move(onDone));
}

Cardinal TModbusClient::ReadInputRegisters(Word startReg, Word regCount, TOutcomeHandler<TRegistersOutcome> onDone)
{
    return AddCompletion(ReadInputRegisters(startReg, regCount), std::move(onDone));
}

// TWaitOutcome has no branch in Fill, so the handler gets only the final Info and whether the
// outcome completed.
Cardinal TModbusClient::WriteSingleCoil(Word bitAddr, bool bitValue, TOutcomeHandler<TWaitOutcome> onDone)
{
    return AddCompletion(WriteSingleCoil(bitAddr, bitValue), std::move(onDone));
}

Cardinal TModbusClient::WriteSingleRegister(Word regAddr, Word regValue, TOutcomeHandler<TWaitOutcome> onDone)
{
    return AddCompletion(WriteSingleRegister(regAddr, regValue), std::move(onDone));
}

// The exception status arrives as bits, so it reuses TBitsOutcome.
Cardinal TModbusClient::ReadExceptionStatus(TOutcomeHandler<TBitsOutcome> onDone)
{
    return AddCompletion(ReadExceptionStatus(), std::move(onDone));
}

Cardinal TModbusClient::WriteMultipleCoils(Word startBit, const TBitValues& bitValues,
                                           TOutcomeHandler<TWaitOutcome> onDone)
{
    return AddCompletion(WriteMultipleCoils(startBit, bitValues), std::move(onDone));
}

Cardinal TModbusClient::WriteMultipleRegisters(Word startReg, const TRegValues& regValues,
                                               TOutcomeHandler<TWaitOutcome> onDone)
{
    return AddCompletion(WriteMultipleRegisters(startReg, regValues), std::move(onDone));
}

// The collected Bytes become the outcome's Data.
Cardinal TModbusClient::ReportServerID(TOutcomeHandler<TServerIDOutcome> onDone)
{
    return AddCompletion(ReportServerID(), std::move(onDone));
}

// Each record of the reply becomes one register list in Records, in reply order.
Cardinal TModbusClient::ReadFileRecord(const TModbusFileRecordList& fileRecList,
                                       TOutcomeHandler<TFileRecordsOutcome> onDone)
{
    return AddCompletion(ReadFileRecord(fileRecList), std::move(onDone));
}

Cardinal TModbusClient::WriteFileRecord(const TModbusFileRecordList& fileRecList, TOutcomeHandler<TWaitOutcome> onDone)
{
    return AddCompletion(WriteFileRecord(fileRecList), std::move(onDone));
}

Cardinal TModbusClient::MaskWriteSingleRegister(Word regAddr, Word andMask, Word orMask,
                                                TOutcomeHandler<TWaitOutcome> onDone)
{
    return AddCompletion(MaskWriteSingleRegister(regAddr, andMask, orMask), std::move(onDone));
}

// The handler receives the registers read; the written values are not part of its outcome.
Cardinal TModbusClient::ReadWriteMultipleRegisters(Word startRegToRead, Word regCountToRead, Word startRegToWrite,
                                                   const TRegValues& regValuesToWrite,
                                                   TOutcomeHandler<TRegistersOutcome> onDone)
{
    return AddCompletion(ReadWriteMultipleRegisters(startRegToRead, regCountToRead, startRegToWrite, regValuesToWrite),
                         std::move(onDone));
}

// The collected Result word is copied only after a normal reply.
Cardinal TModbusClient::Diagnostics(TDiagnosticAction action, TOutcomeHandler<TDiagnosticsOutcome> onDone)
{
    return AddCompletion(Diagnostics(action), std::move(onDone));
}

// The conformity level and objects are copied from what the decoder collected, after a normal
// reply only.
Cardinal TModbusClient::ReadDeviceIdentification(TReadDeviceIdCode readDeviceIdCode, Byte objectId,
                                                 TOutcomeHandler<TDeviceIdentificationOutcome> onDone)
{
    return AddCompletion(ReadDeviceIdentification(readDeviceIdCode, objectId), std::move(onDone));
}

// The only outcome left waiting when the server address is 0; its Reply bytes are filled after
// normal, exception and unmatched replies alike.
Cardinal TModbusClient::InitCustomTransaction(Byte command, const TFrameData& requestData, bool promiscuousMode,
                                              TOutcomeHandler<TCustomOutcome> onDone)
{
    return AddCompletion(InitCustomTransaction(command, requestData, promiscuousMode), std::move(onDone));
}

// Status and EventCount come from the collected comm-event record; the log outcome below also
// takes MessageCount and Events.
Cardinal TModbusClient::GetCommEventCounter(TOutcomeHandler<TCommEventCounterOutcome> onDone)
{
    return AddCompletion(GetCommEventCounter(), std::move(onDone));
}

Cardinal TModbusClient::GetCommEventLog(TOutcomeHandler<TCommEventLogOutcome> onDone)
{
    return AddCompletion(GetCommEventLog(), std::move(onDone));
}

// A normal reply's FIFO registers arrive as collected Registers.
Cardinal TModbusClient::ReadFifoQueue(Word fifoPointerAddress, TOutcomeHandler<TRegistersOutcome> onDone)
{
    return AddCompletion(ReadFifoQueue(fifoPointerAddress), std::move(onDone));
}

} // namespace Brevio
