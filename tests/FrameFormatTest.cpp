/*
 * These tests cover the RTU and ASCII frame formats that FrameFormat returns. They check each
 * format's sizes and its minimum frame length for each connection mode, and they append and verify
 * the error check. They encode a buffer into the bytes put on the line and decode line bytes back
 * into a buffer. The tests build a frame's bytes in a TModbusBuffer with the cursor at their end,
 * then EmitErrorCheck appends the check. They end with the free helpers that read the address,
 * function code and exception code, and that spot an echoed query.
 */
#include "ErrorMessage.h"
#include "FrameFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Brevio {
namespace {

using Testing::ErrorMessage;
using Bytes = std::vector<Byte>;

// These references to the two shared format objects are used by every test below.
const TFrameFormat& Rtu = FrameFormat(tmRTU);
const TFrameFormat& Ascii = FrameFormat(tmASCII);

// Copies Size bytes from StartPtr, so the error check after the cursor is included wherever
// Position stands.
Bytes Content(const TModbusBuffer& buffer)
{
    return {buffer.StartPtr(), buffer.StartPtr() + buffer.Size()};
}

// Turns the text of an ASCII line into the bytes DecodeFrame reads.
Bytes Line(const std::string& text)
{
    return {text.begin(), text.end()};
}

// A buffer of the format's frame size holding the ADU, cursor at its end.
struct Adu {
    // The capacity is the format's largest frame, and PutBlock leaves the cursor after the given
    // bytes, where EmitErrorCheck then appends the check.
    Adu(const TFrameFormat& format, const Bytes& bytes) : Buffer(format.MaxFrameSize())
    {
        Buffer.PutBlock(bytes.data(), static_cast<Integer>(bytes.size()));
    }
    TModbusBuffer Buffer;
};

// Monitor mode is the default because it has the smallest minimum length of the three modes.
bool Decode(const TFrameFormat& format, const Bytes& line, TModbusBuffer& buffer, TConnectionMode mode = cmMonitor)
{
    return format.DecodeFrame(line.data(), buffer, static_cast<Integer>(line.size()), mode);
}

TEST(FrameFormatTest, SizesPerMode)
{
    struct Case {
        const TFrameFormat& Format;
        TTransmissionMode Mode;
        Integer ErrorCheck, MaxFrame, MinQuery, MinReply, Interim;
    };
    // MinQuery is the header, one byte and the check: 1 + 1 + 2 = 4 for RTU and 1 + 1 + 1 = 3 for
    // ASCII; MinReply is one byte more. The ASCII interim size, 513, is 2 * 255 + 3, the line
    // length of the largest frame.
    const Case cases[] = {{Rtu, tmRTU, 2, 256, 4, 5, 256}, {Ascii, tmASCII, 1, 255, 3, 4, 513}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Mode));
        EXPECT_EQ(c.Format.Mode(), c.Mode);
        EXPECT_EQ(c.Format.HeaderSize(), 1);
        EXPECT_EQ(c.Format.ErrorCheckSize(), c.ErrorCheck);
        EXPECT_EQ(c.Format.MaxFrameSize(), c.MaxFrame);
        EXPECT_EQ(c.Format.MinQuerySize(), c.MinQuery);
        EXPECT_EQ(c.Format.MinReplySize(), c.MinReply);
        EXPECT_EQ(c.Format.InterimBufferSize(), c.Interim);
    }
}

TEST(FrameFormatTest, MinimumFrameLengthPerConnectionMode)
{
    const std::pair<TConnectionMode, std::pair<Integer, Integer>> cases[] = {
        {cmClient, {5, 11}}, {cmServer, {4, 9}}, {cmMonitor, {4, 9}}};
    for (const auto& [mode, lengths] : cases) {
        EXPECT_EQ(Rtu.MinFrameLength(mode), lengths.first) << int(mode);
        EXPECT_EQ(Ascii.MinFrameLength(mode), lengths.second) << int(mode);
    }
    // A connection mode outside the three, or transmission mode 2, is reported as "Internal
    // error".
    EXPECT_EQ(ErrorMessage([] { Rtu.MinFrameLength(static_cast<TConnectionMode>(3)); }), "Internal error");
    EXPECT_EQ(ErrorMessage([] { FrameFormat(static_cast<TTransmissionMode>(2)); }), "Internal error");
}

TEST(FrameFormatTest, ErrorCheckIsAppendedAfterTheCursor)
{
    Adu rtu(Rtu, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    // The check extends Size to 8 for RTU and 7 for ASCII, but the cursor stays at 6, before it.
    Rtu.EmitErrorCheck(rtu.Buffer);
    EXPECT_EQ(Content(rtu.Buffer), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
    EXPECT_TRUE(Rtu.VerifyErrorCheck(rtu.Buffer));
    EXPECT_EQ(rtu.Buffer.Position(), 6);

    Adu ascii(Ascii, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    Ascii.EmitErrorCheck(ascii.Buffer);
    EXPECT_EQ(Content(ascii.Buffer), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0xFB}));
    EXPECT_TRUE(Ascii.VerifyErrorCheck(ascii.Buffer));
    EXPECT_EQ(ascii.Buffer.Position(), 6);
}

// ADUs with their line forms. The 0x11 frames were produced by pymodbus 3.0 (RtuFramer and AsciiFramer) from
// a read holding registers request and reply and a write multiple coils request.
struct LineCase {
    const char* Name;
    Bytes Adu; // error check included
    Bytes RtuLine;
    std::string AsciiLine;
};

// RtuLine holds the two check bytes that the RTU line adds after the frame, and AsciiLine holds
// the whole ASCII line.
const LineCase Encodings[] = {
    {"read one register", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, {0x84, 0x0A}, ":010300000001FB\r\n"},
    {"pymodbus request", {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}, {0x76, 0x87}, ":1103006B00037E\r\n"},
    {"pymodbus reply", {0x11, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64}, {0xC8, 0xBA},
     ":110306022B0000006455\r\n"},
    {"pymodbus coils", {0x11, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01}, {0xBF, 0x0B},
     ":110F0013000A02CD01F3\r\n"},
};

TEST(FrameFormatTest, EncodesKnownFrames)
{
    for (const auto& c : Encodings) {
        SCOPED_TRACE(c.Name);
        // 600 bytes is more than either format's InterimBufferSize, 256 or 513.
        std::uint8_t output[600];
        Adu rtu(Rtu, c.Adu);
        Rtu.EmitErrorCheck(rtu.Buffer);
        Bytes rtuLine = c.Adu;
        rtuLine.insert(rtuLine.end(), c.RtuLine.begin(), c.RtuLine.end());
        // The RTU line is the buffer as it stands, check included. In the ASCII line each byte
        // becomes two characters between the colon and CR LF: the first row's 7 bytes give 2 * 7 +
        // 3 = 17.
        const Integer rtuLength = Rtu.EncodeFrame(rtu.Buffer, output, Rtu.InterimBufferSize());
        EXPECT_EQ(Bytes(output, output + rtuLength), rtuLine);

        Adu ascii(Ascii, c.Adu);
        Ascii.EmitErrorCheck(ascii.Buffer);
        const Integer asciiLength = Ascii.EncodeFrame(ascii.Buffer, output, Ascii.InterimBufferSize());
        EXPECT_EQ(asciiLength, 2 * ascii.Buffer.Size() + 3);
        EXPECT_EQ(std::string(output, output + asciiLength), c.AsciiLine);
    }
}

TEST(FrameFormatTest, DecodesKnownFramesInEveryConnectionMode)
{
    for (const auto& c : Encodings) {
        SCOPED_TRACE(c.Name);
        for (const TConnectionMode mode : {cmClient, cmServer, cmMonitor}) {
            Bytes rtuLine = c.Adu;
            rtuLine.insert(rtuLine.end(), c.RtuLine.begin(), c.RtuLine.end());
            TModbusBuffer rtu(Rtu.MaxFrameSize());
            // RTU decoding keeps the CRC in the buffer, so the content equals the whole line.
            EXPECT_TRUE(Decode(Rtu, rtuLine, rtu, mode));
            EXPECT_EQ(Content(rtu), rtuLine);

            TModbusBuffer ascii(Ascii.MaxFrameSize());
            EXPECT_TRUE(Decode(Ascii, Line(c.AsciiLine), ascii, mode));
            Bytes withLrc = c.Adu;
            // ASCII decoding leaves the frame bytes followed by the LRC as one byte, so Size is
            // one more than the frame's length.
            withLrc.push_back(ascii.StartPtr()[ascii.Size() - 1]);
            EXPECT_EQ(Content(ascii), withLrc);
            EXPECT_EQ(ascii.Size(), static_cast<Integer>(c.Adu.size()) + 1);
        }
    }
}

TEST(FrameFormatTest, EmptyBufferEncodesToNothing)
{
    for (const TFrameFormat* format : {&Rtu, &Ascii}) {
        TModbusBuffer empty(format->MaxFrameSize());
        std::uint8_t output[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        // With nothing in the buffer, EncodeFrame returns 0 and leaves the output as it was.
        EXPECT_EQ(format->EncodeFrame(empty, output, 4), 0);
        EXPECT_EQ(output[0], 0xAA);
    }
}

TEST(FrameFormatTest, EncodingIntoTooSmallAnAreaFailsWritingNothing)
{
    // These 7 bytes need exactly 7 output bytes for RTU and 2 * 7 + 3 = 17 for ASCII. One less
    // throws "Failed to encode frame" before anything is written.
    const Bytes adu = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0xFB};
    const std::pair<const TFrameFormat*, Integer> cases[] = {{&Rtu, 7}, {&Ascii, 17}};
    for (const auto& [format, needed] : cases) {
        Adu frame(*format, adu);
        std::uint8_t output[32] = {};
        EXPECT_EQ(ErrorMessage([&] { format->EncodeFrame(frame.Buffer, output, needed - 1); }),
                  "Failed to encode frame");
        EXPECT_EQ(output[0], 0);
        EXPECT_EQ(format->EncodeFrame(frame.Buffer, output, needed), needed);
    }
}

// Lower-case digits are not refused: the LRC decides. As the first digit of a pair a lower-case letter decodes
// right; as the second it sets bit 5 of the byte.
TEST(FrameFormatTest, AsciiLowerCaseDigits)
{
    struct Case {
        std::string Line;
        bool Accepted;
        Bytes Adu;
    };
    // 0xFB already has bit 5 set, so "fb" still decodes to 0xFB. In "0a", 0x0A becomes 0x0A | 0x20
    // = 0x2A, the LRC F1 no longer holds, and the frame is refused. In "a1", the lower-case first
    // digit gives 0xA1.
    const Case cases[] = {
        {":010300000001fb\r\n", true, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0xFB}},
        {":0103000A0001F1\r\n", true, {0x01, 0x03, 0x00, 0x0A, 0x00, 0x01, 0xF1}},
        {":0103000a0001F1\r\n", false, {0x01, 0x03, 0x00, 0x2A, 0x00, 0x01, 0xF1}},
        {":a103000000015B\r\n", true, {0xA1, 0x03, 0x00, 0x00, 0x00, 0x01, 0x5B}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        TModbusBuffer buffer(Ascii.MaxFrameSize());
        // A refused frame still leaves its decoded bytes in the buffer, so the content is checked
        // whether the frame was accepted or refused.
        EXPECT_EQ(Decode(Ascii, Line(c.Line), buffer, cmServer), c.Accepted);
        EXPECT_EQ(Content(buffer), c.Adu);
    }
}

// Each is refused before any character between the colon and CR LF is converted.
TEST(FrameFormatTest, AsciiFramingRejectedWithoutDecoding)
{
    const char* cases[] = {
        ":010300000001FB0\r\n", // even length; its first seven pairs would pass the LRC
        ";010300000001FB\r\n",  // no colon
        ":010300000001FB\n\n",  // no CR
        ":010300000001FB\r\r",  // no LF
        ":01FF\r\n",            // shorter than a query
    };
    for (const char* line : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(line)));
        // 16 marker bytes go in first. After the refusal Size is 0 while the storage still holds
        // the marker, which shows that nothing was written.
        TModbusBuffer buffer(Ascii.MaxFrameSize());
        const Bytes marker(16, 0xEE);
        buffer.PutBlock(marker.data(), 16);
        EXPECT_FALSE(Decode(Ascii, Line(line), buffer));
        EXPECT_EQ(buffer.Size(), 0);
        EXPECT_EQ(Bytes(buffer.StartPtr(), buffer.StartPtr() + 16), marker);
    }
}

TEST(FrameFormatTest, RtuMinimumLengthDependsOnTheConnectionMode)
{
    // Address 1, function 7 (read exception status), CRC: a complete 4-byte query.
    Adu query(Rtu, {0x01, 0x07});
    Rtu.EmitErrorCheck(query.Buffer);
    const Bytes line = Content(query.Buffer);
    ASSERT_EQ(line.size(), 4u);

    TModbusBuffer buffer(Rtu.MaxFrameSize());
    // The client minimum is 5, so this 4-byte query is refused in client mode but passes as a
    // server or a monitor; 3 bytes fall short everywhere.
    EXPECT_FALSE(Decode(Rtu, line, buffer, cmClient));
    EXPECT_EQ(buffer.Size(), 0); // refused before the CRC was looked at
    EXPECT_TRUE(Decode(Rtu, line, buffer, cmServer));
    EXPECT_TRUE(Decode(Rtu, line, buffer, cmMonitor));
    EXPECT_FALSE(Decode(Rtu, Bytes(line.begin(), line.end() - 1), buffer, cmMonitor));
}

TEST(FrameFormatTest, FailedErrorCheckKeepsTheDecodedBytes)
{
    // Only the last CRC byte differs from the good frame's 0x0A. Decoding returns false yet keeps
    // all 8 bytes, with the cursor at 6, before the check.
    const Bytes badCrc = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0B};
    TModbusBuffer rtu(Rtu.MaxFrameSize());
    EXPECT_FALSE(Decode(Rtu, badCrc, rtu));
    EXPECT_EQ(Content(rtu), badCrc);
    EXPECT_EQ(rtu.Position(), 6);

    TModbusBuffer ascii(Ascii.MaxFrameSize());
    // The LRC is FC where the good line has FB; the 7 decoded bytes stay, with the cursor at 6.
    EXPECT_FALSE(Decode(Ascii, Line(":010300000001FC\r\n"), ascii));
    EXPECT_EQ(Content(ascii), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0xFC}));
    EXPECT_EQ(ascii.Position(), 6);
}

TEST(FrameFormatTest, FrameLargerThanTheBufferFailsToDecode)
{
    // The capacity is 7. The 8-byte RTU line does not fit, and neither does the ASCII line, whose
    // 22 hex digits make 11 bytes. ":010300000001FB" makes 6 bytes plus the LRC, exactly 7.
    TModbusBuffer small(7);
    const Bytes rtuLine = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    EXPECT_EQ(ErrorMessage([&] { Decode(Rtu, rtuLine, small); }), "Failed to decode frame");
    EXPECT_EQ(ErrorMessage([&] { Decode(Ascii, Line(":11030600000000000000E6\r\n"), small); }),
              "Failed to decode frame");
    // Exactly the capacity fits.
    EXPECT_TRUE(Decode(Ascii, Line(":010300000001FB\r\n"), small));
}

struct ExceptionReplyCase {
    const char* Name;
    const TFrameFormat& Format;
    Bytes Adu; // without error check
    bool IsException;
};

TEST(FrameFormatTest, ExceptionReplyIsMinimumSizeWithFunctionAbove0x80)
{
    // An exception reply has exactly the minimum reply size, 3 + 2 = 5 for RTU and 3 + 1 = 4 for
    // ASCII, and a function above 0x80. 0x80 itself does not count, and one extra byte rules it
    // out.
    const ExceptionReplyCase cases[] = {
        {"RTU 0x83", Rtu, {0x01, 0x83, 0x02}, true},
        {"RTU 0x80", Rtu, {0x01, 0x80, 0x02}, false},
        {"RTU 0xFF", Rtu, {0x01, 0xFF, 0x02}, true},
        {"RTU 0x03", Rtu, {0x01, 0x03, 0x02}, false},
        {"RTU 6 bytes 0x83", Rtu, {0x01, 0x83, 0x02, 0x00}, false},
        {"ASCII 0x83", Ascii, {0x01, 0x83, 0x02}, true},
        {"ASCII 5 bytes 0x83", Ascii, {0x01, 0x83, 0x02, 0x00}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Adu reply(c.Format, c.Adu);
        c.Format.EmitErrorCheck(reply.Buffer);
        EXPECT_EQ(c.Format.IsExceptionReply(reply.Buffer), c.IsException);
    }
}

TEST(FrameFormatTest, ExtractExceptionKeepsTheRawCode)
{
    // Codes with no enumerator, 0x0B and 0x00, give seUnknown while the raw byte is kept. The
    // starting values, seServerBusy and 0xFF, show that both outputs are overwritten.
    const std::pair<Byte, TServerException> cases[] = {
        {0x02, seIllegalDataAddress}, {0x08, seMemoryParityError}, {0x0B, seUnknown}, {0x00, seUnknown}};
    for (const auto& [code, expected] : cases) {
        Adu reply(Rtu, {0x0A, 0x81, code});
        Rtu.EmitErrorCheck(reply.Buffer);
        TServerException exception = seServerBusy;
        Byte exceptionCode = 0xFF;
        ExtractException(reply.Buffer, exception, exceptionCode);
        EXPECT_EQ(exception, expected) << int(code);
        EXPECT_EQ(exceptionCode, code);
    }
}

TEST(FrameFormatTest, ServerExceptionReplyBytes)
{
    // Server 0x0A refusing function 1 with an illegal data address.
    Adu reply(Rtu, {0x0A, 0x81, ServerExceptionToExceptionCode(seIllegalDataAddress)});
    // seIllegalDataAddress maps to code 0x02, as the third byte shows.
    Rtu.EmitErrorCheck(reply.Buffer);
    EXPECT_EQ(Content(reply.Buffer), (Bytes{0x0A, 0x81, 0x02, 0xB0, 0x53}));
}

TEST(FrameFormatTest, ReplyAddressAndFunctionChecks)
{
    Adu query(Rtu, {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03});
    Adu sameServer(Rtu, {0x11, 0x83, 0x02});
    Adu otherServer(Rtu, {0x12, 0x03, 0x02});
    Adu otherFunction(Rtu, {0x11, 0x04, 0x02});

    // PutBlock left the cursor at 6. Reading the address puts it at 0, and reading the function
    // code leaves it at 1.
    EXPECT_EQ(ExtractServerAddress(query.Buffer), 0x11);
    EXPECT_EQ(query.Buffer.Position(), 0);
    EXPECT_EQ(ExtractCommandCode(query.Buffer), 0x03);
    EXPECT_EQ(query.Buffer.Position(), 1);

    EXPECT_TRUE(IsSameServerAddress(query.Buffer, sameServer.Buffer));
    EXPECT_FALSE(IsSameServerAddress(query.Buffer, otherServer.Buffer));
    // With its last argument true, a reply from a different address is accepted; with false, the
    // addresses must match.
    EXPECT_FALSE(IsReplyAddressAccepted(query.Buffer, otherServer.Buffer, false));
    EXPECT_TRUE(IsReplyAddressAccepted(query.Buffer, otherServer.Buffer, true));
    EXPECT_TRUE(IsReplyAddressAccepted(query.Buffer, sameServer.Buffer, false));

    EXPECT_TRUE(IsReplyMatchingQuery(query.Buffer, sameServer.Buffer)); // 0x83 is 0x03 with the exception bit
    // Only the function code decides this match, so a reply from server 0x12 still matches the
    // query to 0x11.
    EXPECT_TRUE(IsReplyMatchingQuery(query.Buffer, otherServer.Buffer));
    EXPECT_FALSE(IsReplyMatchingQuery(query.Buffer, otherFunction.Buffer));
}

TEST(FrameFormatTest, EchoIsAReplyThatStartsWithTheWholeQuery)
{
    // An echo is a reply that begins with every byte of the query, CRC included. Anything after
    // that is allowed, while a shorter reply, a reply with a changed byte or an empty reply is not
    // an echo.
    const Bytes query = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    struct Case {
        const char* Name;
        Bytes Reply;
        bool IsEcho;
    };
    Bytes echoAndReply = query;
    echoAndReply.insert(echoAndReply.end(), {0x01, 0x03, 0x02, 0x00, 0x2A, 0x38, 0x5B});
    Bytes lastByteDiffers = query;
    lastByteDiffers.back() = 0x0B;
    const Case cases[] = {
        {"exact echo", query, true},
        {"echo followed by the reply", echoAndReply, true},
        {"echo cut short", Bytes(query.begin(), query.end() - 1), false},
        {"last byte differs", lastByteDiffers, false},
        {"nothing received", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(IsEchoOfQuery(query.data(), static_cast<Integer>(query.size()), c.Reply.data(),
                                static_cast<Integer>(c.Reply.size())),
                  c.IsEcho);
    }
}

} // namespace
} // namespace Brevio
