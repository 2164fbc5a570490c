// How long the PDU of each function is, told from its first bytes, for requests and for normal replies: the
// rows that let a receive end a frame as soon as it is complete. Lengths count PDU bytes (the function code
// and its data). A function that has no row here has a length that cannot be told.
#pragma once

#include "Types.h"

namespace Brevio {

// What the length functions return besides a length.
inline constexpr Integer PduLengthUnknown = -1; // cannot be told
inline constexpr Integer PduLengthPending = 0;  // more bytes are needed to tell

// The length of a request PDU from its first Available bytes.
Integer RequestPduLength(const Byte* pdu, Integer available);
// The length of a reply PDU from its first Available bytes, for a request PDU of RequestLength bytes with the
// same function code. An exception reply (a function code above 0x80) has 2 bytes.
Integer ReplyPduLength(const Byte* pdu, Integer available, Integer requestLength);
// The largest PDU a request or a reply with this function code can have: an exception reply's 2 bytes for a
// code above 0x80, MaxPduSize for a code without a row.
Integer MaxPduLength(Byte code);

} // namespace Brevio
