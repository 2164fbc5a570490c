/*
 * Exercises TModbusBuffer, a fixed-capacity byte store with a cursor (Position) and a peak (Size),
 * along with the bit-packing helpers built on it. Writes go at the cursor and raise the peak when
 * they pass it. Single reads look at the cursor without moving it and are bounded by the capacity,
 * not by the peak. Seeks and SetPosition are bounded by the peak instead. Checksums cover only the
 * bytes before the cursor, and every failure must leave the cursor, the peak and the bytes as they
 * were.
 */
#include "BrevioError.h"
#include "ErrorMessage.h"
#include "ModbusBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Brevio {
namespace {

using Testing::ErrorMessage;

// Copies Count bytes from the start of the storage whatever the cursor and peak are, so it also
// shows bytes past the peak.
std::vector<Byte> Bytes(const TModbusBuffer& buffer, Integer count)
{
    return {buffer.StartPtr(), buffer.StartPtr() + count};
}

// Writes at the cursor; on a new buffer that leaves both cursor and peak at the byte count.
void Fill(TModbusBuffer& buffer, const std::vector<Byte>& bytes)
{
    buffer.PutBlock(bytes.data(), static_cast<Integer>(bytes.size()));
}

struct ChecksumCase {
    const char* Origin;
    std::vector<Byte> Data;
    // Expected CRC as a Word; RTU frames append it low byte first, so 0x0A84 appears as 84 0A.
    Word Crc;
    Byte Lrc;
};

std::vector<Byte> Ascii(const std::string& text) { return {text.begin(), text.end()}; }

// CRC and LRC over the bytes before the cursor.
TEST(ModbusBufferTest, ChecksumsMatchPublishedVectors)
{
    // The LRC is the two's complement of the byte sum: 01+03+01 = 0x05 gives 0xFB, and 11+03+6B+03
    // = 0x82 gives 0x7E.
    const ChecksumCase cases[] = {
        {"empty: the initial values", {}, 0xFFFF, 0x00},
        // The usual "read one holding register" request; its RTU frame ends in 84 0A.
        {"01 03 00 00 00 01", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x0A84, 0xFB},
        // The read-holding-registers example of the Modbus serial line guide: RTU check 76 87, ASCII LRC 7E.
        {"11 03 00 6B 00 03", {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}, 0x8776, 0x7E},
        // The CRC-16/MODBUS check value of the CRC catalogues.
        {"\"123456789\"", Ascii("123456789"), 0x4B37, 0x23},
        // An exception reply (address 0x0A, function 1, code 2) whose RTU frame ends in B0 53.
        {"0A 81 02", {0x0A, 0x81, 0x02}, 0x53B0, 0x73},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Origin);
        TModbusBuffer buffer(256);
        Fill(buffer, c.Data);
        EXPECT_EQ(buffer.CRC16(), c.Crc);
        EXPECT_EQ(buffer.LRC8(), c.Lrc);
    }
}

TEST(ModbusBufferTest, NewBufferIsEmpty)
{
    TModbusBuffer buffer(256);
    EXPECT_EQ(buffer.Capacity(), 256);
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(buffer.Position(), 0);
}

// With the cursor moved back to 2 only 11 03 count: the CRC equals that of a two-byte buffer and
// the LRC is the complement of 0x14, which is 0xEC.
TEST(ModbusBufferTest, ChecksumsCoverOnlyTheBytesBeforeTheCursor)
{
    TModbusBuffer buffer(16);
    Fill(buffer, {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03});
    buffer.SetPosition(2);
    TModbusBuffer firstTwo(16);
    Fill(firstTwo, {0x11, 0x03});
    EXPECT_EQ(buffer.CRC16(), firstTwo.CRC16());
    EXPECT_EQ(buffer.LRC8(), 0xEC);
}

TEST(ModbusBufferTest, CrcAppendedLowByteFirst)
{
    TModbusBuffer buffer(256);
    Fill(buffer, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    // Fill left the cursor at 6, so the check lands right after the data and the size grows to 8.
    buffer.PutWordLoHi(buffer.CRC16());
    EXPECT_EQ(buffer.Size(), 8);
    EXPECT_EQ(Bytes(buffer, 8), (std::vector<Byte>{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
}

TEST(ModbusBufferTest, WordByteOrders)
{
    TModbusBuffer buffer(8);
    buffer.PutWordHiLo(0x1234);
    buffer.PutWordLoHi(0x1234);
    EXPECT_EQ(Bytes(buffer, 4), (std::vector<Byte>{0x12, 0x34, 0x34, 0x12}));
    buffer.SetPosition(0);
    // Since reads don't move the cursor, both gets read 12 34 at position 0, the second taking
    // 0x12 as the low byte and giving 0x3412.
    EXPECT_EQ(buffer.GetWordHiLo(), 0x1234);
    EXPECT_EQ(buffer.GetWordLoHi(), 0x3412);
}

TEST(ModbusBufferTest, ReadsDoNotMoveTheCursor)
{
    TModbusBuffer buffer(8);
    Fill(buffer, {0xAB, 0xCD, 0xEF});
    buffer.SetPosition(1);
    EXPECT_EQ(buffer.GetByte(), 0xCD);
    EXPECT_EQ(buffer.GetByte(), 0xCD);
    Byte block[2] = {};
    buffer.GetBlock(block, 2);
    EXPECT_EQ(block[0], 0xCD);
    EXPECT_EQ(block[1], 0xEF);
    EXPECT_EQ(buffer.Position(), 1);
}

TEST(ModbusBufferTest, WritingBelowThePeakOverwritesWithoutGrowing)
{
    TModbusBuffer buffer(8);
    Fill(buffer, {1, 2, 3, 4, 5, 6});
    buffer.SetPosition(2);
    buffer.PutByte(0x77);
    EXPECT_EQ(buffer.Position(), 3);
    EXPECT_EQ(buffer.Size(), 6);
    EXPECT_EQ(Bytes(buffer, 6), (std::vector<Byte>{1, 2, 0x77, 4, 5, 6}));
    // Writing across the peak raises it to the cursor.
    buffer.SetPosition(5);
    buffer.PutWordHiLo(0x0809);
    EXPECT_EQ(buffer.Size(), 7);
}

TEST(ModbusBufferTest, LoweringTheSizePullsTheCursorBackRaisingItDoesNot)
{
    TModbusBuffer buffer(8);
    Fill(buffer, {1, 2, 3, 4, 5, 6});
    buffer.SetPosition(5);
    // The cursor at 5 lies past the new peak of 3, so it is pulled back to 3; raising the peak to
    // 5 afterwards leaves it there.
    buffer.SetSize(3);
    EXPECT_EQ(buffer.Position(), 3);
    buffer.SetSize(5);
    EXPECT_EQ(buffer.Position(), 3);
    // Bytes beyond a lowered peak keep their values.
    EXPECT_EQ(Bytes(buffer, 5), (std::vector<Byte>{1, 2, 3, 4, 5}));
    buffer.SetSize(0);
    EXPECT_EQ(buffer.Position(), 0);
    EXPECT_EQ(buffer.Size(), 0);
}

TEST(ModbusBufferTest, SeekModes)
{
    TModbusBuffer buffer(8);
    Fill(buffer, {1, 2, 3, 4, 5, 6});
    // Fill left the cursor at 6; word seeks step by two, byte seeks by one, and smBufEnd goes to
    // the peak, not the capacity.
    buffer.Seek(smBufStart);
    EXPECT_EQ(buffer.Position(), 0);
    buffer.Seek(smNextWord);
    EXPECT_EQ(buffer.Position(), 2);
    buffer.Seek(smNextByte);
    EXPECT_EQ(buffer.Position(), 3);
    buffer.Seek(smBufEnd);
    EXPECT_EQ(buffer.Position(), 6);
    buffer.Seek(smPriorWord);
    EXPECT_EQ(buffer.Position(), 4);
    buffer.Seek(smPriorByte);
    EXPECT_EQ(buffer.Position(), 3);
}

// Reads are bounded by the storage, not by the data: a frame parser may look one byte past the peak.
TEST(ModbusBufferTest, ReadAtThePeakInsideTheStorageSucceeds)
{
    TModbusBuffer buffer(8);
    Fill(buffer, {1, 2, 3, 4});
    buffer.Seek(smBufEnd);
    // Cursor and peak are at 4 in storage of 8, so one byte at 4 and a word over 4 and 5 both lie
    // inside the storage.
    EXPECT_NO_THROW(buffer.GetByte());
    EXPECT_NO_THROW(buffer.GetWordHiLo());
}

// Each failing operation raises its message and leaves cursor, peak and bytes as they were.
TEST(ModbusBufferTest, FailuresRaiseTheirMessageAndChangeNothing)
{
    struct Case {
        const char* Name;
        std::vector<Byte> Content; // in a buffer of capacity 8
        Integer Position;
        std::function<void(TModbusBuffer&)> Action;
        std::string Message;
    };
    const std::string noSpace = "There is not enough space in the buffer to perform the requested action";
    const std::vector<Byte> full = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<Byte> four = {1, 2, 3, 4};
    const Byte block[16] = {};
    // Zeroed source and target; sink staying zero after every case shows that a failed GetBlock
    // copies nothing.
    Byte sink[16] = {};
    // PutBlock of 5 at 4 and GetBlock of 7 at 2 each need 9 bytes of 8. Seek failures are judged
    // against the peak, not the storage: a next byte from 4 with a peak of 4 gives 5, which is
    // refused.
    const Case cases[] = {
        {"PutByte at capacity", full, 8, [](auto& b) { b.PutByte(9); }, noSpace},
        {"PutWordHiLo one byte short", full, 7, [](auto& b) { b.PutWordHiLo(9); }, noSpace},
        {"PutWordLoHi one byte short", full, 7, [](auto& b) { b.PutWordLoHi(9); }, noSpace},
        {"PutBlock one byte short", four, 4, [&](auto& b) { b.PutBlock(block, 5); }, noSpace},
        {"GetByte at capacity", full, 8, [](auto& b) { b.GetByte(); }, noSpace},
        {"GetWordLoHi one byte short", full, 7, [](auto& b) { b.GetWordLoHi(); }, noSpace},
        {"GetBlock one byte short", four, 2, [&](auto& b) { b.GetBlock(sink, 7); }, noSpace},
        {"prior byte at 0", four, 0, [](auto& b) { b.Seek(smPriorByte); }, "Buffer position is invalid (-1)"},
        {"next byte at the peak", four, 4, [](auto& b) { b.Seek(smNextByte); }, "Buffer position is invalid (5)"},
        {"prior word at 1", four, 1, [](auto& b) { b.Seek(smPriorWord); }, "Buffer position is invalid (-1)"},
        {"next word at 3", four, 3, [](auto& b) { b.Seek(smNextWord); }, "Buffer position is invalid (5)"},
        {"position past the size", four, 1, [](auto& b) { b.SetPosition(5); }, "Buffer position is invalid (5)"},
        {"size past capacity", four, 2, [](auto& b) { b.SetSize(9); }, "Buffer size is invalid (9)"},
        {"negative size", four, 2, [](auto& b) { b.SetSize(-1); }, "Buffer size is invalid (-1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TModbusBuffer buffer(8);
        Fill(buffer, c.Content);
        buffer.SetPosition(c.Position);
        // A snapshot of the whole storage, compared after the failed action to show that no byte
        // changed.
        const auto before = Bytes(buffer, 8);
        EXPECT_EQ(ErrorMessage([&] { c.Action(buffer); }), c.Message);
        EXPECT_EQ(buffer.Position(), c.Position);
        EXPECT_EQ(buffer.Size(), static_cast<Integer>(c.Content.size()));
        EXPECT_EQ(Bytes(buffer, 8), before);
        EXPECT_EQ(sink[0], 0);
    }
}

TEST(ModbusBufferTest, EmptyAndNegativeBlocksDoNothingEvenWhenFull)
{
    TModbusBuffer buffer(4);
    Fill(buffer, {1, 2, 3, 4});
    Byte block[4] = {9, 9, 9, 9};
    for (const Integer size : {0, -1, -100}) {
        buffer.PutBlock(block, size);
        buffer.GetBlock(block, size);
    }
    EXPECT_EQ(buffer.Position(), 4);
    EXPECT_EQ(buffer.Size(), 4);
    EXPECT_EQ(Bytes(buffer, 4), (std::vector<Byte>{1, 2, 3, 4}));
    EXPECT_EQ(block[0], 9);
}

TEST(ModbusBufferTest, NegativeCapacityIsRefused)
{
    EXPECT_EQ(ErrorMessage([] { TModbusBuffer buffer(-1); }), "Buffer size is invalid (-1)");
    // A capacity of zero is allowed, and its CRC over no bytes is the initial 0xFFFF.
    TModbusBuffer empty(0);
    EXPECT_EQ(empty.CRC16(), 0xFFFF);
}

TEST(BitPackingTest, ByteCountForBits)
{
    // Bits round up to whole bytes: 9 need 2 and 2008 need 251.
    const std::pair<Integer, Integer> cases[] = {{0, 0}, {1, 1}, {7, 1}, {8, 1}, {9, 2}, {16, 2}, {2008, 251}};
    for (const auto& [bits, bytes] : cases)
        EXPECT_EQ(ByteCountForBits(bits), bytes) << bits << " bits";
}

const TBitValues TenBits = {true, false, true, true, false, false, true, true, true, false};

TEST(BitPackingTest, PackAndUnpackLeastSignificantBitFirst)
{
    TModbusBuffer buffer(8);
    // The leading 0xEE shows packing starts at the cursor; the ten values then take two bytes,
    // 0xCD and 0x01, the second holding only the last two bits.
    buffer.PutByte(0xEE);
    PackBits(TenBits, buffer);
    EXPECT_EQ(buffer.Size(), 3);
    EXPECT_EQ(Bytes(buffer, 3), (std::vector<Byte>{0xEE, 0xCD, 0x01}));

    buffer.SetPosition(1);
    TBitValues values(10);
    // Unlike GetByte, unpacking advances the cursor, here by the two bytes it consumed, from 1 to
    // 3.
    UnpackBits(buffer, values);
    EXPECT_EQ(values, TenBits);
    EXPECT_EQ(buffer.Position(), 3);
}

TEST(BitPackingTest, EmptyValuesWriteNothing)
{
    TModbusBuffer buffer(4);
    PackBits({}, buffer);
    EXPECT_EQ(buffer.Size(), 0);
}

TEST(BitPackingTest, WholeBytes)
{
    TModbusBuffer buffer(4);
    TBitValues sixteen(16, false);
    // Bit 7 is the top of the first byte (0x80); bits 8 and 15 are the bottom and top of the
    // second (0x81).
    sixteen[7] = sixteen[8] = sixteen[15] = true;
    PackBits(sixteen, buffer);
    EXPECT_EQ(Bytes(buffer, buffer.Size()), (std::vector<Byte>{0x80, 0x81}));
}

TEST(BitPackingTest, PackingIntoTooSmallABufferWritesNothing)
{
    TModbusBuffer buffer(2);
    // One byte of capacity remains but ten values need two, so the pack must fail without writing
    // part of them.
    buffer.PutByte(0xEE);
    EXPECT_EQ(ErrorMessage([&] { PackBits(TenBits, buffer); }),
              "There is not enough space in the buffer to perform the requested action");
    EXPECT_EQ(buffer.Size(), 1);
    EXPECT_EQ(buffer.Position(), 1);
}

TEST(BitPackingTest, UnpackingFromTooShortAFrameFailsAtTheFirstMissingByte)
{
    struct TCase {
        Integer Capacity;
        const char* Message;
    };
    // Past the size inside the storage the step fails; at the end of the storage the read itself does.
    const TCase cases[] = {{8, "Buffer position is invalid (2)"},
                           {1, "There is not enough space in the buffer to perform the requested action"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Capacity);
        TModbusBuffer buffer(c.Capacity);
        Fill(buffer, {0xCD});
        buffer.SetPosition(0);
        // The values start false; in both cases only the eight from 0xCD are expected to change,
        // and the cursor stops at 1, just past the byte that exists.
        TBitValues values(10, false);
        EXPECT_EQ(ErrorMessage([&] { UnpackBits(buffer, values); }), c.Message);
        EXPECT_EQ(buffer.Position(), 1);
        const TBitValues firstByte{true, false, true, true, false, false, true, true, false, false};
        EXPECT_EQ(values, firstByte) << "the values of the byte that exists are stored";
    }
}

} // namespace
} // namespace Brevio
