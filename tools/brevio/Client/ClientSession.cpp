#include "ClientSession.h"

#include "AddressList.h"
#include "FrameTrace.h"
#include "Outcome.h"
#include "Platform.h"
#include "Statistics.h"

#include <algorithm>
#include <iostream>

namespace BrevioTool {

using namespace Brevio;
using namespace std::chrono;

void AddClientOptions(CLI::App& command, TClientOptions& options, const std::string& addressText)
{
    command.add_option("PORT", options.Port, PortHelp)->required();
    AddLineOptions(command, options.Line, true);
    command.add_option("--address", options.Address, addressText)->type_name("N")->capture_default_str();
    auto* repeat = command.add_option("--repeat", options.Repeat,
                                      "Run the request N times back to back, 1 to 100000000, and print latency "
                                      "statistics instead of results (progress on a terminal)")
                       ->type_name("N");
    auto* interval = command.add_option("--interval", options.Interval,
                                        "Poll every MS milliseconds, 1 to 86400000, printing each result with its "
                                        "time, until Ctrl-C or --count; then a summary")
                         ->type_name("MS")
                         ->excludes(repeat);
    command.add_option("--count", options.Count, "Polls with --interval, 1 to 1000000000")
        ->type_name("N")
        ->needs(interval);
    command.add_flag("--verbose", options.Verbose, "Trace each frame sent (TX) and received (RX) on stderr");
    auto* toggle = command.add_flag("--rts-toggle", options.RtsToggle, "Raise RTS while sending (RS-485 adapters)");
    command.add_option("--rts-hold", options.RtsHold, "With --rts-toggle: keep RTS raised MS more, 0 to 60000")
        ->type_name("MS")
        ->needs(toggle)
        ->capture_default_str();
    command.add_option("--rs485", options.RS485,
                       "With --rts-toggle, who switches RTS: auto (the driver's RS-485 mode where the port has "
                       "one, else brevio), user (brevio) or kernel (the driver; refuses a port without one)")
        ->check(CLI::IsMember({"auto", "user", "kernel"}))
        ->needs(toggle)
        ->capture_default_str();
    command.add_flag("--echo", options.Echo, "Skip the echo of the query that the line returns before the reply");
}

TClientSession::TClientSession(const TClientOptions& options, TEventLoop& loop, bool allowBroadcast) : FLoop(loop)
{
    FJson = options.Line.Json;
    FFrameEnd = options.Line.FrameEnd;
    FAddresses = ParseAddressList(options.Address, allowBroadcast ? 0 : 1, 247, "--address");
    FAddress = FAddresses.front();
    if (FAddresses.size() > 1 && std::find(FAddresses.begin(), FAddresses.end(), 0) != FAddresses.end())
        throw TUsageError("--address 0 broadcasts to every server, so it is not part of a list");
    if (options.Repeat) {
        FRepeat = static_cast<std::size_t>(ParseNumber(*options.Repeat, 1, 100000000, "--repeat"));
        FSummarize = true;
        FProgress = StandardErrorIsTerminal();
    }
    if (options.Interval)
        FInterval = milliseconds(ParseNumber(*options.Interval, 1, 86400000, "--interval"));
    if (options.Count)
        FCount = static_cast<std::size_t>(ParseNumber(*options.Count, 1, 1000000000, "--count"));
    if (FAddress == 0 && (FSummarize || FInterval))
        throw TUsageError("--repeat and --interval time replies, and a broadcast (--address 0) gets none");
    if (options.Line.Reconnect && !FSummarize && !FInterval)
        throw TUsageError("--reconnect keeps a port open through a loss: it needs --interval or --repeat");
    ApplyLineOptions(Connection, options.Line);
    if (options.RtsToggle) {
        Connection.SetFlowControl(fcRtsToggle);
        Connection.SetRTSHoldDelay(static_cast<Cardinal>(ParseNumber(options.RtsHold, 0, 60000, "--rts-hold")));
        Connection.SetRS485Control(options.RS485 == "user"     ? rcUserSpace
                                   : options.RS485 == "kernel" ? rcKernel
                                                               : rcAutomatic);
    }
    Connection.SetEchoQueryBeforeReply(options.Echo);
    ApplyPort(Connection, options.Port);
    Connection.SetAbandonExchangeOnClose(true);
    WatchForLoss(Connection, options.Line, FLost);
    Client.SetConnection(&Connection);
    if (FAddress != 0)
        Client.SetServerAddress(FAddress);
    Client.OnTransactionProcessed = [this](TComponent*, const TTransactionInfo& info, Byte, bool) {
        FFinished = info;
    };
    // Each request frame sent starts the deadline again: a read that takes several requests (device
    // identification) waits for each reply, not for them all at once.
    const bool verbose = options.Verbose;
    Connection.OnFrameSend = [this, verbose](TComponent*, const TFrameData& data) {
        FRequestSent = true;
        if (verbose)
            TraceFrame(std::cerr, "TX", data, Connection.TransmissionMode());
    };
    if (verbose)
        Connection.OnFrameReceive = [this](TComponent*, const TFrameData& data) {
            TraceFrame(std::cerr, "RX", data, Connection.TransmissionMode());
        };
    if (FAddress == 0)
        Connection.OnAfterFrameSendAsync = [this](TComponent*) { FBroadcastSent = true; }; // worker thread
    try {
        Connection.Open();
    } catch (const std::exception& error) {
        const std::string text = OpenFailureText(error, options.Port);
        if (FJson)
            std::cout << nlohmann::ordered_json{{"error", "open"}, {"port", options.Port}, {"text", text}}.dump()
                      << std::endl;
        throw TOpenError(text);
    }
    // Whether the driver took the toggling over shows only on the port itself, so the trace says it once.
    if (options.Verbose && options.RtsToggle)
        std::cerr << TimeStamp() << " RS-485 direction: "
                  << (Connection.RS485ByKernel() ? "kernel (driver switches RTS)"
                                                 : "user space (RTS toggled by the program)")
                  << std::endl;
}

// What the tool waits for one request at most, from the moment it was last sent: each attempt's time-out, the
// line time of a longest request and reply at the line's rate, and the silence that ends the reply; one second
// more covers a loaded machine. At the deadline the exchange is abandoned, since bytes that keep coming less
// than a silence apart hold a frame open for as long as they come.
milliseconds TClientSession::Deadline() const
{
    // An attempt that follows one without a valid reply first waits for the line's guard time.
    const std::int64_t attempt = std::int64_t{Connection.ReceiveTimeout()} + 2 * LongestFrameTime().count() +
                                 Connection.RealSilentInterval() + Connection.GuardTime();
    return milliseconds(std::int64_t{Connection.MaxRetries()} * attempt + 1000);
}

// The line time of a frame of the largest size at the line's rate, rounded up.
milliseconds TClientSession::LongestFrameTime() const
{
    const TBaudRate rate = Connection.BaudRate();
    const std::int64_t baud = rate == brCustom ? Connection.CustomBaudRate() : BaudRateValue(rate);
    const std::int64_t bitsPerCharacter = 1 + (Connection.DataBits() == db7 ? 7 : 8) +
                                          (Connection.Parity() == psNone ? 0 : 1) +
                                          (Connection.StopBits() == sb2 ? 2 : 1);
    const std::int64_t frameBits = Connection.GetInterimBufferSize() * bitsPerCharacter;
    return milliseconds((frameBits * 1000 + baud - 1) / baud);
}

TClientSession::TWait TClientSession::WaitForOutcome()
{
    TEventLoop::TResult result;
    do {
        FRequestSent = false;
        result = FLoop.RunUntil([this] { return FFinished.has_value() || FLost || FRequestSent; }, Deadline());
    } while (result == TEventLoop::lrDone && !FFinished && !FLost);
    if (FLost)
        return wtLost;
    switch (result) {
    case TEventLoop::lrDone:
        return wtDone;
    case TEventLoop::lrTimeout:
        return wtTimeout;
    case TEventLoop::lrStopped:
        break;
    }
    return wtStopped;
}

// A result's JSON line begins with its time when polling, then the request's own fields.
nlohmann::ordered_json TClientSession::ResultLine(const nlohmann::ordered_json& request, const std::string& stamp)
{
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    if (!stamp.empty())
        line["time"] = stamp;
    for (const auto& [name, value] : request.items())
        line[name] = value;
    return line;
}

std::string TClientSession::AddressPrefix() const
{
    return FAddresses.size() > 1 ? "@" + std::to_string(FAddress) + " " : std::string();
}

void TClientSession::Print(const TTransactionInfo& info, const nlohmann::ordered_json& request,
                           const std::function<void(TResult&)>& report, bool stamped)
{
    TResult result;
    if (info.Reply == srNormalReply)
        report(result);
    const std::string stamp = stamped ? TimeStamp() : std::string();
    if (FJson) {
        nlohmann::ordered_json line = ResultLine(request, stamp);
        AddOutcome(line, info, Client);
        for (const auto& [name, value] : result.Fields.items())
            line[name] = value;
        std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    } else {
        const std::string head = (stamped ? stamp + " " : std::string()) + AddressPrefix();
        for (const auto& text : result.Lines)
            std::cout << head << text << '\n';
        // A write's normal reply carries nothing to print, but a poll (or a list of servers) shows that each one
        // went through.
        if ((stamped || FAddresses.size() > 1) && result.Lines.empty() && info.Reply == srNormalReply)
            std::cout << head << OutcomeName(srNormalReply) << '\n';
    }
    std::cout.flush();
    if (stamped && info.Reply != srNormalReply)
        std::cerr << stamp << ' ' << AddressPrefix() << Client.OutcomeToStr(info) << std::endl;
}

void TClientSession::PrintDeadlinePassed(const nlohmann::ordered_json& request, const std::string& text, bool stamped)
{
    const std::string stamp = stamped ? TimeStamp() : std::string();
    if (FJson) {
        nlohmann::ordered_json line = ResultLine(request, stamp);
        line["outcome"] = OutcomeName(srNone);
        line["status"] = text;
        std::cout << line.dump() << std::endl;
    }
    if (stamped)
        std::cerr << stamp << ' ' << AddressPrefix() << text << std::endl;
}

void TClientSession::ShowProgress(std::size_t done, bool last)
{
    if (!FProgress)
        return;
    const auto now = steady_clock::now();
    if (last)
        std::cerr << "\r\033[K" << std::flush;
    else if (now - FLastProgress >= milliseconds(200) || done == 1) {
        FLastProgress = now;
        std::cerr << '\r' << done << '/' << FRepeat * FAddresses.size() << std::flush;
    }
}

int TClientSession::Run(const std::function<void()>& issue, const nlohmann::ordered_json& request,
                        const std::function<void(TResult&)>& report)
{
    if (FAddress == 0)
        return RunBroadcast(issue, request);
    const bool polling = FInterval.has_value();
    TLatencyHistogram latencies;
    std::vector<std::string> failures; // distinct status texts, in order of first appearance
    const auto addFailure = [this, &failures](const std::string& text) {
        const std::string named = AddressPrefix() + text;
        if (std::find(failures.begin(), failures.end(), named) == failures.end())
            failures.push_back(named);
    };
    std::size_t successes = 0;
    std::size_t done = 0;
    bool stopped = false;
    const auto start = steady_clock::now();
    auto next = start;
    for (std::size_t i = 0; !stopped && !FLost && (polling ? !FCount || i < *FCount : i < FRepeat); ++i) {
        // Polls keep their rhythm: each round starts an interval after the one before, or at once after an
        // overrun.
        if (polling && i > 0) {
            const auto left = duration_cast<milliseconds>(next - steady_clock::now());
            if (left.count() > 0 && FLoop.RunUntil([this] { return FLost; }, left) == TEventLoop::lrStopped) {
                stopped = true;
                break;
            }
            if (FLost)
                break;
        }
        if (polling)
            next = std::max(next + *FInterval, steady_clock::now());
        for (const Byte address : FAddresses) {
            FAddress = address;
            Client.SetServerAddress(address);
            nlohmann::ordered_json own = request;
            own["address"] = address;
            FFinished.reset();
            const auto issued = steady_clock::now();
            issue();
            const TWait wait = WaitForOutcome();
            if (wait == wtLost)
                break;
            if (wait == wtStopped) {
                stopped = true;
                break;
            }
            latencies.Add(duration_cast<microseconds>(steady_clock::now() - issued).count());
            ShowProgress(++done, false);
            if (wait == wtTimeout) {
                // A reply that never ends (noise, a trickle of bytes) would hold the exchange for ever: it is
                // abandoned by closing the port, which is opened again for the next request.
                const std::string text =
                    "Timed out (no complete reply within " + std::to_string(Deadline().count()) + " ms)";
                addFailure(text);
                PrintDeadlinePassed(own, text, polling);
                Connection.Close();
                if (!polling && FAddresses.size() == 1)
                    break;
                Connection.Open();
                continue;
            }
            const TTransactionInfo info = *FFinished;
            if (info.Reply == srNormalReply)
                ++successes;
            else
                addFailure(Client.OutcomeToStr(info));
            if (!FSummarize)
                Print(info, own, report, polling);
        }
        if (!polling && FAddresses.size() == 1 && !Connection.Active())
            break; // the single request's deadline passed
    }
    const auto elapsed = steady_clock::now() - start;
    Connection.Close();
    ShowProgress(0, true);
    if (FLost)
        return exPortLost; // the library has shown the loss
    if (FSummarize || polling)
        PrintSummary(std::cout, FJson, Summarize(latencies, successes, elapsed, FFrameEnd));
    // A poll prints each failure as it comes; Ctrl-C is how polling without --count ends.
    if (!polling) {
        for (const auto& text : failures)
            std::cerr << text << '\n';
        if (stopped)
            std::cerr << "Interrupted\n";
    }
    return failures.empty() && (!stopped || polling) ? exOk : exFailed;
}

int TClientSession::RunBroadcast(const std::function<void()>& issue, const nlohmann::ordered_json& request)
{
    // A broadcast is never answered nor reported back: it is done once the worker has sent it (closing the
    // port earlier would flush a frame still on its way out) and the turnaround delay that protects the next
    // frame on the line has passed.
    issue();
    const milliseconds limit{std::int64_t{Connection.MaxRetries()} *
                                 (std::int64_t{Connection.SendTimeout()} + LongestFrameTime().count() +
                                  Connection.TurnaroundDelay()) +
                             5000};
    // The send's end posts no message, so the flag is looked at every few milliseconds.
    const auto sent =
        FLoop.RunUntil([this] { return FBroadcastSent.load() || FLost; }, limit, milliseconds(2));
    auto result = sent;
    if (sent == TEventLoop::lrDone && !FLost)
        result = FLoop.RunUntil([this] { return FLost; }, milliseconds(Connection.TurnaroundDelay()));
    Connection.Close();
    if (FLost)
        return exPortLost;
    if (result == TEventLoop::lrStopped) {
        std::cerr << "Interrupted\n";
        return exFailed;
    }
    if (sent == TEventLoop::lrTimeout) {
        std::cerr << "The broadcast was not sent\n";
        return exFailed;
    }
    if (FJson) {
        nlohmann::ordered_json line = request;
        line["broadcast"] = true;
        line["outcome"] = OutcomeName(srNormalReply);
        std::cout << line.dump() << std::endl;
    }
    return exOk;
}

} // namespace BrevioTool
