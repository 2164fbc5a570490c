// Read FIFO queue (0x18) on the server side: a read of the queue behind one FIFO pointer address.
#include "ModbusServer.h"

#include "BrevioError.h"
#include "ModbusBuffer.h"
#include "ReplyLayout.h"
#include "RequestLayout.h"

namespace Brevio {

// A read: its checks and its normal reply are written for a broadcast too (and never sent).
void TModbusServer::HandleReadFifoQueue(TModbusTransaction& transaction)
{
    constexpr Byte command = mbReadFifoQueue;
    TModbusBuffer& reply = transaction.ReplyBuffer();
    Word fifoPointerAddress = 0;
    try {
        const auto pdu = RequestPdu(transaction);
        pdu->SetPosition(PduFieldsPosition);
        fifoPointerAddress = ReadWordField(*pdu);
    } catch (const EBrevioError&) {
        WriteExceptionReply(reply, command, seIllegalDataValue);
        return;
    }
    if (!DoCanReadFifoQueue(fifoPointerAddress)) {
        WriteExceptionReply(reply, command, seIllegalDataAddress);
        return;
    }
    TRegValues values;
    if (!RunValueEvents(transaction, command, [&] { DoGetFifoQueue(fifoPointerAddress, values); }))
        return;
    // The protocol's answer to a queue longer than one reply may carry.
    if (values.size() > static_cast<std::size_t>(MaxFifoCount)) {
        WriteExceptionReply(reply, command, seIllegalDataValue);
        return;
    }
    WriteNormalReply(reply, [&](TModbusBuffer& buffer) { EmitFifoQueueReply(buffer, values); });
}

bool TModbusServer::DoCanReadFifoQueue(Word fifoPointerAddress)
{
    return AskEvent(OnCanReadFifoQueue, false, fifoPointerAddress);
}

void TModbusServer::DoGetFifoQueue(Word fifoPointerAddress, TRegValues& fifoValues)
{
    if (OnGetFifoQueue)
        OnGetFifoQueue(this, fifoPointerAddress, fifoValues);
}

} // namespace Brevio
