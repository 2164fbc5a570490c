// Pieces every subcommand shares: line options, number parsing and output formatting.
#pragma once

#include "ModbusConnection.h"
#include "ModbusTransaction.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <stdexcept>
#include <string>

namespace BrevioTool {

// Both 3: the port is unusable, whether it never opened (a client's) or went away while in use.
enum TExitStatus { exOk = 0, exFailed = 1, exUsage = 2, exOpenFailed = 3, exPortLost = 3 };

// Bad arguments, or a port that cannot be used: exit status 2.
struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A client's port could not be opened: exit status 3.
struct TOpenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Serial line settings and output format, common to all subcommands. Kept as text so that every number is
// checked by ParseNumber, which reads "010" as ten (CLI11 would read it as octal).
struct TLineOptions {
    std::string Mode = "rtu";
    std::string Baud = "19200";
    std::string Data = "8";
    std::string Parity = "even";
    std::string Stop = "1";
    std::string Timeout = "1000";
    std::string Attempts = "1";
    std::string FrameEnd = "fast";
    bool Json = false;
    bool Reconnect = false;
};

// How often --reconnect tries to open a port that went away, in milliseconds.
inline constexpr Brevio::Cardinal ReconnectInterval = 50;

// Client commands also get --timeout and --attempts; a server or monitor never waits for a reply. Every
// command gets --reconnect; a server or monitor also --keep-open, its retired name.
void AddLineOptions(CLI::App& command, TLineOptions& options, bool client);
// --frame-end alone, for a command whose other line options differ.
void AddFrameEndOption(CLI::App& command, TLineOptions& options);
// Raises TUsageError for a number out of range; the library's own errors pass through. --reconnect sets the
// connection's ReopenInterval.
void ApplyLineOptions(Brevio::TModbusConnection& connection, const TLineOptions& options);
// Sets the connection's port; on Linux a pseudo-terminal master is refused with TUsageError, since opening
// one (/dev/ptmx) makes a new pseudo-terminal that nobody is on.
void ApplyPort(Brevio::TModbusConnection& connection, const std::string& port);
// Sets Lost when the connection's device goes away, and the library shows the loss itself; under --reconnect
// Lost stays false, and one line on stderr tells that the port went and one that it is back.
void WatchForLoss(Brevio::TModbusConnection& connection, const TLineOptions& options, bool& lost);
// What the user reads when Port does not open: the library's text with the device and the system's reason.
std::string OpenFailureText(const std::exception& error, const std::string& port);

// Decimal, or hexadecimal after "0x"; anything else, or a value outside Min..Max, raises TUsageError
// naming What.
long long ParseNumber(const std::string& text, long long min, long long max, const std::string& what);

// --base of the commands that name table items: 0 numbers them as the protocol does, 1 as many device
// manuals do (the first holding register is 1). JSON output keeps the protocol's numbers.
void AddBaseOption(CLI::App& command, std::string& base);
// 0 or 1 from --base's text.
int ParseBase(const std::string& base);
// The protocol's address of the item that Text numbers in Base; raises TUsageError naming What.
Brevio::Word ParseItemNumber(const std::string& text, int base, const std::string& what);

std::string JsonString(const std::string& text);
// Text from a file or the line as a message may show it: bytes outside printable ASCII as \xNN, and cut
// after Limit bytes with "..." so that a message stays readable whatever came in.
std::string Printable(const std::string& text, std::size_t limit);
// Bytes as upper-case hex pairs joined by Separator.
std::string HexBytes(const Brevio::TFrameData& data, const char* separator);
// The protocol's name of a device identification object (0 to 6), "-" for the others.
std::string DeviceObjectName(Brevio::Byte id);
// Local wall-clock time with milliseconds, "2024-05-01T12:34:56.789".
std::string TimeStamp();

class TEventLoop;
// The worker of a server or monitor connection empties the line's buffers when it starts, with no sign
// that it has; waiting a moment before announcing readiness keeps a peer that starts at the ready line
// from losing its first frame to that purge.
void SettleBeforeReady(TEventLoop& loop);

} // namespace BrevioTool
