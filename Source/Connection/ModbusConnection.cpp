// Settings, activation, the open and close sequences, registration and the codec shortcuts of a connection.
#include "ModbusConnection.h"

#include "Application.h"
#include "BrevioError.h"
#include "ComponentStore.h"
#include "ConnectionMessages.h"
#include "PropertyTable.h"
#include "FrameFormat.h"
#include "LineSettings.h"
#include "MessageLoop.h"
#include "MessageTarget.h"
#include "ModbusBuffer.h"
#include "ModbusClient.h"
#include "ModbusServer.h"
#include "ModbusTransaction.h"
#include "Platform/Event.h"
#include "Platform/SerialDevice.h"
#include "SilentInterval.h"
#include "TransactionThread.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace Brevio {

TModbusConnection::TModbusConnection(TComponent* owner)
    : TComponent(owner),
      FInternalWindow(std::make_unique<TMessageTarget>([this](TMessage& message) { InternalWindowProc(message); },
                                                       &TModbusConnection::FreeMessagePayload)),
      FBreakEvent(std::make_unique<TEvent>(false)),
      FCloseEvent(std::make_unique<TEvent>(true))
{
}

TModbusConnection::~TModbusConnection()
{
    Destroying();
    BeforeDestruction();
    // Pending messages of this connection are discarded and their payloads freed with the target.
    FInternalWindow.reset();
}

void TModbusConnection::BeforeDestruction() noexcept
{
    // Only what is open is closed: a closed connection, or a second call, has nothing to tell another thread
    // that destroys it.
    if (FActive || PortOpen()) {
        try {
            Close();
        } catch (...) {
            Application().HandleException(this);
        }
    }
    // Whatever a close event raised, nothing may outlive this point that still uses the port or posts to
    // the message target: the worker is stopped here in every case.
    try {
        InternalClose();
    } catch (...) {
        Application().HandleException(this);
    }
    // Closed for good: a second call (a descendant's destructor, then this one's) fires no events again.
    FActive = false;
}

// ---- Activation ----

void TModbusConnection::SetActive(bool value)
{
    CheckOwnerThread();
    if (HasState(csReading)) {
        FStreamedActive = value;
        return;
    }
    const bool designing = HasState(csDesigning);
    // An after-event that raised leaves Active at its old value while the port already changed state; the
    // next Open or Close then completes the change instead of doing nothing.
    if (value == FActive && (designing || value == PortOpen()))
        return;
    if (FChangingActive) {
        // Asked again from one of its own events or from a worker step run while the close waits: the
        // change under way already does it. The opposite change cannot be honoured half way.
        if (value == FChangingTo)
            return;
        RaiseError(TBrevioMessage::ActivationInProgress);
    }
    if (!value && FWorkerStepDepth > 0 && PortOpen()) {
        // The worker waits for this very step; closing now would wait for the worker for ever.
        if (!FCloseRequested) {
            FCloseRequested = true;
            if (!FInternalWindow->Post(WM_CLOSE_REQUESTED, 0, 0))
                FCloseRequested = false;
        }
        return;
    }
    FCloseRequested = false;
    FChangingActive = true;
    FChangingTo = value;
    try {
        if (!designing) {
            if (value) {
                DoBeforeOpen();
                // A port left open by an OnAfterOpen that raised is taken as it is, never replaced under
                // its worker (its settings could not change since: CheckInactive refuses while it is open).
                if (!PortOpen())
                    InternalOpen();
                DoAfterOpen();
            } else {
                DoBeforeClose();
                InternalClose();
                DoAfterClose();
            }
        }
    } catch (...) {
        FChangingActive = false;
        throw;
    }
    FChangingActive = false;
    FActive = value;
}

void TModbusConnection::Loaded()
{
    TComponent::Loaded();
    try {
        SetActive(FStreamedActive);
    } catch (...) {
        // A stored connection whose port cannot be opened still loads, closed.
        Application().HandleException(this);
    }
}

bool TModbusConnection::IsUsable() const
{
    // Active alone is not enough: an OnAfterClose that raised leaves it True with the port closed.
    return FActive && !HasState(csLoading) && !HasState(csDesigning) && PortOpen();
}

bool TModbusConnection::PortOpen() const
{
    // A close takes the worker away first, so a step that the worker runs on the application thread while
    // the close waits for it finds the port no longer usable.
    return FDevice != nullptr && FThread != nullptr;
}

bool TModbusConnection::IsReadingOrDesigning() const
{
    return HasState(csReading) || HasState(csDesigning);
}

void TModbusConnection::CheckActive() const
{
    // Every caller (queueing, the broadcast writes, the modem lines) acts on what the connection's thread
    // owns: another thread is refused before anything else is looked at.
    CheckOwnerThread();
    if (!IsUsable())
        RaiseError(TBrevioMessage::ConnectionMustBeActive);
}

void TModbusConnection::CheckInactive() const
{
    // While the device is open a worker may run and read these settings: after an OnAfterOpen that raised,
    // or during a close, whose handlers run while it waits for the worker.
    if (IsUsable() || FDevice)
        RaiseError(TBrevioMessage::ConnectionMustNotBeActive);
}

void TModbusConnection::CheckClientMode() const
{
    // In server or monitor mode the worker never takes a queued request: it would wait for ever.
    if (FConnectionMode != cmClient)
        RaiseError(TBrevioMessage::ClientModeRequired);
}

void TModbusConnection::CheckOwnerThread() const
{
    FInternalWindow->Loop().CheckThread();
}

void TModbusConnection::SynchronizeWorkerStep(const std::function<void()>& method)
{
    // The connection's thread, which may be other than the application thread.
    FInternalWindow->Loop().Synchronize([this, &method] {
        ++FWorkerStepDepth;
        try {
            method();
        } catch (...) {
            --FWorkerStepDepth;
            throw;
        }
        --FWorkerStepDepth;
    });
}

void TModbusConnection::CheckFlowControl(std::initializer_list<TFlowControl> allowed) const
{
    if (std::find(allowed.begin(), allowed.end(), FFlowControl) == allowed.end())
        RaiseError(TBrevioMessage::FlowControlNotValid);
}

// ---- Settings refused while active ----

namespace {
template <class T>
bool Differs(const T& current, const T& value)
{
    return !(current == value);
}
} // namespace

#define BREVIO_REFUSED_WHILE_ACTIVE(Name, Type)                                                                    \
    void TModbusConnection::Set##Name(Type value)                                                                  \
    {                                                                                                              \
        if (!Differs(F##Name, value))                                                                              \
            return;                                                                                                \
        CheckInactive();                                                                                           \
        F##Name = value;                                                                                           \
    }

BREVIO_REFUSED_WHILE_ACTIVE(AbandonExchangeOnClose, bool)
BREVIO_REFUSED_WHILE_ACTIVE(ConnectionMode, TConnectionMode)
BREVIO_REFUSED_WHILE_ACTIVE(DTREnabled, bool)
BREVIO_REFUSED_WHILE_ACTIVE(FlowControl, TFlowControl)
BREVIO_REFUSED_WHILE_ACTIVE(HookExistingPort, bool)
BREVIO_REFUSED_WHILE_ACTIVE(InputBufferSize, Integer)
BREVIO_REFUSED_WHILE_ACTIVE(OutputBufferSize, Integer)
BREVIO_REFUSED_WHILE_ACTIVE(Port, const TSerialPort&)
BREVIO_REFUSED_WHILE_ACTIVE(RTSEnabled, bool)
BREVIO_REFUSED_WHILE_ACTIVE(RS485Control, TRS485Control)
BREVIO_REFUSED_WHILE_ACTIVE(TransmissionMode, TTransmissionMode)
#undef BREVIO_REFUSED_WHILE_ACTIVE

// ---- Live line settings ----

void TModbusConnection::ApplyLiveSetting()
{
    if (FActive && !IsReadingOrDesigning()) {
        UpdateDeviceControlBlock();
        UpdateRealSilentInterval();
    }
}

#define BREVIO_LIVE_SETTING(Name, Type)                                                                            \
    void TModbusConnection::Set##Name(Type value)                                                                  \
    {                                                                                                              \
        if (F##Name == value)                                                                                      \
            return;                                                                                                \
        F##Name = value;                                                                                           \
        ApplyLiveSetting();                                                                                        \
    }

BREVIO_LIVE_SETTING(BaudRate, TBaudRate)
BREVIO_LIVE_SETTING(DataBits, TDataBits)
BREVIO_LIVE_SETTING(Parity, TParityScheme)
BREVIO_LIVE_SETTING(StopBits, TStopBits)
#undef BREVIO_LIVE_SETTING

void TModbusConnection::SetCustomBaudRate(Cardinal value)
{
    if (FCustomBaudRate == value)
        return;
    FCustomBaudRate = value;
    // A stored description holds BaudRate as it was saved (or leaves it at its default); switching it here
    // would restore a saved br9600 with a custom rate as brCustom.
    if (!HasState(csReading))
        FBaudRate = brCustom;
    ApplyLiveSetting();
}

void TModbusConnection::SetSilentInterval(Cardinal value)
{
    if (FSilentInterval == value)
        return;
    FSilentInterval = value;
    if (FActive && !IsReadingOrDesigning())
        UpdateRealSilentInterval();
}

void TModbusConnection::SetThreadPriority(TThreadPriority value)
{
    if (FThreadPriority == value)
        return;
    FThreadPriority = value;
    if (FActive && !IsReadingOrDesigning() && FThread)
        FThread->SetPriority(value);
}

// ---- Timing settings, shared with the worker under FLock ----

template <class T>
void TModbusConnection::SetLocked(T& field, T value)
{
    std::unique_lock lock(FLock);
    field = value;
}

template <class T>
T TModbusConnection::GetLocked(const T& field) const
{
    std::shared_lock lock(FLock);
    return field;
}

#define BREVIO_LOCKED_SETTING(Name)                                                                                \
    Cardinal TModbusConnection::Name() const { return GetLocked(F##Name); }                                        \
    void TModbusConnection::Set##Name(Cardinal value) { SetLocked(F##Name, value); }

BREVIO_LOCKED_SETTING(GuardTime)
BREVIO_LOCKED_SETTING(FrameGapTolerance)
BREVIO_LOCKED_SETTING(ReceiveTimeout)
BREVIO_LOCKED_SETTING(RefetchDelay)
BREVIO_LOCKED_SETTING(ReopenInterval)
BREVIO_LOCKED_SETTING(SendTimeout)
BREVIO_LOCKED_SETTING(TurnaroundDelay)
#undef BREVIO_LOCKED_SETTING

TMaxRetries TModbusConnection::MaxRetries() const
{
    return GetLocked(FMaxRetries);
}

void TModbusConnection::SetMaxRetries(TMaxRetries value)
{
    std::unique_lock lock(FLock);
    if (value == FMaxRetries)
        return;
    CheckRange(value, 1, 4294967295LL);
    FMaxRetries = value;
}

void TModbusConnection::SetEchoQueryBeforeReply(bool value)
{
    std::unique_lock lock(FLock);
    FEchoQueryBeforeReply = value;
}

Cardinal TModbusConnection::RealSilentInterval() const
{
    return GetLocked(FRealSilentInterval);
}

Cardinal TModbusConnection::PreciseSilentInterval() const
{
    return GetLocked(FPreciseSilentInterval);
}

TFrameTiming TModbusConnection::FrameTiming() const
{
    return GetLocked(FFrameTiming);
}

void TModbusConnection::SetFrameTiming(TFrameTiming value)
{
    SetLocked(FFrameTiming, value);
}

void TModbusConnection::UpdateRealSilentInterval()
{
    std::unique_lock lock(FLock);
    const Cardinal real = ComputeRealSilentInterval(FTransmissionMode, FBaudRate, FCustomBaudRate, FDataBits,
                                                    FParity, FStopBits, FSilentInterval);
    FPreciseSilentInterval = ComputePreciseSilentInterval(FTransmissionMode, FBaudRate, FCustomBaudRate, FDataBits,
                                                          FParity, FStopBits, FSilentInterval);
    FRealSilentInterval = real;
}

// ---- Open and close ----

void TModbusConnection::InternalOpen()
{
    OpenDevice();
    try {
        InitDeviceBuffers();
        // A poll-driven device has no driver time-outs or event mask to program: every wait takes its own
        // time-out, and any received byte makes the device readable.
        UpdateDeviceControlBlock();
        EngageRS485();
        UpdateRealSilentInterval();
        FCloseEvent->Reset();
        FThread = std::make_unique<TTransactionThread>(*this);
    } catch (...) {
        InternalClose();
        throw;
    }
}

void TModbusConnection::InternalClose()
{
    if (FThread) {
        FCloseEvent->Set();
        auto thread = std::move(FThread);
        thread.reset(); // stops the worker and waits for it
    }
    CancelPendingWait();
    CloseDevice();
    // What the clients still await was dropped with the worker's queue, or will be at delivery.
    for (TModbusClient* client : FClientList)
        client->ConnectionClosed();
}

std::unique_ptr<ISerialDevice> TModbusConnection::OpenDeviceByName(const std::string& port)
{
    return OpenSerialDevice(port);
}

void TModbusConnection::OpenDevice()
{
    if (FHookExistingPort) {
        const NativeUInt handle = DoGetHookedPortHandle();
        if (handle != INVALID_HANDLE_VALUE)
            FDevice = AdoptSerialDevice(handle);
    } else {
        FDevice = OpenDeviceByName(FPort);
    }
    // The platform's own open raises with the system's reason; this covers a refused hooked handle.
    if (!FDevice)
        throw EPortOpenError(FPort, 0, {});
    FDeviceLost = false;
}

void TModbusConnection::InitDeviceBuffers()
{
    try {
        FDevice->SetQueueSizes(FInputBufferSize, FOutputBufferSize);
    } catch (const std::system_error&) {
        RaiseError(TBrevioMessage::InitBuffersFailed);
    }
}

void TModbusConnection::UpdateDeviceControlBlock()
{
    if (!FDevice)
        return;
    // The silence that follows is computed from the same rate: a rate it cannot divide by fails with its
    // arithmetic error before the device is asked, so a port that refuses the rate reports the same error as
    // one that takes it.
    ComputeRealSilentInterval(FTransmissionMode, FBaudRate, FCustomBaudRate, FDataBits, FParity, FStopBits,
                              FSilentInterval);
    const TLineSettings settings = MakeLineSettings(FBaudRate, FCustomBaudRate, FDataBits, FParity, FStopBits,
                                                    FFlowControl, FDTREnabled, FRTSEnabled);
    try {
        FDevice->ApplyLineSettings(settings);
    } catch (const std::system_error&) {
        RaiseError(TBrevioMessage::UpdateDCBFailed);
    }
}

void TModbusConnection::CancelPendingWait()
{
    if (FDevice)
        FDevice->CancelPendingWait();
}

void TModbusConnection::CloseDevice()
{
    ReleaseRS485();
    // An adopted (hooked) descriptor stays open for its provider; the device object knows which it is.
    FDevice.reset();
}

void TModbusConnection::ChangeDTR(bool value)
{
    CheckActive();
    CheckFlowControl({fcNone, fcRtsToggle, fcRtsCts});
    FDevice->SetDTR(value);
}

void TModbusConnection::ChangeRTS(bool value)
{
    CheckActive();
    CheckFlowControl({fcNone, fcDtrDsr});
    FDevice->SetRTS(value);
}

// ---- Clients, servers, identifiers ----

namespace {
template <class T>
T* ListItem(const std::vector<T*>& list, Integer index)
{
    if (index < 0 || index >= static_cast<Integer>(list.size()))
        throw std::out_of_range(FormatMessage("List index out of bounds (%d)", {index}));
    return list[static_cast<std::size_t>(index)];
}

template <class T>
void AddOnce(std::vector<T*>& list, T* item)
{
    if (item && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

template <class T>
void RemoveItem(std::vector<T*>& list, T* item)
{
    if (item)
        list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
} // namespace

TModbusClient* TModbusConnection::Clients(Integer index) const { return ListItem(FClientList, index); }
TModbusServer* TModbusConnection::Servers(Integer index) const { return ListItem(FServerList, index); }
void TModbusConnection::RegisterClient(TModbusClient* client) { AddOnce(FClientList, client); }
void TModbusConnection::UnregisterClient(TModbusClient* client) { RemoveItem(FClientList, client); }
void TModbusConnection::RegisterServer(TModbusServer* server)
{
    const std::lock_guard guard(FServerListLock);
    AddOnce(FServerList, server);
}

void TModbusConnection::UnregisterServer(TModbusServer* server)
{
    const std::lock_guard guard(FServerListLock);
    RemoveItem(FServerList, server);
}

Cardinal TModbusConnection::GetNextUniqueID()
{
    return FNextUniqueID++; // wraps from 4294967295 to 0
}

// ---- The worker's queue ----

void TModbusConnection::EnqueueTransaction(std::unique_ptr<TModbusTransaction>& transaction,
                                           TModbusClient* originator)
{
    // Every request and broadcast comes through here; its outcome can only be delivered to the application
    // thread, which CheckActive insists on.
    CheckActive();
    CheckClientMode();
    transaction->Originator = originator;
    FThread->Enqueue(std::move(transaction));
}

void TModbusConnection::DiscardPendingTransactions(TModbusClient* client)
{
    if (IsUsable() && FConnectionMode == cmClient && FThread)
        FThread->DiscardPendingTransactions(client);
}

Integer TModbusConnection::CountPendingTransactions(TModbusClient* client) const
{
    if (!IsUsable() || !FThread)
        return 0;
    return FThread->CountPendingTransactions(client);
}

Cardinal TModbusConnection::BroadcastWrite(void* userData, const std::function<void(TModbusBuffer&)>& emitPdu)
{
    CheckClientMode();
    auto transaction = std::make_unique<TModbusTransaction>(static_cast<Cardinal>(GetMaxFrameSize()));
    const Cardinal id = GetNextUniqueID();
    transaction->Info = TTransactionInfo{};
    transaction->Info.ID = id;
    transaction->Info.Address = 0;
    transaction->Info.UserData = userData;
    TModbusBuffer& query = transaction->QueryBuffer();
    EmitHeader(static_cast<const TModbusClient*>(nullptr), query);
    emitPdu(query);
    EmitErrorCheck(query);
    EnqueueTransaction(transaction, nullptr);
    return id;
}

// ---- Frame codec of the current mode ----

const TFrameFormat& TModbusConnection::Format() const { return FrameFormat(FTransmissionMode); }
Integer TModbusConnection::GetHeaderSize() const { return Format().HeaderSize(); }
Integer TModbusConnection::GetErrorCheckSize() const { return Format().ErrorCheckSize(); }
Integer TModbusConnection::GetMaxFrameSize() const { return Format().MaxFrameSize(); }
Integer TModbusConnection::GetMinQuerySize() const { return Format().MinQuerySize(); }
Integer TModbusConnection::GetMinReplySize() const { return Format().MinReplySize(); }
Integer TModbusConnection::GetInterimBufferSize() const { return Format().InterimBufferSize(); }
Integer TModbusConnection::GetMinFrameLength() const { return Format().MinFrameLength(FConnectionMode); }

void TModbusConnection::EmitHeader(const TModbusClient* client, TModbusBuffer& buffer) const
{
    buffer.PutByte(client ? client->ServerAddress() : 0);
}

void TModbusConnection::EmitHeader(const TModbusServer* server, TModbusBuffer& buffer) const
{
    buffer.PutByte(server->Address());
}

void TModbusConnection::EmitErrorCheck(TModbusBuffer& buffer) const { Format().EmitErrorCheck(buffer); }

Integer TModbusConnection::EncodeFrame(TModbusBuffer& buffer, std::uint8_t* output, Integer outputCapacity) const
{
    return Format().EncodeFrame(buffer, output, outputCapacity);
}

bool TModbusConnection::DecodeFrame(const std::uint8_t* data, TModbusBuffer& buffer, Integer size) const
{
    return Format().DecodeFrame(data, buffer, size, FConnectionMode);
}

} // namespace Brevio

// ---- Published properties ----

namespace Brevio {

const std::vector<TPropertyInfo>& TModbusConnection::Properties() const
{
    using C = TModbusConnection;
    static const std::vector<TPropertyInfo> table{
        BooleanProperty("AbandonExchangeOnClose", &C::AbandonExchangeOnClose, &C::SetAbandonExchangeOnClose, false),
        BooleanProperty("Active", &C::Active, &C::SetActive, false),
        EnumProperty("BaudRate", &C::BaudRate, &C::SetBaudRate, br19200, BaudRateNames),
        EnumProperty("ConnectionMode", &C::ConnectionMode, &C::SetConnectionMode, cmClient, ConnectionModeNames),
        IntegerProperty("CustomBaudRate", &C::CustomBaudRate, &C::SetCustomBaudRate, 19200),
        EnumProperty("DataBits", &C::DataBits, &C::SetDataBits, db8, DataBitsNames),
        BooleanProperty("DTREnabled", &C::DTREnabled, &C::SetDTREnabled, true),
        BooleanProperty("EchoQueryBeforeReply", &C::EchoQueryBeforeReply, &C::SetEchoQueryBeforeReply, false),
        EnumProperty("FlowControl", &C::FlowControl, &C::SetFlowControl, fcNone, FlowControlNames),
        IntegerProperty("FrameGapTolerance", &C::FrameGapTolerance, &C::SetFrameGapTolerance, 50),
        EnumProperty("FrameTiming", &C::FrameTiming, &C::SetFrameTiming, ftSilence, FrameTimingNames),
        IntegerProperty("GuardTime", &C::GuardTime, &C::SetGuardTime, 100),
        BooleanProperty("HookExistingPort", &C::HookExistingPort, &C::SetHookExistingPort, false),
        IntegerProperty("InputBufferSize", &C::InputBufferSize, &C::SetInputBufferSize, 1024),
        IntegerProperty("MaxRetries", &C::MaxRetries, &C::SetMaxRetries, 1),
        IntegerProperty("OutputBufferSize", &C::OutputBufferSize, &C::SetOutputBufferSize, 1024),
        EnumProperty("Parity", &C::Parity, &C::SetParity, psEven, ParitySchemeNames),
        StringProperty("Port", &C::Port, &C::SetPort, "COM1"),
        IntegerProperty("ReceiveTimeout", &C::ReceiveTimeout, &C::SetReceiveTimeout, 1000),
        IntegerProperty("RefetchDelay", &C::RefetchDelay, &C::SetRefetchDelay, 0),
        IntegerProperty("ReopenInterval", &C::ReopenInterval, &C::SetReopenInterval, 0),
        BooleanProperty("RTSEnabled", &C::RTSEnabled, &C::SetRTSEnabled, true),
        IntegerProperty("RTSHoldDelay", &C::RTSHoldDelay, &C::SetRTSHoldDelay, 0),
        EnumProperty("RS485Control", &C::RS485Control, &C::SetRS485Control, rcUserSpace, RS485ControlNames),
        IntegerProperty("SendTimeout", &C::SendTimeout, &C::SetSendTimeout, 1000),
        IntegerProperty("SilentInterval", &C::SilentInterval, &C::SetSilentInterval, 4),
        EnumProperty("StopBits", &C::StopBits, &C::SetStopBits, sb1, StopBitsNames),
        EnumProperty("ThreadPriority", &C::ThreadPriority, &C::SetThreadPriority, tpNormal, ThreadPriorityNames),
        EnumProperty("TransmissionMode", &C::TransmissionMode, &C::SetTransmissionMode, tmRTU,
                     TransmissionModeNames),
        IntegerProperty("TurnaroundDelay", &C::TurnaroundDelay, &C::SetTurnaroundDelay, 100),
    };
    return table;
}

namespace {
const bool Registered = (RegisterComponentClass("TModbusConnection",
                                                [](TComponent* owner) { return new TModbusConnection(owner); }),
                         true);
}

} // namespace Brevio
