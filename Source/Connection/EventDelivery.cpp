// Delivery of the worker's results on the application thread, and the connection's event firers.
#include "ModbusConnection.h"

#include "Application.h"
#include "ConnectionMessages.h"
#include "MessageTarget.h"
#include "ModbusClient.h"
#include "ModbusTransaction.h"

#include <algorithm>
#include <memory>

namespace Brevio {

// Gives the client that started the transaction only while that client is still in FClientList and
// still addresses the transaction's server; otherwise nullptr, and the result is dropped.
TModbusClient* TModbusConnection::FindOriginator(const TModbusTransaction& transaction) const
{
    // The list is searched by identity first, so a client freed in the meantime is never touched.
    const auto it = std::find(FClientList.begin(), FClientList.end(), transaction.Originator);
    if (it == FClientList.end() || (*it)->ServerAddress() != transaction.Info.Address)
        return nullptr;
    return *it;
}

// Each worker message carries a heap payload in LParam that this procedure takes over and frees
// when the case ends, also when the handler raises. Errors go to Application().HandleException, so
// none leaves the window procedure.
void TModbusConnection::InternalWindowProc(TMessage& message)
{
    switch (message.Msg) {
    case WM_TRANSACTION_DONE: {
        std::unique_ptr<TModbusTransaction> transaction(reinterpret_cast<TModbusTransaction*>(message.LParam));
        try {
            TModbusClient* client = FindOriginator(*transaction);
            // A result is handed on only while the connection is active and neither it nor the
            // client is being destroyed; otherwise the transaction is just freed.
            if (client && FActive && !HasState(csDestroying) && !client->HasState(csDestroying))
                client->DoneTransaction(*transaction);
        } catch (...) {
            Application().HandleException(this);
        }
        break;
    }
    case WM_FRAME_DATA: {
        std::unique_ptr<FrameDataBlock> block(reinterpret_cast<FrameDataBlock*>(message.LParam));
        try {
            // The low byte of WParam tells the direction: nonzero for a frame sent, zero for a
            // frame received. For example, WParam 0x100 has low byte 0 and fires DoFrameReceive.
            if ((message.WParam & 0xFF) != 0)
                DoFrameSend(block->Data);
            else
                DoFrameReceive(block->Data);
        } catch (...) {
            Application().HandleException(this);
        }
        break;
    }
    case WM_CAPTURED_FRAME: {
        std::unique_ptr<TInspectCapturedFrameEventArgs> args(
            reinterpret_cast<TInspectCapturedFrameEventArgs*>(message.LParam));
        try {
            DoInspectCapturedFrame(args->ServerAddress, args->CommandCode, args->CommandData);
        } catch (...) {
            Application().HandleException(this);
        }
        break;
    }
    case WM_CLOSE_REQUESTED:
        // Only when no Open or Close came in between.
        if (FCloseRequested) {
            try {
                Close();
            } catch (...) {
                Application().HandleException(this);
            }
        }
        break;
    default:
        // Messages other than the worker's go to the default handling, whose result is kept in the
        // message.
        message.Result = TMessageTarget::DefWindowProc(message);
    }
}

// Deletes the payload of a worker message without handling it, casting to the same type that
// InternalWindowProc takes over for that message; other messages carry no payload to free.
void TModbusConnection::FreeMessagePayload(const TMessage& message)
{
    switch (message.Msg) {
    case WM_TRANSACTION_DONE:
        delete reinterpret_cast<TModbusTransaction*>(message.LParam);
        break;
    case WM_FRAME_DATA:
        delete reinterpret_cast<FrameDataBlock*>(message.LParam);
        break;
    case WM_CAPTURED_FRAME:
        delete reinterpret_cast<TInspectCapturedFrameEventArgs*>(message.LParam);
        break;
    default:
        break;
    }
}

// Each firer calls its handler only when one is assigned, so a connection without handlers fires
// nothing.
void TModbusConnection::DoAfterClose() { if (OnAfterClose) OnAfterClose(this); }
void TModbusConnection::DoAfterFrameSendAsync() { if (OnAfterFrameSendAsync) OnAfterFrameSendAsync(this); }
void TModbusConnection::DoAfterOpen() { if (OnAfterOpen) OnAfterOpen(this); }
void TModbusConnection::DoBeforeClose() { if (OnBeforeClose) OnBeforeClose(this); }
void TModbusConnection::DoBeforeFrameSendAsync() { if (OnBeforeFrameSendAsync) OnBeforeFrameSendAsync(this); }
void TModbusConnection::DoBeforeOpen() { if (OnBeforeOpen) OnBeforeOpen(this); }
void TModbusConnection::DoDeviceLost() { if (OnDeviceLost) OnDeviceLost(this); }
void TModbusConnection::DoDeviceRestored() { if (OnDeviceRestored) OnDeviceRestored(this); }

void TModbusConnection::DoInspectCapturedFrame(Byte serverAddress, Byte commandCode, const TFrameData& commandData)
{
    if (OnInspectCapturedFrame)
        OnInspectCapturedFrame(this, serverAddress, commandCode, commandData);
}

void TModbusConnection::DoFrameReceive(const TFrameData& data) { if (OnFrameReceive) OnFrameReceive(this, data); }
void TModbusConnection::DoFrameSend(const TFrameData& data) { if (OnFrameSend) OnFrameSend(this, data); }

NativeUInt TModbusConnection::DoGetHookedPortHandle()
{
    // Stays INVALID_HANDLE_VALUE when no handler is assigned or the handler leaves it unchanged.
    NativeUInt handle = INVALID_HANDLE_VALUE;
    if (OnGetHookedPortHandle)
        OnGetHookedPortHandle(this, handle);
    return handle;
}

void TModbusConnection::DoInvalidFrameDiscard() { if (OnInvalidFrameDiscard) OnInvalidFrameDiscard(this); }

void TModbusConnection::DoPreprocessIncomingFrame(std::uint8_t* buffer, Integer capacity, Integer& dataSize)
{
    // The handler gets the buffer, its capacity and the data size by reference and may change the
    // bytes and the size; with no handler both stay as they are.
    if (OnPreprocessIncomingFrame)
        OnPreprocessIncomingFrame(this, buffer, capacity, dataSize);
}

} // namespace Brevio
