// Diagnostics (function 0x08) and free-form custom transactions of TModbusClient.
#include "ModbusClient.h"

#include "Completions.h"
#include "FrameFormat.h"
#include "ModbusBuffer.h"
#include "ReplyLayout.h"
#include "RequestLayout.h"

namespace Brevio {

Cardinal TModbusClient::Diagnostics(TDiagnosticAction action, void* userData)
{
    CheckConnected();
    // A value outside the action table raises here, before a transaction exists.
    const Word subFunction = DiagnosticSubFunction(action);
    const Word dataWord = DiagnosticDataWord(action);
    return StartTransaction([&](TModbusBuffer& b) { EmitTwoWordPdu(b, mbDiagnostics, subFunction, dataWord); },
                            userData);
}

Cardinal TModbusClient::InitCustomTransaction(Byte command, const TFrameData& requestData, bool promiscuousMode,
                                              void* userData)
{
    CheckConnected();
    CheckCustomRequestSize(requestData.size());
    return StartTransaction([&](TModbusBuffer& b) { EmitCustomRequest(b, command, requestData); }, userData, true,
                            promiscuousMode);
}

void TModbusClient::DoneDiagnostics(TModbusTransaction& transaction)
{
    TModbusBuffer& query = RequestFields(transaction);
    const Word subFunction = ReadWordField(query);
    const Word dataWord = ReadWordField(query);
    TDiagnosticAction action = SubFunctionToDiagnosticAction(subFunction);
    // The two restart actions share a sub-function; only the data word tells them apart.
    if (action == daRestartCommsOption && dataWord == DiagnosticDataWord(daRestartCommsOptionAndClearEventLog))
        action = daRestartCommsOptionAndClearEventLog;
    Word result = 0;
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) {
        if (ReadWordField(reply) != subFunction)
            return false;
        const Word replyData = ReadWordField(reply);
        if (DiagnosticEchoesData(action))
            return replyData == dataWord;
        result = replyData;
        return true;
    });
    FCompletions->Collect(result);
    DoDiagnostics(transaction.Info, action, result);
}

void TModbusClient::DoneCustomTransaction(TModbusTransaction& transaction, Byte command)
{
    const TServerReply reply = transaction.Info.Reply;
    // In promiscuous mode any server may have answered; tell the handlers which one did.
    if (transaction.Promiscuous && (reply == srUnmatchedReply || reply == srExceptionReply || reply == srNormalReply))
        transaction.Info.Address = ExtractServerAddress(transaction.ReplyBuffer());
    const TModbusBuffer& frame = transaction.ReplyBuffer();
    FCompletions->Collect(TFrameData(frame.StartPtr(), frame.StartPtr() + frame.Size()));
    DoCustomTransactionComplete(transaction, command);
}

} // namespace Brevio
