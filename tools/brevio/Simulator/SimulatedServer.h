// The simulator's server for one address: a data server whose four tables cover the whole address space, with
// the faults a client is to be tested against, and access to its items by table name.
#pragma once

#include "FaultyLine.h"
#include "ModbusDataServer.h"

#include <string>
#include <vector>

namespace BrevioTool {

enum TTableKind { tkCoils, tkDiscrete, tkHolding, tkInput };

// "coils", "discrete", "holding" or "input"; anything else raises TUsageError naming What.
TTableKind ParseTable(const std::string& text, const std::string& what);
const char* TableName(TTableKind table);

// Items First .. Last of one table.
struct TItemRange {
    TTableKind Table = tkHolding;
    Brevio::Word First = 0;
    Brevio::Word Last = 0;
};

// "TABLE:ADDRESS" or "TABLE:FIRST-LAST"; raises TUsageError naming What.
TItemRange ParseItemRange(const std::string& text, const std::string& what);

// The items a table holds, as --map gives them: "TABLE:START:COUNT", COUNT 0 to 65536 - START (0: none).
struct TTableMap {
    TTableKind Table = tkHolding;
    Brevio::Integer Start = 0;
    Brevio::Integer Count = 0;
};

// Raises TUsageError naming What.
TTableMap ParseTableMap(const std::string& text, const std::string& what);

class TSimulatedServer : public Brevio::TModbusDataServer {
public:
    // All 65536 items of each table, zero, or with Pattern register i holding i and bit i holding i mod 2.
    // Line's faults may have requests answered with an exception; Line tells a broadcast, which gets no
    // reply, and which is always served.
    TSimulatedServer(Brevio::Byte address, bool pattern, const TSimulatorConnection& line);
    // Leaves the connection before this part goes: a worker answering on its own thread runs the overrides below.
    ~TSimulatedServer() override;

    // Limits each table that Maps names to the items they give, which is then all it holds: a request for any
    // other item of it is answered with exception 2 (illegal data address). A table no map names holds all
    // 65536 items. Set before serving.
    void SetMaps(const std::vector<TTableMap>& maps) { FMaps = maps; }
    // Whether the table holds the item: its maps give it, or no map names the table.
    bool Mapped(TTableKind table, Brevio::Word address) const;

    // Bits read and written as 0 and 1.
    Brevio::Word Item(TTableKind table, Brevio::Word address) const;
    void SetItem(TTableKind table, Brevio::Word address, Brevio::Word value);

protected:
    bool DoAcceptCommand(Brevio::Byte command) override;
    bool DoCanReadCoil(Brevio::Word bitAddr) override;
    bool DoCanReadDiscreteInput(Brevio::Word bitAddr) override;
    bool DoCanReadHoldingRegister(Brevio::Word regAddr) override;
    bool DoCanReadInputRegister(Brevio::Word regAddr) override;
    Brevio::TItemWriteStatus DoCanWriteCoil(Brevio::Word bitAddr, bool bitValue) override;
    Brevio::TItemWriteStatus DoCanWriteHoldingRegister(Brevio::Word regAddr, Brevio::Word regValue) override;
    void DoSetCoilValue(Brevio::Word bitAddr, bool bitValue) override;
    void DoSetHoldingRegisterValue(Brevio::Word regAddr, Brevio::Word regValue) override;

private:
    std::vector<TTableMap> FMaps;
    const TSimulatorConnection& FLine;
    TReplyCounter FRequests; // those that get a reply, for the injected exception
    bool FRefusing = false;  // the request under way is answered with the injected exception
};

} // namespace BrevioTool
