// fifo: the values of a server's FIFO queue.
#include "ClientSession.h"
#include "Commands.h"

#include <memory>

namespace BrevioTool {

using namespace Brevio;

namespace {

struct TFifoOptions {
    TClientOptions Client;
    // Kept as text; RunFifo checks the range 0 to 65535 before the session is created.
    std::string Pointer;
};

int RunFifo(const TFifoOptions& options, TEventLoop& loop)
{
    const auto pointer = static_cast<Word>(ParseNumber(options.Pointer, 0, 65535, "POINTER"));
    TClientSession session(options.Client, loop, false);
    TRegValues values;
    // The Word argument is ignored; only the queued values are kept.
    session.Client.OnFifoQueueRead = [&](TComponent*, const TTransactionInfo&, Word, const TRegValues& read) {
        values = read;
    };
    const nlohmann::ordered_json request{{"function", "fifo"}, {"address", session.Address()}, {"pointer", pointer}};
    const auto report = [&](TResult& result) {
        // "count" is the number of values received, 0 for an empty queue.
        result.Fields["count"] = values.size();
        result.Fields["values"] = values;
        // Position in the queue and value; an empty queue prints a dash.
        for (std::size_t i = 0; i < values.size(); ++i)
            result.Lines.push_back(std::to_string(i) + ' ' + std::to_string(values[i]));
        if (values.empty())
            result.Lines.push_back("-");
    };
    return session.Run(
        [&] {
            // Cleared at each issue, so values left from an earlier issue are never reported.
            values.clear();
            session.Client.ReadFifoQueue(pointer);
        },
        request, report);
}

} // namespace

void AddFifoCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TFifoOptions>();
    auto* command = app.add_subcommand(
        "fifo", "Read FIFO queue (function 24): prints one POSITION VALUE line for each value queued at POINTER, "
                "first in first");
    AddClientOptions(*command, options->Client);
    command->add_option("POINTER", options->Pointer, "FIFO pointer address, 0 to 65535")->required();
    // The shared options outlive this function; the stored runner reads them when it runs.
    command->callback([options, &runner] { runner = [options](TEventLoop& loop) { return RunFifo(*options, loop); }; });
}

} // namespace BrevioTool
