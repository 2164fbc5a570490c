#include "PduLength.h"

#include "ReplyLayout.h"
#include "RequestLayout.h"

#include <algorithm>
#include <iterator>

namespace Brevio {

namespace {

enum TLengthKind : Byte {
    lkNone,        // no such PDU
    lkFixed,       // always Value bytes
    lkAtLeast,     // Value bytes as a rule, but it may carry more data
    lkCounted,     // a byte count at position Value, followed by that many bytes
    lkWordCounted, // a 16-bit byte count at position Value, high byte first, followed by that many bytes
    lkAsRequest,   // as long as the request (the diagnostics echo)
    lkMei,         // function 0x2B: told for MEI type 0x0E (device identification) only
    lkObjectList,  // the device identification reply, as long as its object headers say
};

struct TLengthRule {
    TLengthKind Kind = lkNone;
    Byte Value = 0;
};

constexpr TLengthRule Fixed(Byte size) { return {lkFixed, size}; }
constexpr TLengthRule AtLeast(Byte size) { return {lkAtLeast, size}; }
constexpr TLengthRule Counted(Byte position) { return {lkCounted, position}; }
constexpr TLengthRule WordCounted(Byte position) { return {lkWordCounted, position}; }
constexpr TLengthRule AsRequest() { return {lkAsRequest, 0}; }
constexpr TLengthRule Mei(Byte size) { return {lkMei, size}; }
constexpr TLengthRule ObjectList() { return {lkObjectList, 0}; }

struct TFunctionLengths {
    Byte Code;
    TLengthRule Request;
    TLengthRule Reply;
};

// One row per function; the layouts are those of RequestLayout.h and ReplyLayout.h.
constexpr TFunctionLengths Functions[] = {
    {mbReadCoils, Fixed(5), Counted(1)},
    {mbReadDiscreteInputs, Fixed(5), Counted(1)},
    {mbReadHoldingRegisters, Fixed(5), Counted(1)},
    {mbReadInputRegisters, Fixed(5), Counted(1)},
    {mbWriteSingleCoil, Fixed(5), Fixed(5)},
    {mbWriteSingleRegister, Fixed(5), Fixed(5)},
    {mbReadExceptionStatus, Fixed(1), Fixed(2)},
    // Return Query Data may carry any data; every other sub-function one word.
    {mbDiagnostics, AtLeast(5), AsRequest()},
    {mbGetCommEventCounter, Fixed(1), Fixed(5)},
    {mbGetCommEventLog, Fixed(1), Counted(1)},
    {mbWriteMultipleCoils, Counted(5), Fixed(5)},
    {mbWriteMultipleRegisters, Counted(5), Fixed(5)},
    {mbReportServerID, Fixed(1), Counted(1)},
    {mbReadFileRecord, Counted(1), Counted(1)},
    {mbWriteFileRecord, Counted(1), Counted(1)},
    {mbMaskWriteSingleRegister, Fixed(7), Fixed(7)},
    {mbReadWriteMultipleRegisters, Counted(9), Counted(1)},
    {mbReadFifoQueue, Fixed(3), WordCounted(1)},
    {mbEncapsulatedInterface, Mei(4), ObjectList()},
};

constexpr Byte ExceptionFlag = 0x80;
constexpr Integer ExceptionPduLength = 2;

const TFunctionLengths* FindFunction(Byte code)
{
    const auto found = std::find_if(std::begin(Functions), std::end(Functions),
                                    [code](const TFunctionLengths& row) { return row.Code == code; });
    return found == std::end(Functions) ? nullptr : found;
}

// The device identification reply walks its object headers: each gives the length of its value.
Integer ObjectListLength(const Byte* pdu, Integer available)
{
    Integer length = DeviceIdentificationReplyHeaderSize;
    if (available < length)
        return PduLengthPending;
    const Integer count = pdu[length - 1];
    for (Integer i = 0; i < count; ++i) {
        if (available < length + DeviceObjectHeaderSize)
            return PduLengthPending;
        length += DeviceObjectHeaderSize + pdu[length + 1];
        if (length > MaxPduSize)
            return PduLengthUnknown;
    }
    return length;
}

Integer Length(TLengthRule rule, const Byte* pdu, Integer available, Integer requestLength)
{
    switch (rule.Kind) {
    case lkFixed:
    case lkAtLeast:
        return rule.Value;
    case lkCounted:
        return available > rule.Value ? rule.Value + 1 + pdu[rule.Value] : PduLengthPending;
    case lkWordCounted:
        return available > rule.Value + 1 ? rule.Value + 2 + (pdu[rule.Value] << 8 | pdu[rule.Value + 1])
                                          : PduLengthPending;
    case lkAsRequest:
        return requestLength > 0 ? requestLength : PduLengthUnknown;
    case lkMei:
    case lkObjectList:
        if (available < 2)
            return PduLengthPending;
        if (pdu[1] != MeiReadDeviceIdentification)
            return PduLengthUnknown;
        return rule.Kind == lkMei ? Integer{rule.Value} : ObjectListLength(pdu, available);
    case lkNone:
        break;
    }
    return PduLengthUnknown;
}

Integer Longest(TLengthRule rule)
{
    switch (rule.Kind) {
    case lkFixed:
        return rule.Value;
    case lkAtLeast:
    case lkCounted:
    case lkWordCounted:
    case lkAsRequest:
    case lkMei: // other MEI types have other lengths
    case lkObjectList:
        return MaxPduSize;
    case lkNone:
        break;
    }
    return 0;
}

} // namespace

Integer RequestPduLength(const Byte* pdu, Integer available)
{
    if (available < 1)
        return PduLengthPending;
    const TFunctionLengths* row = FindFunction(pdu[0]);
    return row ? Length(row->Request, pdu, available, 0) : PduLengthUnknown;
}

Integer ReplyPduLength(const Byte* pdu, Integer available, Integer requestLength)
{
    if (available < 1)
        return PduLengthPending;
    if (pdu[0] > ExceptionFlag)
        return ExceptionPduLength;
    const TFunctionLengths* row = FindFunction(pdu[0]);
    return row ? Length(row->Reply, pdu, available, requestLength) : PduLengthUnknown;
}

Integer MaxPduLength(Byte code)
{
    if (code > ExceptionFlag)
        return ExceptionPduLength;
    const TFunctionLengths* row = FindFunction(code);
    return row ? std::min<Integer>(std::max(Longest(row->Request), Longest(row->Reply)), MaxPduSize) : MaxPduSize;
}

} // namespace Brevio
