#include "ModbusTransaction.h"

#include "BrevioError.h"

#include <limits>

namespace Brevio {

TServerException ExceptionCodeToServerException(Byte code)
{
    return code <= seMemoryParityError ? static_cast<TServerException>(code) : seUnknown;
}

const char* ServerExceptionText(TServerException exception)
{
    // The nine descriptions follow one another in the table, in TServerException order.
    return MessageText(static_cast<TBrevioMessage>(static_cast<int>(TBrevioMessage::ExceptionUnknown) +
                                                   static_cast<int>(ExceptionCodeToServerException(exception))));
}

const char* ServerReplyText(TServerReply reply)
{
    // The six descriptions follow one another in the table, in TServerReply order; a value beyond them is
    // taken as no reply, as the exchange loop takes it.
    const int index = reply <= srNormalReply ? reply : srNone;
    return MessageText(static_cast<TBrevioMessage>(static_cast<int>(TBrevioMessage::ReplyNone) + index));
}

namespace {

Integer BufferCapacity(Cardinal bufCapacity)
{
    if (bufCapacity > static_cast<Cardinal>(std::numeric_limits<Integer>::max()))
        RaiseError(TBrevioMessage::BufferSizeInvalid, {bufCapacity});
    return static_cast<Integer>(bufCapacity);
}

} // namespace

TModbusTransaction::TModbusTransaction(Cardinal bufCapacity)
    : FQueryBuffer(BufferCapacity(bufCapacity)), FReplyBuffer(BufferCapacity(bufCapacity))
{
}

} // namespace Brevio
