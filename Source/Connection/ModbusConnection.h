// TModbusConnection: one serial port, its settings, its frame codec, its worker thread and the delivery
// of the worker's results to the application thread.
#pragma once

#include "BrevioExport.h"
#include "Component.h"
#include "ConnectionTypes.h"
#include "EventSlot.h"
#include "Types.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <vector>

BREVIO_DLL_INTERFACE_BEGIN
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

// Handler of an event that carries only its sender.
using TNotifyEvent = std::function<void(TComponent* Sender)>;
// Handler of OnFrameSend and OnFrameReceive: the raw bytes of one frame as they went over the line.
using TFrameDataEvent = std::function<void(TComponent* Sender, const TFrameData& Data)>;
// Handler of OnGetHookedPortHandle: sets HookHandle to an open descriptor for the connection to adopt.
using TGetHookedPortHandleEvent = std::function<void(TComponent* Sender, NativeUInt& HookHandle)>;
// Handler of OnPreprocessIncomingFrame: may rewrite the received bytes in Buffer (Capacity bytes) in place
// and set DataSize to their new length.
using TPreprocessIncomingFrameEvent =
    std::function<void(TComponent* Sender, std::uint8_t* Buffer, Integer Capacity, Integer& DataSize)>;
// Handler of OnInspectCapturedFrame: one valid frame seen in monitor mode, split into its address, its
// command code and the data between them and the error check.
using TInspectCapturedFrameEvent = std::function<void(TComponent* Sender, Byte ServerAddress, Byte CommandCode,
                                                      const TFrameData& CommandData)>;

// One serial port and the worker thread that runs its line, in client, server or monitor mode.
//
// Threads: every member belongs to the thread that created the connection, the application thread unless the
// program gives a line a thread of its own (Application.h); opening, closing, queuing, the broadcast writes and
// the modem lines from another thread raise EBrevioError "This call must be made on the application
// thread...", before any other check and before anything changes. Events fire on that thread, delivered by its
// message loop, except OnBeforeFrameSendAsync, OnAfterFrameSendAsync and OnPreprocessIncomingFrame (worker
// thread).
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
class BREVIO_EXPORT TModbusConnection : public TComponent {
public:
    // Creates a closed connection with the default settings; the owner, if any, destroys it.
    explicit TModbusConnection(TComponent* owner = nullptr);
    // Closes the connection if it is open (see BeforeDestruction). Its clients and servers are not owned:
    // they stay alive and their Connection is cleared.
    ~TModbusConnection() override;

    // The class name under which stored descriptions name this component.
    std::string ClassName() const override { return "TModbusConnection"; }
    // The published settings, as stored descriptions read and write them.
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
    //
    // True while the connection is open. SetActive(true) opens it: OnBeforeOpen, the port open and worker start,
    // then OnAfterOpen; SetActive(false) closes it: OnBeforeClose, the worker stopped and the port closed, then
    // OnAfterClose. On the connection's own thread only, or it raises "This call must be made on the application
    // thread (the thread that started the program, or the one bound by BindToCurrentThread), not on another
    // thread".
    // While stored properties are read the value is only noted and the open happens in Loaded.
    bool Active() const { return FActive; }
    void SetActive(bool value);
    // Same as SetActive(true).
    void Open() { SetActive(true); }
    // Same as SetActive(false).
    void Close() { SetActive(false); }

    // Published settings.
    // AbandonExchangeOnClose (default False): a close lets the client exchange under way run to its end, all
    // attempts included. When set, the close abandons it instead: the wait for a reply, the pauses and a send
    // still leaving the port are broken at once, no further attempt is made, and the transaction ends as a
    // time-out (srNone) unless a reply had already settled it. Like every transaction that comes back after a close, it is then dropped
    // unreported. Refused while active.
    bool AbandonExchangeOnClose() const { return FAbandonExchangeOnClose; }
    void SetAbandonExchangeOnClose(bool value);
    // Line speed; brCustom uses CustomBaudRate. Applied at once to an open port.
    TBaudRate BaudRate() const { return FBaudRate; }
    void SetBaudRate(TBaudRate value);
    // cmClient sends the queued requests of the clients; cmServer answers the frames addressed to the
    // registered servers; cmMonitor only listens and reports valid frames through OnInspectCapturedFrame.
    // Refused while active.
    TConnectionMode ConnectionMode() const { return FConnectionMode; }
    void SetConnectionMode(TConnectionMode value);
    // Also selects brCustom when it changes, except while stored properties are read.
    Cardinal CustomBaudRate() const { return FCustomBaudRate; }
    void SetCustomBaudRate(Cardinal value);
    // Character size. Applied at once to an open port.
    TDataBits DataBits() const { return FDataBits; }
    void SetDataBits(TDataBits value);
    // Whether DTR is raised when the port opens (unless flow control drives it). Refused while active.
    bool DTREnabled() const { return FDTREnabled; }
    void SetDTREnabled(bool value);
    // For lines that echo what is sent (two-wire adapters without echo suppression): the client drops a copy
    // of its query that arrives ahead of the reply. May change at any time.
    bool EchoQueryBeforeReply() const { return FEchoQueryBeforeReply; }
    void SetEchoQueryBeforeReply(bool value);
    // How the modem lines pace the line: fcNone, fcDtrDsr, fcRtsCts, or fcRtsToggle (RTS raised around each
    // send, for RS-485 transceivers; see RS485Control). Refused while active.
    TFlowControl FlowControl() const { return FFlowControl; }
    void SetFlowControl(TFlowControl value);
    // ftSilence (the default) ends every RTU frame at a silence of RealSilentInterval, which is never below
    // 16 ms. ftPrecise ends a frame as soon as it is complete: a reply to one of the client's requests, a
    // request in server mode, or in monitor mode a request or a reply, whose length its function code tells
    // and whose CRC holds; or one that reaches the largest length its function allows. Bytes that follow a
    // complete frame begin the next one, so a monitor splits a request and its reply that it reads together.
    // Any other frame (custom and promiscuous requests, unknown codes, a CRC that fails) ends at
    // PreciseSilentInterval, the protocol's own 3.5 characters; a frame known to lack bytes waits for them up
    // to FrameGapTolerance. ASCII frames end at CR LF in both modes. ftPrecise is the mode to use with USB
    // serial adapters (see FrameGapTolerance). May change at any time; the worker applies it from its next
    // receive.
    TFrameTiming FrameTiming() const;
    void SetFrameTiming(TFrameTiming value);
    // RTU carries nothing that ties a reply to its request. After an exchange that got no valid reply (a
    // time-out, a damaged or unmatched reply, an echo without its reply) the server may still be answering,
    // and its late reply would be taken for the next request's. So the next send, a retry or the next
    // request, first waits until the line has been quiet for GuardTime milliseconds, dropping what arrives
    // meanwhile; after a valid (normal or exception) reply it goes out at once, as before. A line still busy
    // ReceiveTimeout + GuardTime after that wait began (noise, another master) is not talked into: the attempt
    // ends unsent, as one that got no reply (srNone), and the next attempt guards again. A close lets the
    // guard's wait run its course like the rest of the exchange (AbandonExchangeOnClose ends it at once, and
    // with it the transaction). 0 turns the guard off; it cannot help against a server later than the
    // time-out by more than GuardTime.
    // The default, 100 ms, is the time the connection gives the servers to act on a broadcast
    // (TurnaroundDelay): a reply that misses the time-out by a few or a few tens of milliseconds (a slow
    // server, a loaded host) is swallowed, while a line without faults pays nothing. May change at any time.
    Cardinal GuardTime() const;
    void SetGuardTime(Cardinal value);
    // In ftPrecise, the longest gap in milliseconds that a frame whose function tells its length may have
    // before its missing bytes come (default 50); never less than PreciseSilentInterval. A USB serial adapter
    // hands received bytes to the host in packets: an FTDI chip sends what it holds when its latency timer
    // expires (16 ms on many systems) or its 62-byte packet fills, so a frame arrives in pieces up to one
    // timer period apart, more on a busy host. The default covers a 16 ms timer with room for scheduling
    // jitter; raise it for adapters set to a longer timer. A frame that really stops short still ends when
    // the tolerance runs out, and a client's reply never waits past ReceiveTimeout, counted from the start
    // of the receive. ftSilence does not use it. May change at any time.
    Cardinal FrameGapTolerance() const;
    void SetFrameGapTolerance(Cardinal value);
    // When set, Open adopts the descriptor that OnGetHookedPortHandle provides instead of opening Port; it
    // raises EPortOpenError when the event gives none. The adopted descriptor is not closed on Close, as it
    // belongs to its provider. Refused while active.
    bool HookExistingPort() const { return FHookExistingPort; }
    void SetHookExistingPort(bool value);
    // Sizes asked of the driver for its input and output queues at open ("Failed to initialize serial I/O
    // buffers" when it refuses). Refused while active.
    Integer InputBufferSize() const { return FInputBufferSize; }
    void SetInputBufferSize(Integer value);
    // How many times a client request is sent before it ends as a time-out; at least 1, else SetMaxRetries
    // raises "Value must be between 1 and 4294967295". May change at any time.
    TMaxRetries MaxRetries() const;
    void SetMaxRetries(TMaxRetries value);
    // The size asked of the driver for its output queue, as InputBufferSize. Refused while active.
    Integer OutputBufferSize() const { return FOutputBufferSize; }
    void SetOutputBufferSize(Integer value);
    // Parity bit of each character. Applied at once to an open port.
    TParityScheme Parity() const { return FParity; }
    void SetParity(TParityScheme value);
    // The device Open opens: on Linux a path, a name under /dev ("ttyUSB0"), or "COMn" for /dev/ttyS(n-1); on
    // Windows a port name ("COM3") or a device path ("\\.\COM12"). Refused while active.
    const TSerialPort& Port() const { return FPort; }
    // windows.h (winspool.h) renames SetPort by a macro: set aside here, so the member links under one name,
    // and a call that the macro renamed reaches it all the same.
#pragma push_macro("SetPort")
#undef SetPort
    void SetPort(const TSerialPort& value);
#ifdef _WIN32
    void SetPortA(const TSerialPort& value) { SetPort(value); }
    void SetPortW(const TSerialPort& value) { SetPort(value); }
#endif
#pragma pop_macro("SetPort")
    // How long a client waits for a reply before the attempt times out. May change at any time.
    Cardinal ReceiveTimeout() const;
    void SetReceiveTimeout(Cardinal value);
    // Pause after every attempt of a client request, before the next attempt or transaction. May change at
    // any time.
    Cardinal RefetchDelay() const;
    void SetRefetchDelay(Cardinal value);
    // ReopenInterval (default 0): what the connection does when its port goes away while open (a USB adapter
    // pulled or re-enumerated). With 0 the port stays lost until the application closes the connection and
    // opens it again. Otherwise the connection stays active and tries to open the same Port every
    // ReopenInterval milliseconds; once it opens, the line settings and the RS-485 mode are applied again and
    // OnDeviceRestored fires, and client, server and monitor modes carry on. Meanwhile every request ends at
    // once as lost (TTransactionInfo.DeviceLost), and the loss is not shown as an error: OnDeviceLost and
    // OnDeviceRestored tell it. A close stops the attempts at once. A hooked port (HookExistingPort) is never
    // reopened. May change at any time; a connection waiting for the port takes a change at its next attempt.
    Cardinal ReopenInterval() const;
    void SetReopenInterval(Cardinal value);
    // Whether RTS is raised when the port opens (unless flow control drives it). Refused while active.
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
    // Longest a frame may take to be written (0: no limit); flow control can hold a send back. A close ends
    // a send that flow control holds at once; a frame already leaving the port is let finish (within its line
    // time), so that no device sees it cut and RTS is not dropped under it, unless AbandonExchangeOnClose
    // asks to cut it too. May change at any time.
    Cardinal SendTimeout() const;
    void SetSendTimeout(Cardinal value);
    // The silence that ends a frame, in character times at the current line settings (see RealSilentInterval).
    // Applied at once to an open port.
    Cardinal SilentInterval() const { return FSilentInterval; }
    void SetSilentInterval(Cardinal value);
    // Stop bits of each character. Applied at once to an open port.
    TStopBits StopBits() const { return FStopBits; }
    void SetStopBits(TStopBits value);
    // Scheduling priority of the worker thread; an open connection's worker gets a change at once.
    TThreadPriority ThreadPriority() const { return FThreadPriority; }
    void SetThreadPriority(TThreadPriority value);
    // Frame format: tmRTU (binary, CRC) or tmASCII (hexadecimal text, LRC). Refused while active.
    TTransmissionMode TransmissionMode() const { return FTransmissionMode; }
    void SetTransmissionMode(TTransmissionMode value);
    // Pause after a broadcast write, which gets no reply, so the servers can act on it before the next
    // frame. May change at any time.
    Cardinal TurnaroundDelay() const;
    void SetTurnaroundDelay(Cardinal value);

    // The silence in milliseconds that ends a frame; computed at open and by live setting changes.
    Cardinal RealSilentInterval() const;
    // The silence of the precise frame timing, in microseconds, computed at the same moments (0 before the
    // first open): 3.5 character times at the line's rate and framing, 1750 us above 19200 bps, scaled by
    // SilentInterval / 4; in ASCII RealSilentInterval x 1000.
    Cardinal PreciseSilentInterval() const;

    // Raises EBrevioError "This call must be made on the application thread..." on any thread but the one that
    // created the connection. Any thread.
    void CheckOwnerThread() const;

    // Registered clients and servers, in registration order.
    Integer ClientCount() const { return static_cast<Integer>(FClientList.size()); }
    Integer ServerCount() const { return static_cast<Integer>(FServerList.size()); }
    // Clients and Servers raise std::out_of_range ("List index out of bounds (%d)") for an index outside
    // 0..Count-1.
    TModbusClient* Clients(Integer index) const;
    TModbusServer* Servers(Integer index) const;
    // Called by clients and servers when their Connection is set or cleared; a null pointer or a second
    // registration of the same object is ignored. A server's registration waits for a request the worker is
    // answering on its own thread.
    void RegisterClient(TModbusClient* client);
    void UnregisterClient(TModbusClient* client);
    void RegisterServer(TModbusServer* server);
    void UnregisterServer(TModbusServer* server);

    // The next transaction ID of this connection; counts up from 0 and wraps from 4294967295 to 0. Clients
    // and broadcast writes take their IDs here.
    Cardinal GetNextUniqueID();

    // Manual modem lines of the open port.
    // Both raise "Connection MUST be active for the requested action to be performed" when the connection is
    // closed and "Flow control is not valid for the requested action to be performed" when flow control
    // drives that line (ChangeDTR under fcDtrDsr, ChangeRTS under fcRtsCts or fcRtsToggle).
    void ChangeDTR(bool value);
    void ChangeRTS(bool value);

    // Frame codec of the current transmission mode.
    // Used by clients, servers and the worker to build frames; sizes are in bytes of the encoded frame.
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

    // The worker's queue of client transactions. EnqueueTransaction takes the transaction only when it
    // succeeds; on an error the caller still owns it.
    // Raises "This call must be made on the application thread..." off the connection's thread, "Connection
    // MUST be active..." when closed and "Connection must be in client mode for the requested action to be
    // performed" in server or monitor mode, whose worker would never take it.
    void EnqueueTransaction(std::unique_ptr<TModbusTransaction>& transaction, TModbusClient* originator);
    // Drops the client's requests still waiting in the queue (not the one on the line); they are not reported.
    // Does nothing while closed or outside client mode.
    void DiscardPendingTransactions(TModbusClient* client);
    // The client's requests still waiting in the queue; 0 while closed.
    Integer CountPendingTransactions(TModbusClient* client) const;

    // Server-mode dispatch, on the application thread.
    // Every server counts the message; a query for one address goes to the server with that address (none:
    // no reply), a broadcast (address 0) to every server.
    void ProcessRemoteTransaction(TModbusTransaction& transaction);
    // The same dispatch on the worker thread, when every registered server answers there
    // (TModbusDataServer::AnswerOnWorkerThread); false, having done nothing, leaves the request to
    // ProcessRemoteTransaction on the application thread.
    bool AnswerOnWorkerThread(TModbusTransaction& transaction);

    // Broadcast writes to address 0; no reply is awaited and nothing is reported back.
    // Each returns the transaction ID; it raises as EnqueueTransaction does, and the range errors of the
    // write's values as the client's own writes do. TurnaroundDelay follows on the line.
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
    // OnBeforeOpen, OnAfterOpen, OnBeforeClose and OnAfterClose frame each open and close (see Active); an
    // exception from OnBeforeOpen stops the open. OnBeforeFrameSendAsync and OnAfterFrameSendAsync fire on
    // the worker just before and just after every frame is written.
    TNotifyEvent OnAfterClose;
    TNotifyEvent OnAfterFrameSendAsync;
    TNotifyEvent OnAfterOpen;
    TNotifyEvent OnBeforeClose;
    TNotifyEvent OnBeforeFrameSendAsync;
    TNotifyEvent OnBeforeOpen;
    // The open device went away (a USB adapter pulled, the other end of a pseudo-terminal closed); fired
    // once per loss, on the application thread, just before the loss is shown as an error (not shown under
    // ReopenInterval).
    TNotifyEvent OnDeviceLost;
    // ReopenInterval: the lost port has been opened again and its settings applied; on the application
    // thread, before the worker uses the port again.
    TNotifyEvent OnDeviceRestored;
    // Monitor mode: every valid frame seen on the line, posted to the application thread.
    TInspectCapturedFrameEvent OnInspectCapturedFrame;
    // The worker looks at whether these two are assigned before it copies a frame for them.
    // Every frame received and sent, posted to the application thread; received frames come as read,
    // including damaged ones.
    TEventSlot<TFrameDataEvent> OnFrameReceive;
    TEventSlot<TFrameDataEvent> OnFrameSend;
    // Asked at open under HookExistingPort for the descriptor to adopt, on the application thread.
    TGetHookedPortHandleEvent OnGetHookedPortHandle;
    // Server and monitor mode: a received frame failed to decode and was dropped; the worker waits for
    // the handler on the application thread.
    TNotifyEvent OnInvalidFrameDiscard;
    // Worker thread: every received frame passes through it before it is decoded; a DataSize set outside
    // 0..Capacity is clamped.
    TPreprocessIncomingFrameEvent OnPreprocessIncomingFrame;

protected:
    // Opens the connection once stored properties are read, when they asked for Active; an open that fails
    // goes to the application's error display and the connection stays closed.
    void Loaded() override;

    // Closes as destruction does: the close events fire, an error they raise goes to the application's
    // error display, and the worker is stopped and the port closed whatever they raise. Safe to call more
    // than once; the destructor calls it too.
    void BeforeDestruction() noexcept;

    // Each Do method fires its event if assigned; override to react without the event.
    virtual void DoAfterClose();
    virtual void DoAfterFrameSendAsync();
    virtual void DoAfterOpen();
    virtual void DoBeforeClose();
    virtual void DoBeforeFrameSendAsync();
    virtual void DoBeforeOpen();
    virtual void DoDeviceLost();
    virtual void DoDeviceRestored();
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

    // The worker's side of the frame codec: the line bytes of a frame, and the frame of line bytes (false for
    // a malformed frame or one that fails its error check).
    const TFrameFormat& Format() const;
    Integer EncodeFrame(TModbusBuffer& buffer, std::uint8_t* output, Integer outputCapacity) const;
    bool DecodeFrame(const std::uint8_t* data, TModbusBuffer& buffer, Integer size) const;

    // Server-mode dispatch: the first registered server with that address, or null; and a damaged frame that
    // reached the server loop, which every server counts.
    TModbusServer* FindServer(Byte address) const;
    void CountCommunicationError();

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
    bool WaitForDeviceInput(TWaitTime timeout);
    Integer ReadDevice(std::uint8_t* data, Integer count);
    bool SendFrame(const std::uint8_t* data, Integer size, Cardinal timeout);
    // FrameEnd tells where a frame is complete in the precise frame timing, and how a block read up to the
    // silence splits into frames in both timings.
    Integer ReceiveFrame(std::uint8_t* data, Integer capacity, Cardinal timeout, const TFrameEnd& frameEnd);
    // With Precise a frame may end before the silence, and one known to be incomplete waits for
    // GapTolerance instead, but not past Timeout.
    Integer ReceiveRTUFrame(std::uint8_t* data, Integer capacity, Cardinal timeout, TWaitTime silentInterval,
                            const TFrameEnd& frameEnd, bool precise, TWaitTime gapTolerance);
    // Hands over the first Length of the Size bytes at Data and keeps the rest as unread input, of which the
    // first Whole bytes are whole frames.
    Integer KeepUnread(const std::uint8_t* data, Integer length, Integer size, Integer whole);
    Integer ReceiveASCIIFrame(std::uint8_t* data, Integer capacity, Cardinal timeout, TWaitTime silentInterval);
    Integer SkipQueryEcho(const std::uint8_t* query, Integer querySize, std::uint8_t* data, Integer capacity,
                          Integer replySize, const TFrameEnd& frameEnd);
    // The guard before a send that follows an exchange without a valid reply (GuardTime).
    enum class TQuietLine { Quiet, Busy, Abandoned };
    TQuietLine AwaitQuietLine();
    void Pause(Cardinal milliseconds) const;
    void ReportDeviceLost(const std::error_code& reason);
    // ReopenInterval: one attempt to open the lost port again, when one is due (worker thread; the port is
    // swapped on the application thread, which the worker waits for). True when the port is back.
    bool ReopenDeviceIfDue();
    // The wait until the next attempt is due (INFINITE when none will be made).
    Cardinal TimeToReopen() const;
    // Server and monitor modes: waits on the break event while the port is lost, trying to open it again,
    // until Deadline (none for an infinite wait). True once the port is back before then.
    bool AwaitDeviceRestored(TWaitTime timeout, std::chrono::steady_clock::time_point deadline);
    // The application thread's part of an attempt: opens Port and applies the settings in place of the lost
    // device; false, with the lost device kept, when the port is not back or a close is under way.
    bool ReplaceLostDevice();

    // Server mode: the dispatch of ProcessRemoteTransaction, each chosen server answering through Answer.
    void DispatchRemoteTransaction(TModbusTransaction& transaction,
                                   void (TModbusServer::*answer)(TModbusTransaction&));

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
    Cardinal FReopenInterval = 0;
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
    TFrameTiming FFrameTiming = ftSilence;
    Cardinal FGuardTime = 100;
    Cardinal FFrameGapTolerance = 50;
    Cardinal FPreciseSilentInterval = 0;
    mutable std::shared_mutex FLock;

    std::vector<TModbusClient*> FClientList;
    std::vector<TModbusServer*> FServerList;
    // Held by the worker while it answers on its own thread, and by changes of FServerList.
    std::mutex FServerListLock;
    Cardinal FNextUniqueID = 0;

    // Run-time state.
    std::unique_ptr<TMessageTarget> FInternalWindow;
    std::unique_ptr<TEvent> FBreakEvent;
    std::unique_ptr<ISerialDevice> FDevice;
    std::unique_ptr<TTransactionThread> FThread;
    bool FDeviceLost = false; // worker only: the device hung up; waits then only honour the break event
    std::chrono::steady_clock::time_point FNextReopen; // worker only: when the next attempt is due
    // Worker only: bytes read after the end of a frame, the start of the next receive; a purge empties it.
    // The first FUnreadFrames of them are whole frames split from a block already ended, which the next
    // receives hand over at once.
    std::vector<std::uint8_t> FUnreadInput;
    Integer FUnreadFrames = 0;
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
BREVIO_DLL_INTERFACE_END
