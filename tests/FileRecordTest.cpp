/*
 * These tests cover a file record: a file ID, a starting register and a run of 16-bit values,
 * where the last register, StartReg + RegCount - 1, may be at most 9999. They also cover a list
 * that creates records in place and hands back references to them. A range the record refuses
 * throws an error whose message ErrorMessage captures, and a failed call leaves the record or list
 * as it was. Negative counts and list indexes outside the list throw standard container exceptions
 * instead. The fixture's record starts at register 100 and holds 7, 8 and 9.
 */
#include "ErrorMessage.h"
#include "ModbusFileRecord.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace Brevio {
namespace {

using Testing::ErrorMessage;

// Reads the values one index at a time through RegValues, so a whole record can be compared with
// one TRegValues; a count of zero gives an empty vector.
TRegValues Values(const TModbusFileRecord& record)
{
    TRegValues values;
    for (Integer i = 0; i < record.RegCount(); ++i)
        values.push_back(record.RegValues(i));
    return values;
}

// The last register, StartReg + RegCount - 1, may be 9999 at most.
TEST(ModbusFileRecordTest, RangeEndsAtRegister9999)
{
    struct Case {
        Word StartReg;
        Integer RegCount;
        bool Accepted;
    };
    // Worked bounds: 9990 + 10 - 1 = 9999 is accepted and 9991 + 10 - 1 = 10000 is refused. A
    // count of zero puts the last register one below the start, so start 10000 is still accepted.
    // The largest Integer count is refused like any other count that is too large.
    const Case cases[] = {
        {9990, 10, true},  {9991, 10, false}, {10000, 0, true}, {10001, 0, false},
        {0, 10000, true},  {0, 10001, false}, {65535, 1, false}, {0, 0x7FFFFFFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.StartReg << " + " << c.RegCount);
        if (c.Accepted) {
            TModbusFileRecord record(5, c.StartReg, c.RegCount);
            EXPECT_EQ(record.FileID(), 5);
            EXPECT_EQ(record.StartReg(), c.StartReg);
            EXPECT_EQ(record.RegCount(), c.RegCount);
            EXPECT_EQ(Values(record), TRegValues(static_cast<std::size_t>(c.RegCount), 0));
        } else {
            // The message always names the start register, even when the count pushes the range
            // out, as {0, 10001} shows with "(0)".
            EXPECT_EQ(ErrorMessage([&] { TModbusFileRecord record(5, c.StartReg, c.RegCount); }),
                      "Starting register index is invalid (" + std::to_string(c.StartReg) + ")");
        }
    }
}

class ModbusFileRecordOf789Test : public testing::Test {
protected:
    ModbusFileRecordOf789Test()
    {
        for (Integer i = 0; i < 3; ++i)
            Record.SetRegValues(i, static_cast<Word>(7 + i));
    }
    // The record covers registers 100 to 102; the fixture's constructor then fills in 7, 8 and 9.
    TModbusFileRecord Record{1, 100, 3};
};

TEST_F(ModbusFileRecordOf789Test, ChangingTheCountKeepsLeadingValuesAndZeroesNewOnes)
{
    // Growing to 5 appends zeros and shrinking to 2 drops the trailing values; the start register
    // is untouched either way.
    Record.SetRegCount(5);
    EXPECT_EQ(Values(Record), (TRegValues{7, 8, 9, 0, 0}));
    Record.SetRegCount(2);
    EXPECT_EQ(Values(Record), (TRegValues{7, 8}));
    EXPECT_EQ(Record.StartReg(), 100);
}

TEST_F(ModbusFileRecordOf789Test, RefusedRangeChangesNothing)
{
    EXPECT_EQ(ErrorMessage([&] { Record.SetStartReg(9998); }), "Starting register index is invalid (9998)");
    // From start 100, a count of 9901 ends at 100 + 9901 - 1 = 10000. The message names the start,
    // 100, not the count.
    EXPECT_EQ(ErrorMessage([&] { Record.SetRegCount(9901); }), "Starting register index is invalid (100)");
    // 9999 + 2 - 1 = 10000 is refused as a pair, so neither the start nor the values move.
    EXPECT_EQ(ErrorMessage([&] { Record.AdjustRange(9999, 2); }), "Starting register index is invalid (9999)");
    EXPECT_EQ(Record.StartReg(), 100);
    EXPECT_EQ(Values(Record), (TRegValues{7, 8, 9}));
    // Within range, both move together.
    Record.AdjustRange(9997, 3);
    EXPECT_EQ(Record.StartReg(), 9997);
    EXPECT_EQ(Values(Record), (TRegValues{7, 8, 9}));
}

TEST_F(ModbusFileRecordOf789Test, IndexOutsideTheValuesIsRefused)
{
    // -1 and 3 lie just outside the indexes 0 to 2. The getter and the setter both refuse them
    // with the same message, which holds the index.
    for (const Integer index : {-1, 3}) {
        const std::string message = "Register index is invalid (" + std::to_string(index) + ")";
        EXPECT_EQ(ErrorMessage([&] { Record.RegValues(index); }), message);
        EXPECT_EQ(ErrorMessage([&] { Record.SetRegValues(index, 1); }), message);
    }
    EXPECT_EQ(Values(Record), (TRegValues{7, 8, 9}));
}

TEST_F(ModbusFileRecordOf789Test, NegativeCountIsAContainerErrorNotALibraryError)
{
    // A negative count reaches the container and throws std::length_error, both from the setter
    // and from the constructor; the fixture's values survive.
    EXPECT_THROW(Record.SetRegCount(-1), std::length_error);
    EXPECT_THROW(TModbusFileRecord(1, 0, -5), std::length_error);
    EXPECT_EQ(Values(Record), (TRegValues{7, 8, 9}));
}

TEST(ModbusFileRecordListTest, AddKeepsInsertionOrder)
{
    TModbusFileRecordList list;
    // Add builds the record inside the list and returns a reference to it. With a values vector
    // the count is the vector's size; with a count the values are zero.
    TModbusFileRecord& first = list.Add(1, 0, TRegValues{1, 2, 3});
    TModbusFileRecord& second = list.Add(2, 50, 4);
    EXPECT_EQ(list.Count(), 2);
    // Items returns the very objects Add handed back, so the comparison is by address.
    EXPECT_EQ(&list.Items(0), &first);
    EXPECT_EQ(&list.Items(1), &second);
    EXPECT_EQ(first.RegCount(), 3);
    EXPECT_EQ(Values(first), (TRegValues{1, 2, 3}));
    EXPECT_EQ(second.FileID(), 2);
    EXPECT_EQ(Values(second), (TRegValues{0, 0, 0, 0}));
}

TEST(ModbusFileRecordListTest, RefusedAddLeavesTheListAsItWas)
{
    TModbusFileRecordList list;
    list.Add(1, 0, 1);
    // Add keeps the record's range rule, for a count and for a values vector alike, and a refusal
    // adds nothing.
    EXPECT_EQ(ErrorMessage([&] { list.Add(2, 9991, 10); }), "Starting register index is invalid (9991)");
    EXPECT_EQ(ErrorMessage([&] { list.Add(2, 9999, TRegValues{1, 2}); }),
              "Starting register index is invalid (9999)");
    EXPECT_EQ(list.Count(), 1);
}

TEST(ModbusFileRecordListTest, DeleteRemoveAndClear)
{
    TModbusFileRecordList list;
    list.Add(1, 0, 1);
    TModbusFileRecord& b = list.Add(2, 0, 1);
    list.Add(3, 0, 1);

    // Remove finds the record by identity and returns the index it held, 1. The later record then
    // moves down to index 1.
    EXPECT_EQ(list.Remove(b), 1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(1).FileID(), 3);

    list.Delete(0);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).FileID(), 3);

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(ModbusFileRecordListTest, RemovingAForeignRecordChangesNothing)
{
    TModbusFileRecordList list;
    list.Add(1, 0, 1);
    TModbusFileRecord outsider(9, 0, 2);
    // A record the list does not hold gives -1.
    EXPECT_EQ(list.Remove(outsider), -1);
    EXPECT_EQ(list.Count(), 1);
    outsider.SetRegValues(1, 42); // still alive and usable
    EXPECT_EQ(outsider.RegValues(1), 42);
}

TEST(ModbusFileRecordListTest, IndexOutsideTheListIsAContainerError)
{
    TModbusFileRecordList list;
    list.Add(1, 0, 1);
    for (const Integer index : {-1, 1}) {
        // Items and Delete both throw std::out_of_range for indexes below 0 or at Count and above.
        EXPECT_THROW(list.Items(index), std::out_of_range) << index;
        EXPECT_THROW(list.Delete(index), std::out_of_range) << index;
    }
    EXPECT_EQ(list.Count(), 1);
}

} // namespace
} // namespace Brevio
