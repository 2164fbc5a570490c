/*
 * Implements file records and their owning list. A record keeps its values in a vector whose size
 * is the register count, and every change of start or count goes through AdjustRange, so the 0 ..
 * 9999 range is checked in one place. The list holds each record through a unique_ptr; index
 * errors raise std::out_of_range, and register-level errors raise EBrevioError.
 */
#include "ModbusFileRecord.h"

#include "BrevioError.h"

#include <algorithm>
#include <stdexcept>

namespace Brevio {

namespace {

// The highest register number a file record can address.
constexpr std::int64_t LastFileRegister = 9999;

// Negative indexes are rejected before the cast, which turns a valid index into the size_t the
// vector needs.
std::size_t CheckedListIndex(Integer index, std::size_t count)
{
    if (index < 0 || static_cast<std::size_t>(index) >= count)
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return static_cast<std::size_t>(index);
}

} // namespace

TModbusFileRecord::TModbusFileRecord(Word fileID, Word startReg, Integer regCount) : FFileID(fileID)
{
    AdjustRange(startReg, regCount);
}

// The range test runs before the sign test, so a start of 20000 with a count of -1 (19998 > 9999)
// raises the starting-register error. The values are resized before FStartReg is stored, so a
// failed resize leaves the old start. Example: start 9990 with count 10 ends at 9999 and passes;
// with count 11 it ends at 10000 and raises.
void TModbusFileRecord::AdjustRange(Word startReg, Integer regCount)
{
    // Summed in 64 bits so that a huge count cannot wrap round and slip past the check.
    if (std::int64_t{startReg} + regCount - 1 > LastFileRegister)
        RaiseError(TBrevioMessage::StartingRegisterInvalid, {startReg});
    if (regCount < 0)
        throw std::length_error("Register count must not be negative (" + std::to_string(regCount) + ")");
    FRegValues.resize(static_cast<std::size_t>(regCount), 0);
    FStartReg = startReg;
}

void TModbusFileRecord::SetStartReg(Word value)
{
    if (value != FStartReg)
        AdjustRange(value, RegCount());
}

void TModbusFileRecord::SetRegCount(Integer value)
{
    if (value != RegCount())
        AdjustRange(FStartReg, value);
}

void TModbusFileRecord::CheckIndex(Integer index) const
{
    // For an empty record RegCount() - 1 is -1, so every index raises.
    if (index < 0 || index > RegCount() - 1)
        RaiseError(TBrevioMessage::RegisterIndexInvalid, {index});
}

Word TModbusFileRecord::RegValues(Integer index) const
{
    CheckIndex(index);
    return FRegValues[static_cast<std::size_t>(index)];
}

void TModbusFileRecord::SetRegValues(Integer index, Word value)
{
    CheckIndex(index);
    FRegValues[static_cast<std::size_t>(index)] = value;
}

TModbusFileRecord& TModbusFileRecordList::Add(Word fileID, Word startReg, Integer regCount)
{
    // Held by the unique_ptr until the list has taken it, so a failed append frees it.
    auto record = std::make_unique<TModbusFileRecord>(fileID, startReg, regCount);
    FList.push_back(std::move(record));
    return *FList.back();
}

TModbusFileRecord& TModbusFileRecordList::Add(Word fileID, Word startReg, std::span<const Word> regValues)
{
    // The record starts with zeros and the values are copied in afterwards; each index is below
    // the count by construction, so SetRegValues never raises here.
    auto record = std::make_unique<TModbusFileRecord>(fileID, startReg, static_cast<Integer>(regValues.size()));
    for (std::size_t i = 0; i < regValues.size(); ++i)
        record->SetRegValues(static_cast<Integer>(i), regValues[i]);
    FList.push_back(std::move(record));
    return *FList.back();
}

void TModbusFileRecordList::Delete(Integer index)
{
    // The vector moves only pointers, so references to the records after Index stay valid; erasing
    // the unique_ptr frees the record.
    FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(CheckedListIndex(index, FList.size())));
}

Integer TModbusFileRecordList::Remove(const TModbusFileRecord& fileRecord)
{
    // Matches by address, not by contents, so an equal record that the list does not own returns
    // -1.
    const auto found = std::find_if(FList.begin(), FList.end(),
                                    [&](const auto& item) { return item.get() == &fileRecord; });
    if (found == FList.end())
        return -1;
    const auto index = static_cast<Integer>(found - FList.begin());
    FList.erase(found);
    return index;
}

void TModbusFileRecordList::Clear()
{
    FList.clear();
}

TModbusFileRecord& TModbusFileRecordList::Items(Integer index)
{
    return *FList[CheckedListIndex(index, FList.size())];
}

const TModbusFileRecord& TModbusFileRecordList::Items(Integer index) const
{
    return *FList[CheckedListIndex(index, FList.size())];
}

} // namespace Brevio
