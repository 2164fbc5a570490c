#include "Commands.h"

namespace BrevioTool {

void AddSystemCommands(CLI::App& app, TRunner&)
{
    // The simulator and the monitor stand on pseudo-terminals and the Linux line discipline.
    app.footer("serve (simulate a device) and monitor (watch a line) run on Linux only.");
}

} // namespace BrevioTool
