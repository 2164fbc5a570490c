// The subcommands. Each Add function registers one with the parser; when it is chosen, parsing leaves its
// runner in Runner, which main calls with the event loop and whose result is the exit status.
#pragma once

#include "EventLoop.h"

#include <CLI/CLI.hpp>

#include <functional>

namespace BrevioTool {

using TRunner = std::function<int(TEventLoop&)>;

void AddReadCommand(CLI::App& app, TRunner& runner);
void AddWriteCommand(CLI::App& app, TRunner& runner);
void AddDiagCommand(CLI::App& app, TRunner& runner);
void AddMaskCommand(CLI::App& app, TRunner& runner);
void AddReadWriteCommand(CLI::App& app, TRunner& runner);
void AddIdCommand(CLI::App& app, TRunner& runner);
void AddIdentCommand(CLI::App& app, TRunner& runner);
void AddStatusCommand(CLI::App& app, TRunner& runner);
void AddEventsCommand(CLI::App& app, TRunner& runner);
void AddEventLogCommand(CLI::App& app, TRunner& runner);
void AddFifoCommand(CLI::App& app, TRunner& runner);
void AddFileReadCommand(CLI::App& app, TRunner& runner);
void AddFileWriteCommand(CLI::App& app, TRunner& runner);
void AddRawCommand(CLI::App& app, TRunner& runner);
void AddServeCommand(CLI::App& app, TRunner& runner);
void AddMonitorCommand(CLI::App& app, TRunner& runner);
void AddScanCommand(CLI::App& app, TRunner& runner);
void AddPortsCommand(CLI::App& app, TRunner& runner);

} // namespace BrevioTool
