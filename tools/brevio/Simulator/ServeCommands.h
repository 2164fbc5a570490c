// What changes the simulator's behaviour: the every-Nth fault options, and the commands that `serve --commands`
// reads from standard input while it serves, one per line.
#pragma once

#include "FaultyLine.h"
#include "TableFile.h"

#include <string>

namespace BrevioTool {

// The option (with "--") and the command (without) of each every-Nth fault, and what it does.
struct TFaultOption {
    TReplyFault Fault;
    const char* Name;
    const char* Help;
};
extern const TFaultOption FaultOptions[rfCount - 1];

// The largest N of an every-Nth fault or of --every.
constexpr long long MaxEvery = 1000000;

// Commands, as the help lists them.
extern const char* const ServeCommandsHelp;

// Carries out one command line: "delay MS", "exception CODE [every N]", "exception off", a fault's name and N
// ("drop-every 3"), "set [SERVER] TABLE FIRST[-LAST] VALUE" (a line of the --load format, of items the
// servers' --map hold) or "clear" (no delay, exception or fault). Returns the acknowledgement; raises TUsageError for a bad line, having changed
// nothing.
std::string RunServeCommand(const std::string& line, TFaultSwitch& faults, const TTableOwners& owners);

} // namespace BrevioTool
