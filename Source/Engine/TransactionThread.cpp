// The worker's common frame (creation, stop, error reporting, posting results), its queue, and the
// client exchange loop.
#include "TransactionThread.h"

#include "Application.h"
#include "ConnectionMessages.h"
#include "BrevioError.h"
#include "FrameEnd.h"
#include "FrameFormat.h"
#include "MessageTarget.h"
#include "ModbusBuffer.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "ModbusTransaction.h"
#include "Platform/SerialDevice.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace Brevio {

TTransactionThread::TTransactionThread(TModbusConnection& connection)
    : FConnection(connection),
      FEvent(false),
      FInterimBufferSize(connection.GetInterimBufferSize()),
      FInputBuffer(static_cast<std::size_t>(FInterimBufferSize)),
      FOutputBuffer(static_cast<std::size_t>(FInterimBufferSize))
{
    SetPriority(connection.ThreadPriority());
    Start();
}

TTransactionThread::~TTransactionThread()
{
    Terminate();
    const bool abandon = FConnection.ConnectionMode() == cmClient && FConnection.FAbandonExchangeOnClose;
    if (abandon) {
        FConnection.FAbandoning = true;
        FConnection.FBreakEvent->Set(); // ends the exchange's current wait; later ones see FAbandoning
    }
    if (FConnection.ConnectionMode() == cmClient)
        FEvent.Set();
    else
        FConnection.FBreakEvent->Set(); // ends the server or monitor loop's wait for a frame
    std::this_thread::yield();
    WaitFor();
    if (abandon) {
        FConnection.FBreakEvent->Reset(); // unused when no wait was under way; the next open starts clean
        FConnection.FAbandoning = false;
    }
    DiscardPendingTransactions(nullptr);
}

void TTransactionThread::Execute()
{
    try {
        switch (FConnection.ConnectionMode()) {
        case cmClient:
            ClientExecute();
            break;
        case cmServer:
            ServerExecute();
            break;
        case cmMonitor:
            MonitorExecute();
            break;
        default:
            RaiseInternalError();
        }
    } catch (...) {
        HandleThreadException();
    }
}

// ---- Queue ----

void TTransactionThread::Enqueue(std::unique_ptr<TModbusTransaction> transaction)
{
    {
        std::lock_guard lock(FQueueLock);
        FTransactionQueue.push_back(std::move(transaction));
    }
    FEvent.Set();
}

std::unique_ptr<TModbusTransaction> TTransactionThread::TakeFirst()
{
    std::lock_guard lock(FQueueLock);
    if (FTransactionQueue.empty())
        return nullptr;
    auto transaction = std::move(FTransactionQueue.front());
    FTransactionQueue.pop_front();
    return transaction;
}

void TTransactionThread::DiscardPendingTransactions(TModbusClient* client)
{
    std::lock_guard lock(FQueueLock);
    if (!client) {
        FTransactionQueue.clear();
        return;
    }
    std::erase_if(FTransactionQueue, [client](const auto& t) { return t->Originator == client; });
}

Integer TTransactionThread::CountPendingTransactions(const TModbusClient* client) const
{
    std::lock_guard lock(FQueueLock);
    if (!client)
        return static_cast<Integer>(FTransactionQueue.size());
    const Byte address = client->ServerAddress();
    return static_cast<Integer>(std::count_if(FTransactionQueue.begin(), FTransactionQueue.end(),
                                              [address](const auto& t) { return t->Info.Address == address; }));
}

// ---- Errors ----

void TTransactionThread::HandleThreadException()
{
    FException = std::current_exception();
    try {
        std::rethrow_exception(FException);
    } catch (const EAbort&) {
    } catch (...) {
        try {
            FConnection.SynchronizeWorkerStep([this] { ShowThreadException(); });
        } catch (...) {
            // Nothing more can be done for an error whose display failed.
        }
    }
    FException = nullptr;
}

void TTransactionThread::ShowThreadException()
{
    Application().ShowException(FException);
}

// ---- Results to the application thread ----

void TTransactionThread::PostTransaction(std::unique_ptr<TModbusTransaction> transaction)
{
    if (!FConnection.FInternalWindow->Post(WM_TRANSACTION_DONE, 0,
                                           reinterpret_cast<std::intptr_t>(transaction.get())))
        throw std::system_error(errno, std::generic_category(), "Posting a finished transaction");
    transaction.release(); // the message owns it now
}

void TTransactionThread::PostFrameData(const std::uint8_t* data, Integer length, bool isSend)
{
    if (length <= 0 || !(isSend ? FConnection.OnFrameSend : FConnection.OnFrameReceive).Assigned())
        return;
    auto block = std::make_unique<FrameDataBlock>();
    block->Data.assign(data, data + length);
    if (!FConnection.FInternalWindow->Post(WM_FRAME_DATA, isSend ? 1 : 0, reinterpret_cast<std::intptr_t>(block.get())))
        throw std::system_error(errno, std::generic_category(), "Posting frame data");
    block.release();
}

void TTransactionThread::PostCapturedFrame(Byte serverAddress, Byte commandCode, TFrameData commandData)
{
    auto args = std::make_unique<TInspectCapturedFrameEventArgs>();
    args->ServerAddress = serverAddress;
    args->CommandCode = commandCode;
    args->CommandData = std::move(commandData);
    if (!FConnection.FInternalWindow->Post(WM_CAPTURED_FRAME, 0, reinterpret_cast<std::intptr_t>(args.get())))
        throw std::system_error(errno, std::generic_category(), "Posting a captured frame");
    args.release();
}

// ---- Client loop ----

void TTransactionThread::ClientExecute()
{
    FConnection.ClearDeviceBuffers(true, true);
    FConnection.WaitForDeviceInput(FConnection.RealSilentInterval());
    while (!Terminated()) {
        // A lost port is tried again on time (ReopenInterval), whether requests come or not.
        FEvent.WaitFor(FConnection.TimeToReopen());
        while (!Terminated()) {
            FConnection.ReopenDeviceIfDue();
            auto transaction = TakeFirst();
            if (!transaction)
                break;
            try {
                ExchangeTransaction(*transaction);
                if (transaction->Info.Address != 0 || transaction->Custom)
                    PostTransaction(std::move(transaction));
                // A broadcast is never reported back; it is freed here.
            } catch (...) {
                transaction.reset();
                HandleThreadException();
            }
        }
    }
}

void TTransactionThread::ExchangeTransaction(TModbusTransaction& transaction)
{
    TTransactionInfo& info = transaction.Info;
    const bool awaitsReply = info.Address != 0 || transaction.Custom;
    std::uint8_t* const output = FOutputBuffer.data();
    std::uint8_t* const input = FInputBuffer.data();

    info.Retries = 0;
    const Integer querySize = FConnection.EncodeFrame(transaction.QueryBuffer(), output, FInterimBufferSize);
    // A custom request's reply has no known layout, and a promiscuous one may come from anywhere.
    const TFrameEnd replyEnd = transaction.Custom || transaction.Promiscuous
                                   ? TFrameEnd::Unpredicted()
                                   : TFrameEnd::ReplyTo(output, querySize, FConnection.EchoQueryBeforeReply());
    for (;;) {
        info.Reply = srNone;
        // Once the port is gone every attempt would end at once: the transaction ends as lost, and those still
        // queued end the same way. Each counts as an attempt without a reply, as a time-out does.
        if (FConnection.FDeviceLost) {
            info.Retries = std::max<Cardinal>(info.Retries, 1);
            info.DeviceLost = true;
            FLineUnsettled = false; // a port that comes back carries no late reply to wait out
            return;
        }
        // The exchange before got no valid reply: the line may still carry one for it.
        using TQuietLine = TModbusConnection::TQuietLine;
        const TQuietLine line = FLineUnsettled ? FConnection.AwaitQuietLine() : TQuietLine::Quiet;
        if (line == TQuietLine::Abandoned)
            return; // a close that abandons the exchange drops the transaction unreported
        ++info.Retries;
        bool sent = false;
        if (line == TQuietLine::Quiet) { // a busy line is not talked into: the attempt fails unsent
            PostFrameData(output, querySize, true);
            FConnection.ClearDeviceBuffers(true, true);
            sent = FConnection.SendFrame(output, querySize, FConnection.SendTimeout());
        }
        if (sent && awaitsReply) {
            do {
                Integer replySize =
                    FConnection.ReceiveFrame(input, FInterimBufferSize, FConnection.ReceiveTimeout(), replyEnd);
                replySize = FConnection.SkipQueryEcho(output, querySize, input, FInterimBufferSize, replySize, replyEnd);
                PostFrameData(input, replySize, false);
                info.Reply = Classify(transaction, replySize);
                // Another server's frame: listen again, unless a close abandons the exchange.
            } while (info.Reply == srUnexpectedReply && !FConnection.FAbandoning);
        } else if (sent) {
            FConnection.Pause(FConnection.TurnaroundDelay());
            info.Reply = srNormalReply;
        }
        FLineUnsettled = info.Reply != srNormalReply && info.Reply != srExceptionReply;
        if (FConnection.FAbandoning) {
            // Abandoned by a close: whatever the broken wait left is no answer.
            if (info.Reply <= srUnexpectedReply)
                info.Reply = srNone;
            return;
        }
        if (FConnection.FDeviceLost) {
            // Lost during this attempt: no further attempt can be sent, and bytes cut off by the loss are no answer.
            if (info.Reply <= srUnexpectedReply) {
                info.Reply = srNone;
                info.DeviceLost = true;
            }
            FLineUnsettled = false;
            return;
        }
        FConnection.Pause(FConnection.RefetchDelay());
        if (info.Reply > srUnexpectedReply || info.Retries >= FConnection.MaxRetries())
            return;
    }
}

TServerReply TTransactionThread::Classify(TModbusTransaction& transaction, Integer replySize)
{
    TModbusBuffer& query = transaction.QueryBuffer();
    TModbusBuffer& reply = transaction.ReplyBuffer();
    if (replySize == 0)
        return srNone;
    if (!FConnection.DecodeFrame(FInputBuffer.data(), reply, replySize))
        return srInvalidFrame;
    if (!IsReplyAddressAccepted(query, reply, transaction.Promiscuous))
        return srUnexpectedReply;
    if (!IsReplyMatchingQuery(query, reply))
        return srUnmatchedReply;
    if (FConnection.Format().IsExceptionReply(reply)) {
        ExtractException(reply, transaction.Info.Exception, transaction.Info.ExceptionCode);
        return srExceptionReply;
    }
    // A function code with the exception bit set is never a normal reply: one of the wrong length would
    // otherwise be decoded as data.
    if (ExtractCommandCode(reply) & 0x80)
        return srUnmatchedReply;
    return srNormalReply;
}

} // namespace Brevio
