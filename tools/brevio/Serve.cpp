// serve: a simulated device answering from in-memory tables, on a serial port or a pseudo-terminal.
#include "Commands.h"
#include "Common.h"
#include "BusAnalyser.h"
#include "PseudoTerminal.h"

#include "ModbusServer.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

namespace BrevioTool {

using namespace Brevio;

namespace {

// One set of tables, shared by every simulated address: all 65536 items of each kind exist.
struct TDataTables {
    // Each table is sized for item addresses 0 to 65535, so the getters and setters below index it
    // without any range check. Under "zero" the vectors already hold false and 0.
    explicit TDataTables(bool pattern)
        : Coils(65536, false), DiscreteInputs(65536, false), HoldingRegisters(65536, 0), InputRegisters(65536, 0)
    {
        if (!pattern)
            return;
        // Pattern fill: every odd item is on, and each register holds its own address. For
        // example, coil 5 is true, coil 6 is false, and holding register 300 reads 300. The cast
        // cannot overflow because i stays below 65536.
        for (std::size_t i = 0; i < 65536; ++i) {
            Coils[i] = DiscreteInputs[i] = (i % 2) != 0;
            HoldingRegisters[i] = InputRegisters[i] = static_cast<Word>(i);
        }
    }

    std::vector<bool> Coils;
    std::vector<bool> DiscreteInputs;
    std::vector<Word> HoldingRegisters;
    std::vector<Word> InputRegisters;
};

// A server with no events refuses everything; this one accepts every served function, item and value.
void BindTables(TModbusServer& server, TDataTables& tables)
{
    // Every function code is accepted, so a request's fate rests on the item events below and on
    // the library's own checks.
    server.OnAcceptCommand = [](TComponent*, Byte, bool& accept) { accept = true; };
    const auto allow = [](TComponent*, Word, bool& allowed) { allowed = true; };
    server.OnCanReadCoil = allow;
    server.OnCanReadDiscreteInput = allow;
    server.OnCanReadHoldingRegister = allow;
    server.OnCanReadInputRegister = allow;
    server.OnCanWriteCoil = [](TComponent*, Word, bool, TItemWriteStatus& status) { status = iwsAllowWrite; };
    server.OnCanWriteHoldingRegister = [](TComponent*, Word, Word, TItemWriteStatus& status) { status = iwsAllowWrite; };
    // The lambdas keep a reference to the tables, so the tables must outlive every server.
    // RunServe declares tables before servers, so they are destroyed after them.
    server.OnGetCoilValue = [&tables](TComponent*, Word at, bool& value) { value = tables.Coils[at]; };
    server.OnGetDiscreteInputValue = [&tables](TComponent*, Word at, bool& value) { value = tables.DiscreteInputs[at]; };
    server.OnGetHoldingRegisterValue = [&tables](TComponent*, Word at, Word& value) {
        value = tables.HoldingRegisters[at];
    };
    server.OnGetInputRegisterValue = [&tables](TComponent*, Word at, Word& value) { value = tables.InputRegisters[at]; };
    // Writes change the one shared table set, so a value written through one address reads back
    // through every other address.
    server.OnSetCoilValue = [&tables](TComponent*, Word at, bool value) { tables.Coils[at] = value; };
    server.OnSetHoldingRegisterValue = [&tables](TComponent*, Word at, Word value) {
        tables.HoldingRegisters[at] = value;
    };
}

// Port and Link are mutually exclusive, which RunServe checks. Addresses stay as text until
// RunServe parses them, and Init is limited by the parser to "zero" or "pattern".
struct TServeOptions {
    TLineOptions Line;
    std::string Port;
    std::string Link;
    std::vector<std::string> Addresses;
    std::string Init = "zero";
    bool Verbose = false;
};

int RunServe(const TServeOptions& options, TEventLoop& loop)
{
    // Exactly one of the two must be given: both empty or both set is a usage error.
    if (options.Port.empty() == options.Link.empty())
        throw TUsageError("Give either PORT or --pty LINK");
    std::vector<Byte> addresses;
    for (const auto& text : options.Addresses) {
        // Each address must be 1 to 247, and repeats are dropped. For example, --address 5
        // --address 0x05 makes one server, for 5.
        const auto address = static_cast<Byte>(ParseNumber(text, 1, 247, "--address"));
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    // With no --address at all, the device answers for address 1.
    if (addresses.empty())
        addresses.push_back(1);
    const bool json = options.Line.Json;

    TDataTables tables(options.Init == "pattern");
    // Declared in this order so that they go in reverse: servers, connection, then the pseudo-terminal
    // whose master the connection uses.
    std::optional<TPseudoTerminal> pty;
    TModbusConnection connection;
    std::vector<std::unique_ptr<TModbusServer>> servers;

    ApplyLineOptions(connection, options.Line);
    connection.SetConnectionMode(cmServer);
    if (!options.Link.empty()) {
        // On Windows this constructor throws TUsageError, so --pty ends here.
        pty.emplace();
        const int master = pty->Master();
        // The connection takes the pseudo-terminal's master descriptor through
        // OnGetHookedPortHandle instead of opening a named port.
        connection.SetHookExistingPort(true);
        connection.OnGetHookedPortHandle = [master](TComponent*, NativeUInt& handle) {
            handle = static_cast<NativeUInt>(master);
        };
    } else {
        connection.SetPort(options.Port);
    }
    for (const Byte address : addresses) {
        // Each address gets its own server, and all of them share one connection and one table
        // set. Holding the servers by pointer keeps each object in place when the vector grows.
        auto server = std::make_unique<TModbusServer>();
        server->SetAddress(address);
        BindTables(*server, tables);
        server->SetConnection(&connection);
        servers.push_back(std::move(server));
    }
    // The analyser pairs each reply with its request, so a reply's fields and its time in the server show.
    TBusAnalyser analyser(std::chrono::hours(1));
    // Frames in both directions go through the same handler, so the analyser hears each request
    // and its reply in line order.
    if (options.Verbose) {
        const TTransmissionMode mode = connection.TransmissionMode();
        const auto hear = [&analyser, json, mode](TComponent*, const TFrameData& line) {
            // A frame that does not decode is printed as an "invalid" report with its raw bytes
            // and the reason text, and the analyser never sees it.
            auto decoded = DecodeLineFrame(mode, line);
            if (const auto* reason = std::get_if<std::string>(&decoded)) {
                PrintReport(std::cout, json, TFrameReport{"invalid", 0, 0, {}, {}, {}, line, *reason});
                return;
            }
            // One frame may yield no report or several, depending on what the analyser can pair.
            for (const auto& report : analyser.Hear(std::get<TDecodedFrame>(decoded), TBusAnalyser::TClock::now()))
                PrintReport(std::cout, json, report);
        };
        connection.OnFrameReceive = hear;
        connection.OnFrameSend = hear;
    }
    // The port is opened, then the worker gets its settling time, and only then is readiness
    // announced.
    connection.Open();
    SettleBeforeReady(loop);

    // The link appears only after the master is open and settled, so a client that opens the link
    // finds a live server.
    if (pty) {
        pty->CreateLink(options.Link);
        if (json)
            std::cout << "{\"event\":\"ready\",\"link\":" << JsonString(options.Link)
                      << ",\"device\":" << JsonString(pty->SlavePath()) << "}\n";
        else
            std::cout << "Serving on " << options.Link << " (-> " << pty->SlavePath() << ")\n";
    } else {
        if (json)
            std::cout << "{\"event\":\"ready\",\"port\":" << JsonString(options.Port) << "}\n";
        else
            std::cout << "Serving on " << options.Port << "\n";
    }
    // The ready line is flushed at once, so a peer that reads stdout through a pipe can start
    // without waiting for buffered output.
    std::cout.flush();

    // The condition is never true and there is no deadline, so this returns only when a stop
    // signal arrives.
    loop.RunUntil([] { return false; }, std::nullopt);
    // The connection is closed before the link is removed. The pseudo-terminal itself goes when
    // pty is destroyed, after the connection.
    connection.Close();
    if (pty)
        pty->RemoveLink();
    return exOk;
}

} // namespace

void AddServeCommand(CLI::App& app, TRunner& runner)
{
    // The options are shared because both the callback and the runner it stores use them after
    // this function returns.
    auto options = std::make_shared<TServeOptions>();
    auto* command = app.add_subcommand("serve", "Simulate a device: 65536 coils, discrete inputs, holding and input "
                                                "registers, shared by every --address, until SIGINT or SIGTERM");
    // PORT and --pty are both optional for the parser; RunServe rejects giving neither or both.
    command->add_option("PORT", options->Port, "Serial port to serve on");
    command->add_option("--pty", options->Link,
                        "Serve on a new pseudo-terminal; LINK becomes a symbolic link to the device clients open")
        ->type_name("LINK");
    AddLineOptions(*command, options->Line, false);
    // Each --address takes one value, and TakeAll keeps every repeat instead of only the last.
    command->add_option("--address", options->Addresses, "Address to answer for, 1 to 247; repeatable (default 1)")
        ->type_name("N")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--init", options->Init, "Initial table contents: zero, or pattern (register i holds i, bit "
                                                 "i holds i mod 2)")
        ->check(CLI::IsMember({"zero", "pattern"}))
        ->capture_default_str();
    command->add_flag("--verbose", options->Verbose, "Print each request and reply");
    // The callback runs only when serve is chosen, and it only stores the runner. Main then calls
    // that runner with the event loop.
    command->callback([options, &runner] { runner = [options](TEventLoop& loop) { return RunServe(*options, loop); }; });
}

} // namespace BrevioTool
