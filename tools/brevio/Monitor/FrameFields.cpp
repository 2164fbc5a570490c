/*
 * Decodes the bytes after a function code into named JSON fields, in frame order, following the
 * layout of each function the library knows. DecodeFields copies the bytes into a TFieldReader and
 * hands it to RequestFields or ReplyFields according to the role. Each of those reads fields one
 * by one and returns empty when a byte count or value breaks the layout. Reading past the end
 * throws, and DecodeFields turns that into empty as well, as it does any bytes left unread. A
 * single table of codes and names serves FunctionName, ParseFunction and the check for unknown
 * codes.
 */
#include "FrameFields.h"

#include "BrevioError.h"
#include "Common.h"
#include "ModbusBuffer.h"
#include "ReplyLayout.h"
#include "RequestLayout.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace BrevioTool {

using namespace Brevio;

namespace {

struct TFunctionEntry {
    Byte Code;
    const char* Name;
};

// Searched in order by FunctionName and ParseFunction; a code missing here is printed as raw hex
// only and has no name to parse.
constexpr TFunctionEntry Functions[] = {
    {mbReadCoils, "ReadCoils"},
    {mbReadDiscreteInputs, "ReadDiscreteInputs"},
    {mbReadHoldingRegisters, "ReadHoldingRegisters"},
    {mbReadInputRegisters, "ReadInputRegisters"},
    {mbWriteSingleCoil, "WriteSingleCoil"},
    {mbWriteSingleRegister, "WriteSingleRegister"},
    {mbReadExceptionStatus, "ReadExceptionStatus"},
    {mbDiagnostics, "Diagnostics"},
    {mbGetCommEventCounter, "GetCommEventCounter"},
    {mbGetCommEventLog, "GetCommEventLog"},
    {mbWriteMultipleCoils, "WriteMultipleCoils"},
    {mbWriteMultipleRegisters, "WriteMultipleRegisters"},
    {mbReportServerID, "ReportServerID"},
    {mbReadFileRecord, "ReadFileRecord"},
    {mbWriteFileRecord, "WriteFileRecord"},
    {mbMaskWriteSingleRegister, "MaskWriteSingleRegister"},
    {mbReadWriteMultipleRegisters, "ReadWriteMultipleRegisters"},
    {mbReadFifoQueue, "ReadFifoQueue"},
    {mbEncapsulatedInterface, "ReadDeviceIdentification"}, // the one MEI type of serial devices, as a rule
};

// The PDU's bytes after the function code in a buffer of their own, read field by field with the layouts'
// readers; a field beyond the last byte raises EBrevioError.
class TFieldReader {
public:
    // The buffer holds exactly the data, and the seek back to its start makes the first read take
    // the first byte, so Left begins at the data size.
    explicit TFieldReader(const TFrameData& data) : FBuffer(static_cast<Integer>(data.size()))
    {
        FBuffer.PutBlock(data.data(), static_cast<Integer>(data.size()));
        FBuffer.Seek(smBufStart);
    }

    Byte ByteField() { return ReadByteField(FBuffer); }
    Word WordField() { return ReadWordField(FBuffer); }
    TJson Registers(std::size_t count)
    {
        TRegValues values(count);
        ReadRegisterValues(FBuffer, values);
        return values;
    }
    // Bits come out as 0 and 1, not JSON booleans, so text lines show "values=1,0,1".
    TJson Bits(std::size_t count)
    {
        TBitValues values(count);
        UnpackBits(FBuffer, values);
        TJson bits = TJson::array();
        for (const bool bit : values)
            bits.push_back(bit ? 1 : 0);
        return bits;
    }
    // Raw bytes as a JSON array of numbers, one per byte, each read through the same bounds check.
    TJson Bytes(std::size_t count)
    {
        TFrameData bytes(count);
        for (Byte& byte : bytes)
            byte = ReadByteField(FBuffer);
        return bytes;
    }
    Integer Left() const { return FBuffer.Size() - FBuffer.Position(); }
    // For the layouts' readers of whole PDUs.
    TModbusBuffer& Buffer() { return FBuffer; }

private:
    TModbusBuffer FBuffer;
};

// Start and quantity of a read request, or the echo of a multiple write.
TJson StartAndCount(TFieldReader& reader)
{
    TJson fields;
    fields["start"] = reader.WordField();
    fields["count"] = reader.WordField();
    return fields;
}

// Quantity, byte count and values of the multiple writes; false when the byte count disagrees.
bool WriteValues(TFieldReader& reader, TJson& fields, Word count, bool bits)
{
    const Byte byteCount = reader.ByteField();
    // The byte count must match the quantity exactly: three registers need 6, and coils need the
    // count of bytes ByteCountForBits gives. A mismatch is a layout failure, not an exception.
    if (byteCount != (bits ? ByteCountForBits(count) : 2 * count))
        return false;
    fields["values"] = bits ? reader.Bits(count) : reader.Registers(count);
    return true;
}

// Sub-function and data words, the same in a request and its reply.
TJson DiagnosticFields(TFieldReader& reader)
{
    TJson fields;
    fields["subFunction"] = reader.WordField();
    // Everything after the sub-function is read as words. An odd trailing byte stays unread, so
    // the leftover check in DecodeFields rejects the frame.
    fields["data"] = reader.Registers(static_cast<std::size_t>(reader.Left() / 2));
    return fields;
}

// Function 43 with another MEI type than device identification: the type and the bytes after it.
TJson OtherMeiType(Byte meiType, TFieldReader& reader)
{
    TFrameData rest;
    while (reader.Left() > 0)
        rest.push_back(reader.ByteField());
    // Bytes the decoder has no layout for are kept, so nothing in the PDU is silently lost.
    return TJson{{"meiType", meiType}, {"data", HexBytes(rest, "")}};
}

// Only device identification is split into read code and object id; any other MEI type keeps its
// remaining bytes raw.
TJson DeviceIdentificationRequest(TFieldReader& reader)
{
    const Byte meiType = reader.ByteField();
    if (meiType != MeiReadDeviceIdentification)
        return OtherMeiType(meiType, reader);
    TJson fields;
    fields["code"] = reader.ByteField();
    fields["object"] = reader.ByteField();
    return fields;
}

std::optional<TJson> DeviceIdentificationReply(TFieldReader& reader)
{
    // A reply whose MEI type is not device identification is shown raw. An empty one goes to the
    // library reader, which finds no fields to read.
    if (reader.Left() > 0 && reader.Buffer().GetByte() != MeiReadDeviceIdentification)
        return OtherMeiType(reader.ByteField(), reader);
    TDeviceIdentificationReply reply;
    ReadDeviceIdentificationReply(reader.Buffer(), reply);
    TJson objects = TJson::array();
    // One entry per object, in the order the reply holds them, with each value in hex because
    // object values need not be text.
    for (const auto& [id, value] : reply.Objects)
        objects.push_back({{"id", id}, {"value", HexBytes(value, "")}});
    TJson fields;
    fields["code"] = reply.ReadDeviceIdCode;
    fields["conformity"] = reply.ConformityLevel;
    fields["moreFollows"] = reply.MoreFollows;
    fields["nextObject"] = reply.NextObjectId;
    fields["objects"] = std::move(objects);
    return fields;
}

// Starts from an empty object, so requests with no data give {}. Functions not handled by the
// switch fall through to empty.
std::optional<TJson> RequestFields(Byte function, TFieldReader& reader)
{
    TJson fields = TJson::object();
    switch (function) {
    case mbReadExceptionStatus:
    case mbReportServerID:
    case mbGetCommEventCounter:
    case mbGetCommEventLog:
        // These requests have no data; any byte present stays unread and fails the leftover check.
        return fields;
    case mbDiagnostics:
        return DiagnosticFields(reader);
    case mbReadFifoQueue:
        fields["pointer"] = reader.WordField();
        return fields;
    case mbReadCoils:
    case mbReadDiscreteInputs:
    case mbReadHoldingRegisters:
    case mbReadInputRegisters:
        return StartAndCount(reader);
    case mbWriteSingleCoil: {
        fields["address"] = reader.WordField();
        const Word value = reader.WordField();
        // Only the two coil words are valid, and the value is shown as 1 or 0. Any other word,
        // such as 0x0001, makes the layout fail.
        if (value != CoilOnWord && value != CoilOffWord)
            return std::nullopt;
        fields["value"] = value == CoilOnWord ? 1 : 0;
        return fields;
    }
    case mbWriteSingleRegister:
        fields["address"] = reader.WordField();
        fields["value"] = reader.WordField();
        return fields;
    case mbWriteMultipleCoils:
    case mbWriteMultipleRegisters: {
        fields["start"] = reader.WordField();
        const Word count = reader.WordField();
        fields["count"] = count;
        if (!WriteValues(reader, fields, count, function == mbWriteMultipleCoils))
            return std::nullopt;
        return fields;
    }
    case mbReadFileRecord:
    case mbWriteFileRecord: {
        const Byte byteCount = reader.ByteField();
        // The byte count must cover exactly the rest of the PDU. Records are then read until
        // nothing is left, and a record that runs past the end throws.
        if (byteCount != reader.Left())
            return std::nullopt;
        TJson records = TJson::array();
        while (reader.Left() > 0) {
            TJson record;
            record["type"] = reader.ByteField();
            record["file"] = reader.WordField();
            record["record"] = reader.WordField();
            // A write request carries this many registers after each record header; a read request
            // carries only the length.
            const Word length = reader.WordField();
            record["length"] = length;
            if (function == mbWriteFileRecord)
                record["values"] = reader.Registers(length);
            records.push_back(std::move(record));
        }
        fields["records"] = std::move(records);
        return fields;
    }
    case mbMaskWriteSingleRegister:
        fields["address"] = reader.WordField();
        fields["and"] = reader.WordField();
        fields["or"] = reader.WordField();
        return fields;
    case mbReadWriteMultipleRegisters: {
        fields["readStart"] = reader.WordField();
        fields["readCount"] = reader.WordField();
        fields["writeStart"] = reader.WordField();
        const Word count = reader.WordField();
        fields["writeCount"] = count;
        if (!WriteValues(reader, fields, count, false))
            return std::nullopt;
        return fields;
    }
    case mbEncapsulatedInterface:
        return DeviceIdentificationRequest(reader);
    }
    return std::nullopt;
}

std::optional<TJson> ReplyFields(Byte function, TFieldReader& reader, std::size_t bitCount)
{
    TJson fields = TJson::object();
    switch (function) {
    case mbReadCoils:
    case mbReadDiscreteInputs: {
        const Byte byteCount = reader.ByteField();
        // With no quantity known, every bit of every byte is shown, so byte count 2 gives 16
        // values. With a quantity, the byte count must match it, and only that many values are
        // read, hiding the padding bits.
        if (bitCount == 0)
            bitCount = 8u * byteCount;
        else if (byteCount != ByteCountForBits(static_cast<Integer>(bitCount)))
            return std::nullopt;
        fields["values"] = reader.Bits(bitCount);
        return fields;
    }
    case mbReadHoldingRegisters:
    case mbReadInputRegisters:
    case mbReadWriteMultipleRegisters: {
        const Byte byteCount = reader.ByteField();
        // Registers need an even byte count; for example, 4 gives two values.
        if (byteCount % 2 != 0)
            return std::nullopt;
        fields["values"] = reader.Registers(byteCount / 2u);
        return fields;
    }
    case mbWriteSingleCoil:
    case mbWriteSingleRegister:
    case mbMaskWriteSingleRegister:
    case mbWriteFileRecord:
        // These replies repeat the request, so the same checks apply, such as the coil word and
        // the file record byte count.
        return RequestFields(function, reader); // the echo of the request
    case mbReadExceptionStatus:
        fields["status"] = reader.ByteField();
        return fields;
    case mbDiagnostics:
        return DiagnosticFields(reader);
    case mbGetCommEventCounter:
        fields["status"] = reader.WordField();
        fields["eventCount"] = reader.WordField();
        return fields;
    case mbGetCommEventLog: {
        constexpr Integer countersSize = 6; // status, event count, message count
        const Byte byteCount = reader.ByteField();
        // The byte count must at least hold the three counter words and equal the rest of the PDU;
        // for example, 8 leaves two event bytes. The lower bound also keeps the subtraction below
        // from going negative.
        if (byteCount < countersSize || byteCount != reader.Left())
            return std::nullopt;
        fields["status"] = reader.WordField();
        fields["eventCount"] = reader.WordField();
        fields["messageCount"] = reader.WordField();
        fields["events"] = reader.Bytes(static_cast<std::size_t>(byteCount - countersSize));
        return fields;
    }
    case mbReadFifoQueue: {
        const Word byteCount = reader.WordField();
        const Word count = reader.WordField();
        // The byte count covers the count word plus two bytes per value, and must equal the bytes
        // actually present. For example, count 3 needs byte count 8, with six bytes left after the
        // count word.
        if (byteCount != 2 + 2 * count || byteCount != 2 + reader.Left())
            return std::nullopt;
        fields["values"] = reader.Registers(count);
        return fields;
    }
    case mbWriteMultipleCoils:
    case mbWriteMultipleRegisters:
        return StartAndCount(reader);
    case mbReportServerID: {
        const Byte byteCount = reader.ByteField();
        // The id is taken as exactly byte count raw bytes. A shorter PDU throws, and a longer one
        // fails the leftover check.
        TFrameData id(byteCount);
        for (Byte& byte : id)
            byte = reader.ByteField();
        fields["id"] = HexBytes(id, "");
        return fields;
    }
    case mbReadFileRecord: {
        const Byte byteCount = reader.ByteField();
        if (byteCount != reader.Left())
            return std::nullopt;
        TJson records = TJson::array();
        while (reader.Left() > 0) {
            const Byte length = reader.ByteField();
            // An even length, zero included, cannot be one type byte plus whole registers; length
            // 5 gives the type and two values.
            if (length % 2 == 0)
                return std::nullopt; // the reference type plus whole registers
            TJson record;
            record["type"] = reader.ByteField();
            record["values"] = reader.Registers(length / 2u);
            records.push_back(std::move(record));
        }
        fields["records"] = std::move(records);
        return fields;
    }
    case mbEncapsulatedInterface:
        return DeviceIdentificationReply(reader);
    }
    return std::nullopt;
}

} // namespace

// Empty means the code has no layout here, which DecodeFields and the printers both rely on.
std::string FunctionName(Byte function)
{
    for (const auto& entry : Functions)
        if (entry.Code == function)
            return entry.Name;
    return {};
}

std::optional<Byte> ParseFunction(const std::string& text)
{
    // The lengths must be equal and each letter match regardless of case, so
    // "readholdingregisters" matches but a prefix such as "ReadCoil" does not.
    for (const auto& entry : Functions)
        if (std::equal(text.begin(), text.end(), entry.Name, entry.Name + std::char_traits<char>::length(entry.Name),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(b); }))
            return entry.Code;
    // Anything that is not a name must be a number from 1 to 127; the usage error it would raise
    // becomes empty instead.
    try {
        return static_cast<Byte>(ParseNumber(text, 1, 127, "function"));
    } catch (const TUsageError&) {
        return std::nullopt;
    }
}

std::optional<TJson> DecodeFields(Byte function, TFrameRole role, const TFrameData& data, std::size_t bitCount)
{
    // An unknown code is never a layout failure: its bytes are shown raw.
    if (FunctionName(function).empty())
        return TJson{{"data", HexBytes(data, "")}};
    try {
        TFieldReader reader(data);
        std::optional<TJson> fields =
            role == frRequest ? RequestFields(function, reader) : ReplyFields(function, reader, bitCount);
        // Fields that decoded but leave bytes behind still do not fit the layout.
        if (fields && reader.Left() != 0)
            return std::nullopt;
        return fields;
    } catch (const EBrevioError&) {
        return std::nullopt; // a field beyond the end of the frame
    }
}

} // namespace BrevioTool
