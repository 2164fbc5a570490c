// serve: a simulated device answering from in-memory tables, on a serial port or a pseudo-terminal.
#include "BusAnalyser.h"
#include "Commands.h"
#include "Common.h"
#include "FaultyLine.h"
#include "PseudoTerminal.h"
#include "ReportOutput.h"
#include "ServeCommands.h"
#include "TableFile.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <unistd.h>

namespace BrevioTool {

using namespace Brevio;

namespace {

// With --shared, the servers after the first answer from the first one's tables.
void ShareTables(TSimulatedServer& server, TSimulatedServer& tables)
{
    // Each handler captures the first server by reference and reads or writes its tables, so this
    // server's own tables are never consulted. Only coils and holding registers get a setter, the
    // two tables a client can write. The first server lives as long as the servers vector in
    // RunServe, which owns both.
    server.OnGetCoilValue = [&tables](TComponent*, Word at, bool& value) { value = tables.Coil(at); };
    server.OnGetDiscreteInputValue = [&tables](TComponent*, Word at, bool& value) { value = tables.DiscreteInput(at); };
    server.OnGetHoldingRegisterValue = [&tables](TComponent*, Word at, Word& value) { value = tables.HoldingRegister(at); };
    server.OnGetInputRegisterValue = [&tables](TComponent*, Word at, Word& value) { value = tables.InputRegister(at); };
    server.OnSetCoilValue = [&tables](TComponent*, Word at, bool value) { tables.SetCoil(at, value); };
    server.OnSetHoldingRegisterValue = [&tables](TComponent*, Word at, Word value) { tables.SetHoldingRegister(at, value); };
}

// Numbers are kept as the text given and parsed later in RunServe and ParseLineFaults, each with
// its own range and the option's name in the error. FaultEvery starts at "0" for every fault, so
// none is on unless asked for, and capture_default_str shows that 0 in the help.
struct TServeOptions {
    TLineOptions Line;
    std::string Port;
    std::string Link;
    std::vector<std::string> Addresses;
    bool Shared = false;
    bool ApplicationThread = false;
    std::string Init = "zero";
    // Given at all, even as '', which is refused.
    std::optional<std::string> Load;
    std::optional<std::string> Save;
    std::vector<std::string> Maps;
    std::vector<std::string> Increment;
    std::vector<std::string> Random;
    std::vector<std::string> Fifos;
    std::string ExceptionCode;
    std::string Every = "1";
    std::string Delay = "0";
    std::array<std::string, rfCount> FaultEvery; // by fault, as FaultOptions names them
    bool Commands = false;
    bool Verbose = false;

    TServeOptions() { FaultEvery.fill("0"); }
};

// Values that change once a second, for watching a poll loop: registers count up (wrapping) or take random
// values, bits toggle or take random values.
class TLiveValues {
public:
    // Every --increment and --random range is parsed here, so a bad one raises TUsageError before
    // the line is opened. The generator is seeded from std::random_device, so random values differ
    // between runs. FOwners is kept by reference and must outlive this object.
    TLiveValues(const TServeOptions& options, const TTableOwners& owners) : FOwners(owners), FRandom(std::random_device{}())
    {
        for (const auto& text : options.Increment)
            FIncrement.push_back(ParseItemRange(text, "--increment"));
        for (const auto& text : options.Random)
            FRandomized.push_back(ParseItemRange(text, "--random"));
    }

    bool Empty() const { return FIncrement.empty() && FRandomized.empty(); }

    void Tick()
    {
        // With --shared every address reads only the first server's tables, so only it ticks;
        // ticking the others would change tables that no request reaches.
        const std::size_t count = FOwners.Shared ? 1 : FOwners.Servers.size();
        for (std::size_t i = 0; i < count; ++i) {
            TSimulatedServer& server = *FOwners.Servers[i];
            ForEach(FIncrement, [&](TTableKind table, Word at) {
                const Word value = server.Item(table, at);
                // Registers wrap through the Word cast, so 65535 becomes 0. A bit's value is 0 or
                // 1, so !value toggles it.
                server.SetItem(table, at, IsBits(table) ? !value : static_cast<Word>(value + 1));
            });
            ForEach(FRandomized, [&](TTableKind table, Word at) {
                // A bit gets 0 or 1 and a register any value from 0 to 65535, by reducing the
                // generator's 32-bit output modulo the range.
                server.SetItem(table, at, static_cast<Word>(FRandom() % (IsBits(table) ? 2 : 65536)));
            });
        }
    }

private:
    static bool IsBits(TTableKind table) { return table == tkCoils || table == tkDiscrete; }

    template <class F>
    static void ForEach(const std::vector<TItemRange>& ranges, F change)
    {
        // Ranges are inclusive. The counter is an Integer rather than a Word so that a range
        // ending at 65535 stops; a Word would wrap to 0 and loop forever.
        for (const TItemRange& range : ranges)
            for (Integer at = range.First; at <= range.Last; ++at)
                change(range.Table, static_cast<Word>(at));
    }

    const TTableOwners& FOwners;
    std::vector<TItemRange> FIncrement;
    std::vector<TItemRange> FRandomized;
    std::mt19937 FRandom;
};

// POINTER:VALUES, the values comma-separated (none for an empty queue).
struct TFifoQueue {
    Word Pointer = 0;
    TRegValues Values;
};

// For example "7:10,20" gives pointer 7 holding 10 then 20, and "7:" gives an empty queue at 7. A
// missing colon is refused, and each number must lie in 0 to 65535. After the last value, at moves
// past the end, so a trailing comma adds nothing.
TFifoQueue ParseFifoQueue(const std::string& text)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        throw TUsageError("--fifo: '" + Printable(text, 200) + "' is not POINTER:VALUES");
    TFifoQueue queue;
    queue.Pointer = static_cast<Word>(ParseNumber(text.substr(0, colon), 0, 65535, "--fifo POINTER"));
    for (std::size_t at = colon + 1; at < text.size();) {
        // find returns npos for the last value, and the min turns that into the end of the text.
        const auto comma = std::min(text.find(',', at), text.size());
        queue.Values.push_back(static_cast<Word>(ParseNumber(text.substr(at, comma - at), 0, 65535, "--fifo VALUE")));
        at = comma + 1;
    }
    return queue;
}

// Each every-Nth fault takes 0 (off) to MaxEvery. --every starts at 1 because DoAcceptCommand
// divides the request number by it. An empty --exception leaves ExceptionCode at 0, which means no
// exception.
TLineFaults ParseLineFaults(const TServeOptions& options)
{
    TLineFaults faults;
    faults.DelayMs = static_cast<Cardinal>(ParseNumber(options.Delay, 0, 60000, "--delay"));
    for (const TFaultOption& option : FaultOptions)
        faults.Every[option.Fault] = static_cast<unsigned>(
            ParseNumber(options.FaultEvery[option.Fault], 0, MaxEvery, std::string("--") + option.Name));
    faults.ExceptionEvery = static_cast<unsigned>(ParseNumber(options.Every, 1, MaxEvery, "--every"));
    if (!options.ExceptionCode.empty())
        faults.ExceptionCode = static_cast<Byte>(ParseNumber(options.ExceptionCode, 1, 255, "--exception"));
    return faults;
}

int RunServe(const TServeOptions& options, TEventLoop& loop)
{
    // Exactly one of PORT and --pty must be given: equal emptiness means both or neither were
    // given.
    if (options.Port.empty() == options.Link.empty())
        throw TUsageError("Give either PORT or --pty LINK");
    std::vector<Byte> addresses;
    // A repeated address is kept once, in the order first given, so the first address named is the
    // server whose tables --shared uses.
    for (const auto& text : options.Addresses) {
        const auto address = static_cast<Byte>(ParseNumber(text, 1, 247, "--address"));
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    if (addresses.empty())
        addresses.push_back(1);
    const bool json = options.Line.Json;
    const TLineFaults faults = ParseLineFaults(options);
    std::vector<TTableMap> maps;
    for (const auto& text : options.Maps)
        maps.push_back(ParseTableMap(text, "--map"));
    // The save target is checked before anything is served, so a bad one is refused at the start
    // rather than found only by SaveTables at exit.
    if (options.Save)
        CheckSaveTarget(*options.Save);
    std::vector<TFifoQueue> fifos;
    for (const auto& text : options.Fifos)
        fifos.push_back(ParseFifoQueue(text));

    // Declared in this order so that they go in reverse: servers, connection, then the pseudo-terminal
    // whose master the connection uses.
    std::optional<TPseudoTerminal> pty;
    if (!options.Link.empty())
        pty.emplace();
    // The value is -1 when serving a named port, and the connection then opens that port itself.
    // With a pseudo-terminal it serves this master, which pty owns and closes.
    TSimulatorConnection connection(faults, pty ? pty->Master() : -1);
    std::vector<std::unique_ptr<TSimulatedServer>> servers;
    TTableOwners owners;
    owners.Shared = options.Shared;

    ApplyLineOptions(connection, options.Line);
    connection.SetConnectionMode(cmServer);
    // With --pty the slave path stands in as the port name, while the device reads and writes the
    // master passed above.
    ApplyPort(connection, pty ? pty->SlavePath() : options.Port);
    bool lost = false;
    // WatchForLoss sets lost when the line goes away. The stop lambda below ends serving on it and
    // chooses the exit code from it.
    WatchForLoss(connection, options.Line, lost);
    for (const Byte address : addresses) {
        auto server = std::make_unique<TSimulatedServer>(
            address, options.Init == "pattern" && (!options.Shared || servers.empty()), connection);
        server->SetMaps(maps);
        for (const TFifoQueue& fifo : fifos)
            server->SetFifoQueue(fifo.Pointer, fifo.Values);
        // The tables need no application code, so the line is answered even while this thread is busy; servers
        // that share one's tables answer through events, on this thread, and so then do they all.
        server->SetAnswerOnWorkerThread(!options.Shared && !options.ApplicationThread);
        if (options.Shared && !servers.empty())
            ShareTables(*server, *servers.front());
        server->SetConnection(&connection);
        // owners gets plain pointers for LoadTables, the live values and the commands, while
        // servers keeps ownership.
        owners.Servers.push_back(server.get());
        servers.push_back(std::move(server));
    }
    // LoadTables is given the loop's stop request so that a signal can cut a long load short;
    // nothing is served then, and the exit code is exFailed.
    if (options.Load && !LoadTables(*options.Load, owners, [&loop] { return loop.StopRequested(); })) {
        std::cerr << "Interrupted while loading " << Printable(*options.Load, 200) << "\n";
        return exFailed;
    }
    TLiveValues live(options, owners);

    // The analyser pairs each reply with its request, so a reply's fields and its time in the server show.
    TBusAnalyser analyser(connection.TransmissionMode(), std::chrono::hours(1));
    // The replies come here in the order the line gets them, so counting them tells which one a fault takes.
    TReplyCounter replies;
    if (options.Verbose) {
        const auto hear = [&analyser, json](const TFrameData& line, TReplyFault fault) {
            for (const auto& report : analyser.Hear(line, TBusAnalyser::TClock::now())) {
                // Only a report of a reply carries the fault's name. Requests are heard through
                // OnFrameReceive with rfNone, so they never do.
                const bool faulty = fault != rfNone && report.Event == feReply;
                PrintReport(std::cout, json, report, faulty ? FaultName(fault) : nullptr);
            }
        };
        connection.OnFrameReceive = [hear](TComponent*, const TFrameData& line) { hear(line, rfNone); };
        // Only a request that gets a reply is sent anything, so every frame sent here counts.
        connection.OnFrameSend = [hear, &replies, &connection](TComponent*, const TFrameData& line) {
            // Get returns the faults and their generation together, so the counter restarts at 1
            // after each change, as the switch's counts do. For example, with drop-every 3 replies
            // 3, 6 and 9 print as dropped, although the client receives none of them.
            const TFaultSwitch::TState state = connection.Faults().Get();
            hear(line, state.Faults.FaultOf(replies.Next(state.Generation)));
        };
    }
    connection.Open();
    // The ready line follows opening the connection and, with --pty, creating the link, so a
    // client that waits for it finds the device in place.
    SettleBeforeReady(loop);

    if (pty) {
        pty->CreateLink(options.Link);
        if (json)
            std::cout << TJson{{"event", "ready"}, {"link", options.Link}, {"device", pty->SlavePath()}}.dump() << '\n';
        else
            std::cout << "Serving on " << options.Link << " (-> " << pty->SlavePath() << ")\n";
    } else {
        if (json)
            std::cout << TJson{{"event", "ready"}, {"port", options.Port}}.dump() << '\n';
        else
            std::cout << "Serving on " << options.Port << "\n";
    }
    // Flushed so that a supervisor reading through a pipe sees the ready line at once rather than
    // when the buffer fills.
    std::cout.flush();
    if (options.Commands)
        loop.WatchLines(STDIN_FILENO, [&connection, &owners](const std::string& line, bool tooLong) {
            // An overlong line is reported and skipped, and serving goes on.
            if (tooLong) {
                std::cerr << "error: line longer than " << TEventLoop::MaxInputLine << " bytes; ignored" << std::endl;
                return;
            }
            // A blank line, made only of spaces, tabs or carriage returns, is ignored without an
            // answer.
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                return;
            // A refused command is answered on stderr and serving goes on; RunServeCommand has
            // changed nothing in that case.
            try {
                const std::string done = RunServeCommand(line, connection.Faults(), owners);
                std::cerr << "ok: " << done << std::endl;
            } catch (const TUsageError& error) {
                std::cerr << "error: " << Printable(error.what(), 300) << "; ignored" << std::endl;
            }
        });

    // A supervisor restarts a simulator whose line went away, unless it reconnects by itself. Live values
    // change once a second; a killed client's exclusive flag is looked for four times a second.
    const auto stop = [&lost] { return lost; };
    // nextTick advances by whole seconds from the start, so ticks stay on a one-second grid. After
    // a late wake, each 250 ms pass makes up one missed tick.
    auto nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Each lrTimeout is a 250 ms pass with nothing to stop serving; any other result leaves the
    // loop.
    while (loop.RunUntil(stop, std::chrono::milliseconds(250)) == TEventLoop::lrTimeout) {
        if (pty)
            pty->ReleaseStaleExclusion();
        if (!live.Empty() && std::chrono::steady_clock::now() >= nextTick) {
            live.Tick();
            nextTick += std::chrono::seconds(1);
        }
    }
    loop.WatchLines(-1, nullptr); // its handler uses what goes below
    // Stopping comes before Close so that a reply waiting out its delay or split gap gives up at
    // once instead of holding up the close.
    connection.Stopping();
    connection.Close();
    if (pty)
        pty->RemoveLink();
    if (options.Save)
        SaveTables(*options.Save, owners);
    // lost still tells why the loop ended: exPortLost for a line that went away, and exOk for a
    // signal.
    return stop() ? exPortLost : exOk;
}

} // namespace

// The options live in a shared_ptr held by both the CLI bindings and the runner lambda, so they
// outlive this function. The callback only chooses the runner; RunServe runs later, when the
// runner is called with the event loop.
void AddServeCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TServeOptions>();
    auto* command = app.add_subcommand(
        "serve", "Simulate a device until SIGINT or SIGTERM: each --address has 65536 coils, discrete inputs, "
                 "holding and input registers of its own (or shares them: --shared)");
    command->add_option("PORT", options->Port, "Serial port to serve on");
    command->add_option("--pty", options->Link,
                        "Serve on a new pseudo-terminal; LINK becomes a symbolic link to the device clients open "
                        "(Linux only)")
        ->type_name("LINK");
    AddLineOptions(*command, options->Line, false);
    // expected(1) with TakeAll means each --address takes one value and repeats gather into
    // Addresses, rather than the last one winning.
    command->add_option("--address", options->Addresses, "Address to answer for, 1 to 247; repeatable (default 1)")
        ->type_name("N")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_flag("--shared", options->Shared, "Every --address answers from the same tables");
    command->add_flag("--application-thread", options->ApplicationThread,
                      "Answer on the program's main thread, as a server with events does, rather than on the "
                      "line's own thread");
    // pattern fills every table when the server is constructed; IsMember refuses any other word
    // before RunServe starts.
    command->add_option("--init", options->Init, "Initial table contents: zero, or pattern (register i holds i, bit "
                                                 "i holds i mod 2)")
        ->check(CLI::IsMember({"zero", "pattern"}))
        ->capture_default_str();
    command->add_option("--load", options->Load,
                        "Initial values from FILE (a regular file), one per line of up to 4096 bytes: [SERVER] TABLE "
                        "FIRST[-LAST] VALUE, TABLE coils, "
                        "discrete, holding or input, VALUE 0 to 65535 (bits 0 or 1), '#' comments")
        ->type_name("FILE");
    command->add_option("--save", options->Save,
                        "Write the tables to FILE on exit, in the --load format (replacing FILE whole, never part of it)")
        ->type_name("FILE");
    command->add_option("--map", options->Maps,
                        "A table holds only the items mapped: TABLE:START:COUNT, COUNT 0 (none) to 65536 - START; "
                        "repeatable; others are answered with exception 2. Tables not named hold all 65536")
        ->type_name("MAP")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--increment", options->Increment,
                        "Once a second add 1 to these registers (bits toggle): TABLE:ADDRESS or TABLE:FIRST-LAST, "
                        "0 to 65535; repeatable")
        ->type_name("ITEMS")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--random", options->Random,
                        "Once a second give these items random values: TABLE:ADDRESS or TABLE:FIRST-LAST; repeatable")
        ->type_name("ITEMS")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--fifo", options->Fifos,
                        "A FIFO queue for function 24 at POINTER, 0 to 65535, holding VALUES (0 to 65535, "
                        "comma-separated, first in first; over 31 are refused as the protocol says); repeatable")
        ->type_name("POINTER:VALUES")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--exception", options->ExceptionCode,
                        "Answer every --every'th request of each address with exception CODE, 1 to 255, "
                        "changing nothing")
        ->type_name("CODE");
    // Kept as text so that RunServe checks it against 1 to MaxEvery; the help shows its default of
    // 1.
    command->add_option("--every", options->Every, "N for --exception, 1 to 1000000")->type_name("N")->capture_default_str();
    command->add_option("--delay", options->Delay, "Wait MS, 0 to 60000, before each reply")
        ->type_name("MS")
        ->capture_default_str();
    // A reply takes at most one fault: the first of these whose turn it is.
    for (const TFaultOption& option : FaultOptions)
        command->add_option(std::string("--") + option.Name, options->FaultEvery[option.Fault], option.Help)
            ->type_name("N")
            ->capture_default_str();
    command->add_flag("--commands", options->Commands,
                      std::string("Read commands from standard input, one per line, each answered on stderr (ok: "
                                  "or error:): ") +
                          ServeCommandsHelp);
    command->add_flag("--verbose", options->Verbose,
                      "Print each request and reply decoded, as monitor does; a reply that a fault takes shows as "
                      "dropped, corrupted, garbage-before, garbage-after, other-address, other-function, split or "
                      "cut-short");
    command->callback([options, &runner] { runner = [options](TEventLoop& loop) { return RunServe(*options, loop); }; });
}

} // namespace BrevioTool
