// The simulator's server for one address: a data server whose four tables cover the whole address space, with
// the faults a client is to be tested against, and access to its items by table name.
#pragma once

#include "FaultyLine.h"
#include "ModbusDataServer.h"

#include <string>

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

class TSimulatedServer : public Brevio::TModbusDataServer {
public:
    // All 65536 items of each table, zero, or with Pattern register i holding i and bit i holding i mod 2.
    TSimulatedServer(Brevio::Byte address, bool pattern);
    // Leaves the connection before this part goes: a worker answering on its own thread runs the overrides below.
    ~TSimulatedServer() override;

    // Every Nth request from now on is answered with exception Code and changes nothing. Only requests that get
    // a reply count: Line tells a broadcast, which gets none, and which is always served.
    void InjectException(Brevio::Byte code, unsigned every, const TSimulatorConnection& line);

    // Bits read and written as 0 and 1.
    Brevio::Word Item(TTableKind table, Brevio::Word address) const;
    void SetItem(TTableKind table, Brevio::Word address, Brevio::Word value);

protected:
    bool DoAcceptCommand(Brevio::Byte command) override;
    void DoSetCoilValue(Brevio::Word bitAddr, bool bitValue) override;
    void DoSetHoldingRegisterValue(Brevio::Word regAddr, Brevio::Word regValue) override;

private:
    const TSimulatorConnection* FLine = nullptr;
    Brevio::Byte FExceptionCode = 0;
    unsigned FExceptionEvery = 0;
    unsigned FRequests = 0;
    bool FRefusing = false; // the request under way is answered with the injected exception
};

} // namespace BrevioTool
