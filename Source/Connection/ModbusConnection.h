// TModbusConnection: one serial port, its settings, its frame codec, its worker thread and the delivery
// of the worker's results to the application thread.
#pragma once

#include "Component.h"
#include "ConnectionTypes.h"
#include "EventSlot.h"
#include "Types.h"

#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Brevio {

class ISerialDevice;
class TEvent;
class TFrameEnd;
class TFrameFormat;
class TWaitTime;
class TMessageTarget;
class TModbusBuffer;
class TModbusClient;
class TModbusServer;
class TModbusTransaction;
class TTransactionThread;
struct TMessage;

using TNotifyEvent = std::function<void(TComponent* Sender)>;
using TFrameDataEvent = std::function<void(TComponent* Sender, const TFrameData& Data)>;
using TGetHookedPortHandleEvent = std::function<void(TComponent* Sender, NativeUInt& HookHandle)>;
using TPreprocessIncomingFrameEvent =
    std::function<void(TComponent* Sender, std::uint8_t* Buffer, Integer Capacity, Integer& DataSize)>;
using TInspectCapturedFrameEvent = std::function<void(TComponent* Sender, Byte ServerAddress, Byte CommandCode,
                                                      const TFrameData& CommandData)>;

class TModbusConnection : public TComponent {
public:
    explicit TModbusConnection(TComponent* owner = nullptr);
    ~TModbusConnection() override;

    std::string ClassName() const override { return "TModbusConnection"; }
    const std::vector<TPropertyInfo>& Properties() const override;

    // Activation.
    bool Active() const { return FActive; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    // Published settings.
    // AbandonExchangeOnClose (default False): a close lets the client exchange under way run to its end, all
    // attempts included. When set, the close abandons it instead: the wait for a reply and the pauses are
    // broken at once, no further attempt is made, and the transaction ends as a time-out (srNone) unless a
    // reply had already settled it. Like every transaction that comes back after a close, it is then dropped
    // unreported. Refused while active.
    bool AbandonExchangeOnClose() const { return FAbandonExchangeOnClose; }
    void SetAbandonExchangeOnClose(bool value);
    TBaudRate BaudRate() const { return FBaudRate; }
    void SetBaudRate(TBaudRate value);
    TConnectionMode ConnectionMode() const { return FConnectionMode; }
    void SetConnectionMode(TConnectionMode value);
    Cardinal CustomBaudRate() const { return FCustomBaudRate; }
    void SetCustomBaudRate(Cardinal value);
    TDataBits DataBits() const { return FDataBits; }
    void SetDataBits(TDataBits value);
    bool DTREnabled() const { return FDTREnabled; }
    void SetDTREnabled(bool value);
    bool EchoQueryBeforeReply() const { return FEchoQueryBeforeReply; }
    void SetEchoQueryBeforeReply(bool value);
    TFlowControl FlowControl() const { return FFlowControl; }
    void SetFlowControl(TFlowControl value);
    // ftSilence (the default) ends every RTU frame at a silence of RealSilentInterval, which is never below
    // 16 ms. ftPrecise ends a frame as soon as it is complete: a reply to one of the client's requests, or a
    // request in server mode, whose length its function code tells and whose CRC holds; or one that reaches
    // the largest length its function allows. Any other frame (monitor mode, custom and promiscuous
    // requests, unknown codes, a CRC that fails) ends at PreciseSilentInterval, the protocol's own 3.5
    // characters; a frame known to lack bytes still waits as long as RealSilentInterval for them, so a line
    // that delivers in bursts does not cut it. ASCII frames end at CR LF in both modes. May change at any time;
    // the worker applies it from its next receive.
    TFrameTiming FrameTiming() const;
    void SetFrameTiming(TFrameTiming value);
    bool HookExistingPort() const { return FHookExistingPort; }
    void SetHookExistingPort(bool value);
    Integer InputBufferSize() const { return FInputBufferSize; }
    void SetInputBufferSize(Integer value);
    TMaxRetries MaxRetries() const;
    void SetMaxRetries(TMaxRetries value);
    Integer OutputBufferSize() const { return FOutputBufferSize; }
    void SetOutputBufferSize(Integer value);
    TParityScheme Parity() const { return FParity; }
    void SetParity(TParityScheme value);
    const TSerialPort& Port() const { return FPort; }
    void SetPort(const TSerialPort& value);
    Cardinal ReceiveTimeout() const;
    void SetReceiveTimeout(Cardinal value);
    Cardinal RefetchDelay() const;
    void SetRefetchDelay(Cardinal value);
    bool RTSEnabled() const { return FRTSEnabled; }
    void SetRTSEnabled(bool value);
    Cardinal RTSHoldDelay() const;
    void SetRTSHoldDelay(Cardinal value);
    Cardinal SendTimeout() const;
    void SetSendTimeout(Cardinal value);
    Cardinal SilentInterval() const { return FSilentInterval; }
    void SetSilentInterval(Cardinal value);
    TStopBits StopBits() const { return FStopBits; }
    void SetStopBits(TStopBits value);
    TThreadPriority ThreadPriority() const { return FThreadPriority; }
    void SetThreadPriority(TThreadPriority value);
    TTransmissionMode TransmissionMode() const { return FTransmissionMode; }
    void SetTransmissionMode(TTransmissionMode value);
    Cardinal TurnaroundDelay() const;
    void SetTurnaroundDelay(Cardinal value);

    // The silence in milliseconds that ends a frame; computed at open and by live setting changes.
    Cardinal RealSilentInterval() const;
    // The silence of the precise frame timing, in microseconds, computed at the same moments (0 before the
    // first open): 3.5 character times at the line's rate and framing, 1750 us above 19200 bps, scaled by
    // SilentInterval / 4; in ASCII RealSilentInterval x 1000.
    Cardinal PreciseSilentInterval() const;

    // Registered clients and servers, in registration order.
    Integer ClientCount() const { return static_cast<Integer>(FClientList.size()); }
    Integer ServerCount() const { return static_cast<Integer>(FServerList.size()); }
    TModbusClient* Clients(Integer index) const;
    TModbusServer* Servers(Integer index) const;
    void RegisterClient(TModbusClient* client);
    void UnregisterClient(TModbusClient* client);
    void RegisterServer(TModbusServer* server);
    void UnregisterServer(TModbusServer* server);

    Cardinal GetNextUniqueID();

    // Manual modem lines of the open port.
    void ChangeDTR(bool value);
    void ChangeRTS(bool value);

    // Frame codec of the current transmission mode.
    const TFrameFormat& Format() const;
    Integer GetHeaderSize() const;
    Integer GetErrorCheckSize() const;
    Integer GetMaxFrameSize() const;
    Integer GetMinQuerySize() const;
    Integer GetMinReplySize() const;
    Integer GetInterimBufferSize() const;
    Integer GetMinFrameLength() const;
    void EmitHeader(const TModbusClient* client, TModbusBuffer& buffer) const;
    void EmitHeader(const TModbusServer* server, TModbusBuffer& buffer) const;
    void EmitErrorCheck(TModbusBuffer& buffer) const;
    Integer EncodeFrame(TModbusBuffer& buffer, std::uint8_t* output, Integer outputCapacity) const;
    bool DecodeFrame(const std::uint8_t* data, TModbusBuffer& buffer, Integer size) const;

    // The worker's queue of client transactions. EnqueueTransaction takes the transaction only when it
    // succeeds; on an error the caller still owns it.
    void EnqueueTransaction(std::unique_ptr<TModbusTransaction>& transaction, TModbusClient* originator);
    void DiscardPendingTransactions(TModbusClient* client);
    Integer CountPendingTransactions(TModbusClient* client) const;

    // Server-mode dispatch, on the application thread.
    void ProcessRemoteTransaction(TModbusTransaction& transaction);
    TModbusServer* FindServer(Byte address) const;

    // Broadcast writes to address 0; no reply is awaited and nothing is reported back.
    Cardinal WriteSingleCoil(Word bitAddr, bool bitValue, void* userData = nullptr);
    Cardinal WriteSingleRegister(Word regAddr, Word regValue, void* userData = nullptr);
    Cardinal WriteMultipleCoils(Word startBit, const TBitValues& bitValues, void* userData = nullptr);
    Cardinal WriteMultipleRegisters(Word startReg, const TRegValues& regValues, void* userData = nullptr);

    // Events. OnBeforeFrameSendAsync, OnAfterFrameSendAsync and OnPreprocessIncomingFrame run on the worker
    // thread; assign them while the connection is closed.
    TNotifyEvent OnAfterClose;
    TNotifyEvent OnAfterFrameSendAsync;
    TNotifyEvent OnAfterOpen;
    TNotifyEvent OnBeforeClose;
    TNotifyEvent OnBeforeFrameSendAsync;
    TNotifyEvent OnBeforeOpen;
    // The open device went away (a USB adapter pulled, the other end of a pseudo-terminal closed); fired
    // once, on the application thread, just before the loss is shown as an error.
    TNotifyEvent OnDeviceLost;
    TInspectCapturedFrameEvent OnInspectCapturedFrame;
    // The worker looks at whether these two are assigned before it copies a frame for them.
    TEventSlot<TFrameDataEvent> OnFrameReceive;
    TEventSlot<TFrameDataEvent> OnFrameSend;
    TGetHookedPortHandleEvent OnGetHookedPortHandle;
    TNotifyEvent OnInvalidFrameDiscard;
    TPreprocessIncomingFrameEvent OnPreprocessIncomingFrame;

protected:
    void Loaded() override;

    virtual void DoAfterClose();
    virtual void DoAfterFrameSendAsync();
    virtual void DoAfterOpen();
    virtual void DoBeforeClose();
    virtual void DoBeforeFrameSendAsync();
    virtual void DoBeforeOpen();
    virtual void DoDeviceLost();
    virtual void DoInspectCapturedFrame(Byte serverAddress, Byte commandCode, const TFrameData& commandData);
    virtual void DoFrameReceive(const TFrameData& data);
    virtual void DoFrameSend(const TFrameData& data);
    virtual NativeUInt DoGetHookedPortHandle();
    virtual void DoInvalidFrameDiscard();
    virtual void DoPreprocessIncomingFrame(std::uint8_t* buffer, Integer capacity, Integer& dataSize);

    // Opens the named device; null when it cannot be opened. Tests substitute a scripted device here.
    virtual std::unique_ptr<ISerialDevice> OpenDeviceByName(const std::string& port);

private:
    friend class TTransactionThread;

    // Open and close.
    void InternalOpen();
    void InternalClose();
    void OpenDevice();
    void InitDeviceBuffers();
    void UpdateDeviceControlBlock();
    void UpdateRealSilentInterval();
    void CloseDevice();
    void CancelPendingWait();
    bool IsUsable() const;
    void CheckActive() const;
    void CheckInactive() const;
    void CheckFlowControl(std::initializer_list<TFlowControl> allowed) const;
    bool IsReadingOrDesigning() const;
    void ApplyLiveSetting();
    template <class T> void SetLocked(T& field, T value);
    template <class T> T GetLocked(const T& field) const;

    // Line transfer (worker thread).
    void ClearDeviceBuffers(bool clearInput, bool clearOutput);
    bool WaitForDeviceInput(TWaitTime timeout);
    Integer ReadDevice(std::uint8_t* data, Integer count);
    bool SendFrame(const std::uint8_t* data, Integer size, Cardinal timeout);
    // FrameEnd tells where a frame is complete in the precise frame timing.
    Integer ReceiveFrame(std::uint8_t* data, Integer capacity, Cardinal timeout, const TFrameEnd& frameEnd);
    // Without FrameEnd only the silence ends the frame; with it, a frame known to be incomplete waits for
    // IncompleteSilence instead.
    Integer ReceiveRTUFrame(std::uint8_t* data, Integer capacity, Cardinal timeout, TWaitTime silentInterval,
                            const TFrameEnd* frameEnd, TWaitTime incompleteSilence);
    Integer ReceiveASCIIFrame(std::uint8_t* data, Integer capacity, Cardinal timeout, TWaitTime silentInterval);
    Integer SkipQueryEcho(const std::uint8_t* query, Integer querySize, std::uint8_t* data, Integer capacity,
                          Integer replySize, const TFrameEnd& frameEnd);
    void Pause(Cardinal milliseconds) const;
    void ReportDeviceLost();

    // Event delivery (application thread).
    void InternalWindowProc(TMessage& message);
    static void FreeMessagePayload(const TMessage& message);
    TModbusClient* FindOriginator(const TModbusTransaction& transaction) const;

    Cardinal BroadcastWrite(void* userData, const std::function<void(TModbusBuffer&)>& emitPdu);

    // Settings.
    bool FAbandonExchangeOnClose = false;
    bool FActive = false;
    bool FStreamedActive = false;
    TBaudRate FBaudRate = br19200;
    TConnectionMode FConnectionMode = cmClient;
    Cardinal FCustomBaudRate = 19200;
    TDataBits FDataBits = db8;
    bool FDTREnabled = true;
    std::atomic<bool> FEchoQueryBeforeReply{false};
    TFlowControl FFlowControl = fcNone;
    bool FHookExistingPort = false;
    Integer FInputBufferSize = 1024;
    TMaxRetries FMaxRetries = 1;
    Integer FOutputBufferSize = 1024;
    TParityScheme FParity = psEven;
    TSerialPort FPort = "COM1";
    Cardinal FReceiveTimeout = 1000;
    Cardinal FRefetchDelay = 0;
    bool FRTSEnabled = true;
    Cardinal FRTSHoldDelay = 0;
    Cardinal FSendTimeout = 1000;
    Cardinal FSilentInterval = 4;
    TStopBits FStopBits = sb1;
    TThreadPriority FThreadPriority = tpNormal;
    TTransmissionMode FTransmissionMode = tmRTU;
    Cardinal FTurnaroundDelay = 100;
    Cardinal FRealSilentInterval = 0;
    TFrameTiming FFrameTiming = ftSilence;
    Cardinal FPreciseSilentInterval = 0;
    mutable std::shared_mutex FLock;

    std::vector<TModbusClient*> FClientList;
    std::vector<TModbusServer*> FServerList;
    Cardinal FNextUniqueID = 0;

    // Run-time state.
    std::unique_ptr<TMessageTarget> FInternalWindow;
    std::unique_ptr<TEvent> FBreakEvent;
    std::unique_ptr<ISerialDevice> FDevice;
    std::unique_ptr<TTransactionThread> FThread;
    bool FDeviceLost = false; // worker only: the device hung up; waits then only honour the break event
    // Set by a close that abandons the exchange under way; every later wait of the worker ends at once.
    std::atomic<bool> FAbandoning{false};
};

} // namespace Brevio
