/*
 * Builds the simulated device: a data server whose four tables each hold 65536 items, read and
 * written by address, with optional maps that narrow what a request may reach. For each request,
 * DoAcceptCommand consults the connection's fault switch and may emit an exception instead of the
 * normal reply; while it refuses, the write hooks store nothing. The parse helpers turn option
 * text into table kinds, item ranges and maps.
 */
#include "SimulatedServer.h"

#include "BrevioVersion.h"
#include "Common.h"
#include "ModbusTransaction.h"

namespace BrevioTool {

using namespace Brevio;

namespace {

// Indexed by TTableKind, so the names follow tkCoils to tkInput in that order.
constexpr const char* TableNames[] = {"coils", "discrete", "holding", "input"};

} // namespace

TTableKind ParseTable(const std::string& text, const std::string& what)
{
    for (int table = tkCoils; table <= tkInput; ++table)
        if (text == TableNames[table])
            return static_cast<TTableKind>(table);
    throw TUsageError(what + ": '" + text + "' is not a table (coils, discrete, holding or input)");
}

const char* TableName(TTableKind table)
{
    return TableNames[table];
}

// "holding:5" gives 5 to 5, "holding:5-9" gives 5 to 9, and "holding:9-5" is refused. Without a
// dash, the substr up to npos takes the whole number.
TItemRange ParseItemRange(const std::string& text, const std::string& what)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        throw TUsageError(what + ": '" + text + "' is not TABLE:ADDRESS or TABLE:FIRST-LAST");
    TItemRange range;
    range.Table = ParseTable(text.substr(0, colon), what);
    const std::string items = text.substr(colon + 1);
    const auto dash = items.find('-');
    range.First = static_cast<Word>(ParseNumber(items.substr(0, dash), 0, 65535, what));
    range.Last = dash == std::string::npos ? range.First
                                           : static_cast<Word>(ParseNumber(items.substr(dash + 1), 0, 65535, what));
    if (range.Last < range.First)
        throw TUsageError(what + ": '" + text + "' ends before it starts");
    return range;
}

TTableMap ParseTableMap(const std::string& text, const std::string& what)
{
    const auto first = text.find(':');
    // The second colon is looked for only after a first one. If either is missing, second is npos
    // and the text is refused.
    const auto second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos)
        throw TUsageError(what + ": '" + text + "' is not TABLE:START:COUNT");
    TTableMap map;
    map.Table = ParseTable(text.substr(0, first), what);
    map.Start = static_cast<Integer>(ParseNumber(text.substr(first + 1, second - first - 1), 0, 65535, what + " START"));
    // COUNT is capped at 65536 - START so that a map never passes the last address:
    // "holding:65530:6" is accepted and "holding:65530:7" refused. COUNT 0 names the table with no
    // item in it.
    map.Count = static_cast<Integer>(ParseNumber(text.substr(second + 1), 0, 65536 - map.Start, what + " COUNT"));
    return map;
}

TSimulatedServer::TSimulatedServer(Byte address, bool pattern, const TSimulatorConnection& line) : FLine(line)
{
    SetAddress(address);
    SetCoilCount(65536);
    SetDiscreteInputCount(65536);
    SetHoldingRegisterCount(65536);
    SetInputRegisterCount(65536);
    // Every file number a request can name, so file records are served like the tables; memory follows the
    // records written, so no client can make the simulator grow by more than it writes.
    SetFileCount(65535);
    SetServerId("brevio serve");
    // A device identification that says what answers, for a scan or a client's ident to show.
    SetDeviceIdentificationObject(doVendorName, "Brevio");
    SetDeviceIdentificationObject(doProductCode, "brevio serve");
    SetDeviceIdentificationObject(doMajorMinorRevision, BREVIO_VERSION_STRING);
    SetDeviceIdentificationObject(doProductName, "Brevio Modbus simulator");
    SetDeviceIdentificationObject(doModelName, "brevio serve");
    // The pattern puts i in register i and i mod 2 in bit i, so coil 7 is 1 and holding register 7
    // is 7.
    if (pattern)
        for (Integer i = 0; i < 65536; ++i)
            for (int table = tkCoils; table <= tkInput; ++table)
                SetItem(static_cast<TTableKind>(table), static_cast<Word>(i),
                        table <= tkDiscrete ? static_cast<Word>(i % 2) : static_cast<Word>(i));
}

TSimulatedServer::~TSimulatedServer()
{
    SetConnection(nullptr);
}

Word TSimulatedServer::Item(TTableKind table, Word address) const
{
    switch (table) {
    case tkCoils: return Coil(address);
    case tkDiscrete: return DiscreteInput(address);
    case tkHolding: return HoldingRegister(address);
    case tkInput: return InputRegister(address);
    }
    // Reached only for a value outside the four kinds.
    return 0;
}

void TSimulatedServer::SetItem(TTableKind table, Word address, Word value)
{
    switch (table) {
    case tkCoils: SetCoil(address, value != 0); break;
    case tkDiscrete: SetDiscreteInput(address, value != 0); break;
    case tkHolding: SetHoldingRegister(address, value); break;
    case tkInput: SetInputRegister(address, value); break;
    }
}

// Runs as each request is accepted. Broadcasts are neither counted nor refused, because they get
// no reply. Other accepted requests are numbered per server from the last fault change, so with
// exception 6 every 3, this server's requests 3, 6 and 9 get exception 6.
bool TSimulatedServer::DoAcceptCommand(Byte command)
{
    const bool accept = TModbusDataServer::DoAcceptCommand(command);
    // Cleared for every request so that a refusal never carries into the next request, even one
    // that is not accepted.
    FRefusing = false;
    if (!accept || FLine.ServingBroadcast())
        return accept;
    const TFaultSwitch::TState state = FLine.Faults().Get();
    const unsigned request = FRequests.Next(state.Generation);
    FRefusing = state.Faults.ExceptionCode != 0 && request % state.Faults.ExceptionEvery == 0;
    // The handler still runs, but a reply already in the buffer stays the answer, and the writes below
    // store nothing while refusing.
    if (FRefusing)
        EmitExceptionReply(static_cast<TServerException>(state.Faults.ExceptionCode));
    return accept;
}

// A table that no map names holds every address; once a table is named, an address counts only
// inside some map of it. With holding:100:10, holding registers 100 to 109 are reachable, 110 is
// not, and coils are untouched.
bool TSimulatedServer::Mapped(TTableKind table, Word address) const
{
    bool named = false;
    for (const TTableMap& map : FMaps) {
        if (map.Table != table)
            continue;
        // Start plus Count is summed as Integer, so a map reaching 65535 ends at 65536 without
        // wrapping.
        if (address >= map.Start && address < map.Start + map.Count)
            return true;
        named = true;
    }
    return !named;
}

bool TSimulatedServer::DoCanReadCoil(Word bitAddr)
{
    return Mapped(tkCoils, bitAddr) && TModbusDataServer::DoCanReadCoil(bitAddr);
}

bool TSimulatedServer::DoCanReadDiscreteInput(Word bitAddr)
{
    return Mapped(tkDiscrete, bitAddr) && TModbusDataServer::DoCanReadDiscreteInput(bitAddr);
}

bool TSimulatedServer::DoCanReadHoldingRegister(Word regAddr)
{
    return Mapped(tkHolding, regAddr) && TModbusDataServer::DoCanReadHoldingRegister(regAddr);
}

bool TSimulatedServer::DoCanReadInputRegister(Word regAddr)
{
    return Mapped(tkInput, regAddr) && TModbusDataServer::DoCanReadInputRegister(regAddr);
}

TItemWriteStatus TSimulatedServer::DoCanWriteCoil(Word bitAddr, bool bitValue)
{
    // An unmapped address is refused as an illegal address before the base class is asked.
    return Mapped(tkCoils, bitAddr) ? TModbusDataServer::DoCanWriteCoil(bitAddr, bitValue) : iwsIllegalAddress;
}

TItemWriteStatus TSimulatedServer::DoCanWriteHoldingRegister(Word regAddr, Word regValue)
{
    return Mapped(tkHolding, regAddr) ? TModbusDataServer::DoCanWriteHoldingRegister(regAddr, regValue)
                                      : iwsIllegalAddress;
}

void TSimulatedServer::DoSetCoilValue(Word bitAddr, bool bitValue)
{
    // While the request is refused, the write is skipped so that the exception reply changes
    // nothing.
    if (!FRefusing)
        TModbusDataServer::DoSetCoilValue(bitAddr, bitValue);
}

void TSimulatedServer::DoSetHoldingRegisterValue(Word regAddr, Word regValue)
{
    if (!FRefusing)
        TModbusDataServer::DoSetHoldingRegisterValue(regAddr, regValue);
}

} // namespace BrevioTool
