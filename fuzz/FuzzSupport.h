// Shared by the fuzz targets: reading parameters from the input, and a pseudo-terminal that lets a
// connection open (clients and servers only work on an active connection).
#pragma once

#include "Types.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Brevio::Fuzz {

// Takes bytes from the front of the input; an exhausted input reads as zeros.
class TInput {
public:
    TInput(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}

    Byte TakeByte() { return FOffset < FSize ? FData[FOffset++] : 0; }
    Word TakeWord()
    {
        const Byte high = TakeByte();
        return static_cast<Word>(high << 8 | TakeByte());
    }
    const std::uint8_t* Rest() const { return FData + FOffset; }
    std::size_t RestSize() const { return FSize - FOffset; }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FOffset = 0;
};

// The slave side of a pseudo-terminal opened once per process; its master stays open so the slave never
// hangs up.
const std::string& PortForConnection();

} // namespace Brevio::Fuzz
