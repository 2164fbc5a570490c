// events and event-log: a server's comm event counter and its comm event log.
#include "ClientSession.h"
#include "Commands.h"

#include <memory>

namespace BrevioTool {

using namespace Brevio;

namespace {

// The status word of both replies: 0xFFFF while the server is still busy with an earlier command.
constexpr Word BusyStatus = 0xFFFF;

// Holds only the shared client options; AddEventsCommand and AddEventLogCommand each keep one in a
// shared_ptr so CLI11 can fill it during parsing and the runner can read it later.
struct TCommEventOptions {
    TClientOptions Client;
};

// Status and event count, as both commands print them first.
void ReportCounter(TResult& result, Word status, Word eventCount)
{
    // The status word decides "busy" alone: 0xFFFF gives true and the line "status busy", any
    // other value, 0 included, gives false and "status ready".
    result.Fields["status"] = status;
    result.Fields["busy"] = status == BusyStatus;
    result.Fields["eventCount"] = eventCount;
    result.Lines.push_back(std::string("status ") + (status == BusyStatus ? "busy" : "ready"));
    result.Lines.push_back("events " + std::to_string(eventCount));
}

int RunEvents(const TCommEventOptions& options, TEventLoop& loop)
{
    // The reply callback below captures these locals by reference, so it is set before Run and the
    // locals stay alive for the whole run.
    TClientSession session(options.Client, loop, false);
    // Both stay 0 if OnCommEventCounterRead never fires, and the report then shows status 0 as
    // ready with 0 events.
    Word status = 0;
    Word eventCount = 0;
    session.Client.OnCommEventCounterRead = [&](TComponent*, const TTransactionInfo&, Word s, Word count) {
        status = s;
        eventCount = count;
    };
    // Describes the request for Run: the command name and the server address that
    // session.Address() gives.
    const nlohmann::ordered_json request{{"function", "events"}, {"address", session.Address()}};
    return session.Run([&] { session.Client.GetCommEventCounter(); }, request,
                       [&](TResult& result) { ReportCounter(result, status, eventCount); });
}

int RunEventLog(const TCommEventOptions& options, TEventLoop& loop)
{
    TClientSession session(options.Client, loop, false);
    Word status = 0;
    Word eventCount = 0;
    // The reply's message count, which the event-log command reports on top of the shared status
    // and event count.
    Word messageCount = 0;
    TCommEventLogData events;
    session.Client.OnCommEventLogRead = [&](TComponent*, const TTransactionInfo&, Word s, Word count,
                                            Word messages, const TCommEventLogData& log) {
        status = s;
        eventCount = count;
        messageCount = messages;
        // events keeps its own copy of the log bytes, which the report lambda reads after the
        // callback has returned.
        events = log;
    };
    const nlohmann::ordered_json request{{"function", "event-log"}, {"address", session.Address()}};
    const auto report = [&](TResult& result) {
        ReportCounter(result, status, eventCount);
        result.Fields["messageCount"] = messageCount;
        result.Fields["events"] = events;
        result.Lines.push_back("messages " + std::to_string(messageCount));
        // An empty log prints "log -"; otherwise the log bytes print as hex separated by spaces.
        result.Lines.push_back("log " + (events.empty() ? std::string("-") : HexBytes(events, " ")));
    };
    return session.Run([&] { session.Client.GetCommEventLog(); }, request, report);
}

} // namespace

void AddEventsCommand(CLI::App& app, TRunner& runner)
{
    // The options live in a shared_ptr because both the CLI callback and the stored runner capture
    // it, so it outlives this function.
    auto options = std::make_shared<TCommEventOptions>();
    auto* command = app.add_subcommand(
        "events", "Get comm event counter (function 11): prints the server's status (ready or busy) and its count "
                  "of requests completed");
    AddClientOptions(*command, options->Client);
    // CLI11 calls this once the subcommand has been parsed; it only stores a runner, which runs
    // later on the caller's event loop.
    command->callback(
        [options, &runner] { runner = [options](TEventLoop& loop) { return RunEvents(*options, loop); }; });
}

void AddEventLogCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TCommEventOptions>();
    auto* command = app.add_subcommand(
        "event-log", "Get comm event log (function 12): prints the status, the event count, the count of messages "
                     "the server saw and its event bytes in hex, most recent first");
    AddClientOptions(*command, options->Client);
    command->callback(
        [options, &runner] { runner = [options](TEventLoop& loop) { return RunEventLog(*options, loop); }; });
}

} // namespace BrevioTool
