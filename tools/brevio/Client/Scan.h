// scan: finds the servers on a line by asking each address of a range, at each line setting given.
#pragma once

#include "Common.h"
#include "EventLoop.h"

#include "ModbusConnection.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace BrevioTool {

struct TScanOptions {
    std::string Port;
    std::string Addresses = "1:247";
    // Comma-separated lists: each combination of them is scanned.
    std::string Modes = "rtu";
    std::string Bauds = "19200";
    std::string Parities = "even";
    // The rest of the line settings, the time-out per address, and the output; its mode, baud rate and parity
    // are each combination's.
    TLineOptions Line = [] {
        TLineOptions line;
        line.Timeout = "100";
        return line;
    }();
};

// A new connection for one line setting; the scan sets its line, its port and its guard, and opens it.
using TConnectionFactory = std::function<std::unique_ptr<Brevio::TModbusConnection>()>;

// Scans every combination of the options' lists in turn, printing one line (or JSON object) per device found to
// Out and progress on standard error when that is a terminal, then a summary. Returns exOk when a device was
// found, exFailed when none was or a stop signal came first. Bad options raise TUsageError before anything is
// opened; a port that does not open raises TOpenError.
int RunScan(const TScanOptions& options, TEventLoop& loop, const TConnectionFactory& connect, std::ostream& out);

} // namespace BrevioTool
