// A fixed-capacity frame buffer with a cursor, word access and the two Modbus error checks, and the packing
// of bit values into bytes.
#pragma once

#include "Types.h"

#include <memory>

namespace Brevio {

enum TSeekMode { smBufStart, smBufEnd, smPriorByte, smNextByte, smPriorWord, smNextWord };

// Holds one frame. Writes advance the cursor and raise the size (the peak) when they pass it; reads look at the
// cursor without moving it. Every operation either completes or raises EBrevioError before changing anything.
// The storage is reserved once at construction and never grows.
class TModbusBuffer {
public:
    // Raises "Buffer size is invalid (%d)" for a negative capacity.
    explicit TModbusBuffer(Integer capacity);
    virtual ~TModbusBuffer() = default;
    TModbusBuffer(const TModbusBuffer&) = delete;
    TModbusBuffer& operator=(const TModbusBuffer&) = delete;

    Integer Capacity() const { return FCapacity; }
    Integer Position() const { return static_cast<Integer>(FCurPtr - FStartPtr); }
    // 0 .. Size, else "Buffer position is invalid (%d)".
    void SetPosition(Integer value);
    Integer Size() const { return static_cast<Integer>(FPeakPtr - FStartPtr); }
    // 0 .. Capacity, else "Buffer size is invalid (%d)"; a cursor beyond the new peak is pulled back to it.
    void SetSize(Integer value);
    Byte* StartPtr() const { return FStartPtr; }

    void PutByte(Byte data);
    void PutWordHiLo(Word data);
    void PutWordLoHi(Word data);
    // Does nothing for a block size of 0 or less.
    void PutBlock(const void* buffer, Integer blockSize);

    // Reads are checked against the capacity, not the size: bytes past the peak are readable storage.
    Byte GetByte() const;
    Word GetWordHiLo() const;
    Word GetWordLoHi() const;
    void GetBlock(void* buffer, Integer blockSize) const;

    void Seek(TSeekMode mode);

    // CRC-16/MODBUS and the Modbus ASCII LRC over the bytes before the cursor (Position bytes, not Size).
    Word CRC16() const;
    Byte LRC8() const;

private:
    void CheckSpace(Integer count) const;
    void Advance(Integer count);

    Integer FCapacity;
    std::unique_ptr<Byte[]> FStorage;
    Byte* FCurPtr;
    Byte* FPeakPtr;
    Byte* FStartPtr;
};

// CRC-16/MODBUS of Size bytes, for line bytes that are not in a buffer.
Word CRC16(const Byte* data, Integer size);

// BitCount / 8, rounded up.
Integer ByteCountForBits(Integer bitCount);
// Appends the values at the cursor, value i in bit i mod 8 of byte i / 8, least significant bit first.
void PackBits(const TBitValues& values, TModbusBuffer& buffer);
// Fills every element of Values from the bytes at the cursor (same bit order) and leaves the cursor after the
// last byte used. A buffer whose size ends before those bytes raises "Buffer position is invalid (%d)" with the
// first position past the size, leaving buffer and values unchanged.
void UnpackBits(TModbusBuffer& buffer, TBitValues& values);

} // namespace Brevio
