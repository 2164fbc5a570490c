// Groups of registers of numbered files, as moved by Read File Record and Write File Record.
#pragma once

#include "BrevioExport.h"
#include "Types.h"

#include <memory>
#include <span>
#include <vector>

BREVIO_DLL_INTERFACE_BEGIN
namespace Brevio {

// A file number, a starting register and a run of register values, kept within registers 0 .. 9999. Plain data
// with no thread check: build and read records on the application thread, where requests and events run.
class BREVIO_EXPORT TModbusFileRecord {
public:
    // The values start at 0. Raises as AdjustRange does.
    TModbusFileRecord(Word fileID, Word startReg, Integer regCount);
    virtual ~TModbusFileRecord() = default;

    // Raises "Starting register index is invalid (%d)" with StartReg when StartReg + RegCount - 1 > 9999, and
    // std::length_error for a negative count, changing nothing. Otherwise resizes the values (kept values
    // stay, added ones are 0) and stores StartReg.
    void AdjustRange(Word startReg, Integer regCount);

    // The file number; any value is stored unchecked.
    Word FileID() const { return FFileID; }
    void SetFileID(Word value) { FFileID = value; }
    // The first register number; setting it keeps the count and raises as AdjustRange does.
    Word StartReg() const { return FStartReg; }
    void SetStartReg(Word value);
    // The number of registers, which is the number of values; setting it keeps the start, resizes the values
    // and raises as AdjustRange does.
    Integer RegCount() const { return static_cast<Integer>(FRegValues.size()); }
    void SetRegCount(Integer value);
    // The value of register StartReg + Index; Index 0 .. RegCount - 1, else "Register index is invalid (%d)".
    Word RegValues(Integer index) const;
    void SetRegValues(Integer index, Word value);

private:
    void CheckIndex(Integer index) const;

    Word FFileID;
    TRegValues FRegValues;
    Word FStartReg = 0;
};

// An ordered list that owns its records: the request of a file record read or write, and the records handed to the
// read and write events. References to a record stay valid until it is deleted or the list is destroyed. No
// thread check; use it on the application thread.
class BREVIO_EXPORT TModbusFileRecordList {
public:
    // An empty list.
    TModbusFileRecordList() = default;
    virtual ~TModbusFileRecordList() = default;
    TModbusFileRecordList(const TModbusFileRecordList&) = delete;
    TModbusFileRecordList& operator=(const TModbusFileRecordList&) = delete;

    // Appends a new record and returns it; the returned record stays owned by the list. The first form's values
    // are 0, the second copies RegValues (count = their number). A range past register 9999 raises as
    // TModbusFileRecord::AdjustRange does and adds nothing.
    TModbusFileRecord& Add(Word fileID, Word startReg, Integer regCount);
    TModbusFileRecord& Add(Word fileID, Word startReg, std::span<const Word> regValues);
    // Frees the record at Index; the ones after it move down. An index outside 0 .. Count - 1 raises
    // std::out_of_range.
    void Delete(Integer index);
    // Deletes the record if the list holds it and returns its former index; else returns -1 and frees nothing.
    Integer Remove(const TModbusFileRecord& fileRecord);
    // Frees every record.
    void Clear();

    // The number of records.
    Integer Count() const { return static_cast<Integer>(FList.size()); }
    // The record at Index, in the order added. An index outside 0 .. Count - 1 raises std::out_of_range.
    TModbusFileRecord& Items(Integer index);
    const TModbusFileRecord& Items(Integer index) const;

private:
    std::vector<std::unique_ptr<TModbusFileRecord>> FList;
};

} // namespace Brevio
BREVIO_DLL_INTERFACE_END
