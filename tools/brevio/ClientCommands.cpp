// read, write and diag: one client request (or --repeat N of them) and its outcome.
#include "Commands.h"
#include "Common.h"
#include "Statistics.h"

#include "ModbusClient.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

namespace BrevioTool {

using namespace Brevio;
using namespace std::chrono;

namespace {

// Options shared by read, write and diag; each command's own options struct embeds one.
struct TClientOptions {
    TLineOptions Line;
    std::string Port;
    std::string Address = "1";
    std::string Repeat;
    CLI::Option* RepeatOption = nullptr; // given at all, even as ''
};

void AddClientOptions(CLI::App& command, TClientOptions& options)
{
    command.add_option("PORT", options.Port, "Serial port: a path, COMn or a name under /dev")->required();
    AddLineOptions(command, options.Line, true);
    command.add_option("--address", options.Address, "Server address, 1 to 247 (write: 0 broadcasts)")
        ->type_name("N")
        ->capture_default_str();
    options.RepeatOption =
        command.add_option("--repeat", options.Repeat,
                           "Run the request N times back to back and print latency statistics instead of results")
            ->type_name("N");
}

// What a finished transaction looks like in JSON, after the command's own fields.
std::string JsonOutcome(const TTransactionInfo& info, const std::string& status)
{
    // Returns a fragment that starts with a comma, to be appended after the command's own fields
    // inside an open object. A normal reply adds only reply and retries; an exception reply also
    // adds its code and status.
    std::string out = ",\"reply\":\"" + std::string(ReplyName(info.Reply)) + "\",\"retries\":" +
                      std::to_string(info.Retries);
    if (info.Reply == srExceptionReply)
        out += ",\"exceptionCode\":" + std::to_string(info.ExceptionCode);
    if (info.Reply != srNormalReply)
        out += ",\"status\":" + JsonString(status);
    return out;
}

// One open client connection to one server address; runs a request once or repeatedly.
class TClientSession {
public:
    // Every option is parsed and the port configured before the Open at the end, so a usage error
    // never opens the port. The handlers are in place before it opens.
    TClientSession(const TClientOptions& options, TEventLoop& loop, bool allowBroadcast) : FLoop(loop)
    {
        FJson = options.Line.Json;
        FFrameEnd = options.Line.FrameEnd;
        // 0 passes only for write, whose session is built with allowBroadcast.
        FAddress = static_cast<Byte>(ParseNumber(options.Address, allowBroadcast ? 0 : 1, 247, "--address"));
        // Without --repeat, FRepeat stays 1 and the outcome is reported. With it, N requests run
        // and only the summary is printed.
        if (options.RepeatOption->count() > 0) {
            FRepeat = static_cast<std::size_t>(ParseNumber(options.Repeat, 1, 100000000, "--repeat"));
            FSummarize = true;
            if (FAddress == 0)
                throw TUsageError("--repeat times replies, and a broadcast (--address 0) gets none");
        }
        ApplyLineOptions(Connection, options.Line);
        ApplyPort(Connection, options.Port);
        // A stop signal or the deadline below must not wait for the exchange's remaining attempts.
        Connection.SetAbandonExchangeOnClose(true);
        WatchForLoss(Connection, FLost);
        Client.SetConnection(&Connection);
        // For a broadcast no server address is set, because write then sends through the
        // connection's own methods.
        if (FAddress != 0)
            Client.SetServerAddress(FAddress);
        Client.OnTransactionProcessed = [this](TComponent*, const TTransactionInfo& info, Byte, bool) {
            FFinished = info;
        };
        Connection.Open();
    }

    bool Json() const { return FJson; }
    Byte Address() const { return FAddress; }

    // Issue queues one request; Report prints the outcome of a single (not repeated) request. Returns the
    // exit status.
    int Run(const std::function<void()>& issue, const std::function<void(const TTransactionInfo&)>& report)
    {
        // Address 0 only comes from write, so a broadcast takes its own path with no reply to wait
        // for.
        if (FAddress == 0)
            return RunBroadcast(issue, report);
        // Computed once for all repetitions, since the line settings do not change within a
        // session.
        const milliseconds limit = Deadline();
        std::vector<std::int64_t> latencies;
        std::vector<std::string> failures; // distinct status texts, in order of first appearance
        std::size_t successes = 0;
        bool interrupted = false;
        const auto start = steady_clock::now();
        for (std::size_t i = 0; i < FRepeat; ++i) {
            // Cleared before each issue so one request's outcome cannot end the next one's wait.
            FFinished.reset();
            const auto issued = steady_clock::now();
            issue();
            const auto result = FLoop.RunUntil([this] { return FFinished.has_value() || FLost; }, limit);
            // A lost port ends the run at once; its exit status is decided after the connection is
            // closed.
            if (FLost)
                break;
            if (result == TEventLoop::lrStopped) {
                interrupted = true;
                break;
            }
            if (result == TEventLoop::lrTimeout) {
                // A reply that never ends (noise, a trickle of bytes) would hold the exchange for ever.
                AddFailure(failures, "Timed out (no complete reply within " + std::to_string(limit.count()) + " ms)");
                break;
            }
            // Measured from just before issue to the loop's return, so each latency includes
            // queueing and event dispatch as well as the exchange on the line.
            latencies.push_back(duration_cast<microseconds>(steady_clock::now() - issued).count());
            const TTransactionInfo info = *FFinished;
            // Exception replies and failed transactions count as failures but the run goes on,
            // unlike a deadline, which stops it.
            if (info.Reply == srNormalReply)
                ++successes;
            else
                AddFailure(failures, Status(info));
            // Without --repeat FRepeat is 1, so report runs at most once.
            if (!FSummarize)
                report(info);
        }
        const auto elapsed = steady_clock::now() - start;
        // Closed before printing, so the summary and failures come after the port is released by
        // this session.
        Connection.Close();
        if (FLost)
            return exPortLost; // the library has shown the loss
        if (FSummarize)
            PrintSummary(std::cout, FJson, Summarize(std::move(latencies), successes, elapsed, FFrameEnd));
        // Each distinct failure text is printed once, in first-seen order, after the results. 500
        // exception replies with the same code print one line.
        for (const auto& text : failures)
            std::cerr << text << '\n';
        if (interrupted)
            std::cerr << "Interrupted\n";
        // Any failure or interruption gives exFailed, even when most repetitions succeeded.
        return failures.empty() && !interrupted ? exOk : exFailed;
    }

    // Builds the failure text for a non-normal outcome, with the exception code turned into words
    // by the client.
    std::string Status(const TTransactionInfo& info)
    {
        return FailureText(info, Client.ExceptionCodeToStr(info.ExceptionCode));
    }

    TModbusConnection Connection;
    TModbusClient Client;

private:
    // What the tool waits for one request at most: each attempt's time-out, the line time of a longest
    // request and reply at the line's rate, and the silence that ends the reply; one second more covers a
    // loaded machine. At the deadline the exchange is abandoned, since bytes that keep coming less than a
    // silence apart hold a frame open for as long as they come.
    milliseconds Deadline() const
    {
        // A custom rate uses its own value; the others map through BaudRateValue.
        const TBaudRate rate = Connection.BaudRate();
        const std::int64_t baud = rate == brCustom ? Connection.CustomBaudRate() : BaudRateValue(rate);
        // Counts the start bit, data bits, parity bit when used and stop bits: 8 data bits, even
        // parity and 1 stop bit give 11.
        const std::int64_t bitsPerCharacter = 1 + (Connection.DataBits() == db7 ? 7 : 8) +
                                              (Connection.Parity() == psNone ? 0 : 1) +
                                              (Connection.StopBits() == sb2 ? 2 : 1);
        // Two full interim buffers, one for the request and one for the reply: a buffer of 256 at
        // 11 bits per character gives 5632 bits.
        const std::int64_t lineBits = 2 * Connection.GetInterimBufferSize() * bitsPerCharacter;
        // Ceiling division, so a part of a millisecond counts as a whole one: 5632 bits at 19200
        // baud give 294 ms.
        const std::int64_t lineTime = (lineBits * 1000 + baud - 1) / baud;
        const std::int64_t attempt =
            std::int64_t{Connection.ReceiveTimeout()} + lineTime + Connection.RealSilentInterval();
        // Example: a 1000 ms receive time-out, 294 ms of line time and a 2 ms silence make 1296 ms
        // per attempt. Three attempts then give 3888 + 1000 = 4888 ms.
        return milliseconds(std::int64_t{Connection.MaxRetries()} * attempt + 1000);
    }

    // Skips texts already recorded, so a repeated failure is printed once.
    static void AddFailure(std::vector<std::string>& failures, const std::string& text)
    {
        if (std::find(failures.begin(), failures.end(), text) == failures.end())
            failures.push_back(text);
    }

    // A broadcast is never answered nor reported back: it is done once the worker has taken it from the
    // queue and the turnaround delay that protects the next frame on the line has passed.
    // Report gets the outcome the worker records for a broadcast it sent.
    int RunBroadcast(const std::function<void()>& issue, const std::function<void(const TTransactionInfo&)>& report)
    {
        // Issued once, whatever FRepeat holds, since --repeat is refused for a broadcast.
        issue();
        // Example: 3 attempts with a 1000 ms send time-out and a 100 ms turnaround delay allow 3 *
        // 1100 + 5000 = 8300 ms for the request to leave the queue.
        const milliseconds limit{std::int64_t{Connection.MaxRetries()} *
                                     (std::int64_t{Connection.SendTimeout()} + Connection.TurnaroundDelay()) +
                                 5000};
        // Taking a request from the queue posts no message, so the count is looked at every few milliseconds.
        const auto taken = FLoop.RunUntil(
            [this] { return Connection.CountPendingTransactions(nullptr) == 0 || FLost; }, limit, milliseconds(2));
        // result keeps the first wait's outcome unless the turnaround wait runs, so a stop during
        // either wait shows as lrStopped below.
        auto result = taken;
        // The turnaround wait runs only once the request has left the queue and the port is still
        // there. It ends early only on a loss or a stop.
        if (taken == TEventLoop::lrDone && !FLost)
            result = FLoop.RunUntil([this] { return FLost; }, milliseconds(Connection.TurnaroundDelay()));
        Connection.Close();
        if (FLost)
            return exPortLost;
        if (result == TEventLoop::lrStopped) {
            std::cerr << "Interrupted\n";
            return exFailed;
        }
        // The request was still queued when the limit passed.
        if (taken == TEventLoop::lrTimeout) {
            std::cerr << "The broadcast was not sent\n";
            return exFailed;
        }
        // Only Reply is set, which is the only field the write command's report reads for a
        // broadcast.
        TTransactionInfo sent;
        sent.Reply = srNormalReply;
        report(sent);
        return exOk;
    }

    TEventLoop& FLoop;
    bool FJson = false;
    Byte FAddress = 1;
    std::size_t FRepeat = 1;
    bool FSummarize = false;
    bool FLost = false;
    std::string FFrameEnd;
    std::optional<TTransactionInfo> FFinished;
};

// Table names that the TABLE check of read admits. RunRead's issue maps them to functions, with
// "input" as the final else.
const std::vector<std::string> Tables = {"coils", "discrete", "holding", "input"};

// ---- read ----

struct TReadOptions {
    TClientOptions Client;
    std::string Table;
    std::string Start;
    std::string Count = "1";
};

int RunRead(const TReadOptions& options, TEventLoop& loop)
{
    // Parsed before the session exists, so a bad number fails without opening the port. A COUNT of
    // 0 passes this check.
    const auto start = static_cast<Word>(ParseNumber(options.Start, 0, 65535, "START"));
    const auto count = static_cast<Word>(ParseNumber(options.Count, 0, 65535, "COUNT"));
    TClientSession session(options.Client, loop, false);
    // Shared by the bit and register handlers, which fill it with values widened to unsigned. The
    // report reads it after the request has finished.
    std::vector<unsigned> values;
    const auto bits = [&](TComponent*, const TTransactionInfo&, Word, Word, const TBitValues& read) {
        values.assign(read.begin(), read.end());
    };
    const auto registers = [&](TComponent*, const TTransactionInfo&, Word, Word, const TRegValues& read) {
        values.assign(read.begin(), read.end());
    };
    session.Client.OnCoilsRead = bits;
    session.Client.OnDiscreteInputsRead = bits;
    session.Client.OnHoldingRegistersRead = registers;
    session.Client.OnInputRegistersRead = registers;
    const std::string& table = options.Table;
    const auto issue = [&] {
        // Cleared for each request so a failed one never prints the previous request's values.
        values.clear();
        if (table == "coils")
            session.Client.ReadCoils(start, count);
        else if (table == "discrete")
            session.Client.ReadDiscreteInputs(start, count);
        else if (table == "holding")
            session.Client.ReadHoldingRegisters(start, count);
        else
            session.Client.ReadInputRegisters(start, count);
    };
    const auto report = [&](const TTransactionInfo& info) {
        const bool normal = info.Reply == srNormalReply;
        // JSON gives one object per request, with values only on a normal reply. Text prints
        // "ADDRESS VALUE" per item and nothing on failure, whose status Run writes to standard
        // error.
        if (session.Json()) {
            std::cout << "{\"function\":\"read\",\"table\":" << JsonString(table) << ",\"address\":"
                      << int(session.Address()) << ",\"start\":" << start << ",\"count\":" << count
                      << JsonOutcome(info, session.Status(info));
            if (normal) {
                std::cout << ",\"values\":[";
                for (std::size_t i = 0; i < values.size(); ++i)
                    std::cout << (i ? "," : "") << values[i];
                std::cout << ']';
            }
            std::cout << "}\n";
        } else if (normal) {
            for (std::size_t i = 0; i < values.size(); ++i)
                std::cout << start + i << ' ' << values[i] << '\n';
        }
    };
    return session.Run(issue, report);
}

// ---- write ----

struct TWriteOptions {
    TClientOptions Client;
    std::string Table;
    std::string Start;
    std::vector<std::string> Values;
};

int RunWrite(const TWriteOptions& options, TEventLoop& loop)
{
    // All values are parsed before the session opens the port: coil values must be 0 or 1 and
    // become bools, register values 0 to 65535.
    const auto start = static_cast<Word>(ParseNumber(options.Start, 0, 65535, "START"));
    const bool coils = options.Table == "coils";
    TRegValues registers;
    TBitValues bits;
    for (const auto& text : options.Values) {
        if (coils)
            bits.push_back(ParseNumber(text, 0, 1, "coil VALUE") != 0);
        else
            registers.push_back(static_cast<Word>(ParseNumber(text, 0, 65535, "register VALUE")));
    }
    TClientSession session(options.Client, loop, true);
    const bool broadcast = session.Address() == 0;
    const auto count = options.Values.size();
    const auto issue = [&] {
        TModbusConnection& line = session.Connection;
        TModbusClient& client = session.Client;
        // A broadcast calls the connection's own write methods, since the session set no server
        // address on the client. One value picks the single write and several pick the multiple
        // write.
        if (coils && count == 1)
            broadcast ? line.WriteSingleCoil(start, bits[0]) : client.WriteSingleCoil(start, bits[0]);
        else if (coils)
            broadcast ? line.WriteMultipleCoils(start, bits) : client.WriteMultipleCoils(start, bits);
        else if (count == 1)
            broadcast ? line.WriteSingleRegister(start, registers[0]) : client.WriteSingleRegister(start, registers[0]);
        else
            broadcast ? line.WriteMultipleRegisters(start, registers) : client.WriteMultipleRegisters(start, registers);
    };
    const auto report = [&](const TTransactionInfo& info) {
        // Text mode prints nothing for a write; any failure reaches standard error through Run.
        if (!session.Json())
            return;
        std::cout << "{\"function\":\"write\",\"table\":" << JsonString(options.Table) << ",\"address\":"
                  << int(session.Address()) << ",\"start\":" << start << ",\"count\":" << count;
        // A broadcast makes no attempts that could be told apart: it is sent once and never answered.
        if (broadcast)
            std::cout << ",\"broadcast\":true,\"reply\":\"" << ReplyName(info.Reply) << "\"}\n";
        else
            std::cout << JsonOutcome(info, session.Status(info)) << "}\n";
    };
    return session.Run(issue, report);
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

int RunDiag(const TDiagOptions& options, TEventLoop& loop)
{
    // Through the diag command, ACTION has passed the IsMember check on this same list, so found
    // is a real entry. Its position is the enumeration value, so "ReturnDiagnosticRegister" gives
    // 3.
    const auto found = std::find(DiagnosticActions.begin(), DiagnosticActions.end(), options.Action);
    const auto action = static_cast<TDiagnosticAction>(found - DiagnosticActions.begin());
    TClientSession session(options.Client, loop, false);
    // Set by the handler only on a normal reply's result word, and printed only then.
    Word result = 0;
    session.Client.OnDiagnostics = [&](TComponent*, const TTransactionInfo&, TDiagnosticAction, Word value) {
        result = value;
    };
    const auto report = [&](const TTransactionInfo& info) {
        if (session.Json()) {
            std::cout << "{\"function\":\"diag\",\"action\":" << JsonString(options.Action) << ",\"address\":"
                      << int(session.Address()) << JsonOutcome(info, session.Status(info));
            if (info.Reply == srNormalReply)
                std::cout << ",\"result\":" << result;
            std::cout << "}\n";
        } else if (info.Reply == srNormalReply) {
            std::cout << result << '\n';
        }
    };
    // The request is issued afresh on each repetition, and the handler overwrites result each
    // time.
    return session.Run([&] { session.Client.Diagnostics(action); }, report);
}

} // namespace

void AddReadCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TReadOptions>();
    auto* command = app.add_subcommand("read", "Read coils, discrete inputs, holding or input registers");
    AddClientOptions(*command, options->Client); // PORT first: positionals match in order
    command->add_option("TABLE", options->Table, "coils, discrete, holding or input")
        ->required()
        ->check(CLI::IsMember(Tables));
    command->add_option("START", options->Start, "First address, 0 to 65535")->required();
    command->add_option("COUNT", options->Count, "Number of items")->capture_default_str();
    // Runs only when read is chosen. It stores a runner that owns the shared options, so they
    // outlive this function.
    command->callback([options, &runner] { runner = [options](TEventLoop& loop) { return RunRead(*options, loop); }; });
}

void AddWriteCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TWriteOptions>();
    auto* command = app.add_subcommand(
        "write", "Write coils or holding registers: one value uses the single write, several the multiple write; "
                 "--address 0 broadcasts");
    AddClientOptions(*command, options->Client); // PORT first: positionals match in order
    command->add_option("TABLE", options->Table, "coils or holding")->required()->check(CLI::IsMember({"coils", "holding"}));
    command->add_option("START", options->Start, "First address, 0 to 65535")->required();
    command->add_option("VALUE", options->Values, "Values: 0 or 1 for coils, 0 to 65535 for registers")->required();
    // Like read, it stores a runner instead of writing at parse time.
    command->callback([options, &runner] { runner = [options](TEventLoop& loop) { return RunWrite(*options, loop); }; });
}

void AddDiagCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TDiagOptions>();
    auto* command = app.add_subcommand("diag", "Run a diagnostics action (function 8) and print its result word");
    AddClientOptions(*command, options->Client); // PORT first: positionals match in order
    command->add_option("ACTION", options->Action, "Action name without its da prefix, e.g. ReturnQueryData")
        ->required()
        ->check(CLI::IsMember(DiagnosticActions));
    // Like read, it stores a runner instead of running the action at parse time.
    command->callback([options, &runner] { runner = [options](TEventLoop& loop) { return RunDiag(*options, loop); }; });
}

} // namespace BrevioTool
