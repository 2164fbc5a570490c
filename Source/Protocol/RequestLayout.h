// The request PDUs of every function the library speaks, their limits and the argument checks that keep each
// request (and the normal reply to each read) inside one PDU. Client commands, the connection's broadcast writes
// and the server all use these definitions.
//
// The emitters write the function code and the request fields at the buffer's cursor; the caller writes the
// address byte before and the error check after. Every 16-bit field goes high byte first.
#pragma once

#include "DiagnosticAction.h"
#include "Types.h"

#include <cstddef>

namespace Brevio {

class TModbusBuffer;
class TModbusFileRecordList;

enum TFunctionCode : Byte {
    mbReadCoils = 0x01,
    mbReadDiscreteInputs = 0x02,
    mbReadHoldingRegisters = 0x03,
    mbReadInputRegisters = 0x04,
    mbWriteSingleCoil = 0x05,
    mbWriteSingleRegister = 0x06,
    mbReadExceptionStatus = 0x07,
    mbDiagnostics = 0x08,
    mbGetCommEventCounter = 0x0B,
    mbGetCommEventLog = 0x0C,
    mbWriteMultipleCoils = 0x0F,
    mbWriteMultipleRegisters = 0x10,
    mbReportServerID = 0x11,
    mbReadFileRecord = 0x14,
    mbWriteFileRecord = 0x15,
    mbMaskWriteSingleRegister = 0x16,
    mbReadWriteMultipleRegisters = 0x17,
    mbReadFifoQueue = 0x18,
    mbEncapsulatedInterface = 0x2B,
};

// The MEI type of function 0x2B that reads device identification.
inline constexpr Byte MeiReadDeviceIdentification = 0x0E;

// With the address byte and the error check, a PDU of this size fills a transaction buffer exactly.
inline constexpr Integer MaxPduSize = 253;
// Position of the first field after the function code in a frame buffer.
inline constexpr Integer PduFieldsPosition = 2;
// One past the highest coil or register address.
inline constexpr Integer AddressSpaceSize = 65536;

// Quantity limits. 2008 bits make a 251-byte read reply and 1976 a 253-byte write request, so they are not
// the 2000 and 1968 of the protocol's own tables.
inline constexpr Integer MaxReadBitCount = 2008;
inline constexpr Integer MaxWriteBitCount = 1976;
inline constexpr Integer MaxReadRegCount = 125;
inline constexpr Integer MaxWriteRegCount = 123;
inline constexpr Integer MaxReadWriteRegCount = 121;
inline constexpr Integer MaxCustomDataSize = 252;
// The protocol's limit on the values of one FIFO queue reply (0x18).
inline constexpr Integer MaxFifoCount = 31;
// The protocol's limit on the event bytes of one comm event log reply (0x0C).
inline constexpr Integer MaxCommEventLogSize = 64;

// Bytes of one file record sub-request before its register values; the first is the reference type.
inline constexpr Integer FileSubRequestSize = 7;
inline constexpr Byte FileRecordReferenceType = 6;

// The coil value word of function 0x05.
inline constexpr Word CoilOnWord = 0xFF00;
inline constexpr Word CoilOffWord = 0x0000;
constexpr Word CoilValueWord(bool value) { return value ? CoilOnWord : CoilOffWord; }

// Argument checks; each raises EBrevioError with the message of the first rule broken and changes nothing.
// Count 1 .. Limit, else "Discrete i/o count must be between 1 and %d" (Limit); Start + Count at most 65536,
// else "Starting discrete i/o index is invalid (%d)" (Start).
void CheckBitRange(Word start, std::size_t count, Integer limit);
// The same with "Register count must be between 1 and %d" and "Starting register index is invalid (%d)".
void CheckRegisterRange(Word start, std::size_t count, Integer limit);
// At least one record, a request of at most 35 sub-requests and a reply that fits in one PDU; else
// "File record list is empty or invalid".
void CheckReadFileRecordList(const TModbusFileRecordList& list);
// At least one record and a request that fits in one PDU; else "File record list is empty or invalid".
void CheckWriteFileRecordList(const TModbusFileRecordList& list);
// 0 .. 252 bytes, else "Invalid request data size (%d)" (Size).
void CheckCustomRequestSize(std::size_t size);

// Function code and two words: the reads 0x01-0x04 (start, quantity), the single writes 0x05 and 0x06
// (address, value), diagnostics 0x08 (sub-function, data) and the normal replies of 0x05, 0x06, 0x0F, 0x10.
void EmitTwoWordPdu(TModbusBuffer& buffer, Byte code, Word first, Word second);
// 0x0F: start, quantity, byte count, the values packed eight to a byte.
void EmitWriteMultipleCoils(TModbusBuffer& buffer, Word startBit, const TBitValues& values);
// 0x10: start, quantity, byte count, the values.
void EmitWriteMultipleRegisters(TModbusBuffer& buffer, Word startReg, const TRegValues& values);
// 0x14: byte count, then per record reference type 6, file number, record number, record length.
void EmitReadFileRecord(TModbusBuffer& buffer, const TModbusFileRecordList& list);
// 0x15: byte count, then per record the read sub-request followed by the record's values.
void EmitWriteFileRecord(TModbusBuffer& buffer, const TModbusFileRecordList& list);
// 0x16: address, AND mask, OR mask.
void EmitMaskWriteSingleRegister(TModbusBuffer& buffer, Word regAddr, Word andMask, Word orMask);
// 0x17: read start, read quantity, write start, write quantity, byte count, the values to write.
void EmitReadWriteMultipleRegisters(TModbusBuffer& buffer, Word startRegToRead, Word regCountToRead,
                                    Word startRegToWrite, const TRegValues& valuesToWrite);
// 0x18: the FIFO pointer address.
void EmitReadFifoQueue(TModbusBuffer& buffer, Word fifoPointerAddress);
// 0x2B with MEI type 0x0E: read device id code, object id.
void EmitReadDeviceIdentification(TModbusBuffer& buffer, Byte readDeviceIdCode, Byte objectId);
// Any function code followed by the data unchanged.
void EmitCustomRequest(TModbusBuffer& buffer, Byte command, const TFrameData& requestData);

// Register values, each high byte first; shared by requests and replies.
void EmitRegisterValues(TModbusBuffer& buffer, const TRegValues& values);

// The diagnostic sub-functions: code and data word each action sends in its 0x08 request (a two-word PDU); a
// value outside the enumeration raises "Diagnostic action was not recognized". DiagnosticEchoesData is public.
Word DiagnosticSubFunction(TDiagnosticAction action);
Word DiagnosticDataWord(TDiagnosticAction action);
// The first action with that sub-function code, so 0x0001 gives daRestartCommsOption; any other code raises
// "Diagnostic action was not recognized".
TDiagnosticAction SubFunctionToDiagnosticAction(Word code);

} // namespace Brevio
