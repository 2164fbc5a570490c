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
void AddServeCommand(CLI::App& app, TRunner& runner);
void AddMonitorCommand(CLI::App& app, TRunner& runner);

} // namespace BrevioTool
