/*
 * Writes the request PDUs at the buffer's cursor and checks arguments so that each request, and
 * the normal reply to each read, fits in one PDU. The range checks widen counts before adding them
 * to a start, and the file record checks total their sizes in 64 bits before comparing with
 * MaxPduSize. Each emitter writes the function code, then its fields high byte first, and several
 * begin with EmitTwoWordPdu. The diagnostic helpers all read one constant table indexed by action,
 * and raise on an action past its end.
 */
#include "RequestLayout.h"

#include "BrevioError.h"
#include "ModbusBuffer.h"
#include "ModbusFileRecord.h"

#include <array>
#include <cstdint>

namespace Brevio {

namespace {

// Counts come from container sizes; widening first keeps Start + Count from wrapping.
void CheckQuantityRange(Word start, std::size_t count, Integer limit, TBrevioMessage countMessage,
                        TBrevioMessage startMessage)
{
    // The count is checked first, so a zero count raises the count message even when the start is
    // also bad. Example: start 65535 with count 2 gives 65537, which is over 65536 and raises the
    // start message.
    if (count < 1 || count > static_cast<std::size_t>(limit))
        RaiseError(countMessage, {limit});
    if (static_cast<std::int64_t>(start) + static_cast<std::int64_t>(count) > AddressSpaceSize)
        RaiseError(startMessage, {start});
}

// Sizes are summed in 64 bits: a list may hold any number of records of up to 10000 registers.
template <class SizeOfRecord>
std::int64_t SumOverRecords(const TModbusFileRecordList& list, SizeOfRecord sizeOfRecord)
{
    std::int64_t sum = 0;
    for (Integer i = 0; i < list.Count(); ++i)
        sum += sizeOfRecord(list.Items(i));
    return sum;
}

// The byte counts of the file record PDUs: everything after the byte count field.
std::int64_t ReadFileRequestDataSize(const TModbusFileRecordList& list)
{
    // A read sub-request carries no values, so each record costs exactly FileSubRequestSize bytes.
    return std::int64_t{FileSubRequestSize} * list.Count();
}

std::int64_t ReadFileReplyDataSize(const TModbusFileRecordList& list)
{
    // Each record's sub-response takes a length byte, a reference type byte and two bytes per
    // register.
    return SumOverRecords(list,
                          [](const TModbusFileRecord& record) { return 2 * std::int64_t{record.RegCount()} + 2; });
}

std::int64_t WriteFileRequestDataSize(const TModbusFileRecordList& list)
{
    // Each write sub-request is the seven-byte header followed by its register values.
    return SumOverRecords(
        list, [](const TModbusFileRecord& record) { return FileSubRequestSize + 2 * std::int64_t{record.RegCount()}; });
}

void EmitFileSubRequest(TModbusBuffer& buffer, const TModbusFileRecord& record)
{
    buffer.PutByte(FileRecordReferenceType);
    buffer.PutWordHiLo(record.FileID());
    buffer.PutWordHiLo(record.StartReg());
    buffer.PutWordHiLo(static_cast<Word>(record.RegCount()));
}

// One row per diagnostic action: the sub-function code and data word its request sends, and the
// flag that DiagnosticEchoesData returns.
struct TDiagnosticEntry {
    Word SubFunction;
    Word DataWord;
    bool EchoesData;
};

// Indexed by TDiagnosticAction.
constexpr std::array<TDiagnosticEntry, 15> DiagnosticTable{{
    {0x0000, 0xA537, true},  // daReturnQueryData
    {0x0001, 0x0000, true},  // daRestartCommsOption
    {0x0001, 0xFF00, true},  // daRestartCommsOptionAndClearEventLog
    {0x0002, 0x0000, false}, // daReturnDiagnosticRegister
    {0x0004, 0x0000, false}, // daForceListenOnlyMode
    {0x000A, 0x0000, true},  // daClearCountersAndDiagnosticRegister
    {0x000B, 0x0000, false}, // daReturnBusMessageCount
    {0x000C, 0x0000, false}, // daReturnBusCommErrorCount
    {0x000D, 0x0000, false}, // daReturnBusExceptionErrorCount
    {0x000E, 0x0000, false}, // daReturnServerMessageCount
    {0x000F, 0x0000, false}, // daReturnServerNoReplyCount
    {0x0010, 0x0000, false}, // daReturnServerNegativeAcknowledgeCount
    {0x0011, 0x0000, false}, // daReturnServerBusyCount
    {0x0012, 0x0000, false}, // daReturnBusCharacterOverrunCount
    {0x0014, 0x0000, true},  // daClearOverrunCounterAndFlag
}};
// Compilation fails unless the table holds exactly daClearOverrunCounterAndFlag + 1 entries, one
// for each index.
static_assert(DiagnosticTable.size() == daClearOverrunCounterAndFlag + 1, "one entry per diagnostic action");

const TDiagnosticEntry& DiagnosticEntry(TDiagnosticAction action)
{
    // Values at or past the table's size raise before the table is indexed.
    if (action >= DiagnosticTable.size())
        RaiseError(TBrevioMessage::DiagnosticActionNotRecognized);
    return DiagnosticTable[action];
}

} // namespace

void CheckBitRange(Word start, std::size_t count, Integer limit)
{
    CheckQuantityRange(start, count, limit, TBrevioMessage::DiscreteCountInvalid,
                       TBrevioMessage::StartingDiscreteInvalid);
}

void CheckRegisterRange(Word start, std::size_t count, Integer limit)
{
    CheckQuantityRange(start, count, limit, TBrevioMessage::RegisterCountInvalid,
                       TBrevioMessage::StartingRegisterInvalid);
}

void CheckReadFileRecordList(const TModbusFileRecordList& list)
{
    // The 2 stands for the function code and byte count bytes. The request allows at most 35
    // records (2 + 7 * 35 = 247). The reply limits registers: one record of 124 gives 2 + 250 =
    // 252 and passes, while 125 gives 254 and raises.
    if (list.Count() == 0 || 2 + ReadFileRequestDataSize(list) > MaxPduSize ||
        2 + ReadFileReplyDataSize(list) > MaxPduSize)
        RaiseError(TBrevioMessage::FileRecordListInvalid);
}

void CheckWriteFileRecordList(const TModbusFileRecordList& list)
{
    // Only the request is checked here, since the reply to 0x15 is not measured in this file.
    if (list.Count() == 0 || 2 + WriteFileRequestDataSize(list) > MaxPduSize)
        RaiseError(TBrevioMessage::FileRecordListInvalid);
}

// There is no lower bound, so empty data passes. With the function code, 252 data bytes fill the
// 253-byte PDU.
void CheckCustomRequestSize(std::size_t size)
{
    if (size > static_cast<std::size_t>(MaxCustomDataSize))
        RaiseError(TBrevioMessage::InvalidRequestDataSize, {static_cast<std::int64_t>(size)});
}

void EmitTwoWordPdu(TModbusBuffer& buffer, Byte code, Word first, Word second)
{
    buffer.PutByte(code);
    buffer.PutWordHiLo(first);
    buffer.PutWordHiLo(second);
}

void EmitWriteMultipleCoils(TModbusBuffer& buffer, Word startBit, const TBitValues& values)
{
    const auto count = static_cast<Integer>(values.size());
    EmitTwoWordPdu(buffer, mbWriteMultipleCoils, startBit, static_cast<Word>(count));
    // The byte count covers the packed values, so 10 coils take 2 bytes.
    buffer.PutByte(static_cast<Byte>(ByteCountForBits(count)));
    PackBits(values, buffer);
}

void EmitWriteMultipleRegisters(TModbusBuffer& buffer, Word startReg, const TRegValues& values)
{
    EmitTwoWordPdu(buffer, mbWriteMultipleRegisters, startReg, static_cast<Word>(values.size()));
    // Each register takes two bytes, so the limit of 123 registers gives 246, which fits the byte
    // field.
    buffer.PutByte(static_cast<Byte>(2 * values.size()));
    EmitRegisterValues(buffer, values);
}

void EmitReadFileRecord(TModbusBuffer& buffer, const TModbusFileRecordList& list)
{
    buffer.PutByte(mbReadFileRecord);
    // The byte count is seven per record, so 35 records give 245.
    buffer.PutByte(static_cast<Byte>(ReadFileRequestDataSize(list)));
    for (Integer i = 0; i < list.Count(); ++i)
        EmitFileSubRequest(buffer, list.Items(i));
}

void EmitWriteFileRecord(TModbusBuffer& buffer, const TModbusFileRecordList& list)
{
    buffer.PutByte(mbWriteFileRecord);
    buffer.PutByte(static_cast<Byte>(WriteFileRequestDataSize(list)));
    for (Integer i = 0; i < list.Count(); ++i) {
        const TModbusFileRecord& record = list.Items(i);
        EmitFileSubRequest(buffer, record);
        // The values follow their own sub-request header directly, before the next record starts.
        for (Integer k = 0; k < record.RegCount(); ++k)
            buffer.PutWordHiLo(record.RegValues(k));
    }
}

void EmitMaskWriteSingleRegister(TModbusBuffer& buffer, Word regAddr, Word andMask, Word orMask)
{
    // The request starts like a two-word PDU (address, AND mask) and then adds the OR mask as a
    // third word.
    EmitTwoWordPdu(buffer, mbMaskWriteSingleRegister, regAddr, andMask);
    buffer.PutWordHiLo(orMask);
}

void EmitReadWriteMultipleRegisters(TModbusBuffer& buffer, Word startRegToRead, Word regCountToRead,
                                    Word startRegToWrite, const TRegValues& valuesToWrite)
{
    // The read start and read quantity form the two-word head; the write part follows with its own
    // quantity and byte count.
    EmitTwoWordPdu(buffer, mbReadWriteMultipleRegisters, startRegToRead, regCountToRead);
    buffer.PutWordHiLo(startRegToWrite);
    buffer.PutWordHiLo(static_cast<Word>(valuesToWrite.size()));
    buffer.PutByte(static_cast<Byte>(2 * valuesToWrite.size()));
    EmitRegisterValues(buffer, valuesToWrite);
}

void EmitReadFifoQueue(TModbusBuffer& buffer, Word fifoPointerAddress)
{
    buffer.PutByte(mbReadFifoQueue);
    buffer.PutWordHiLo(fifoPointerAddress);
}

void EmitReadDeviceIdentification(TModbusBuffer& buffer, Byte readDeviceIdCode, Byte objectId)
{
    buffer.PutByte(mbEncapsulatedInterface);
    buffer.PutByte(MeiReadDeviceIdentification);
    buffer.PutByte(readDeviceIdCode);
    buffer.PutByte(objectId);
}

void EmitCustomRequest(TModbusBuffer& buffer, Byte command, const TFrameData& requestData)
{
    buffer.PutByte(command);
    // The data is written unchanged after the code. Its size is expected to have passed
    // CheckCustomRequestSize first.
    buffer.PutBlock(requestData.data(), static_cast<Integer>(requestData.size()));
}

void EmitRegisterValues(TModbusBuffer& buffer, const TRegValues& values)
{
    for (Word value : values)
        buffer.PutWordHiLo(value);
}

Word DiagnosticSubFunction(TDiagnosticAction action)
{
    return DiagnosticEntry(action).SubFunction;
}

Word DiagnosticDataWord(TDiagnosticAction action)
{
    return DiagnosticEntry(action).DataWord;
}

bool DiagnosticEchoesData(TDiagnosticAction action)
{
    return DiagnosticEntry(action).EchoesData;
}

TDiagnosticAction SubFunctionToDiagnosticAction(Word code)
{
    // The scan returns the lowest index that matches, so for the shared code 0x0001 the entry at
    // index 1 wins over index 2.
    for (std::size_t i = 0; i < DiagnosticTable.size(); ++i)
        if (DiagnosticTable[i].SubFunction == code)
            return static_cast<TDiagnosticAction>(i);
    RaiseError(TBrevioMessage::DiagnosticActionNotRecognized);
}

} // namespace Brevio
