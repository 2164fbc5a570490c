/*
 * Decodes a PDU's bytes into named fields, chosen by function code and role, and renders field
 * values as text. DecodeFields checks the code against the function table, copies the bytes into a
 * TFieldReader and hands it to RequestFields or ReplyFields. Their cases read fields in frame
 * order and return nullopt on a count that disagrees. A read past the end throws, and DecodeFields
 * turns that, and any bytes left unread, into nullopt as well.
 */
#include "FrameFields.h"

#include "BrevioError.h"
#include "HexBytes.h"
#include "ModbusBuffer.h"
#include "ReplyLayout.h"
#include "RequestLayout.h"

namespace Brevio {

namespace {

struct TFunctionEntry {
    Byte Code;
    const char* Name;
};

// FunctionName and the check in DecodeFields both read this table. A code added here without cases
// in RequestFields and ReplyFields therefore decodes to nullopt, not to a hex data field.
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

// Each element becomes a number value, in order, so any container of integers fits.
template <typename TValues>
TFieldValue Numbers(const TValues& values)
{
    std::vector<TFieldValue> items;
    items.reserve(values.size());
    for (const auto value : values)
        items.emplace_back(static_cast<std::int64_t>(value));
    return TFieldValue::List(std::move(items));
}

// The PDU's bytes after the function code in a buffer of their own, read field by field with the layouts'
// readers; a field beyond the last byte raises EBrevioError.
class TFieldReader {
public:
    // Seeking back to the start after PutBlock makes the reads begin at the first byte.
    explicit TFieldReader(const TFrameData& data) : FBuffer(static_cast<Integer>(data.size()))
    {
        FBuffer.PutBlock(data.data(), static_cast<Integer>(data.size()));
        FBuffer.Seek(smBufStart);
    }

    Byte ByteField() { return ReadByteField(FBuffer); }
    Word WordField() { return ReadWordField(FBuffer); }
    TFieldValue Registers(std::size_t count)
    {
        TRegValues values(count);
        ReadRegisterValues(FBuffer, values);
        return Numbers(values);
    }
    TFieldValue Bits(std::size_t count)
    {
        TBitValues values(count);
        UnpackBits(FBuffer, values);
        return Numbers(values);
    }
    TFieldValue Bytes(std::size_t count)
    {
        TFrameData bytes(count);
        for (Byte& byte : bytes)
            byte = ReadByteField(FBuffer);
        return Numbers(bytes);
    }
    // These are the bytes not yet read. DecodeFields rejects fields that leave any, and the
    // variable-length layouts loop on it or size their last field by it.
    Integer Left() const { return FBuffer.Size() - FBuffer.Position(); }
    // For the layouts' readers of whole PDUs.
    TModbusBuffer& Buffer() { return FBuffer; }

private:
    TModbusBuffer FBuffer;
};

// Start and quantity of a read request, or the echo of a multiple write.
TFields StartAndCount(TFieldReader& reader)
{
    TFields fields;
    fields.push_back({"start", reader.WordField()});
    fields.push_back({"count", reader.WordField()});
    return fields;
}

// Quantity, byte count and values of the multiple writes; false when the byte count disagrees.
bool WriteValues(TFieldReader& reader, TFields& fields, Word count, bool bits)
{
    // For coils the byte count must equal ByteCountForBits of the quantity. Registers take two
    // bytes each, so 3 registers need a byte count of 6, and a quantity above 127 can never match
    // a one-byte count.
    const Byte byteCount = reader.ByteField();
    if (byteCount != (bits ? ByteCountForBits(count) : 2 * count))
        return false;
    fields.push_back({"values", bits ? reader.Bits(count) : reader.Registers(count)});
    return true;
}

// Sub-function and data words, the same in a request and its reply.
TFields DiagnosticFields(TFieldReader& reader)
{
    TFields fields;
    fields.push_back({"subFunction", reader.WordField()});
    // Reads as many whole words as remain. An odd byte left over stays unread, and DecodeFields
    // then rejects the frame.
    fields.push_back({"data", reader.Registers(static_cast<std::size_t>(reader.Left() / 2))});
    return fields;
}

// Function 43 with another MEI type than device identification: the type and the bytes after it.
TFields OtherMeiType(Byte meiType, TFieldReader& reader)
{
    TFrameData rest;
    // Takes every remaining byte, so nothing is left over for DecodeFields to reject.
    while (reader.Left() > 0)
        rest.push_back(reader.ByteField());
    return {{"meiType", meiType}, {"data", HexBytes(rest, "")}};
}

TFields DeviceIdentificationRequest(TFieldReader& reader)
{
    const Byte meiType = reader.ByteField();
    // Only device identification has its own layout, a code then an object id. Any other MEI type
    // keeps its bytes as hex.
    if (meiType != MeiReadDeviceIdentification)
        return OtherMeiType(meiType, reader);
    TFields fields;
    fields.push_back({"code", reader.ByteField()});
    fields.push_back({"object", reader.ByteField()});
    return fields;
}

std::optional<TFields> DeviceIdentificationReply(TFieldReader& reader)
{
    if (reader.Left() > 0 && reader.Buffer().GetByte() != MeiReadDeviceIdentification)
        return OtherMeiType(reader.ByteField(), reader);
    TDeviceIdentificationReply reply;
    ReadDeviceIdentificationReply(reader.Buffer(), reply);
    std::vector<TFieldValue> objects;
    // Each object becomes a record of its id and its value bytes in hex, for example {id=1
    // value=0A0B}.
    for (const auto& [id, value] : reply.Objects)
        objects.push_back(TFieldValue::Record({{"id", id}, {"value", HexBytes(value, "")}}));
    TFields fields;
    fields.push_back({"code", reply.ReadDeviceIdCode});
    fields.push_back({"conformity", reply.ConformityLevel});
    fields.push_back({"moreFollows", reply.MoreFollows});
    fields.push_back({"nextObject", reply.NextObjectId});
    fields.push_back({"objects", TFieldValue::List(std::move(objects))});
    return fields;
}

std::optional<TFields> RequestFields(Byte function, TFieldReader& reader)
{
    TFields fields;
    switch (function) {
    // These functions carry no request data, so any byte after the function code is left over and
    // the frame is rejected.
    case mbReadExceptionStatus:
    case mbReportServerID:
    case mbGetCommEventCounter:
    case mbGetCommEventLog:
        return fields;
    case mbDiagnostics:
        return DiagnosticFields(reader);
    case mbReadFifoQueue:
        fields.push_back({"pointer", reader.WordField()});
        return fields;
    case mbReadCoils:
    case mbReadDiscreteInputs:
    case mbReadHoldingRegisters:
    case mbReadInputRegisters:
        return StartAndCount(reader);
    case mbWriteSingleCoil: {
        fields.push_back({"address", reader.WordField()});
        const Word value = reader.WordField();
        // Only the two coil words are valid values, shown as 1 and 0. Any other word rejects the
        // frame.
        if (value != CoilOnWord && value != CoilOffWord)
            return std::nullopt;
        fields.push_back({"value", value == CoilOnWord ? 1 : 0});
        return fields;
    }
    case mbWriteSingleRegister:
        fields.push_back({"address", reader.WordField()});
        fields.push_back({"value", reader.WordField()});
        return fields;
    case mbWriteMultipleCoils:
    case mbWriteMultipleRegisters: {
        fields.push_back({"start", reader.WordField()});
        const Word count = reader.WordField();
        fields.push_back({"count", count});
        if (!WriteValues(reader, fields, count, function == mbWriteMultipleCoils))
            return std::nullopt;
        return fields;
    }
    case mbReadFileRecord:
    case mbWriteFileRecord: {
        // The byte count must cover exactly the rest of the PDU. The loop then reads 7-byte
        // sub-requests (type, file, record, length), with Length registers after each one for a
        // write. A tail too short for one throws, and the frame is rejected.
        const Byte byteCount = reader.ByteField();
        if (byteCount != reader.Left())
            return std::nullopt;
        std::vector<TFieldValue> records;
        while (reader.Left() > 0) {
            TFields record;
            record.push_back({"type", reader.ByteField()});
            record.push_back({"file", reader.WordField()});
            record.push_back({"record", reader.WordField()});
            const Word length = reader.WordField();
            record.push_back({"length", length});
            if (function == mbWriteFileRecord)
                record.push_back({"values", reader.Registers(length)});
            records.push_back(TFieldValue::Record(std::move(record)));
        }
        fields.push_back({"records", TFieldValue::List(std::move(records))});
        return fields;
    }
    case mbMaskWriteSingleRegister:
        fields.push_back({"address", reader.WordField()});
        fields.push_back({"and", reader.WordField()});
        fields.push_back({"or", reader.WordField()});
        return fields;
    case mbReadWriteMultipleRegisters: {
        fields.push_back({"readStart", reader.WordField()});
        fields.push_back({"readCount", reader.WordField()});
        fields.push_back({"writeStart", reader.WordField()});
        const Word count = reader.WordField();
        fields.push_back({"writeCount", count});
        if (!WriteValues(reader, fields, count, false))
            return std::nullopt;
        return fields;
    }
    case mbEncapsulatedInterface:
        return DeviceIdentificationRequest(reader);
    }
    // Every code of the function table has a case above, and DecodeFields passes no other, so
    // nothing reaches here from there.
    return std::nullopt;
}

std::optional<TFields> ReplyFields(Byte function, TFieldReader& reader, std::size_t bitCount)
{
    TFields fields;
    switch (function) {
    case mbReadCoils:
    case mbReadDiscreteInputs: {
        const Byte byteCount = reader.ByteField();
        // BitCount 0 means the request was not heard, so every bit of the bytes is listed: a byte
        // count of 2 gives 16 values. Otherwise the byte count must be exactly the number of bytes
        // the requested bits need.
        if (bitCount == 0)
            bitCount = 8u * byteCount;
        else if (byteCount != ByteCountForBits(static_cast<Integer>(bitCount)))
            return std::nullopt;
        fields.push_back({"values", reader.Bits(bitCount)});
        return fields;
    }
    case mbReadHoldingRegisters:
    case mbReadInputRegisters:
    case mbReadWriteMultipleRegisters: {
        const Byte byteCount = reader.ByteField();
        // Registers take two bytes each: a byte count of 4 gives 2 values, and an odd count
        // rejects the frame.
        if (byteCount % 2 != 0)
            return std::nullopt;
        fields.push_back({"values", reader.Registers(byteCount / 2u)});
        return fields;
    }
    // These replies repeat the request's layout, so a coil value other than the two coil words
    // fails here too.
    case mbWriteSingleCoil:
    case mbWriteSingleRegister:
    case mbMaskWriteSingleRegister:
    case mbWriteFileRecord:
        return RequestFields(function, reader); // the echo of the request
    case mbReadExceptionStatus:
        fields.push_back({"status", reader.ByteField()});
        return fields;
    case mbDiagnostics:
        return DiagnosticFields(reader);
    case mbGetCommEventCounter:
        fields.push_back({"status", reader.WordField()});
        fields.push_back({"eventCount", reader.WordField()});
        return fields;
    case mbGetCommEventLog: {
        constexpr Integer countersSize = 6; // status, event count, message count
        const Byte byteCount = reader.ByteField();
        // The byte count must hold at least the three counter words and match the rest of the PDU.
        // What follows the counters is the events: a byte count of 10 gives 4 event bytes.
        if (byteCount < countersSize || byteCount != reader.Left())
            return std::nullopt;
        fields.push_back({"status", reader.WordField()});
        fields.push_back({"eventCount", reader.WordField()});
        fields.push_back({"messageCount", reader.WordField()});
        fields.push_back({"events", reader.Bytes(static_cast<std::size_t>(byteCount - countersSize))});
        return fields;
    }
    case mbReadFifoQueue: {
        const Word byteCount = reader.WordField();
        const Word count = reader.WordField();
        // Here the byte count is a word and includes the two-byte count after it. 3 registers need
        // a byte count of 8, with 6 bytes left once the count word is read.
        if (byteCount != 2 + 2 * count || byteCount != 2 + reader.Left())
            return std::nullopt;
        fields.push_back({"values", reader.Registers(count)});
        return fields;
    }
    case mbWriteMultipleCoils:
    case mbWriteMultipleRegisters:
        return StartAndCount(reader);
    case mbReportServerID: {
        // The id is as many bytes as the count says. A count that stops short of the end leaves
        // bytes over, which DecodeFields rejects, and one past the end throws.
        const Byte byteCount = reader.ByteField();
        TFrameData id(byteCount);
        for (Byte& byte : id)
            byte = reader.ByteField();
        fields.push_back({"id", HexBytes(id, "")});
        return fields;
    }
    case mbReadFileRecord: {
        const Byte byteCount = reader.ByteField();
        if (byteCount != reader.Left())
            return std::nullopt;
        std::vector<TFieldValue> records;
        while (reader.Left() > 0) {
            // Each sub-response length counts its type byte plus two bytes a register: length 5
            // gives the type and 2 registers.
            const Byte length = reader.ByteField();
            if (length % 2 == 0)
                return std::nullopt; // the reference type plus whole registers
            TFields record;
            record.push_back({"type", reader.ByteField()});
            record.push_back({"values", reader.Registers(length / 2u)});
            records.push_back(TFieldValue::Record(std::move(record)));
        }
        fields.push_back({"records", TFieldValue::List(std::move(records))});
        return fields;
    }
    case mbEncapsulatedInterface:
        return DeviceIdentificationReply(reader);
    }
    return std::nullopt;
}

} // namespace

// Linear search of the table; an empty name marks a code the library does not decode.
std::string FunctionName(Byte function)
{
    for (const auto& entry : Functions)
        if (entry.Code == function)
            return entry.Name;
    return {};
}

std::optional<TFields> DecodeFields(Byte function, TFrameRole role, const TFrameData& data, std::size_t bitCount)
{
    // An unknown code keeps the whole of Data as one hex field, in either role, and this path
    // never returns nullopt.
    if (FunctionName(function).empty())
        return TFields{{"data", HexBytes(data, "")}};
    try {
        TFieldReader reader(data);
        std::optional<TFields> fields =
            role == frRequest ? RequestFields(function, reader) : ReplyFields(function, reader, bitCount);
        // Fields that decoded but left bytes unread mean the layout did not fit. Such a frame is
        // rejected, not shown in part.
        if (fields && reader.Left() != 0)
            return std::nullopt;
        return fields;
    } catch (const EBrevioError&) {
        return std::nullopt; // a field beyond the end of the frame
    }
}

std::string FieldText(const TFieldValue& value)
{
    std::string text;
    // Recurses into lists and records. A list of 17 and 4 gives "17,4" and a record gives "{id=1
    // value=0A0B}"; an empty list gives "" and an empty record "{}".
    switch (value.Kind) {
    case TFieldValue::fkNumber:
        return std::to_string(value.Number);
    case TFieldValue::fkText:
        return value.Text;
    case TFieldValue::fkList:
        for (const TFieldValue& item : value.Items)
            text += (text.empty() ? "" : ",") + FieldText(item);
        return text;
    case TFieldValue::fkRecord:
        for (const TField& field : value.Fields)
            text += (text.empty() ? "" : " ") + field.Name + "=" + FieldText(field.Value);
        return "{" + text + "}";
    }
    // Reached only by a Kind outside the enum, which gives empty text.
    return text;
}

} // namespace Brevio
