// TModbusDataServer: a ready-made server that keeps its own coil, discrete input, holding register and input
// register tables and answers every served function from them, with no event assigned:
//
//     TModbusDataServer server;
//     server.SetHoldingRegisterCount(100);     // holding registers 0 .. 99, all 0
//     server.SetHoldingRegister(7, 1234);
//     server.SetConnection(&connection);       // a connection in server mode
//
// It accepts every command itself. The events of TModbusServer keep their meaning and are asked after the
// table has given its answer, which they may change:
// - OnAcceptCommand gets Accept true and may refuse a command;
// - OnCanRead... get Allow true for an item inside the table, false outside; OnCanWrite... get
//   iwsAllowWrite inside, iwsIllegalAddress outside; either may refuse (or allow an item the table lacks);
// - OnGet...Value get the table's value (0 or false outside the table) and may replace it in the reply;
// - OnSet...Value fire after the table has stored the value, to watch writes.
// Writes from the line reach the table only after every item of the request was allowed.
//
// Each table holds Count items at the addresses Start .. Start + Count - 1 (both default 0, so a new data
// server answers every item with "illegal data address" until it is given tables). The table must end inside
// the address space: a Start or Count that would carry it past 65535 raises "Value must be between %d and %d".
// Resizing keeps the values of the items that stay; new items hold 0 (false).
//
// It answers the other functions the client speaks as well, each from data of its own that events may change
// in the same way: read exception status (ExceptionStatus), report server ID (ServerId and RunIndicator), read
// and write file record (FileCount files numbered 1 .. FileCount, each of records 0 .. 9999 holding 0 until
// written; memory is taken for the records written, not for the files' size), mask write register and
// read/write multiple registers (the holding registers), diagnostics (the counters of TModbusServer; the
// diagnostic register reads 0 unless OnGetDiagnosticRegister says otherwise), get comm event counter and get
// comm event log (CommEventCount and CommEventLog of TModbusServer, status 0: never busy), read FIFO queue
// (the queues set with SetFifoQueue, one per FIFO pointer address) and read device identification (the
// objects set with SetDeviceIdentificationObject).
//
// Threads: by default everything here runs on the application thread, like the rest of the server, and a busy
// application thread delays every reply. With AnswerOnWorkerThread set, the connection's worker answers the
// requests itself from the tables, under the server's lock, which the setters and the item accessors below also
// take: the bus
// is served while the application thread is busy or blocked, and the application reads and changes the
// tables at any time. This holds while no event of the server is assigned and every other server of the
// connection answers on the worker thread too. Assigning any event (all of them run on the application
// thread) makes the server answer on the application thread again from the next request on; unassigning
// them all brings the worker back. Frames that fail to decode still reach OnInvalidFrameDiscard and the
// counters on the application thread. A descendant's Do overrides run on the worker thread then, with the
// lock held; such a descendant calls SetConnection(nullptr) first thing in its destructor, so that the
// worker is done with it before its part goes away.
#pragma once

#include "BrevioExport.h"
#include "DataTable.h"
#include "ModbusServer.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

BREVIO_DLL_INTERFACE_BEGIN
namespace Brevio {

// A TModbusServer that answers from tables of its own; see above.
class BREVIO_EXPORT TModbusDataServer : public TModbusServer {
public:
    // Creates a data server with empty tables and no connection; the owner, if any, destroys it.
    explicit TModbusDataServer(TComponent* owner = nullptr);
    // Leaves the connection first, which waits for a request the worker is answering from the tables.
    ~TModbusDataServer() override;

    // The class name under which stored descriptions name this component.
    std::string ClassName() const override { return "TModbusDataServer"; }
    // Those of TModbusServer (ServeMaskAndReadWrite defaulting to True here: False refuses mask write and
    // read/write), then the start and count of each table (all defaulting to 0), ExceptionStatus (0), ServerId
    // (empty), RunIndicator (True), FileCount (0), AnswerOnWorkerThread (False), and the device identification
    // objects (all empty): VendorName, ProductCode, MajorMinorRevision, VendorUrl, ProductName, ModelName,
    // UserApplicationName for objects 0 to 6, DeviceObject7 .. DeviceObject255 for the others.
    const std::vector<TPropertyInfo>& Properties() const override;

    // Whether the connection's worker answers this server's requests itself (see Threads above); default
    // False. May change at any time; the worker looks at it for each request.
    bool AnswerOnWorkerThread() const { return FAnswerOnWorkerThread; }
    void SetAnswerOnWorkerThread(bool value);

    // The first address and the size of each table (see above). Setting the current value does nothing; a
    // value that carries the table past 65535 raises "Value must be between %d and %d" and changes nothing.
    // Tables may change while the server serves, between requests.
    Word CoilStart() const { return FCoils.Start(); }
    void SetCoilStart(Word value);
    Integer CoilCount() const { return FCoils.Count(); }
    void SetCoilCount(Integer value);
    Word DiscreteInputStart() const { return FDiscreteInputs.Start(); }
    void SetDiscreteInputStart(Word value);
    Integer DiscreteInputCount() const { return FDiscreteInputs.Count(); }
    void SetDiscreteInputCount(Integer value);
    Word HoldingRegisterStart() const { return FHoldingRegisters.Start(); }
    void SetHoldingRegisterStart(Word value);
    Integer HoldingRegisterCount() const { return FHoldingRegisters.Count(); }
    void SetHoldingRegisterCount(Integer value);
    Word InputRegisterStart() const { return FInputRegisters.Start(); }
    void SetInputRegisterStart(Word value);
    Integer InputRegisterCount() const { return FInputRegisters.Count(); }
    void SetInputRegisterCount(Integer value);

    // The items themselves, by protocol address; each takes the server's lock. An address outside its table raises "Discrete i/o index is
    // invalid (%d)" for bits and "Register index is invalid (%d)" for registers. Setting an item fires no event.
    bool Coil(Word bitAddr) const { return Locked([&] { return FCoils.Get(bitAddr); }); }
    void SetCoil(Word bitAddr, bool value) { Locked([&] { FCoils.Set(bitAddr, value); }); }
    bool DiscreteInput(Word bitAddr) const { return Locked([&] { return FDiscreteInputs.Get(bitAddr); }); }
    void SetDiscreteInput(Word bitAddr, bool value) { Locked([&] { FDiscreteInputs.Set(bitAddr, value); }); }
    Word HoldingRegister(Word regAddr) const { return Locked([&] { return FHoldingRegisters.Get(regAddr); }); }
    void SetHoldingRegister(Word regAddr, Word value) { Locked([&] { FHoldingRegisters.Set(regAddr, value); }); }
    Word InputRegister(Word regAddr) const { return Locked([&] { return FInputRegisters.Get(regAddr); }); }
    void SetInputRegister(Word regAddr, Word value) { Locked([&] { FInputRegisters.Set(regAddr, value); }); }

    // The status byte of read exception status.
    Byte ExceptionStatus() const { return FExceptionStatus; }
    void SetExceptionStatus(Byte value) { Locked([&] { FExceptionStatus = value; }); }
    // The identification bytes of report server ID, at most 250 (else "Value must be between %d and %d"),
    // followed in the reply by the run indicator (0xFF for true, 0x00 for false).
    const std::string& ServerId() const { return FServerId; }
    void SetServerId(const std::string& value);
    bool RunIndicator() const { return FRunIndicator; }
    void SetRunIndicator(bool value) { Locked([&] { FRunIndicator = value; }); }
    // Files 1 .. FileCount exist (0 .. 65535); shrinking drops the contents of the files beyond.
    Integer FileCount() const { return FFileCount; }
    void SetFileCount(Integer value);
    // One register of a file, by file and record number; outside the files or beyond record 9999 raises
    // "Register index is invalid (%d)" with the record number.
    Word FileRecord(Word fileNumber, Word recordNumber) const;
    void SetFileRecord(Word fileNumber, Word recordNumber, Word value);
    // The FIFO queue read at a FIFO pointer address, first value first. A read of an address without a queue
    // answers "illegal data address", of a queue of more than 31 values "illegal data value" (the protocol's
    // limit), and leaves the queue as it was. SetFifoQueue makes or replaces the queue (an empty one reads as
    // a queue of no values); RemoveFifoQueue takes it away (nothing happens for an address without one).
    // FifoQueue raises "Register index is invalid (%d)" for an address without a queue.
    TRegValues FifoQueue(Word fifoPointerAddress) const;
    void SetFifoQueue(Word fifoPointerAddress, const TRegValues& values);
    void RemoveFifoQueue(Word fifoPointerAddress);
    // The device identification object with that id (see DeviceIdentification.h): empty until set, and sent
    // only while not empty, except the mandatory basic objects 0 to 2, which are sent empty. At most 244 bytes
    // (else "Value must be between 0 and 244"), so that each fits in a reply.
    std::string DeviceIdentificationObject(Byte objectId) const;
    void SetDeviceIdentificationObject(Byte objectId, const std::string& value);

protected:
    // AnswerOnWorkerThread while no event is assigned.
    bool AnswersOnWorkerThread() const override;
    // All fifteen function codes listed above, whatever events are assigned.
    bool ServesCommand(Byte command) const override;
    // Each Do override computes the table's answer and hands it to the event as its default (see above).
    bool DoAcceptCommand(Byte command) override;
    bool DoCanReadCoil(Word bitAddr) override;
    bool DoCanReadDiscreteInput(Word bitAddr) override;
    bool DoCanReadHoldingRegister(Word regAddr) override;
    bool DoCanReadInputRegister(Word regAddr) override;
    TItemWriteStatus DoCanWriteCoil(Word bitAddr, bool bitValue) override;
    TItemWriteStatus DoCanWriteHoldingRegister(Word regAddr, Word regValue) override;
    bool DoGetCoilValue(Word bitAddr) override;
    bool DoGetDiscreteInputValue(Word bitAddr) override;
    Word DoGetHoldingRegisterValue(Word regAddr) override;
    Word DoGetInputRegisterValue(Word regAddr) override;
    void DoSetCoilValue(Word bitAddr, bool bitValue) override;
    void DoSetHoldingRegisterValue(Word regAddr, Word regValue) override;
    Byte DoGetExceptionStatus() override;
    void DoGetServerIdentification(TServerIdentificationData& serverId, bool& runIndicator) override;
    // File records: the can-events get permission (iwsAllowWrite) when the file is one of 1 .. FileCount,
    // else refusal ("illegal data address"); reads and writes go to that file's registers.
    bool DoCanReadFileRecord(const TModbusFileRecord& fileRecord) override;
    void DoGetFileRecord(TModbusFileRecord& fileRecord) override;
    TItemWriteStatus DoCanWriteFileRecord(const TModbusFileRecord& fileRecord) override;
    void DoSetFileRecord(const TModbusFileRecord& fileRecord) override;
    // FIFO queues: permission for an address with a queue, and its values.
    bool DoCanReadFifoQueue(Word fifoPointerAddress) override;
    void DoGetFifoQueue(Word fifoPointerAddress, TRegValues& fifoValues) override;
    // The objects set here, then the event, which may change them.
    void DoGetDeviceIdentification(TDeviceIdentificationObjects& objects) override;

private:
    // Runs Access with the server's lock held; the accessors above go through it.
    template <class F>
    auto Locked(F access) const -> decltype(access())
    {
        const std::lock_guard guard(FLock);
        return access();
    }
    bool HasFile(Word fileNumber) const { return fileNumber >= 1 && fileNumber <= FFileCount; }
    // File records are kept in blocks of FileBlockSize registers, each made when one of its registers is first
    // written, so that memory follows what was written rather than the files' size.
    static constexpr Integer FileBlockSize = 16;
    using TFileBlock = std::array<Word, FileBlockSize>;
    static std::uint32_t FileBlockKey(Word fileNumber, Integer recordNumber);
    // The stored value (0 until written), or the register to write, which is then made.
    Word StoredFileRecord(Word fileNumber, Integer recordNumber) const;
    Word& WritableFileRecord(Word fileNumber, Integer recordNumber);

    TDataTable<bool> FCoils{TBrevioMessage::DiscreteIndexInvalid};
    TDataTable<bool> FDiscreteInputs{TBrevioMessage::DiscreteIndexInvalid};
    TDataTable<Word> FHoldingRegisters{TBrevioMessage::RegisterIndexInvalid};
    TDataTable<Word> FInputRegisters{TBrevioMessage::RegisterIndexInvalid};
    Byte FExceptionStatus = 0;
    std::string FServerId;
    bool FRunIndicator = true;
    Integer FFileCount = 0;
    std::map<std::uint32_t, TFileBlock> FFileBlocks; // by FileBlockKey
    std::map<Word, TRegValues> FFifoQueues; // by FIFO pointer address
    std::map<Byte, std::string> FDeviceIdentification; // the objects that are not empty, by object id
    bool FAnswerOnWorkerThread = false;
};

} // namespace Brevio
BREVIO_DLL_INTERFACE_END
