// read, write and diag: the table reads and writes, with value types for registers, and diagnostics.
#include "ClientSession.h"
#include "Commands.h"
#include "ValueTypes.h"

#include <algorithm>
#include <memory>

namespace BrevioTool {

using namespace Brevio;

namespace {

// The four tables that read accepts; the same names pick the request inside RunRead.
const std::vector<std::string> Tables = {"coils", "discrete", "holding", "input"};

// ---- read ----

struct TReadOptions {
    // Options stay text until RunRead parses them, so each bad value raises a usage error that
    // names its own argument.
    TClientOptions Client;
    TValueOptions Values;
    std::string Base = "0";
    std::string Table;
    std::string Start;
    std::string Count = "1";
};

// Parses every argument before the port opens, then lets the session run the request; the client's
// read events copy each reply into bits or words, and report turns those into JSON fields and text
// lines.
int RunRead(const TReadOptions& options, TEventLoop& loop)
{
    const std::string& table = options.Table;
    // Coils and discrete inputs come back as bits; the two register tables come back as words that
    // the value format decodes.
    const bool registers = table == "holding" || table == "input";
    const TValueFormat format = RegisterFormat(options.Values, registers);
    const int base = ParseBase(options.Base);
    const auto start = ParseItemNumber(options.Start, base, "START");
    const auto count = static_cast<Word>(ParseNumber(options.Count, 0, 65535, "COUNT"));
    // The number of registers that one value takes, so COUNT counts values and not registers: a
    // count of 3 with a width of 2 asks for 6 registers.
    const int width = registers ? RegistersPerValue(format.Type) : 1;
    // A count beyond the largest request is the library's to refuse, in its own words.
    const auto items = static_cast<Word>(std::min(count * width, 65535));
    // False keeps address 0 out of the list, since a broadcast read would get no reply to print.
    TClientSession session(options.Client, loop, false);
    TBitValues bits;
    TRegValues words;
    // Only one table is read per run, so both bit events share a handler; it keeps the values for
    // report to use after the outcome.
    session.Client.OnCoilsRead = session.Client.OnDiscreteInputsRead =
        [&](TComponent*, const TTransactionInfo&, Word, Word, const TBitValues& read) { bits = read; };
    session.Client.OnHoldingRegistersRead = session.Client.OnInputRegistersRead =
        [&](TComponent*, const TTransactionInfo&, Word, Word, const TRegValues& read) { words = read; };
    // The buffers are emptied before each request so that an earlier address or poll round leaves
    // no values behind.
    const auto issue = [&] {
        bits.clear();
        words.clear();
        if (table == "coils")
            session.Client.ReadCoils(start, items);
        else if (table == "discrete")
            session.Client.ReadDiscreteInputs(start, items);
        else if (table == "holding")
            session.Client.ReadHoldingRegisters(start, items);
        else
            session.Client.ReadInputRegisters(start, items);
    };
    // Count is the number of values asked for, not registers; Run replaces address with the
    // address of each request.
    nlohmann::ordered_json request{{"function", "read"}, {"table", table}, {"address", session.Address()},
                                   {"start", start},     {"count", count}};
    if (registers)
        AddFormatFields(request, format);
    const auto report = [&](TResult& result) {
        // Bits print as 0 or 1, numbered from start plus base, so the numbers follow the chosen
        // --base.
        if (!registers) {
            result.Fields["values"] = std::vector<int>(bits.begin(), bits.end());
            for (std::size_t i = 0; i < bits.size(); ++i)
                result.Lines.push_back(std::to_string(start + base + i) + (bits[i] ? " 1" : " 0"));
            return;
        }
        result.Fields["values"] = JsonValues(words, format);
        const auto texts = FormatValues(words, format);
        // Each value steps the printed address by its width: start 100 with a width of 2 gives
        // 100, 102, 104.
        for (std::size_t i = 0; i < texts.size(); ++i)
            result.Lines.push_back(std::to_string(start + base + i * width) + ' ' + texts[i]);
    };
    return session.Run(issue, request, report);
}

// ---- write ----

struct TWriteOptions {
    TClientOptions Client;
    TValueOptions Values;
    std::string Base = "0";
    std::string Table;
    std::string Start;
    std::vector<std::string> Texts;
};

// Parses and encodes every value before the session opens the port, so a bad value fails without
// touching the line; a single value uses the single write, more use the multiple write.
int RunWrite(const TWriteOptions& options, TEventLoop& loop)
{
    // The TABLE check allows only coils or holding, so anything that is not coils is holding
    // registers.
    const bool coils = options.Table == "coils";
    const TValueFormat format = RegisterFormat(options.Values, !coils);
    const auto start = ParseItemNumber(options.Start, ParseBase(options.Base), "START");
    TBitValues bits;
    TRegValues registers;
    if (coils)
        for (const auto& text : options.Texts)
            bits.push_back(ParseNumber(text, 0, 1, "coil VALUE") != 0);
    else
        registers = EncodeValues(options.Texts, format, "VALUE");
    // True lets --address include 0, the broadcast address.
    TClientSession session(options.Client, loop, true);
    // With address 0 each write goes out through Connection rather than Client.
    const bool broadcast = session.Address() == 0;
    const auto issue = [&] {
        TModbusConnection& line = session.Connection;
        TModbusClient& client = session.Client;
        if (coils && bits.size() == 1)
            broadcast ? line.WriteSingleCoil(start, bits[0]) : client.WriteSingleCoil(start, bits[0]);
        else if (coils)
            broadcast ? line.WriteMultipleCoils(start, bits) : client.WriteMultipleCoils(start, bits);
        else if (registers.size() == 1)
            broadcast ? line.WriteSingleRegister(start, registers[0]) : client.WriteSingleRegister(start, registers[0]);
        else
            broadcast ? line.WriteMultipleRegisters(start, registers) : client.WriteMultipleRegisters(start, registers);
    };
    // Count is the number of values given, whichever write function is chosen.
    nlohmann::ordered_json request{{"function", "write"}, {"table", options.Table}, {"address", session.Address()},
                                   {"start", start},      {"count", options.Texts.size()}};
    if (!coils)
        AddFormatFields(request, format);
    // A write has no values to show, so report adds nothing; the session prints the outcome by
    // itself.
    return session.Run(issue, request, [](TResult&) {});
}

// ---- diag ----

// Names of the diagnostic actions without their "da" prefix, in the enumeration's order.
const std::vector<std::string> DiagnosticActions = {"ReturnQueryData",
                                                    "RestartCommsOption",
                                                    "RestartCommsOptionAndClearEventLog",
                                                    "ReturnDiagnosticRegister",
                                                    "ForceListenOnlyMode",
                                                    "ClearCountersAndDiagnosticRegister",
                                                    "ReturnBusMessageCount",
                                                    "ReturnBusCommErrorCount",
                                                    "ReturnBusExceptionErrorCount",
                                                    "ReturnServerMessageCount",
                                                    "ReturnServerNoReplyCount",
                                                    "ReturnServerNegativeAcknowledgeCount",
                                                    "ReturnServerBusyCount",
                                                    "ReturnBusCharacterOverrunCount",
                                                    "ClearOverrunCounterAndFlag"};

struct TDiagOptions {
    TClientOptions Client;
    std::string Action;
};

// Turns the action name into the enumeration by its index in DiagnosticActions; the IsMember check
// on ACTION means the name is always found. For example, ReturnDiagnosticRegister sits at index 3.
int RunDiag(const TDiagOptions& options, TEventLoop& loop)
{
    const auto found = std::find(DiagnosticActions.begin(), DiagnosticActions.end(), options.Action);
    const auto action = static_cast<TDiagnosticAction>(found - DiagnosticActions.begin());
    TClientSession session(options.Client, loop, false);
    // Holds the word from the diagnostics reply until report prints it.
    Word result = 0;
    session.Client.OnDiagnostics = [&](TComponent*, const TTransactionInfo&, TDiagnosticAction, Word value) {
        result = value;
    };
    const nlohmann::ordered_json request{
        {"function", "diag"}, {"action", options.Action}, {"address", session.Address()}};
    // An echoing action has no result of its own: its normal reply says the echo matched.
    const bool echoes = DiagnosticEchoesData(action);
    // A matched echo is reported as such; any other action prints the word it returned.
    const auto report = [&](TResult& output) {
        if (echoes) {
            output.Fields["echo"] = "matched";
            output.Lines.push_back("echo matched");
            return;
        }
        output.Fields["result"] = result;
        output.Lines.push_back(std::to_string(result));
    };
    return session.Run([&] { session.Client.Diagnostics(action); }, request, report);
}

// Joins names with comma and space, so {"a", "b"} gives "a, b" and an empty list gives "".
std::string JoinNames(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

} // namespace

// Options live in a shared pointer that the callbacks hold, because CLI11 writes into them during
// parsing. The callback fires only for the subcommand that was given, and it stores in runner the
// work to do later with the event loop.
void AddReadCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TReadOptions>();
    auto* command = app.add_subcommand("read", "Read coils, discrete inputs, holding or input registers; prints "
                                               "one ADDRESS VALUE line per value");
    AddClientOptions(*command, options->Client);
    command->add_option("TABLE", options->Table, "coils, discrete, holding or input")
        ->required()
        ->check(CLI::IsMember(Tables).description(""));
    command->add_option("START", options->Start, "First address, 0 to 65535 (1 to 65536 with --base 1)")->required();
    command->add_option("COUNT", options->Count,
                        "Number of values: 1 to 2008 coils or inputs, 1 to 125 registers, 1 to 62 of a 32-bit type")
        ->capture_default_str();
    AddValueOptions(*command, options->Values);
    AddBaseOption(*command, options->Base);
    command->callback([options, &runner] { runner = [options](TEventLoop& loop) { return RunRead(*options, loop); }; });
}

void AddWriteCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TWriteOptions>();
    auto* command = app.add_subcommand(
        "write", "Write coils or holding registers: one register or coil uses the single write, more the multiple "
                 "write; --address 0 broadcasts");
    AddClientOptions(*command, options->Client,
                     "Server address, 1 to 247, a list of them and ranges (1,2,5:8; output lines then begin "
                     "@ADDRESS), or 0 to broadcast");
    // Only coils and holding registers can be written.
    command->add_option("TABLE", options->Table, "coils or holding")
        ->required()
        ->check(CLI::IsMember({"coils", "holding"}).description(""));
    command->add_option("START", options->Start, "First address, 0 to 65535 (1 to 65536 with --base 1)")->required();
    // Every remaining positional argument becomes one value, in order.
    command->add_option("VALUE", options->Texts,
                        "Values: 0 or 1 for 1 to 1976 coils; 1 to 123 registers of --type: u16 0 to 65535, s16 "
                        "-32768 to 32767, u32 0 to 4294967295, s32 -2147483648 to 2147483647, f32 a float, hex 0x0 to "
                        "0xFFFF, bin 0b0 to 0b1111111111111111; 0x hex gives the bits of any type; -- goes before "
                        "a value such as -.5 that reads as an option")
        ->required();
    AddValueOptions(*command, options->Values);
    AddBaseOption(*command, options->Base);
    command->callback([options, &runner] { runner = [options](TEventLoop& loop) { return RunWrite(*options, loop); }; });
}

void AddDiagCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TDiagOptions>();
    auto* command = app.add_subcommand("diag", "Run a diagnostics action (function 8) and print its result word, or \"echo matched\" for "
                                               "the actions whose reply echoes the request");
    AddClientOptions(*command, options->Client);
    // The help and the check both come from DiagnosticActions, so they cannot disagree.
    command->add_option("ACTION", options->Action, "One of " + JoinNames(DiagnosticActions))
        ->required()
        ->check(CLI::IsMember(DiagnosticActions).description(""));
    command->callback([options, &runner] { runner = [options](TEventLoop& loop) { return RunDiag(*options, loop); }; });
}

} // namespace BrevioTool
