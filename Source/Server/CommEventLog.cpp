#include "CommEventLog.h"

#include "RequestLayout.h"

namespace Brevio {

namespace {

// Receive events: bit 7 set; bit 1 a communication error, bit 5 listen-only mode, bit 6 a broadcast.
constexpr Byte ReceiveEvent = 0x80;
constexpr Byte ReceiveCommunicationError = 0x02;
constexpr Byte ReceiveListenOnly = 0x20;
constexpr Byte ReceiveBroadcast = 0x40;
// Send events: bit 6 set; bits 0-3 tell the kind of exception reply sent.
constexpr Byte SendEvent = 0x40;
constexpr Byte SendReadException = 0x01;       // codes 1-3
constexpr Byte SendServerAbort = 0x02;         // code 4
constexpr Byte SendServerBusy = 0x04;          // codes 5-6
constexpr Byte SendNegativeAcknowledge = 0x08; // code 7
constexpr Byte ListenOnlyEvent = 0x04;
constexpr Byte RestartEvent = 0x00;

Byte SendExceptionBit(Byte exceptionCode)
{
    switch (exceptionCode) {
    case 0: return 0;
    case 1:
    case 2:
    case 3: return SendReadException;
    case 4: return SendServerAbort;
    case 5:
    case 6: return SendServerBusy;
    case 7: return SendNegativeAcknowledge;
    default: return 0; // codes the protocol gives no bit
    }
}

} // namespace

void TCommEventLog::Received(bool broadcast, bool listenOnly)
{
    Add(ReceiveEvent | (broadcast ? ReceiveBroadcast : 0) | (listenOnly ? ReceiveListenOnly : 0));
}

void TCommEventLog::ReceivedDamaged(bool listenOnly)
{
    Add(ReceiveEvent | ReceiveCommunicationError | (listenOnly ? ReceiveListenOnly : 0));
}

void TCommEventLog::Sent(Byte exceptionCode)
{
    Add(SendEvent | SendExceptionBit(exceptionCode));
}

void TCommEventLog::EnteredListenOnly()
{
    Add(ListenOnlyEvent);
}

void TCommEventLog::Restarted(bool clearLog)
{
    FEventCount = 0;
    if (clearLog)
        FEvents.clear();
    Add(RestartEvent);
}

void TCommEventLog::Add(Byte event)
{
    if (FEvents.size() == static_cast<std::size_t>(MaxCommEventLogSize))
        FEvents.pop_back();
    FEvents.insert(FEvents.begin(), event);
}

} // namespace Brevio
