// Waiting calls over the client's events: the request's own event hands over the values, then
// OnTransactionProcessed ends the wait.
#include "BlockingCalls.h"

#include "Application.h"

#include <chrono>
#include <utility>

namespace Brevio {
namespace {

// For as long as it lives, runs Tap before the handler already assigned to Event, then puts that handler
// back. The tap comes first so that a user handler that raises cannot keep the outcome from being seen.
template <class TEvent>
class TEventTap {
public:
    template <class F>
    TEventTap(TEvent& event, F tap) : FEvent(event), FPrevious(event)
    {
        FEvent = [previous = FPrevious, tap = std::move(tap)](auto&&... args) {
            tap(args...);
            if (previous)
                previous(args...);
        };
    }
    ~TEventTap() { FEvent = std::move(FPrevious); }
    TEventTap(const TEventTap&) = delete;
    TEventTap& operator=(const TEventTap&) = delete;

private:
    TEvent& FEvent;
    TEvent FPrevious;
};

std::chrono::milliseconds WaitSpan(Cardinal timeLimit)
{
    return timeLimit == INFINITE ? std::chrono::milliseconds::max() : std::chrono::milliseconds(timeLimit);
}

// Handles messages until the transaction ID has been processed or the limit passes.
void WaitForOutcome(TModbusClient& client, TWaitOutcome& outcome, Cardinal id, Cardinal timeLimit)
{
    outcome.Info.ID = id;
    TEventTap processed(client.OnTransactionProcessed, [&outcome, id](TComponent*, const TTransactionInfo& info,
                                                                        Byte, bool) {
        if (info.ID == id) {
            outcome.Info = info;
            outcome.Completed = true;
        }
    });
    Application().ProcessMessagesUntil([&outcome] { return outcome.Completed; }, WaitSpan(timeLimit));
}

// A read: Start queues the request, Event is the client's event that carries its values.
template <class TOutcome, class TEvent, class TStart>
TOutcome ReadAndWait(TModbusClient& client, TEvent& event, TStart start, Cardinal timeLimit)
{
    Application().CheckApplicationThread();
    TOutcome outcome;
    const Cardinal id = start();
    TEventTap values(event, [&outcome, id](TComponent*, const TTransactionInfo& info, Word, Word,
                                          const auto& read) {
        if (info.ID == id && info.Reply == srNormalReply)
            outcome.Values = read;
    });
    WaitForOutcome(client, outcome, id, timeLimit);
    return outcome;
}

template <class TStart>
TWaitOutcome WriteAndWait(TModbusClient& client, TStart start, Cardinal timeLimit)
{
    Application().CheckApplicationThread();
    TWaitOutcome outcome;
    WaitForOutcome(client, outcome, start(), timeLimit);
    return outcome;
}

} // namespace

TBitsOutcome ReadCoilsAndWait(TModbusClient& client, Word startBit, Word bitCount, Cardinal timeLimit)
{
    return ReadAndWait<TBitsOutcome>(
        client, client.OnCoilsRead, [&] { return client.ReadCoils(startBit, bitCount); }, timeLimit);
}

TBitsOutcome ReadDiscreteInputsAndWait(TModbusClient& client, Word startBit, Word bitCount, Cardinal timeLimit)
{
    return ReadAndWait<TBitsOutcome>(
        client, client.OnDiscreteInputsRead, [&] { return client.ReadDiscreteInputs(startBit, bitCount); },
        timeLimit);
}

TRegistersOutcome ReadHoldingRegistersAndWait(TModbusClient& client, Word startReg, Word regCount,
                                              Cardinal timeLimit)
{
    return ReadAndWait<TRegistersOutcome>(
        client, client.OnHoldingRegistersRead, [&] { return client.ReadHoldingRegisters(startReg, regCount); },
        timeLimit);
}

TRegistersOutcome ReadInputRegistersAndWait(TModbusClient& client, Word startReg, Word regCount,
                                            Cardinal timeLimit)
{
    return ReadAndWait<TRegistersOutcome>(
        client, client.OnInputRegistersRead, [&] { return client.ReadInputRegisters(startReg, regCount); },
        timeLimit);
}

TWaitOutcome WriteSingleCoilAndWait(TModbusClient& client, Word bitAddr, bool bitValue, Cardinal timeLimit)
{
    return WriteAndWait(client, [&] { return client.WriteSingleCoil(bitAddr, bitValue); }, timeLimit);
}

TWaitOutcome WriteSingleRegisterAndWait(TModbusClient& client, Word regAddr, Word regValue, Cardinal timeLimit)
{
    return WriteAndWait(client, [&] { return client.WriteSingleRegister(regAddr, regValue); }, timeLimit);
}

TWaitOutcome WriteMultipleCoilsAndWait(TModbusClient& client, Word startBit, const TBitValues& bitValues,
                                       Cardinal timeLimit)
{
    return WriteAndWait(client, [&] { return client.WriteMultipleCoils(startBit, bitValues); }, timeLimit);
}

TWaitOutcome WriteMultipleRegistersAndWait(TModbusClient& client, Word startReg, const TRegValues& regValues,
                                           Cardinal timeLimit)
{
    return WriteAndWait(client, [&] { return client.WriteMultipleRegisters(startReg, regValues); }, timeLimit);
}

} // namespace Brevio
