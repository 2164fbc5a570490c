/*
 * Implements the data server: it registers the class for stored descriptions, builds its property
 * table, and answers the base server's Do hooks from tables and maps of its own. Setters compare
 * with the current value first, then take FLock, the one lock shared with the item accessors. File
 * records are kept sparsely in 16-register blocks keyed by file and block. Each read or permission
 * hook works out the table's answer and passes it to AskEvent as the default, so an assigned event
 * sees it and may replace it. Each write hook stores the value first and then calls the base hook,
 * so the event fires after the store.
 */
#include "ModbusDataServer.h"

#include "ComponentStore.h"
#include "ModbusFileRecord.h"
#include "PropertyTable.h"
#include "RequestLayout.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>

namespace Brevio {

namespace {

// Registering while the namespace-scope constant is initialized puts the factory in place when the
// program loads; the comma operator makes Registered a bool whatever the call returns.
const bool Registered = (RegisterComponentClass("TModbusDataServer",
                                                [](TComponent* owner) { return new TModbusDataServer(owner); }),
                         true);

// Setters compare first; the table checks the rest, under the server's lock.
template <class T, class V>
void SetIfChanged(std::mutex& lock, TDataTable<T>& table, V (TDataTable<T>::*get)() const,
                  void (TDataTable<T>::*set)(V), V value)
{
    // An equal value returns before the lock and before any range check, so setting the current
    // value never waits on the worker.
    if ((table.*get)() == value)
        return;
    // The guard is held while the table's range check runs; if it raises, the guard releases the
    // lock and the table is unchanged, because SetStart and SetCount check before they assign.
    const std::lock_guard guard(lock);
    (table.*set)(value);
}

// A value for an item that may lie outside its table.
template <class T>
T ValueOrZero(const TDataTable<T>& table, Word addr)
{
    // Outside the table, T{} gives 0 for registers and false for bits, so a Get event gets a
    // default instead of the raise that Get would make.
    return table.Contains(addr) ? table.Get(addr) : T{};
}

// Registers per file: records 0 .. 9999.
constexpr Integer FileSize = 10000;
constexpr Integer MaxServerIdSize = MaxPduSize - 3;
// File numbers are Words and file 0 never exists (HasFile wants at least 1), so 65535 files is the
// whole range.
constexpr Integer MaxFileCount = 65535;
// A device identification object and its two header bytes after the reply's seven.
constexpr Integer MaxDeviceObjectSize = MaxPduSize - 9;

// The published names of the device identification objects: the protocol's for 0 to 6, DeviceObjectN after.
std::string DeviceObjectPropertyName(Byte objectId)
{
    static const char* const Named[] = {"VendorName",  "ProductCode", "MajorMinorRevision", "VendorUrl",
                                        "ProductName", "ModelName",   "UserApplicationName"};
    // Ids 0 to 6 index Named; id 7 gives "DeviceObject7".
    return objectId < std::size(Named) ? Named[objectId] : "DeviceObject" + std::to_string(objectId);
}

// A string property for each object id, stored while the object is set.
TPropertyInfo DeviceObjectProperty(Byte objectId)
{
    TPropertyInfo info;
    // Each of the 256 properties captures its own objectId, so one helper serves every object.
    info.Name = DeviceObjectPropertyName(objectId);
    info.Get = [objectId](const TComponent& component) {
        return QuoteString(static_cast<const TModbusDataServer&>(component).DeviceIdentificationObject(objectId));
    };
    info.Set = [objectId](TComponent& component, const std::string& text) {
        // Setting goes through SetDeviceIdentificationObject, so a loaded value gets the same size
        // check, and an empty text erases the object.
        static_cast<TModbusDataServer&>(component).SetDeviceIdentificationObject(objectId, UnquoteString(text));
    };
    // An empty object counts as default, so only the objects that were set are stored.
    info.IsDefault = [objectId](const TComponent& component) {
        return static_cast<const TModbusDataServer&>(component).DeviceIdentificationObject(objectId).empty();
    };
    return info;
}

template <class T>
TItemWriteStatus WriteStatus(const TDataTable<T>& table, Word addr)
{
    // This is the default write status that OnCanWrite events receive.
    return table.Contains(addr) ? iwsAllowWrite : iwsIllegalAddress;
}

} // namespace

TModbusDataServer::TModbusDataServer(TComponent* owner) : TModbusServer(owner)
{
    // Its holding register table serves mask write and read/write as well as the plain reads and writes.
    SetServeMaskAndReadWrite(true);
}

TModbusDataServer::~TModbusDataServer()
{
    Destroying();
    // Leaving the connection here, while the tables and maps still exist, means no worker answer
    // can touch members that are already destroyed.
    SetConnection(nullptr);
}

const std::vector<TPropertyInfo>& TModbusDataServer::Properties() const
{
    // The table is built once, on the first call, and shared by every data server.
    static const std::vector<TPropertyInfo> table = [] {
        std::vector<TPropertyInfo> all = ServerProperties(true);
        // Each start before its count, so that a stored table near the top of the address space reads back.
        all.insert(all.end(), {
            IntegerProperty("CoilStart", &TModbusDataServer::CoilStart, &TModbusDataServer::SetCoilStart, 0),
            IntegerProperty("CoilCount", &TModbusDataServer::CoilCount, &TModbusDataServer::SetCoilCount, 0),
            IntegerProperty("DiscreteInputStart", &TModbusDataServer::DiscreteInputStart,
                            &TModbusDataServer::SetDiscreteInputStart, 0),
            IntegerProperty("DiscreteInputCount", &TModbusDataServer::DiscreteInputCount,
                            &TModbusDataServer::SetDiscreteInputCount, 0),
            IntegerProperty("HoldingRegisterStart", &TModbusDataServer::HoldingRegisterStart,
                            &TModbusDataServer::SetHoldingRegisterStart, 0),
            IntegerProperty("HoldingRegisterCount", &TModbusDataServer::HoldingRegisterCount,
                            &TModbusDataServer::SetHoldingRegisterCount, 0),
            IntegerProperty("InputRegisterStart", &TModbusDataServer::InputRegisterStart,
                            &TModbusDataServer::SetInputRegisterStart, 0),
            IntegerProperty("InputRegisterCount", &TModbusDataServer::InputRegisterCount,
                            &TModbusDataServer::SetInputRegisterCount, 0),
            IntegerProperty("ExceptionStatus", &TModbusDataServer::ExceptionStatus,
                            &TModbusDataServer::SetExceptionStatus, 0),
            StringProperty("ServerId", &TModbusDataServer::ServerId, &TModbusDataServer::SetServerId, ""),
            BooleanProperty("RunIndicator", &TModbusDataServer::RunIndicator, &TModbusDataServer::SetRunIndicator,
                            true),
            IntegerProperty("FileCount", &TModbusDataServer::FileCount, &TModbusDataServer::SetFileCount, 0),
            BooleanProperty("AnswerOnWorkerThread", &TModbusDataServer::AnswerOnWorkerThread,
                            &TModbusDataServer::SetAnswerOnWorkerThread, false),
        });
        // The counter is an Integer because a Byte counter would wrap from 0xFF back to 0 and
        // never end; the loop adds ids 0 through 255.
        for (Integer id = 0; id <= 0xFF; ++id)
            all.push_back(DeviceObjectProperty(static_cast<Byte>(id)));
        return all;
    }();
    return table;
}

void TModbusDataServer::SetCoilStart(Word value)
{
    SetIfChanged(FLock, FCoils, &TDataTable<bool>::Start, &TDataTable<bool>::SetStart, value);
}

void TModbusDataServer::SetCoilCount(Integer value)
{
    SetIfChanged(FLock, FCoils, &TDataTable<bool>::Count, &TDataTable<bool>::SetCount, value);
}

void TModbusDataServer::SetDiscreteInputStart(Word value)
{
    SetIfChanged(FLock, FDiscreteInputs, &TDataTable<bool>::Start, &TDataTable<bool>::SetStart, value);
}

void TModbusDataServer::SetDiscreteInputCount(Integer value)
{
    SetIfChanged(FLock, FDiscreteInputs, &TDataTable<bool>::Count, &TDataTable<bool>::SetCount, value);
}

void TModbusDataServer::SetHoldingRegisterStart(Word value)
{
    SetIfChanged(FLock, FHoldingRegisters, &TDataTable<Word>::Start, &TDataTable<Word>::SetStart, value);
}

void TModbusDataServer::SetHoldingRegisterCount(Integer value)
{
    SetIfChanged(FLock, FHoldingRegisters, &TDataTable<Word>::Count, &TDataTable<Word>::SetCount, value);
}

void TModbusDataServer::SetInputRegisterStart(Word value)
{
    SetIfChanged(FLock, FInputRegisters, &TDataTable<Word>::Start, &TDataTable<Word>::SetStart, value);
}

void TModbusDataServer::SetInputRegisterCount(Integer value)
{
    SetIfChanged(FLock, FInputRegisters, &TDataTable<Word>::Count, &TDataTable<Word>::SetCount, value);
}

void TModbusDataServer::SetAnswerOnWorkerThread(bool value)
{
    if (value == FAnswerOnWorkerThread)
        return;
    const std::lock_guard guard(FLock);
    FAnswerOnWorkerThread = value;
}

bool TModbusDataServer::AnswersOnWorkerThread() const
{
    // The worker answers only while the flag is set and no event is assigned, so assigning any
    // event sends the next request back to the application thread.
    return FAnswerOnWorkerThread && !AnyEventAssigned();
}

void TModbusDataServer::SetServerId(const std::string& value)
{
    if (value == FServerId)
        return;
    // The size is widened to std::int64_t for the check, and an oversized string raises before the
    // lock is taken.
    CheckRange(static_cast<std::int64_t>(value.size()), 0, MaxServerIdSize);
    const std::lock_guard guard(FLock);
    FServerId = value;
}

void TModbusDataServer::SetFileCount(Integer value)
{
    if (value == FFileCount)
        return;
    CheckRange(value, 0, MaxFileCount);
    const std::lock_guard guard(FLock);
    FFileCount = value;
    // The cut starts at key (value << 16) | 625, the block index of record 10000, so every block
    // of file value (at most block 624) stays. For value 3 the cut is 0x30271: file 3's last block
    // 0x30270 stays and file 4's first block 0x40000 goes. For value 0 everything goes.
    FFileBlocks.erase(FFileBlocks.lower_bound(FileBlockKey(static_cast<Word>(value), FileSize)), FFileBlocks.end());
}

Word TModbusDataServer::FileRecord(Word fileNumber, Word recordNumber) const
{
    // The same message and record number are raised whether the file or the record is out of
    // range.
    if (!HasFile(fileNumber) || recordNumber >= FileSize)
        RaiseError(TBrevioMessage::RegisterIndexInvalid, {recordNumber});
    const std::lock_guard guard(FLock);
    // Reading does not create a block; an unwritten record reads 0.
    return StoredFileRecord(fileNumber, recordNumber);
}

void TModbusDataServer::SetFileRecord(Word fileNumber, Word recordNumber, Word value)
{
    if (!HasFile(fileNumber) || recordNumber >= FileSize)
        RaiseError(TBrevioMessage::RegisterIndexInvalid, {recordNumber});
    const std::lock_guard guard(FLock);
    // Writing may create the record's block, with its other fifteen registers at 0.
    WritableFileRecord(fileNumber, recordNumber) = value;
}

TRegValues TModbusDataServer::FifoQueue(Word fifoPointerAddress) const
{
    // The lock covers the lookup and the copy. If RaiseError throws, the guard still releases the
    // lock.
    const std::lock_guard guard(FLock);
    const auto queue = FFifoQueues.find(fifoPointerAddress);
    if (queue == FFifoQueues.end())
        RaiseError(TBrevioMessage::RegisterIndexInvalid, {fifoPointerAddress});
    // The caller gets a copy, so later changes to the queue don't reach it.
    return queue->second;
}

void TModbusDataServer::SetFifoQueue(Word fifoPointerAddress, const TRegValues& values)
{
    const std::lock_guard guard(FLock);
    // Assigning replaces any queue already at that address.
    FFifoQueues[fifoPointerAddress] = values;
}

void TModbusDataServer::RemoveFifoQueue(Word fifoPointerAddress)
{
    const std::lock_guard guard(FLock);
    FFifoQueues.erase(fifoPointerAddress);
}

std::string TModbusDataServer::DeviceIdentificationObject(Byte objectId) const
{
    const std::lock_guard guard(FLock);
    const auto it = FDeviceIdentification.find(objectId);
    return it == FDeviceIdentification.end() ? std::string() : it->second;
}

void TModbusDataServer::SetDeviceIdentificationObject(Byte objectId, const std::string& value)
{
    CheckRange(static_cast<std::int64_t>(value.size()), 0, MaxDeviceObjectSize);
    const std::lock_guard guard(FLock);
    // Erasing on empty keeps the map to objects that are set, which IsDefault and
    // DoGetDeviceIdentification rely on.
    if (value.empty())
        FDeviceIdentification.erase(objectId);
    else
        FDeviceIdentification[objectId] = value;
}

// For example, file 2 record 35 is (2 << 16) | (35 / 16) = 0x20002. A Word shifted 16 bits still
// fits in 32 bits.
std::uint32_t TModbusDataServer::FileBlockKey(Word fileNumber, Integer recordNumber)
{
    // Blocks sort by file, then by record: a file's blocks and every file beyond it form one range.
    return (std::uint32_t{fileNumber} << 16) | static_cast<std::uint32_t>(recordNumber / FileBlockSize);
}

Word TModbusDataServer::StoredFileRecord(Word fileNumber, Integer recordNumber) const
{
    const auto block = FFileBlocks.find(FileBlockKey(fileNumber, recordNumber));
    // The record's place inside its block is recordNumber % 16; record 35 is slot 3 of block 2.
    return block == FFileBlocks.end() ? Word{0} : block->second[static_cast<std::size_t>(recordNumber % FileBlockSize)];
}

Word& TModbusDataServer::WritableFileRecord(Word fileNumber, Integer recordNumber)
{
    // A new block holds 0 everywhere (value-initialized).
    TFileBlock& block = FFileBlocks[FileBlockKey(fileNumber, recordNumber)];
    // Indexing the map makes the block when it is missing, so call this only to write.
    return block[static_cast<std::size_t>(recordNumber % FileBlockSize)];
}

bool TModbusDataServer::ServesCommand(Byte command) const
{
    // These two codes depend on the flag alone; the others depend on HasHandler, not on which
    // events are assigned.
    if (command == mbMaskWriteSingleRegister || command == mbReadWriteMultipleRegisters)
        return ServeMaskAndReadWrite();
    return HasHandler(command);
}

bool TModbusDataServer::DoAcceptCommand(Byte command)
{
    // With no event assigned, every command is accepted.
    return AskEvent(OnAcceptCommand, true, command);
}

bool TModbusDataServer::DoCanReadCoil(Word bitAddr)
{
    // The default permission is membership in the table; the event may turn either answer around.
    return AskEvent(OnCanReadCoil, FCoils.Contains(bitAddr), bitAddr);
}

bool TModbusDataServer::DoCanReadDiscreteInput(Word bitAddr)
{
    return AskEvent(OnCanReadDiscreteInput, FDiscreteInputs.Contains(bitAddr), bitAddr);
}

bool TModbusDataServer::DoCanReadHoldingRegister(Word regAddr)
{
    return AskEvent(OnCanReadHoldingRegister, FHoldingRegisters.Contains(regAddr), regAddr);
}

bool TModbusDataServer::DoCanReadInputRegister(Word regAddr)
{
    return AskEvent(OnCanReadInputRegister, FInputRegisters.Contains(regAddr), regAddr);
}

TItemWriteStatus TModbusDataServer::DoCanWriteCoil(Word bitAddr, bool bitValue)
{
    // With no event assigned, an address outside the table is answered "illegal data address".
    return AskEvent(OnCanWriteCoil, WriteStatus(FCoils, bitAddr), bitAddr, bitValue);
}

TItemWriteStatus TModbusDataServer::DoCanWriteHoldingRegister(Word regAddr, Word regValue)
{
    return AskEvent(OnCanWriteHoldingRegister, WriteStatus(FHoldingRegisters, regAddr), regAddr, regValue);
}

bool TModbusDataServer::DoGetCoilValue(Word bitAddr)
{
    // The table's value, or false outside it, becomes the event's default and is what goes into
    // the reply.
    return AskEvent(OnGetCoilValue, ValueOrZero(FCoils, bitAddr), bitAddr);
}

bool TModbusDataServer::DoGetDiscreteInputValue(Word bitAddr)
{
    return AskEvent(OnGetDiscreteInputValue, ValueOrZero(FDiscreteInputs, bitAddr), bitAddr);
}

Word TModbusDataServer::DoGetHoldingRegisterValue(Word regAddr)
{
    return AskEvent(OnGetHoldingRegisterValue, ValueOrZero(FHoldingRegisters, regAddr), regAddr);
}

Word TModbusDataServer::DoGetInputRegisterValue(Word regAddr)
{
    return AskEvent(OnGetInputRegisterValue, ValueOrZero(FInputRegisters, regAddr), regAddr);
}

void TModbusDataServer::DoSetCoilValue(Word bitAddr, bool bitValue)
{
    // An item outside the table that an event allowed has nowhere to go here; the event still sees it.
    if (FCoils.Contains(bitAddr))
        FCoils.Set(bitAddr, bitValue);
    // The base hook is called after the store, so OnSetCoilValue sees the table already changed.
    TModbusServer::DoSetCoilValue(bitAddr, bitValue);
}

void TModbusDataServer::DoSetHoldingRegisterValue(Word regAddr, Word regValue)
{
    if (FHoldingRegisters.Contains(regAddr))
        FHoldingRegisters.Set(regAddr, regValue);
    // As with coils, the holding register is stored before the base hook runs.
    TModbusServer::DoSetHoldingRegisterValue(regAddr, regValue);
}

Byte TModbusDataServer::DoGetExceptionStatus()
{
    // With no event assigned, ExceptionStatus is the reply's status byte.
    return AskEvent(OnGetExceptionStatus, FExceptionStatus);
}

void TModbusDataServer::DoGetServerIdentification(TServerIdentificationData& serverId, bool& runIndicator)
{
    // The identification string's bytes and the run indicator are copied out first; the event, if
    // assigned, may then rewrite both.
    serverId.assign(FServerId.begin(), FServerId.end());
    runIndicator = FRunIndicator;
    if (OnGetServerIdentification)
        OnGetServerIdentification(this, serverId, runIndicator);
}

bool TModbusDataServer::DoCanReadFileRecord(const TModbusFileRecord& fileRecord)
{
    // The record is wrapped in std::cref so it reaches the event as a reference and not a copy;
    // the default permission is whether the file exists.
    return AskEvent(OnCanReadFileRecord, HasFile(fileRecord.FileID()), std::cref(fileRecord));
}

void TModbusDataServer::DoGetFileRecord(TModbusFileRecord& fileRecord)
{
    for (Integer i = 0; i < fileRecord.RegCount(); ++i)
        fileRecord.SetRegValues(i, StoredFileRecord(fileRecord.FileID(), fileRecord.StartReg() + i));
    TModbusServer::DoGetFileRecord(fileRecord);
}

TItemWriteStatus TModbusDataServer::DoCanWriteFileRecord(const TModbusFileRecord& fileRecord)
{
    return AskEvent(OnCanWriteFileRecord, HasFile(fileRecord.FileID()) ? iwsAllowWrite : iwsIllegalAddress,
                    std::cref(fileRecord));
}

void TModbusDataServer::DoSetFileRecord(const TModbusFileRecord& fileRecord)
{
    // A file an event allowed but that doesn't exist stores nothing; the base hook below still
    // runs.
    if (HasFile(fileRecord.FileID()))
        for (Integer i = 0; i < fileRecord.RegCount(); ++i)
            WritableFileRecord(fileRecord.FileID(), fileRecord.StartReg() + i) = fileRecord.RegValues(i);
    TModbusServer::DoSetFileRecord(fileRecord);
}

bool TModbusDataServer::DoCanReadFifoQueue(Word fifoPointerAddress)
{
    // The default permission is whether a queue exists at that address.
    return AskEvent(OnCanReadFifoQueue, FFifoQueues.count(fifoPointerAddress) != 0, fifoPointerAddress);
}

void TModbusDataServer::DoGetFifoQueue(Word fifoPointerAddress, TRegValues& fifoValues)
{
    const auto queue = FFifoQueues.find(fifoPointerAddress);
    // Without a queue, fifoValues stays as passed in and the base hook still runs.
    if (queue != FFifoQueues.end())
        fifoValues = queue->second;
    TModbusServer::DoGetFifoQueue(fifoPointerAddress, fifoValues);
}

void TModbusDataServer::DoGetDeviceIdentification(TDeviceIdentificationObjects& objects)
{
    // Clearing first leaves only the objects set here, each copied byte for byte from its string,
    // for the event to change.
    objects.clear();
    for (const auto& [id, value] : FDeviceIdentification)
        objects.emplace(id, std::vector<std::uint8_t>(value.begin(), value.end()));
    if (OnGetDeviceIdentification)
        OnGetDeviceIdentification(this, objects);
}

} // namespace Brevio
