// monitor: a bus analyser. Prints every frame heard on the line decoded, pairs each reply with its request,
// and never writes to the line.
#include "BusAnalyser.h"
#include "Commands.h"
#include "Common.h"
#include "FrameReport.h"

#include <algorithm>
#include <iostream>
#include <memory>

namespace BrevioTool {

using namespace Brevio;
using namespace std::chrono;

namespace {

struct TMonitorOptions {
    TLineOptions Line;
    std::string Port;
    std::string Timeout = "1000";
    std::vector<std::string> FilterAddresses;
    std::vector<std::string> FilterFunctions;
};

// Which reports get printed. The analyser sees every frame, so pairing does not depend on the filters.
class TReportFilter {
public:
    explicit TReportFilter(const TMonitorOptions& options)
    {
        for (const auto& text : options.FilterAddresses)
            FAddresses.push_back(static_cast<Byte>(ParseNumber(text, 0, 255, "--filter-address")));
        for (const auto& text : options.FilterFunctions) {
            const auto function = ParseFunction(text);
            if (!function)
                throw TUsageError("--filter-function: '" + text + "' is neither a function name nor 1 to 127");
            FFunctions.push_back(*function);
        }
    }

    // An invalid frame has no trustworthy address or function, so any filter hides it.
    bool Shows(const TFrameReport& report) const
    {
        if (report.Event == "invalid")
            return FAddresses.empty() && FFunctions.empty();
        return Selects(FAddresses, report.Address) && Selects(FFunctions, report.Function);
    }

private:
    static bool Selects(const std::vector<Byte>& chosen, Byte value)
    {
        return chosen.empty() || std::find(chosen.begin(), chosen.end(), value) != chosen.end();
    }

    std::vector<Byte> FAddresses;
    std::vector<Byte> FFunctions;
};

int RunMonitor(const TMonitorOptions& options, TEventLoop& loop)
{
    const bool json = options.Line.Json;
    const TReportFilter filter(options);
    TBusAnalyser analyser(milliseconds(ParseNumber(options.Timeout, 1, 3600000, "--timeout")));
    const auto print = [&](const TFrameReport& report) {
        if (filter.Shows(report))
            PrintReport(std::cout, json, report);
    };

    TModbusConnection connection;
    ApplyLineOptions(connection, options.Line);
    connection.SetConnectionMode(cmMonitor);
    ApplyPort(connection, options.Port);
    bool lost = false;
    WatchForLoss(connection, options.Line, lost);
    const TTransmissionMode mode = connection.TransmissionMode();
    // The raw line bytes of every frame, decoded here rather than through the captured-frame event so that an
    // invalid frame comes with its bytes and the reason.
    connection.OnFrameReceive = [&](TComponent*, const TFrameData& line) {
        const auto time = TBusAnalyser::TClock::now();
        auto decoded = DecodeLineFrame(mode, line);
        if (const auto* reason = std::get_if<std::string>(&decoded)) {
            print(TFrameReport{"invalid", 0, 0, {}, {}, {}, line, *reason});
            return;
        }
        for (const auto& report : analyser.Hear(std::get<TDecodedFrame>(decoded), time))
            print(report);
    };
    connection.Open();
    SettleBeforeReady(loop);
    if (json)
        std::cout << TJson{{"event", "ready"}, {"port", options.Port}}.dump() << '\n';
    else
        std::cout << "Monitoring " << options.Port << '\n';
    std::cout.flush();
    // Unanswered requests are noticed between messages, a few times a time-out or every 20 ms at most. A
    // supervisor restarts a monitor whose line went away, unless it reconnects by itself.
    loop.RunUntil(
        [&] {
            if (auto unanswered = analyser.Expire(TBusAnalyser::TClock::now()))
                print(*unanswered);
            return lost;
        },
        std::nullopt, milliseconds(20));
    connection.Close();
    return lost ? exPortLost : exOk;
}

} // namespace

void AddMonitorCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TMonitorOptions>();
    auto* command = app.add_subcommand(
        "monitor", "Decode every frame on the line, pair replies with requests and time them, until SIGINT or "
                   "SIGTERM; never sends");
    command->add_option("PORT", options->Port, "Serial port to listen on")->required();
    AddLineOptions(*command, options->Line, false);
    command->add_option("--timeout", options->Timeout,
                        "A request without a reply after MS, 1 to 3600000, is reported unanswered")
        ->type_name("MS")
        ->capture_default_str();
    command->add_option("--filter-address", options->FilterAddresses,
                        "Print only frames of server address N, 0 to 255; repeatable. Hides invalid frames")
        ->type_name("N")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--filter-function", options->FilterFunctions,
                        "Print only frames of function F: 1 to 127 or a name such as ReadHoldingRegisters; "
                        "repeatable. Hides invalid frames")
        ->type_name("F")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->callback([options, &runner] { runner = [options](TEventLoop& loop) { return RunMonitor(*options, loop); }; });
}

} // namespace BrevioTool
