// The serial application data unit and its two line encodings, RTU and ASCII, as one table of operations per
// transmission mode.
//
// An ADU in a buffer: server address at position 0 (0 = broadcast), function code at 1 (bit 7 set in an
// exception reply), data from 2, and the error check at the end (RTU: CRC-16, low byte first; ASCII: LRC-8).
// The ADU always includes its error check.
#pragma once

#include "ConnectionTypes.h"
#include "ModbusBuffer.h"
#include "ModbusTransaction.h"
#include "Types.h"

namespace Brevio {

// Bytes before the function code, the same in both modes.
inline constexpr Integer AduHeaderSize = 1;

class TFrameFormat {
public:
    virtual ~TFrameFormat() = default;
    TFrameFormat(const TFrameFormat&) = delete;
    TFrameFormat& operator=(const TFrameFormat&) = delete;

    virtual TTransmissionMode Mode() const = 0;

    Integer HeaderSize() const { return AduHeaderSize; }
    virtual Integer ErrorCheckSize() const = 0;
    // Capacity of every ADU buffer.
    virtual Integer MaxFrameSize() const = 0;
    // Address, function code and error check.
    Integer MinQuerySize() const { return HeaderSize() + 1 + ErrorCheckSize(); }
    // A query plus one data byte; also the exact size of an exception reply.
    Integer MinReplySize() const { return MinQuerySize() + 1; }
    // Bytes on the line for an ADU of AduSize bytes.
    virtual Integer LineLength(Integer aduSize) const = 0;
    // Size of a raw line buffer that holds any frame.
    Integer InterimBufferSize() const { return LineLength(MaxFrameSize()); }
    // Smallest raw frame DecodeFrame accepts: replies in client mode, queries in server mode, the smaller of the
    // two in monitor mode. Any other mode raises "Internal error".
    Integer MinFrameLength(TConnectionMode mode) const;

    // Appends the error check of the bytes before the cursor.
    virtual void EmitErrorCheck(TModbusBuffer& buffer) const = 0;
    // Compares the error check at the end of the buffer with the bytes before it; leaves the cursor on the
    // first error-check byte. Raises the buffer's position error for a buffer shorter than the check.
    virtual bool VerifyErrorCheck(TModbusBuffer& buffer) const = 0;

    // Writes the line form of the buffer's Size bytes to Output and returns its length (0 for an empty buffer).
    // Raises "Failed to encode frame" when it does not fit in OutputCapacity bytes, writing nothing.
    Integer EncodeFrame(TModbusBuffer& buffer, std::uint8_t* output, Integer outputCapacity) const;
    // Converts Size received line bytes into the buffer and tells whether they form a well-framed ADU with a
    // correct error check. The buffer is empty after a framing rejection and holds the ADU (Size set) after
    // an error check that fails. Raises "Failed to decode frame" when the ADU exceeds the buffer's capacity.
    bool DecodeFrame(const std::uint8_t* data, TModbusBuffer& buffer, Integer size, TConnectionMode mode) const;

    // Exactly MinReplySize bytes with a function code above 0x80.
    bool IsExceptionReply(TModbusBuffer& reply) const;

protected:
    TFrameFormat() = default;

    // The line form of AduSize bytes; Output has room for LineLength(AduSize) bytes.
    virtual void WriteLine(const Byte* adu, Integer aduSize, std::uint8_t* output) const = 0;
    // Whether Size line bytes (at least MinFrameLength) carry this mode's framing.
    virtual bool IsFramed(const std::uint8_t* data, Integer size) const = 0;
    // The ADU size of a framed line of Size bytes.
    virtual Integer AduSize(Integer lineSize) const = 0;
    // The AduSize bytes of a framed line.
    virtual void ReadLine(const std::uint8_t* data, Integer aduSize, Byte* adu) const = 0;
};

// The operations of a transmission mode; any other value raises "Internal error".
const TFrameFormat& FrameFormat(TTransmissionMode mode);

// Reading an ADU and classifying a reply: the same in both modes. Each moves the buffers' cursors to the field
// it reads.
Byte ExtractServerAddress(TModbusBuffer& buffer);
Byte ExtractCommandCode(TModbusBuffer& buffer);
// The byte after the function code, raw and classified.
void ExtractException(TModbusBuffer& buffer, TServerException& exception, Byte& exceptionCode);
bool IsSameServerAddress(TModbusBuffer& query, TModbusBuffer& reply);
bool IsReplyAddressAccepted(TModbusBuffer& query, TModbusBuffer& reply, bool promiscuous);
// The reply's function code, exception bit cleared, equals the query's.
bool IsReplyMatchingQuery(TModbusBuffer& query, TModbusBuffer& reply);
// On raw line bytes: the reply starts with the whole query.
bool IsEchoOfQuery(const std::uint8_t* queryData, Integer querySize, const std::uint8_t* replyData,
                   Integer replySize);

} // namespace Brevio
