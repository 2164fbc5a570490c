// 32-bit integers and floats kept in two consecutive 16-bit registers, as devices store them. Modbus itself
// says nothing about such values; the order of the two words differs from device to device, so every call
// takes it. Plain arithmetic: any thread.
#pragma once

#include "Types.h"

#include <array>
#include <bit>

namespace Brevio {

// Which of the two registers holds the high 16 bits of the value. woHighWordFirst, the default, is the order of
// the bytes inside each register carried on to the pair; many devices use woLowWordFirst instead.
enum TWordOrder : Byte { woHighWordFirst, woLowWordFirst };

// Two registers in the order they are read or written: element 0 goes to the lower register address.
using TRegisterPair = std::array<Word, 2>;

// The 32 bits that First (the register at the lower address) and Second hold together.
constexpr Cardinal RegistersToCardinal(Word first, Word second, TWordOrder order = woHighWordFirst)
{
    const Word high = order == woHighWordFirst ? first : second;
    const Word low = order == woHighWordFirst ? second : first;
    return (Cardinal{high} << 16) | low;
}

// The same bits read as a signed (two's complement) integer.
constexpr Integer RegistersToInteger(Word first, Word second, TWordOrder order = woHighWordFirst)
{
    return static_cast<Integer>(RegistersToCardinal(first, second, order));
}

// The same bits read as an IEEE 754 single-precision float (NaN and the infinities come back as they are).
constexpr float RegistersToFloat(Word first, Word second, TWordOrder order = woHighWordFirst)
{
    return std::bit_cast<float>(RegistersToCardinal(first, second, order));
}

// The two registers that hold Value, to be written from the lower address up.
constexpr TRegisterPair CardinalToRegisters(Cardinal value, TWordOrder order = woHighWordFirst)
{
    const auto high = static_cast<Word>(value >> 16);
    const auto low = static_cast<Word>(value & 0xFFFF);
    return order == woHighWordFirst ? TRegisterPair{high, low} : TRegisterPair{low, high};
}

// The two registers that hold a signed Value (two's complement), from the lower address up.
constexpr TRegisterPair IntegerToRegisters(Integer value, TWordOrder order = woHighWordFirst)
{
    return CardinalToRegisters(static_cast<Cardinal>(value), order);
}

// The two registers that hold Value as an IEEE 754 single-precision float, from the lower address up.
constexpr TRegisterPair FloatToRegisters(float value, TWordOrder order = woHighWordFirst)
{
    return CardinalToRegisters(std::bit_cast<Cardinal>(value), order);
}

} // namespace Brevio
