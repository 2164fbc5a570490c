// The fields of a request or normal reply PDU, named and decoded as the function code lays them out: what a
// monitor or a traffic log shows of each frame.
#pragma once

#include "BrevioExport.h"
#include "Types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Brevio {

struct TField;

// One field's value: a number ("start": 0), a text (raw bytes in hex, "data": "0A0B"), a list ("values": 17,4)
// or a record of named fields (a file record, a device identification object).
struct TFieldValue {
    // Which of the members below holds the value.
    enum TKind { fkNumber, fkText, fkList, fkRecord };

    // Which kind of value this is; the members of the other kinds are empty.
    TKind Kind = fkNumber;
    std::int64_t Number = 0;          // fkNumber
    std::string Text;                 // fkText
    std::vector<TFieldValue> Items;   // fkList
    std::vector<TField> Fields;       // fkRecord

    // A number (implicit, so that a field is written {"start", 0}).
    TFieldValue(std::int64_t number = 0);
    // A text (implicit, as a number is).
    TFieldValue(std::string text);
    // A list of values.
    static TFieldValue List(std::vector<TFieldValue> items);
    // A record of named values, in order.
    static TFieldValue Record(std::vector<TField> fields);
};

// One named field of a frame ("start", "values", ...).
struct TField {
    // The field's name, as in the function's description: "start", "count", "values", "subFunction", ...
    std::string Name;
    // Its value.
    TFieldValue Value;
};

// A PDU's fields in frame order, for example start=0 count=2.
using TFields = std::vector<TField>;

// Defined once TField is complete: a constructor that may throw destroys the members built before.
inline TFieldValue::TFieldValue(std::int64_t number) : Number(number) {}

inline TFieldValue::TFieldValue(std::string text) : Kind(fkText), Text(std::move(text)) {}

inline TFieldValue TFieldValue::List(std::vector<TFieldValue> items)
{
    TFieldValue value;
    value.Kind = fkList;
    value.Items = std::move(items);
    return value;
}

inline TFieldValue TFieldValue::Record(std::vector<TField> fields)
{
    TFieldValue value;
    value.Kind = fkRecord;
    value.Fields = std::move(fields);
    return value;
}

// Whether a frame is read as a request or as a reply: most functions lay the two out differently.
enum TFrameRole { frRequest, frReply };

// "ReadHoldingRegisters" and the like for the function codes the library speaks; empty for any other code.
BREVIO_EXPORT std::string FunctionName(Byte function);

// The fields of Data (the bytes after the function code) in frame order. Empty when the bytes do not follow
// the function's layout: a field beyond the end, a byte count that disagrees with the quantity, or bytes left
// over. A code the library does not speak has one field, "data", in hex. BitCount is the quantity of a bit
// read's request, so that its reply shows no padding bits (0: every bit of the bytes).
BREVIO_EXPORT std::optional<TFields> DecodeFields(Byte function, TFrameRole role, const TFrameData& data,
                                                  std::size_t bitCount = 0);

// A value as text: numbers in decimal, lists joined by commas, records as {name=value ...}.
BREVIO_EXPORT std::string FieldText(const TFieldValue& value);

} // namespace Brevio
