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
class TFrameFormat;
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

// One serial port and the worker thread that runs its line, in client, server or monitor mode.
//
// Threads: every member belongs to the application thread (the thread that started the program); opening,
// closing and queuing from another thread raise EBrevioError saying so. Events fire on the application thread,
// except OnBeforeFrameSendAsync, OnAfterFrameSendAsync and OnPreprocessIncomingFrame (worker thread).
//
// Settings: each is a getter X() and a setter SetX(value); assigning the current value does nothing. Port,
// ConnectionMode, TransmissionMode, FlowControl, DTREnabled, RTSEnabled, HookExistingPort and the buffer sizes
// raise "Connection must NOT be active for the requested action to be performed" while the connection is open.
// BaudRate, CustomBaudRate, DataBits, Parity, StopBits and SilentInterval apply at once to an open port
// ("Failed to update device control block" when the port refuses them, the old value kept). The timing
// settings (ReceiveTimeout, SendTimeout, RefetchDelay, TurnaroundDelay, RTSHoldDelay, MaxRetries,
// EchoQueryBeforeReply) may change at any time; the worker uses them from its next step. Times are in
// milliseconds. Defaults: "COM1", br19200, db8, psEven, sb1, tmRTU, cmClient, fcNone, ReceiveTimeout and
// SendTimeout 1000, MaxRetries 1, TurnaroundDelay 100, SilentInterval 4 character times.
//
// Open (SetActive(true)) opens the port for exclusive use, applies the settings and starts the worker; it raises
// EPortOpenError ("Could not open serial port") when the port cannot be opened. Close stops the worker, waits
// for it and drops the requests still queued. Destroying an open connection closes it.
class TModbusConnection : public TComponent {
public:
    explicit TModbusConnection(TComponent* owner = nullptr);
    ~TModbusConnection() override;

    std::string ClassName() const override { return "TModbusConnection"; }
    const std::vector<TPropertyInfo>& Properties() const override;

    // Activation.
    //
    // SetActive is not re-entered. Asked again while an open or close is under way (from OnBeforeOpen,
    // OnAfterOpen, OnBeforeClose, OnAfterClose, or from a server event, OnInvalidFrameDiscard or an error
    // display that the worker runs while a close waits for it), the same change does nothing, as the one
    // under way already makes it, and the opposite change raises EBrevioError "Connection is already
    // being opened or closed".
    //
    // A Close asked for from a step that the worker runs on the application thread and waits for (a server
    // event, OnInvalidFrameDiscard, the display of a worker's error) cannot wait for the worker there; it is
    // deferred and takes effect once that step has returned and the application handles its messages.
    // Active reads True until then.
    //
    // An OnAfterOpen or OnAfterClose that raises leaves Active at its old value, as the events see it, while
    // the port is already open or closed: the connection then refuses transactions and modem-line changes
    // as inactive and settings as active, and the next Close or Open completes the change.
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
    // Also selects brCustom when it changes, except while stored properties are read.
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
    // How long RTS stays raised after the last byte of a frame under fcRtsToggle. While the driver switches
    // RTS (RS485ByKernel) a change is handed to the driver at once; with rcKernel a delay the driver cannot
    // hold raises "The serial port's driver cannot hold RTS for %d ms after a send" and changes nothing,
    // with rcAutomatic the worker takes the toggling back.
    Cardinal RTSHoldDelay() const;
    void SetRTSHoldDelay(Cardinal value);
    // Who switches RTS around a send under fcRtsToggle. rcUserSpace (the default): the worker raises RTS
    // before each frame and lowers it RTSHoldDelay after the output drained. rcAutomatic: the driver's
    // RS-485 mode switches it at the exact bit time when the port has one and holds it exactly
    // RTSHoldDelay, else the worker does, silently. rcKernel: only the driver; Open raises "The serial port's
    // driver has no RS-485 mode" (or the hold-delay error above) when it cannot. The port gets its
    // previous RS-485 settings back when it closes. Refused while active.
    TRS485Control RS485Control() const { return FRS485Control; }
    void SetRS485Control(TRS485Control value);
    // True while the port is open under fcRtsToggle and its driver switches RTS (the worker never does then).
    bool RS485ByKernel() const { return FRS485ByKernel; }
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
    // A damaged frame reached the server loop: every server counts it.
    void CountCommunicationError();

    // Broadcast writes to address 0; no reply is awaited and nothing is reported back.
    Cardinal WriteSingleCoil(Word bitAddr, bool bitValue, void* userData = nullptr);
    Cardinal WriteSingleRegister(Word regAddr, Word regValue, void* userData = nullptr);
    Cardinal WriteMultipleCoils(Word startBit, const TBitValues& bitValues, void* userData = nullptr);
    Cardinal WriteMultipleRegisters(Word startReg, const TRegValues& regValues, void* userData = nullptr);

    // Events. OnBeforeFrameSendAsync, OnAfterFrameSendAsync and OnPreprocessIncomingFrame run on the worker
    // thread; assign them while the connection is closed.
    //
    // A descendant that overrides DoBeforeFrameSendAsync, DoAfterFrameSendAsync or DoPreprocessIncomingFrame
    // must call BeforeDestruction() first thing in its own destructor: this destructor stops the worker only
    // after the descendant's part is gone, and the worker may be running one of those overrides meanwhile.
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

    // Closes as destruction does: the close events fire, an error they raise goes to the application's
    // error display, and the worker is stopped and the port closed whatever they raise. Safe to call more
    // than once; the destructor calls it too.
    void BeforeDestruction() noexcept;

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

    // Opens the named device; raises EPortOpenError, or returns null (which raises it without a reason), when it
    // cannot be opened. Tests substitute a scripted device here.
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
    void EngageRS485();
    bool RequestKernelRTSToggle(Cardinal holdDelay);
    void ReleaseRS485();
    void CancelPendingWait();
    bool IsUsable() const;
    bool PortOpen() const;
    void CheckClientMode() const;
    // Runs a worker's step on the application thread and waits for it, noting that it runs (SetActive).
    void SynchronizeWorkerStep(const std::function<void()>& method);
    void CheckActive() const;
    void CheckInactive() const;
    void CheckFlowControl(std::initializer_list<TFlowControl> allowed) const;
    bool IsReadingOrDesigning() const;
    void ApplyLiveSetting();
    template <class T> void SetLocked(T& field, T value);
    template <class T> T GetLocked(const T& field) const;

    // Line transfer (worker thread).
    void ClearDeviceBuffers(bool clearInput, bool clearOutput);
    bool WaitForDeviceInput(Cardinal timeout);
    Integer ReadDevice(std::uint8_t* data, Integer count);
    bool SendFrame(const std::uint8_t* data, Integer size, Cardinal timeout);
    Integer ReceiveFrame(std::uint8_t* data, Integer capacity, Cardinal timeout);
    Integer ReceiveRTUFrame(std::uint8_t* data, Integer capacity, Cardinal timeout, Cardinal silentInterval);
    Integer ReceiveASCIIFrame(std::uint8_t* data, Integer capacity, Cardinal timeout, Cardinal silentInterval);
    Integer SkipQueryEcho(const std::uint8_t* query, Integer querySize, std::uint8_t* data, Integer capacity,
                          Integer replySize);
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
    TRS485Control FRS485Control = rcUserSpace;
    std::atomic<bool> FRS485ByKernel{false}; // read by the worker's sends
    Cardinal FSendTimeout = 1000;
    Cardinal FSilentInterval = 4;
    TStopBits FStopBits = sb1;
    TThreadPriority FThreadPriority = tpNormal;
    TTransmissionMode FTransmissionMode = tmRTU;
    Cardinal FTurnaroundDelay = 100;
    Cardinal FRealSilentInterval = 0;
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
    // Set by a close for as long as it lasts: ends a send that flow control holds back.
    std::unique_ptr<TEvent> FCloseEvent;
    bool FChangingActive = false; // SetActive is under way
    bool FChangingTo = false;     // ... towards this value
    bool FCloseRequested = false; // a deferred Close waits for WM_CLOSE_REQUESTED
    int FWorkerStepDepth = 0;     // worker steps running on the application thread now
};

} // namespace Brevio
