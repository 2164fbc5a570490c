/*
 * Adds the serve and monitor commands to the command-line app.
 */
#include "Commands.h"

namespace BrevioTool {

void AddSystemCommands(CLI::App& app, TRunner& runner)
{
    AddServeCommand(app, runner);
    AddMonitorCommand(app, runner);
}

} // namespace BrevioTool
