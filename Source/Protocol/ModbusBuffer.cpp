/*
 * A fixed-capacity byte buffer with a cursor (FCurPtr) and a high-water mark (FPeakPtr) over
 * storage beginning at FStartPtr; Position and Size are measured from the start to each of them.
 * Puts write at the cursor, advance it and raise the mark. Gets read at the cursor without moving
 * it, so a reader follows each get with a Seek. CRC16 and LRC8 cover the bytes before the cursor.
 * PackBits and UnpackBits move bit lists in and out as LSB-first bytes.
 */
#include "ModbusBuffer.h"

#include "BrevioError.h"

#include <algorithm>
#include <array>

namespace Brevio {

namespace {

// CRC-16/MODBUS, reflected polynomial 0xA001; built by the compiler, so it exists before any code runs.
constexpr std::array<Word, 256> MakeCrcTable()
{
    // Each byte value is shifted right eight times, with the reflected polynomial XORed in
    // whenever a 1 bit drops out.
    std::array<Word, 256> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        table[i] = static_cast<Word>(crc);
    }
    return table;
}

constexpr std::array<Word, 256> CrcTable = MakeCrcTable();
static_assert(CrcTable[1] == 0xC0C1 && CrcTable[255] == 0x4040, "not the CRC-16/MODBUS table");

Integer CheckedCapacity(Integer capacity)
{
    // A negative capacity raises "Buffer size is invalid" with the value. A capacity of zero is
    // accepted.
    if (capacity < 0)
        RaiseError(TBrevioMessage::BufferSizeInvalid, {capacity});
    return capacity;
}

} // namespace

TModbusBuffer::TModbusBuffer(Integer capacity)
    : FCapacity(CheckedCapacity(capacity)),
      FStorage(std::make_unique<Byte[]>(static_cast<std::size_t>(capacity))),
      FCurPtr(FStorage.get()),
      FPeakPtr(FStorage.get()),
      FStartPtr(FStorage.get())
{
}

void TModbusBuffer::SetPosition(Integer value)
{
    if (value == Position())
        return;
    // A position may equal Size, one past the last byte, where the next put appends.
    if (value < 0 || value > Size())
        RaiseError(TBrevioMessage::BufferPositionInvalid, {value});
    FCurPtr = FStartPtr + value;
}

void TModbusBuffer::SetSize(Integer value)
{
    if (value == Size())
        return;
    if (value < 0 || value > FCapacity)
        RaiseError(TBrevioMessage::BufferSizeInvalid, {value});
    FPeakPtr = FStartPtr + value;
    // Shrinking the size pulls the cursor back so it never lies beyond the mark; growing the size
    // leaves the cursor where it was.
    FCurPtr = std::min(FCurPtr, FPeakPtr);
}

void TModbusBuffer::CheckSpace(Integer count) const
{
    // The room is measured from the cursor to the capacity. With capacity 256 and position 255, a
    // byte fits but a word raises "There is not enough space".
    if (FCapacity - Position() < count)
        RaiseError(TBrevioMessage::BufferNoSpace);
}

void TModbusBuffer::Advance(Integer count)
{
    FCurPtr += count;
    // The mark only grows, so rewriting earlier bytes after seeking back keeps the size.
    FPeakPtr = std::max(FPeakPtr, FCurPtr);
}

void TModbusBuffer::PutByte(Byte data)
{
    CheckSpace(1);
    FCurPtr[0] = data;
    Advance(1);
}

void TModbusBuffer::PutWordHiLo(Word data)
{
    CheckSpace(2);
    // High byte first: 0x1234 is stored as 12 34. PutWordLoHi stores it as 34 12.
    FCurPtr[0] = static_cast<Byte>(data >> 8);
    FCurPtr[1] = static_cast<Byte>(data);
    Advance(2);
}

void TModbusBuffer::PutWordLoHi(Word data)
{
    CheckSpace(2);
    FCurPtr[0] = static_cast<Byte>(data);
    FCurPtr[1] = static_cast<Byte>(data >> 8);
    Advance(2);
}

void TModbusBuffer::PutBlock(const void* buffer, Integer blockSize)
{
    // A zero or negative block size does nothing and raises nothing.
    if (blockSize <= 0)
        return;
    CheckSpace(blockSize);
    std::copy_n(static_cast<const Byte*>(buffer), blockSize, FCurPtr);
    Advance(blockSize);
}

Byte TModbusBuffer::GetByte() const
{
    // Reads at the cursor and leaves it in place.
    CheckSpace(1);
    return FCurPtr[0];
}

Word TModbusBuffer::GetWordHiLo() const
{
    CheckSpace(2);
    return static_cast<Word>(FCurPtr[0] << 8 | FCurPtr[1]);
}

Word TModbusBuffer::GetWordLoHi() const
{
    CheckSpace(2);
    return static_cast<Word>(FCurPtr[0] | FCurPtr[1] << 8);
}

void TModbusBuffer::GetBlock(void* buffer, Integer blockSize) const
{
    if (blockSize <= 0)
        return;
    CheckSpace(blockSize);
    std::copy_n(FCurPtr, blockSize, static_cast<Byte*>(buffer));
}

void TModbusBuffer::Seek(TSeekMode mode)
{
    switch (mode) {
    // The start and the mark are always valid positions, so the absolute moves need no check. The
    // relative moves go through SetPosition, which raises below 0 or past Size.
    case smBufStart: FCurPtr = FStartPtr; break;
    case smBufEnd: FCurPtr = FPeakPtr; break;
    case smPriorByte: SetPosition(Position() - 1); break;
    case smNextByte: SetPosition(Position() + 1); break;
    case smPriorWord: SetPosition(Position() - 2); break;
    case smNextWord: SetPosition(Position() + 2); break;
    default: RaiseInternalError();
    }
}

Word CRC16(const Byte* data, Integer size)
{
    // The register starts at 0xFFFF and the table processes one byte per step, with no final XOR.
    Word crc = 0xFFFF;
    for (const Byte* p = data; p != data + size; ++p)
        crc = static_cast<Word>(CrcTable[(crc ^ *p) & 0xFF] ^ (crc >> 8));
    return crc;
}

Word TModbusBuffer::CRC16() const
{
    // Covers only the bytes before the cursor, so it is computed with the cursor at the frame's
    // end, before the check bytes are put.
    return Brevio::CRC16(FStartPtr, static_cast<Integer>(FCurPtr - FStartPtr));
}

Byte TModbusBuffer::LRC8() const
{
    Byte sum = 0;
    for (const Byte* p = FStartPtr; p != FCurPtr; ++p)
        sum = static_cast<Byte>(sum + *p);
    // The two's complement of the byte sum. Bytes 01 03 sum to 0x04, giving 0xFC.
    return static_cast<Byte>(-sum);
}

Integer ByteCountForBits(Integer bitCount)
{
    // Rounds up: 10 bits take 2 bytes, 8 take 1, and 0 take none.
    return bitCount / 8 + (bitCount % 8 != 0 ? 1 : 0);
}

void PackBits(const TBitValues& values, TModbusBuffer& buffer)
{
    const Integer count = static_cast<Integer>(values.size());
    // Checked up front so that a buffer too small for the last bytes is not left half written.
    if (buffer.Capacity() - buffer.Position() < ByteCountForBits(count))
        RaiseError(TBrevioMessage::BufferNoSpace);
    // Bit i of the list goes to bit i % 8 of byte i / 8, and the unused high bits of the last byte
    // stay 0. {1, 0, 1} packs to 0x05.
    for (Integer first = 0; first < count; first += 8) {
        Byte packed = 0;
        for (Integer bit = 0; bit < 8 && first + bit < count; ++bit)
            if (values[static_cast<std::size_t>(first + bit)])
                packed = static_cast<Byte>(packed | 1u << bit);
        buffer.PutByte(packed);
    }
}

void UnpackBits(TModbusBuffer& buffer, TBitValues& values)
{
    // Byte by byte, as a field parser reads: a frame too short for the values fails at the first byte that
    // is missing, after the values of the bytes before it are stored.
    Byte packed = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i % 8 == 0) {
            packed = buffer.GetByte();
            buffer.Seek(smNextByte);
        }
        // Byte bit i % 8 becomes value i, the inverse of PackBits, so 0x05 unpacks to true, false,
        // true.
        values[i] = (packed >> (i % 8) & 1u) != 0;
    }
}

} // namespace Brevio
