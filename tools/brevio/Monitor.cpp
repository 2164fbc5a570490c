// monitor: prints every frame heard on the line, without ever writing to it.
#include "Commands.h"
#include "Common.h"

#include <iostream>
#include <memory>

namespace BrevioTool {

using namespace Brevio;

namespace {

struct TMonitorOptions {
    TLineOptions Line;
    std::string Port;
};

int RunMonitor(const TMonitorOptions& options, TEventLoop& loop)
{
    const bool json = options.Line.Json;
    TModbusConnection connection;
    ApplyLineOptions(connection, options.Line);
    connection.SetConnectionMode(cmMonitor);
    connection.SetPort(options.Port);
    connection.OnInspectCapturedFrame = [json](TComponent*, Byte address, Byte function, const TFrameData& data) {
        PrintFrame(std::cout, json, "frame", address, function, data);
    };
    // The line bytes arrive just before the report that they did not decode, so the report can show them.
    TFrameData lastLine;
    connection.OnFrameReceive = [&lastLine](TComponent*, const TFrameData& line) { lastLine = line; };
    bool stopping = false;
    connection.OnInvalidFrameDiscard = [&](TComponent*) {
        // Closing ends the listening wait, which reports an empty frame: that one is no line fault.
        if (!stopping)
            PrintNote(std::cout, json, "invalid", lastLine.empty() ? "-" : HexBytes(lastLine, json ? "" : " "));
        lastLine.clear();
    };
    connection.Open();
    SettleBeforeReady(loop);
    if (json)
        std::cout << "{\"event\":\"ready\",\"port\":" << JsonString(options.Port) << "}\n";
    else
        std::cout << "Monitoring " << options.Port << "\n";
    std::cout.flush();
    loop.RunUntil([] { return false; }, std::nullopt);
    stopping = true;
    connection.Close();
    return exOk;
}

} // namespace

void AddMonitorCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TMonitorOptions>();
    auto* command = app.add_subcommand("monitor", "Print every frame on the line until SIGINT or SIGTERM");
    command->add_option("PORT", options->Port, "Serial port to listen on")->required();
    AddLineOptions(*command, options->Line, false);
    command->callback([options, &runner] { runner = [options](TEventLoop& loop) { return RunMonitor(*options, loop); }; });
}

} // namespace BrevioTool
