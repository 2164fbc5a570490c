// 32-bit values in register pairs, both ways and in both word orders.
#include "RegisterValues.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Brevio {
namespace {

TEST(RegisterValuesTest, PairsReadAndWriteTheSameBitsInEitherOrder)
{
    // One row: both registers in wire order, the word order, and the same 32 bits as unsigned,
    // signed and float.
    struct Case {
        Word First;
        Word Second;
        TWordOrder Order;
        Cardinal Bits;
        Integer Signed;
        float Float;
    };
    // The rows cover pi and -1.5 in both orders, a NaN pattern, the smallest subnormal and the
    // sign bit alone; -2147483647 - 1 is written that way because 2147483648 is not an int
    // literal.
    const Case cases[] = {
        {0x4049, 0x0FDB, woHighWordFirst, 0x40490FDB, 0x40490FDB, 3.14159274f},
        {0x0FDB, 0x4049, woLowWordFirst, 0x40490FDB, 0x40490FDB, 3.14159274f},
        {0xBFC0, 0x0000, woHighWordFirst, 0xBFC00000, -1077936128, -1.5f},
        {0x0000, 0xBFC0, woLowWordFirst, 0xBFC00000, -1077936128, -1.5f},
        {0xFFFF, 0xFFFE, woHighWordFirst, 0xFFFFFFFE, -2, std::nanf("")},
        {0x0001, 0x0000, woLowWordFirst, 0x00000001, 1, 1.4e-45f},
        {0x8000, 0x0000, woHighWordFirst, 0x80000000, -2147483647 - 1, -0.0f},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << row.First << " " << row.Second << " order " << int(row.Order));
        EXPECT_EQ(RegistersToCardinal(row.First, row.Second, row.Order), row.Bits);
        EXPECT_EQ(RegistersToInteger(row.First, row.Second, row.Order), row.Signed);
        const float value = RegistersToFloat(row.First, row.Second, row.Order);
        // A NaN never compares equal, so only its being NaN is checked.
        if (std::isnan(row.Float)) {
            EXPECT_TRUE(std::isnan(value));
        } else {
            // Comparing bit patterns tells -0.0 from 0.0, which == treats as equal.
            EXPECT_EQ(std::bit_cast<Cardinal>(value), std::bit_cast<Cardinal>(row.Float)); // -0.0 keeps its sign
        }

        const TRegisterPair pair{row.First, row.Second};
        EXPECT_EQ(CardinalToRegisters(row.Bits, row.Order), pair);
        EXPECT_EQ(IntegerToRegisters(row.Signed, row.Order), pair);
        // std::nanf("") gives an implementation-defined NaN whose bits need not be 0xFFFFFFFE, so
        // that row is not converted back.
        if (!std::isnan(row.Float)) {
            EXPECT_EQ(FloatToRegisters(row.Float, row.Order), pair);
        }
    }
}

TEST(RegisterValuesTest, TheHighWordFirstIsTheDefault)
{
    // The static_asserts show the conversions work at compile time; with no order given, the first
    // register holds the high word.
    static_assert(RegistersToCardinal(0x1234, 0x5678) == 0x12345678);
    static_assert(FloatToRegisters(1.0f) == TRegisterPair{0x3F80, 0x0000});
    EXPECT_EQ(IntegerToRegisters(-1), (TRegisterPair{0xFFFF, 0xFFFF}));
}

} // namespace
} // namespace Brevio
