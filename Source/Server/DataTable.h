// One table of a data server: Count items of one kind at the addresses Start .. Start + Count - 1.
#pragma once

#include "BrevioError.h"
#include "Types.h"

#include <cstddef>
#include <limits>
#include <vector>

namespace Brevio {

template <class T>
// T is bool (coils, discrete inputs) or Word (registers). Not synchronized: use it from one thread (the
// data server's, the application thread).
class TDataTable {
public:
    // Message raised for an address outside the table ("Register index is invalid (%d)").
    explicit TDataTable(TBrevioMessage outsideMessage) : FOutsideMessage(outsideMessage) {}

    // First address of the table, and how many items it holds (0 to 65536).
    Word Start() const { return FStart; }
    Integer Count() const { return static_cast<Integer>(FValues.size()); }
    // The table must end inside the address space; else "Value must be between %d and %d". Moving the start
    // keeps the values in place: item i of the table stays item i.
    void SetStart(Word value)
    {
        CheckRange(value, 0, AddressSpaceSize - Count());
        FStart = value;
    }
    // Items added hold 0 (false); items removed are lost.
    void SetCount(Integer value)
    {
        CheckRange(value, 0, AddressSpaceSize - FStart);
        FValues.resize(static_cast<std::size_t>(value));
    }

    // Whether addr lies in Start .. Start + Count - 1.
    bool Contains(Word addr) const { return addr >= FStart && addr - FStart < Count(); }
    // Value of the item at a protocol address; outside the table both raise the table's message with addr.
    T Get(Word addr) const { return FValues[Index(addr)]; }
    void Set(Word addr, T value) { FValues[Index(addr)] = value; }

private:
    std::size_t Index(Word addr) const
    {
        if (!Contains(addr))
            RaiseError(FOutsideMessage, {addr});
        return static_cast<std::size_t>(addr - FStart);
    }

    TBrevioMessage FOutsideMessage;
    // One past the highest address; (max) keeps a program's function-like max macro away.
    static constexpr Integer AddressSpaceSize = Integer{(std::numeric_limits<Word>::max)()} + 1;

    Word FStart = 0;
    std::vector<T> FValues;
};

} // namespace Brevio
