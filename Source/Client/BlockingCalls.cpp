// Waiting calls over the commands that take a handler: the handler stores the outcome, the wait ends on it.
#include "BlockingCalls.h"

#include "Application.h"

#include <chrono>
#include <memory>
#include <optional>

namespace Brevio {
namespace {

// INFINITE becomes milliseconds::max() so the wait has no end; any other value is taken as
// milliseconds, so the default of 10000 waits ten seconds.
std::chrono::milliseconds WaitSpan(Cardinal timeLimit)
{
    return timeLimit == INFINITE ? std::chrono::milliseconds::max() : std::chrono::milliseconds(timeLimit);
}

// Start queues the request with the handler it is given and returns its ID. The outcome is shared with the
// handler, which outlives this call when the time limit passes first.
template <class TOutcome, class TStart>
TOutcome WaitFor(TModbusClient& client, Cardinal timeLimit, TStart start)
{
    // The thread check comes before start runs, so a call from another thread raises before any
    // request is queued.
    client.CheckOwnerThread();
    // The slot starts empty, so has_value() is what marks arrival. The handler holds it through a
    // shared_ptr captured by value, so a handler that fires after this call has returned still
    // writes into live storage.
    auto arrived = std::make_shared<std::optional<TOutcome>>();
    // This is the outcome returned when nothing arrives in time: default-constructed apart from
    // the server address and the request ID, so the caller can still tell which request went
    // unanswered.
    TOutcome pending;
    pending.Info.Address = client.ServerAddress();
    // The command raises on a bad connection or bad arguments before returning an ID, so nothing
    // is waited for then. The handler only copies the outcome into the shared slot.
    pending.Info.ID = start([arrived](const TOutcome& outcome) { *arrived = outcome; });
    // Messages of this thread are handled until the predicate sees the slot filled or the span
    // runs out. Capturing arrived by reference is enough here because the loop ends before this
    // call does.
    Application().ProcessMessagesUntil([&arrived] { return arrived->has_value(); }, WaitSpan(timeLimit));
    // An outcome that came in time is returned as the handler stored it, otherwise pending. An
    // outcome that arrives later lands in the slot the handler still owns and is dropped with it.
    return *arrived ? **arrived : pending;
}

} // namespace

TBitsOutcome ReadCoilsAndWait(TModbusClient& client, Word startBit, Word bitCount, Cardinal timeLimit)
{
    // Each wrapper captures its arguments by reference. That holds because WaitFor calls start
    // once, inside its own body, before any of them go out of scope.
    return WaitFor<TBitsOutcome>(client, timeLimit,
                                 [&](auto onDone) { return client.ReadCoils(startBit, bitCount, onDone); });
}

TBitsOutcome ReadDiscreteInputsAndWait(TModbusClient& client, Word startBit, Word bitCount, Cardinal timeLimit)
{
    return WaitFor<TBitsOutcome>(client, timeLimit,
                                 [&](auto onDone) { return client.ReadDiscreteInputs(startBit, bitCount, onDone); });
}

TRegistersOutcome ReadHoldingRegistersAndWait(TModbusClient& client, Word startReg, Word regCount,
                                              Cardinal timeLimit)
{
    return WaitFor<TRegistersOutcome>(
        client, timeLimit, [&](auto onDone) { return client.ReadHoldingRegisters(startReg, regCount, onDone); });
}

TRegistersOutcome ReadInputRegistersAndWait(TModbusClient& client, Word startReg, Word regCount,
                                            Cardinal timeLimit)
{
    return WaitFor<TRegistersOutcome>(
        client, timeLimit, [&](auto onDone) { return client.ReadInputRegisters(startReg, regCount, onDone); });
}

TWaitOutcome WriteSingleCoilAndWait(TModbusClient& client, Word bitAddr, bool bitValue, Cardinal timeLimit)
{
    return WaitFor<TWaitOutcome>(client, timeLimit,
                                 [&](auto onDone) { return client.WriteSingleCoil(bitAddr, bitValue, onDone); });
}

TWaitOutcome WriteSingleRegisterAndWait(TModbusClient& client, Word regAddr, Word regValue, Cardinal timeLimit)
{
    return WaitFor<TWaitOutcome>(client, timeLimit,
                                 [&](auto onDone) { return client.WriteSingleRegister(regAddr, regValue, onDone); });
}

TBitsOutcome ReadExceptionStatusAndWait(TModbusClient& client, Cardinal timeLimit)
{
    return WaitFor<TBitsOutcome>(client, timeLimit, [&](auto onDone) { return client.ReadExceptionStatus(onDone); });
}

TWaitOutcome WriteMultipleCoilsAndWait(TModbusClient& client, Word startBit, const TBitValues& bitValues,
                                       Cardinal timeLimit)
{
    return WaitFor<TWaitOutcome>(client, timeLimit,
                                 [&](auto onDone) { return client.WriteMultipleCoils(startBit, bitValues, onDone); });
}

TWaitOutcome WriteMultipleRegistersAndWait(TModbusClient& client, Word startReg, const TRegValues& regValues,
                                           Cardinal timeLimit)
{
    return WaitFor<TWaitOutcome>(
        client, timeLimit, [&](auto onDone) { return client.WriteMultipleRegisters(startReg, regValues, onDone); });
}

TServerIDOutcome ReportServerIDAndWait(TModbusClient& client, Cardinal timeLimit)
{
    return WaitFor<TServerIDOutcome>(client, timeLimit, [&](auto onDone) { return client.ReportServerID(onDone); });
}

TFileRecordsOutcome ReadFileRecordAndWait(TModbusClient& client, const TModbusFileRecordList& fileRecList,
                                          Cardinal timeLimit)
{
    return WaitFor<TFileRecordsOutcome>(client, timeLimit,
                                        [&](auto onDone) { return client.ReadFileRecord(fileRecList, onDone); });
}

TWaitOutcome WriteFileRecordAndWait(TModbusClient& client, const TModbusFileRecordList& fileRecList,
                                    Cardinal timeLimit)
{
    return WaitFor<TWaitOutcome>(client, timeLimit,
                                 [&](auto onDone) { return client.WriteFileRecord(fileRecList, onDone); });
}

TWaitOutcome MaskWriteSingleRegisterAndWait(TModbusClient& client, Word regAddr, Word andMask, Word orMask,
                                            Cardinal timeLimit)
{
    return WaitFor<TWaitOutcome>(client, timeLimit, [&](auto onDone) {
        return client.MaskWriteSingleRegister(regAddr, andMask, orMask, onDone);
    });
}

// The command checks both ranges, the read part and the written values, before anything is sent. A
// failure raises here instead of returning a timed-out outcome.
TRegistersOutcome ReadWriteMultipleRegistersAndWait(TModbusClient& client, Word startRegToRead, Word regCountToRead,
                                                    Word startRegToWrite, const TRegValues& regValuesToWrite,
                                                    Cardinal timeLimit)
{
    return WaitFor<TRegistersOutcome>(client, timeLimit, [&](auto onDone) {
        return client.ReadWriteMultipleRegisters(startRegToRead, regCountToRead, startRegToWrite, regValuesToWrite,
                                                 onDone);
    });
}

// An action outside the command's table raises inside Diagnostics before a transaction exists, so
// no wait begins.
TDiagnosticsOutcome DiagnosticsAndWait(TModbusClient& client, TDiagnosticAction action, Cardinal timeLimit)
{
    return WaitFor<TDiagnosticsOutcome>(client, timeLimit,
                                        [&](auto onDone) { return client.Diagnostics(action, onDone); });
}

TCommEventCounterOutcome GetCommEventCounterAndWait(TModbusClient& client, Cardinal timeLimit)
{
    return WaitFor<TCommEventCounterOutcome>(client, timeLimit,
                                             [&](auto onDone) { return client.GetCommEventCounter(onDone); });
}

TCommEventLogOutcome GetCommEventLogAndWait(TModbusClient& client, Cardinal timeLimit)
{
    return WaitFor<TCommEventLogOutcome>(client, timeLimit,
                                         [&](auto onDone) { return client.GetCommEventLog(onDone); });
}

TRegistersOutcome ReadFifoQueueAndWait(TModbusClient& client, Word fifoPointerAddress, Cardinal timeLimit)
{
    return WaitFor<TRegistersOutcome>(client, timeLimit,
                                      [&](auto onDone) { return client.ReadFifoQueue(fifoPointerAddress, onDone); });
}

// Continuation requests of an identification read are queued under the same transaction ID
// (FollowDeviceIdentification), so the ID kept in pending stays the one of the whole read.
TDeviceIdentificationOutcome ReadDeviceIdentificationAndWait(TModbusClient& client, TReadDeviceIdCode readDeviceIdCode,
                                                             Byte objectId, Cardinal timeLimit)
{
    return WaitFor<TDeviceIdentificationOutcome>(client, timeLimit, [&](auto onDone) {
        return client.ReadDeviceIdentification(readDeviceIdCode, objectId, onDone);
    });
}

// In promiscuous mode the outcome's Address may be replaced by the address of the server that
// actually replied (DoneCustomTransaction). The ServerAddress set in pending is then only what a
// timed-out call reports.
TCustomOutcome InitCustomTransactionAndWait(TModbusClient& client, Byte command, const TFrameData& requestData,
                                            bool promiscuousMode, Cardinal timeLimit)
{
    return WaitFor<TCustomOutcome>(client, timeLimit, [&](auto onDone) {
        return client.InitCustomTransaction(command, requestData, promiscuousMode, onDone);
    });
}

} // namespace Brevio
