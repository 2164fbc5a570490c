// A fixed-capacity frame buffer with a cursor, word access and the two Modbus error checks, and the packing
// of bit values into bytes.
#pragma once

#include "BrevioExport.h"
#include "Types.h"

#include <memory>

BREVIO_DLL_INTERFACE_BEGIN
namespace Brevio {

// Cursor moves for Seek: to the start, to the end (the size), or one byte / one word back or forward.
enum TSeekMode { smBufStart, smBufEnd, smPriorByte, smNextByte, smPriorWord, smNextWord };

// Holds one frame. Writes advance the cursor and raise the size (the peak) when they pass it; reads look at the
// cursor without moving it. Every operation either completes or raises EBrevioError before changing anything.
// The storage is reserved once at construction and never grows. A buffer does no locking and no thread check: use
// it from one thread at a time (the connection fills and reads frames on its worker thread while an exchange runs).
class BREVIO_EXPORT TModbusBuffer {
public:
    // Reserves capacity bytes; cursor and size start at 0. Raises "Buffer size is invalid (%d)" for a negative
    // capacity.
    explicit TModbusBuffer(Integer capacity);
    virtual ~TModbusBuffer() = default;
    TModbusBuffer(const TModbusBuffer&) = delete;
    TModbusBuffer& operator=(const TModbusBuffer&) = delete;

    // The fixed number of bytes the storage holds.
    Integer Capacity() const { return FCapacity; }
    // The cursor, as an offset from the start.
    Integer Position() const { return static_cast<Integer>(FCurPtr - FStartPtr); }
    // Moves the cursor; 0 .. Size, else "Buffer position is invalid (%d)".
    void SetPosition(Integer value);
    // The peak: the number of bytes written (or set by SetSize) so far.
    Integer Size() const { return static_cast<Integer>(FPeakPtr - FStartPtr); }
    // Sets the peak, 0 .. Capacity, else "Buffer size is invalid (%d)"; the bytes keep their values and a cursor
    // beyond the new peak is pulled back to it.
    void SetSize(Integer value);
    // The first byte of the storage, for copying a frame in or out in one go; stable for the buffer's lifetime.
    Byte* StartPtr() const { return FStartPtr; }

    // Writes at the cursor and moves it past the data. Each raises "There is not enough space in the buffer to
    // perform the requested action" when fewer bytes than needed remain before the capacity, writing nothing.
    // HiLo puts the high byte first (Modbus register order), LoHi the low byte first (the RTU CRC's order).
    void PutByte(Byte data);
    void PutWordHiLo(Word data);
    void PutWordLoHi(Word data);
    // Copies blockSize bytes from buffer; does nothing for a block size of 0 or less.
    void PutBlock(const void* buffer, Integer blockSize);

    // Read at the cursor without moving it (advance with Seek). Reads are checked against the capacity, not the
    // size: bytes past the peak are readable storage. Too few bytes left before the capacity raises the no-space
    // error. GetBlock copies blockSize bytes into buffer and does nothing for a block size of 0 or less.
    Byte GetByte() const;
    Word GetWordHiLo() const;
    Word GetWordLoHi() const;
    void GetBlock(void* buffer, Integer blockSize) const;

    // smBufStart and smBufEnd always succeed; the byte and word steps go through SetPosition, so a step before 0
    // or past the size raises "Buffer position is invalid (%d)" and leaves the cursor where it was.
    void Seek(TSeekMode mode);

    // CRC-16/MODBUS and the Modbus ASCII LRC over the bytes before the cursor (Position bytes, not Size), so a frame
    // is checked by placing the cursor after its data. Never raise.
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
BREVIO_EXPORT Word CRC16(const Byte* data, Integer size);

// BitCount / 8, rounded up: the bytes PackBits writes for that many values.
BREVIO_EXPORT Integer ByteCountForBits(Integer bitCount);
// Appends the values at the cursor, value i in bit i mod 8 of byte i / 8, least significant bit first; unused
// high bits of the last byte are 0. Raises the no-space error before writing anything when the bytes do not fit.
BREVIO_EXPORT void PackBits(const TBitValues& values, TModbusBuffer& buffer);
// Fills every element of Values from the bytes at the cursor (same bit order) and leaves the cursor after the
// last byte used. It reads byte by byte (GetByte, then Seek(smNextByte)), so a buffer that ends before those
// bytes raises the error of that step: "Buffer position is invalid (%d)" past the size, or the no-space error
// at the capacity; the values of the bytes before are stored and the cursor stays after the last of them.
BREVIO_EXPORT void UnpackBits(TModbusBuffer& buffer, TBitValues& values);

} // namespace Brevio
BREVIO_DLL_INTERFACE_END
