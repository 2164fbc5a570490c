/*
 * Turns the text of the line options into connection settings, parses numbers strictly, and
 * formats names, JSON strings, hex bytes and timestamps for output. Line options reach CLI11 as
 * strings and are converted only by ApplyLineOptions, so every numeric check goes through
 * ParseNumber and fails with TUsageError. WatchForLoss and OpenFailureText shape how a lost or
 * unopenable port is reported. SettleBeforeReady gives a server's or monitor's worker its pause
 * before the ready line.
 */
#include "Common.h"

#include "EventLoop.h"
#include "Platform.h"

#include "BrevioError.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

namespace BrevioTool {

using namespace Brevio;

// Client decides between --timeout and --attempts, for a command that waits for replies, and the
// retired --keep-open alias, for a server or monitor.
void AddLineOptions(CLI::App& command, TLineOptions& options, bool client)
{
    command.add_option("--mode", options.Mode, "Transmission mode: rtu or ascii")
        ->check(CLI::IsMember({"rtu", "ascii"}))
        ->capture_default_str();
    command.add_option("--baud", options.Baud, "Baud rate in bits per second, 50 to 4000000")->type_name("N")->capture_default_str();
    command.add_option("--data", options.Data, "Data bits: 7 or 8")
        ->check(CLI::IsMember({"7", "8"}))
        ->capture_default_str();
    command.add_option("--parity", options.Parity, "Parity: none, odd or even")
        ->check(CLI::IsMember({"none", "odd", "even"}))
        ->capture_default_str();
    command.add_option("--stop", options.Stop, "Stop bits: 1 or 2")
        ->check(CLI::IsMember({"1", "2"}))
        ->capture_default_str();
    if (client) {
        command.add_option("--timeout", options.Timeout,
                           "Receive time-out in milliseconds, 1 to 3600000. A request (each one of a read that "
                           "takes several, as ident may) is abandoned at the latest attempts x (MS + the line time "
                           "of a longest request and reply + a silence + the 100 ms guard time) + 1 s after it "
                           "was last sent")
            ->type_name("MS")
            ->capture_default_str();
        command.add_option("--attempts", options.Attempts, "Attempts per request, 1 to 1000")
            ->type_name("N")
            ->capture_default_str();
        // The option's former name, kept hidden for scripts that use it.
        command.add_option("--retries", options.Attempts)->group("");
        command.add_flag("--reconnect", options.Reconnect,
                         "With --interval or --repeat: ride out a port that goes away (a USB adapter pulled), "
                         "opening it again every 50 ms; requests meanwhile end as lost (JSON outcome \"lost\") "
                         "instead of the command exiting with status 3");
    } else {
        command.add_flag("--reconnect", options.Reconnect,
                         "Ride out a port that goes away (a USB adapter pulled): open it again every 50 ms and "
                         "carry on, instead of exiting with status 3");
        // Both flags write the same Reconnect field, so either one turns reconnection on.
        command.add_flag("--keep-open", options.Reconnect, "Retired: now the same as --reconnect");
    }
    AddFrameEndOption(command, options);
    command.add_flag("--json", options.Json, "One JSON object per result or frame");
}

void AddFrameEndOption(CLI::App& command, TLineOptions& options)
{
    command.add_option("--frame-end", options.FrameEnd,
                       "How an RTU frame ends: fast (as soon as it is complete, else at the protocol's 3.5-character "
                       "silence) or silence (at a silence of at least 16 ms)")
        ->check(CLI::IsMember({"fast", "silence"}))
        ->capture_default_str();
}

void ApplyLineOptions(TModbusConnection& connection, const TLineOptions& options)
{
    connection.SetTransmissionMode(options.Mode == "ascii" ? tmASCII : tmRTU);
    // Below 50 bps a single silence lasts seconds (40 s at 1 bps).
    const auto baud = static_cast<Cardinal>(ParseNumber(options.Baud, 50, 4000000, "--baud"));
    TBaudRate standard = brCustom;
    // Rates that match a member of the enumeration are set by that member. A rate that no member
    // matches, such as 12345, goes through SetCustomBaudRate instead.
    for (int rate = br110; rate < brCustom; ++rate)
        if (BaudRateValue(static_cast<TBaudRate>(rate)) == baud)
            standard = static_cast<TBaudRate>(rate);
    if (standard != brCustom)
        connection.SetBaudRate(standard);
    else
        connection.SetCustomBaudRate(baud);
    connection.SetDataBits(options.Data == "7" ? db7 : db8);
    // The parser has already limited the text to three words, so anything other than none or odd
    // is even.
    connection.SetParity(options.Parity == "none" ? psNone : options.Parity == "odd" ? psOdd : psEven);
    connection.SetStopBits(options.Stop == "2" ? sb2 : sb1);
    connection.SetFrameTiming(options.FrameEnd == "silence" ? ftSilence : ftPrecise);
    connection.SetReceiveTimeout(static_cast<Cardinal>(ParseNumber(options.Timeout, 1, 3600000, "--timeout")));
    connection.SetMaxRetries(static_cast<TMaxRetries>(ParseNumber(options.Attempts, 1, 1000, "--attempts")));
    connection.SetReopenInterval(options.Reconnect ? ReconnectInterval : 0);
}

void ApplyPort(TModbusConnection& connection, const std::string& port)
{
    // A port is refused before it is stored on the connection. On Windows nothing is refused here.
    RefuseUnusablePort(port);
    connection.SetPort(port);
}

void WatchForLoss(TModbusConnection& connection, const TLineOptions& options, bool& lost)
{
    // Without --reconnect, a loss only sets the caller's flag, and the caller decides what to do
    // with it. With --reconnect, the flag is never touched and the loss and return are only
    // logged.
    if (!options.Reconnect) {
        connection.OnDeviceLost = [&lost](TComponent*) { lost = true; };
        return;
    }
    connection.OnDeviceLost = [&connection](TComponent*) {
        std::cerr << TimeStamp() << " Serial port " << connection.Port() << " lost; opening it again every "
                  << ReconnectInterval << " ms" << std::endl;
    };
    connection.OnDeviceRestored = [&connection](TComponent*) {
        std::cerr << TimeStamp() << " Serial port " << connection.Port() << " is back" << std::endl;
    };
}

std::string OpenFailureText(const std::exception& error, const std::string& port)
{
    // A library open error supplies its own port and reason, and the reason is left out when
    // empty. For any other error the port is appended in parentheses, unless the text already
    // names it.
    if (const auto* failed = dynamic_cast<const EPortOpenError*>(&error))
        return std::string(failed->what()) + " " + failed->Port() +
               (failed->Reason().empty() ? "" : ": " + failed->Reason());
    const std::string text = error.what();
    return text.find(port) == std::string::npos ? text + " (" + port + ")" : text;
}

long long ParseNumber(const std::string& text, long long min, long long max, const std::string& what)
{
    // The prefix counts only with at least one digit after it. "0x" alone is read as decimal,
    // parsing stops at 'x', and the text is rejected.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    long long value = 0;
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    // from_chars accepts a minus sign for a signed type, so "-0" and "0x-0" are caught explicitly,
    // because they parse to zero. A plus sign is not accepted at all. For example, "010" gives 10
    // and "0x1F" gives 31.
    if (text.empty() || error != std::errc() || end != last || value < 0 || (*first == '-'))
        throw TUsageError(what + ": '" + text + "' is not a number");
    // The range message quotes the text as typed, so "0x10" outside the range shows as 0x10, not
    // 16.
    if (value < min || value > max)
        throw TUsageError(what + " must be between " + std::to_string(min) + " and " + std::to_string(max) +
                          ", not " + text);
    return value;
}

void AddBaseOption(CLI::App& command, std::string& base)
{
    command.add_option("--base", base,
                       "Item numbering: 0 as on the line, or 1 as in many device manuals (item 1 is the line's 0); "
                       "JSON keeps the line's numbers")
        ->check(CLI::IsMember({"0", "1"}))
        ->capture_default_str();
}

int ParseBase(const std::string& base)
{
    // Anything other than "1" gives 0, and the parser allows only "0" or "1".
    return base == "1" ? 1 : 0;
}

Word ParseItemNumber(const std::string& text, int base, const std::string& what)
{
    // The range shifts by the base before the base is subtracted. With base 1, "1" gives 0,
    // "65536" gives 65535, and "0" is rejected.
    return static_cast<Word>(ParseNumber(text, base, 65535 + base, what) - base);
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string Printable(const std::string& text, std::size_t limit)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The limit is checked before each byte, so an escape may run past it, and "..." is added
        // only when bytes remain. For example, with limit 4, "abc\x01x" becomes abc\x01... (7
        // characters before the dots).
        if (out.size() >= limit)
            return out + "...";
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += text[i];
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

std::string DeviceObjectName(Byte id)
{
    // An object id indexes the array directly, so ids 0 to 6 have names and every higher id gives
    // "-".
    static const char* const Names[] = {"VendorName",  "ProductCode", "MajorMinorRevision", "VendorUrl",
                                        "ProductName", "ModelName",   "UserApplicationName"};
    return id < std::size(Names) ? Names[id] : "-";
}

std::string HexBytes(const TFrameData& data, const char* separator)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i > 0)
            out += separator;
        // The high nibble comes first, so 0x3A becomes "3A".
        out += Digits[data[i] >> 4];
        out += Digits[data[i] & 0x0F];
    }
    return out;
}

std::string TimeStamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // The milliseconds come from the same instant as the seconds, so the two parts of the stamp
    // agree.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = LocalTime(seconds);
    char text[40];
    // The date and time fill 19 characters, and the milliseconds are written into what is left of
    // the 40-byte buffer.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
    return text;
}

void SettleBeforeReady(TEventLoop& loop)
{
    // The condition is never true, so this waits the full 100 ms unless a stop signal ends it
    // sooner. The result is ignored either way.
    loop.RunUntil([] { return false; }, std::chrono::milliseconds(100));
}

} // namespace BrevioTool
