// The worker thread of an open connection: its queue of client transactions and its three loops.
// Private to the library.
#pragma once

#include "ConnectionTypes.h"
#include "ModbusTransaction.h"
#include "Platform/Event.h"
#include "Platform/Thread.h"

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace Brevio {

class TModbusClient;
class TModbusConnection;
class TModbusTransaction;

class TTransactionThread : public TThread {
public:
    explicit TTransactionThread(TModbusConnection& connection);
    // Stops the loop, waits for the thread and frees the transactions still queued, without events.
    ~TTransactionThread() override;

    void Enqueue(std::unique_ptr<TModbusTransaction> transaction);
    // All queued transactions when Client is null, else those that Client queued.
    void DiscardPendingTransactions(TModbusClient* client);
    // All queued transactions when Client is null, else those addressed to Client's server address.
    Integer CountPendingTransactions(const TModbusClient* client) const;

    // Reports the exception being handled on the application thread (EAbort stays silent).
    virtual void HandleThreadException();

protected:
    void Execute() override;

private:
    void ClientExecute();
    void ServerExecute();
    void MonitorExecute();
    void ExchangeTransaction(TModbusTransaction& transaction);
    TServerReply Classify(TModbusTransaction& transaction, Integer replySize);
    std::unique_ptr<TModbusTransaction> TakeFirst();
    void PostTransaction(std::unique_ptr<TModbusTransaction> transaction);
    void PostFrameData(const std::uint8_t* data, Integer length, bool isSend);
    void PostCapturedFrame(Byte serverAddress, Byte commandCode, TFrameData commandData);
    void ShowThreadException();
    void DoProcessRemoteTransaction();
    void DoInvalidFrameDiscard();

    TModbusConnection& FConnection;
    TEvent FEvent;
    std::exception_ptr FException;
    const Integer FInterimBufferSize;
    std::vector<std::uint8_t> FInputBuffer;
    std::vector<std::uint8_t> FOutputBuffer;
    TModbusTransaction* FRemoteTransaction = nullptr;
    // The last attempt got no valid reply (client mode): the next send waits for a quiet line first.
    bool FLineUnsettled = false;
    mutable std::mutex FQueueLock;
    std::deque<std::unique_ptr<TModbusTransaction>> FTransactionQueue;
};

} // namespace Brevio
