// Groups of registers of numbered files, as moved by Read File Record and Write File Record.
#pragma once

#include "Types.h"

#include <memory>
#include <span>
#include <vector>

namespace Brevio {

// A file number, a starting register and a run of register values, kept within registers 0 .. 9999.
class TModbusFileRecord {
public:
    // The values start at 0. Raises as AdjustRange does.
    TModbusFileRecord(Word fileID, Word startReg, Integer regCount);
    virtual ~TModbusFileRecord() = default;

    // Raises "Starting register index is invalid (%d)" with StartReg when StartReg + RegCount - 1 > 9999, and
    // std::length_error for a negative count, changing nothing. Otherwise resizes the values (kept values
    // stay, added ones are 0) and stores StartReg.
    void AdjustRange(Word startReg, Integer regCount);

    Word FileID() const { return FFileID; }
    void SetFileID(Word value) { FFileID = value; }
    Word StartReg() const { return FStartReg; }
    void SetStartReg(Word value);
    Integer RegCount() const { return static_cast<Integer>(FRegValues.size()); }
    void SetRegCount(Integer value);
    // Index 0 .. RegCount - 1, else "Register index is invalid (%d)".
    Word RegValues(Integer index) const;
    void SetRegValues(Integer index, Word value);

private:
    void CheckIndex(Integer index) const;

    Word FFileID;
    TRegValues FRegValues;
    Word FStartReg = 0;
};

// An ordered list that owns its records.
class TModbusFileRecordList {
public:
    TModbusFileRecordList() = default;
    virtual ~TModbusFileRecordList() = default;
    TModbusFileRecordList(const TModbusFileRecordList&) = delete;
    TModbusFileRecordList& operator=(const TModbusFileRecordList&) = delete;

    // The returned record stays owned by the list.
    TModbusFileRecord& Add(Word fileID, Word startReg, Integer regCount);
    TModbusFileRecord& Add(Word fileID, Word startReg, std::span<const Word> regValues);
    // An index outside 0 .. Count - 1 raises std::out_of_range.
    void Delete(Integer index);
    // Deletes the record if the list holds it and returns its former index; else returns -1 and frees nothing.
    Integer Remove(const TModbusFileRecord& fileRecord);
    void Clear();

    Integer Count() const { return static_cast<Integer>(FList.size()); }
    // An index outside 0 .. Count - 1 raises std::out_of_range.
    TModbusFileRecord& Items(Integer index);
    const TModbusFileRecord& Items(Integer index) const;

private:
    std::vector<std::unique_ptr<TModbusFileRecord>> FList;
};

} // namespace Brevio
