/*
 * Encodes and decodes an ADU on the line in two ways, each a stateless object behind TFrameFormat.
 * RTU copies the bytes unchanged and ends them with a two-byte CRC. ASCII writes each byte as two
 * hex digits between a colon and CR LF, with a one-byte LRC. FrameFormat picks the object for a
 * transmission mode. The shared EncodeFrame and DecodeFrame call that mode's WriteLine, IsFramed,
 * AduSize and ReadLine hooks. The free Extract and Is functions read fields at fixed positions and
 * move the buffer's cursor, so a caller that reads on afterwards must set its own position.
 */
#include "FrameFormat.h"

#include "BrevioError.h"

#include <algorithm>

namespace Brevio {

namespace {

// RTU: the ADU bytes as they are; a silence on the line ends the frame.
class TRtuFrameFormat final : public TFrameFormat {
public:
    TTransmissionMode Mode() const override { return tmRTU; }
    Integer ErrorCheckSize() const override { return 2; }
    Integer MaxFrameSize() const override { return 256; }
    Integer LineLength(Integer aduSize) const override { return aduSize; }

    // The CRC goes in low byte first, the same order VerifyErrorCheck reads back with GetWordLoHi.
    void EmitErrorCheck(TModbusBuffer& buffer) const override { buffer.PutWordLoHi(buffer.CRC16()); }

    bool VerifyErrorCheck(TModbusBuffer& buffer) const override
    {
        buffer.Seek(smBufEnd);
        // Positioned two bytes before the end, so the computed CRC covers everything before the
        // stored one.
        buffer.Seek(smPriorWord);
        return buffer.CRC16() == buffer.GetWordLoHi();
    }

protected:
    void WriteLine(const Byte* adu, Integer aduSize, std::uint8_t* output) const override
    {
        std::copy_n(adu, aduSize, output);
    }
    bool IsFramed(const std::uint8_t*, Integer) const override { return true; }
    Integer AduSize(Integer lineSize) const override { return lineSize; }
    void ReadLine(const std::uint8_t* data, Integer aduSize, Byte* adu) const override
    {
        std::copy_n(data, aduSize, adu);
    }
};

// ASCII: ':', two upper-case hexadecimal digits per ADU byte (the LRC included), CR LF.
class TAsciiFrameFormat final : public TFrameFormat {
public:
    TTransmissionMode Mode() const override { return tmASCII; }
    Integer ErrorCheckSize() const override { return 1; }
    Integer MaxFrameSize() const override { return 255; }
    // A colon, two digits per byte, then CR LF: a 4-byte ADU takes 2*4+3 = 11 characters.
    Integer LineLength(Integer aduSize) const override { return 2 * aduSize + 3; }

    void EmitErrorCheck(TModbusBuffer& buffer) const override { buffer.PutByte(buffer.LRC8()); }

    bool VerifyErrorCheck(TModbusBuffer& buffer) const override
    {
        buffer.Seek(smBufEnd);
        buffer.Seek(smPriorByte);
        return buffer.LRC8() == buffer.GetByte();
    }

protected:
    static constexpr std::uint8_t Colon = ':', CR = 0x0D, LF = 0x0A;

    // Values 0 to 9 give '0' to '9' and 10 to 15 give 'A' to 'F'. For byte 0xA5, the high nibble
    // 10 gives 0x37+10 = 'A' and the low nibble gives '5'.
    static std::uint8_t Digit(unsigned value) { return static_cast<std::uint8_t>(value < 10 ? 0x30 + value : 0x37 + value); }

    // Not validated: digits and upper-case letters give their value, anything else some other value that the
    // LRC then rejects. A lower-case letter first in a pair loses its extra bit in the shift; second, it sets
    // bit 5 of the byte.
    static unsigned DigitValue(std::uint8_t c) { return static_cast<std::uint8_t>(c >= 0x41 ? c - 0x37 : c - 0x30); }

    void WriteLine(const Byte* adu, Integer aduSize, std::uint8_t* output) const override
    {
        *output++ = Colon;
        for (Integer i = 0; i < aduSize; ++i) {
            *output++ = Digit(adu[i] >> 4);
            *output++ = Digit(adu[i] & 0x0Fu);
        }
        *output++ = CR;
        *output = LF;
    }

    bool IsFramed(const std::uint8_t* data, Integer size) const override
    {
        // Every valid line has the odd length 2n+3, so an even length fails before the ends are
        // looked at. DecodeFrame's length test makes indexing size-2 possible.
        return size % 2 == 1 && data[0] == Colon && data[size - 2] == CR && data[size - 1] == LF;
    }

    // The inverse of LineLength: 11 characters give (11-3)/2 = 4 bytes.
    Integer AduSize(Integer lineSize) const override { return (lineSize - 3) / 2; }

    void ReadLine(const std::uint8_t* data, Integer aduSize, Byte* adu) const override
    {
        // Skips the leading colon; the CR LF after the last pair is never read.
        const std::uint8_t* digits = data + 1;
        for (Integer i = 0; i < aduSize; ++i, digits += 2)
            adu[i] = static_cast<Byte>(DigitValue(digits[0]) << 4 | DigitValue(digits[1]));
    }
};

// Single instances built at compile time and handed out by reference from FrameFormat; they hold
// no state.
constinit const TRtuFrameFormat RtuFrameFormat;
constinit const TAsciiFrameFormat AsciiFrameFormat;

} // namespace

Integer TFrameFormat::MinFrameLength(TConnectionMode mode) const
{
    switch (mode) {
    // For example, an RTU client's shortest reply is 1+1+2+1 = 5 bytes. An ASCII server's shortest
    // query is LineLength(3) = 9 characters.
    case cmClient: return LineLength(MinReplySize());
    case cmServer: return LineLength(MinQuerySize());
    case cmMonitor: return LineLength(std::min(MinQuerySize(), MinReplySize()));
    }
    RaiseInternalError();
}

Integer TFrameFormat::EncodeFrame(TModbusBuffer& buffer, std::uint8_t* output, Integer outputCapacity) const
{
    const Integer size = buffer.Size();
    // An empty buffer returns before the capacity test, so nothing is written.
    if (size <= 0)
        return size;
    const Integer length = LineLength(size);
    if (length > outputCapacity)
        RaiseError(TBrevioMessage::EncodeFrameFailed);
    WriteLine(buffer.StartPtr(), size, output);
    return length;
}

bool TFrameFormat::DecodeFrame(const std::uint8_t* data, TModbusBuffer& buffer, Integer size,
                               TConnectionMode mode) const
{
    buffer.SetSize(0);
    // The length test runs first, so IsFramed may read data[0] and the last two bytes without a
    // bounds check of its own.
    if (size < MinFrameLength(mode) || !IsFramed(data, size))
        return false;
    const Integer aduSize = AduSize(size);
    // Checked before ReadLine writes into the buffer, so a line too long for it never overruns it.
    if (buffer.Capacity() < aduSize)
        RaiseError(TBrevioMessage::DecodeFrameFailed);
    ReadLine(data, aduSize, buffer.StartPtr());
    buffer.SetSize(aduSize);
    return VerifyErrorCheck(buffer);
}

bool TFrameFormat::IsExceptionReply(TModbusBuffer& reply) const
{
    // The size test runs first, so the cursor moves to the function code only when the size
    // matches. A code of exactly 0x80 is not taken as an exception.
    return reply.Size() == MinReplySize() && ExtractCommandCode(reply) > 0x80;
}

const TFrameFormat& FrameFormat(TTransmissionMode mode)
{
    switch (mode) {
    case tmRTU: return RtuFrameFormat;
    case tmASCII: return AsciiFrameFormat;
    }
    RaiseInternalError();
}

Byte ExtractServerAddress(TModbusBuffer& buffer)
{
    buffer.SetPosition(0);
    return buffer.GetByte();
}

Byte ExtractCommandCode(TModbusBuffer& buffer)
{
    buffer.SetPosition(AduHeaderSize);
    return buffer.GetByte();
}

void ExtractException(TModbusBuffer& buffer, TServerException& exception, Byte& exceptionCode)
{
    // The exception code follows the function code, at position 2.
    buffer.SetPosition(AduHeaderSize + 1);
    exceptionCode = buffer.GetByte();
    exception = ExceptionCodeToServerException(exceptionCode);
}

bool IsSameServerAddress(TModbusBuffer& query, TModbusBuffer& reply)
{
    return ExtractServerAddress(query) == ExtractServerAddress(reply);
}

bool IsReplyAddressAccepted(TModbusBuffer& query, TModbusBuffer& reply, bool promiscuous)
{
    // The address comparison runs even when promiscuous, so both buffers' cursors are moved either
    // way.
    return IsSameServerAddress(query, reply) || promiscuous;
}

bool IsReplyMatchingQuery(TModbusBuffer& query, TModbusBuffer& reply)
{
    // Masking bit 7 lets an exception reply with function code 0x83 match its query's 0x03.
    return ExtractCommandCode(query) == (ExtractCommandCode(reply) & 0x7F);
}

bool IsEchoOfQuery(const std::uint8_t* queryData, Integer querySize, const std::uint8_t* replyData,
                   Integer replySize)
{
    // The size tests keep std::equal within both arrays. A query of size 0 counts as echoed by any
    // reply of non-negative size.
    return querySize >= 0 && replySize >= querySize && std::equal(queryData, queryData + querySize, replyData);
}

} // namespace Brevio
