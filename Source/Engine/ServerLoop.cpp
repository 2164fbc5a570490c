// The server and monitor loops of the worker, and the dispatch of a received request to the servers.
#include "TransactionThread.h"

#include "BrevioError.h"
#include "FrameEnd.h"
#include "FrameFormat.h"
#include "ModbusBuffer.h"
#include "ModbusConnection.h"
#include "ModbusServer.h"
#include "ModbusTransaction.h"
#include "Platform/SerialDevice.h"

#include <cstddef>
#include <mutex>

namespace Brevio {

void TTransactionThread::DoProcessRemoteTransaction()
{
    FConnection.ProcessRemoteTransaction(*FRemoteTransaction);
}

void TTransactionThread::DoInvalidFrameDiscard()
{
    FConnection.SynchronizeWorkerStep([this] { FConnection.DoInvalidFrameDiscard(); });
}

void TTransactionThread::ServerExecute()
{
    FConnection.ClearDeviceBuffers(true, true);
    FConnection.WaitForDeviceInput(FConnection.RealSilentInterval());
    TModbusTransaction transaction(static_cast<Cardinal>(FConnection.GetMaxFrameSize()));
    std::uint8_t* const input = FInputBuffer.data();
    std::uint8_t* const output = FOutputBuffer.data();
    while (!Terminated()) {
        try {
            const Integer size = FConnection.ReceiveFrame(input, FInterimBufferSize, INFINITE, TFrameEnd::Request());
            PostFrameData(input, size, false);
            if (!FConnection.DecodeFrame(input, transaction.QueryBuffer(), size)) {
                // The empty frame that ends a wait is no line fault.
                if (size > 0)
                    Synchronize([this] { FConnection.CountCommunicationError(); });
                DoInvalidFrameDiscard();
                continue;
            }
            transaction.Info.Address = ExtractServerAddress(transaction.QueryBuffer());
            transaction.ReplyBuffer().SetSize(0);
            if (!FConnection.AnswerOnWorkerThread(transaction)) {
                FRemoteTransaction = &transaction;
                FConnection.SynchronizeWorkerStep([this] { DoProcessRemoteTransaction(); });
                FRemoteTransaction = nullptr;
            }
            // Nothing to send (a request for another server, another server's reply, or one the servers left
            // unanswered) leaves the line alone: raising RTS on a shared line would talk over the server that
            // answers, and a purge would drop the next frame, which may already be arriving.
            if (transaction.Info.Address != 0 && transaction.ReplyBuffer().Size() > 0) {
                const Integer length = FConnection.EncodeFrame(transaction.ReplyBuffer(), output, FInterimBufferSize);
                PostFrameData(output, length, true);
                FConnection.ClearDeviceBuffers(true, true);
                FConnection.SendFrame(output, length, FConnection.SendTimeout());
            }
        } catch (...) {
            FRemoteTransaction = nullptr;
            HandleThreadException();
        }
    }
}

void TTransactionThread::MonitorExecute()
{
    FConnection.ClearDeviceBuffers(true, true);
    FConnection.WaitForDeviceInput(FConnection.RealSilentInterval());
    TModbusBuffer buffer(FConnection.GetMaxFrameSize());
    std::uint8_t* const input = FInputBuffer.data();
    while (!Terminated()) {
        try {
            const Integer size =
                FConnection.ReceiveFrame(input, FInterimBufferSize, INFINITE, TFrameEnd::Monitored());
            PostFrameData(input, size, false);
            if (!FConnection.DecodeFrame(input, buffer, size)) {
                DoInvalidFrameDiscard();
                continue;
            }
            const std::uint8_t* frame = buffer.StartPtr();
            const Integer dataLength = buffer.Size() - 2 - FConnection.GetErrorCheckSize();
            // No purge after a capture: a reply that follows its request at once is already waiting, and a
            // monitor exists to see every frame.
            PostCapturedFrame(frame[0], frame[1], TFrameData(frame + 2, frame + 2 + (dataLength > 0 ? dataLength : 0)));
        } catch (...) {
            HandleThreadException();
        }
    }
}

void TModbusConnection::ProcessRemoteTransaction(TModbusTransaction& transaction)
{
    DispatchRemoteTransaction(transaction, &TModbusServer::ProcessTransaction);
}

bool TModbusConnection::AnswerOnWorkerThread(TModbusTransaction& transaction)
{
    const std::lock_guard listGuard(FServerListLock);
    // Every server counts the request, so each must let the worker answer, and all stay locked until it has.
    // They are taken in registration order; the application thread never holds two at once, so this order
    // cannot deadlock.
    std::size_t locked = 0;
    const auto unlock = [&] {
        while (locked > 0)
            FServerList[--locked]->FLock.unlock();
    };
    try {
        bool allowed = !FServerList.empty();
        while (allowed && locked < FServerList.size()) {
            TModbusServer* server = FServerList[locked];
            server->FLock.lock();
            ++locked;
            allowed = server->AnswersOnWorkerThread();
        }
        if (allowed)
            DispatchRemoteTransaction(transaction, &TModbusServer::AnswerTransaction);
        unlock();
        return allowed;
    } catch (...) {
        unlock();
        throw;
    }
}

void TModbusConnection::DispatchRemoteTransaction(TModbusTransaction& transaction,
                                                  void (TModbusServer::*answer)(TModbusTransaction&))
{
    for (TModbusServer* server : FServerList)
        server->CountBusMessage();
    if (transaction.Info.Address != 0) {
        if (TModbusServer* server = FindServer(transaction.Info.Address))
            (server->*answer)(transaction);
        return;
    }
    const Integer count = ServerCount();
    for (Integer i = 0; i < count; ++i)
        (Servers(i)->*answer)(transaction);
}

TModbusServer* TModbusConnection::FindServer(Byte address) const
{
    for (TModbusServer* server : FServerList)
        if (server->Address() == address)
            return server;
    return nullptr;
}

void TModbusConnection::CountCommunicationError()
{
    for (TModbusServer* server : FServerList)
        server->CountCommunicationError();
}

} // namespace Brevio
