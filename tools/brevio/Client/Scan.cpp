/*
 * Finds Modbus servers on a serial line by probing each address of a list at every combination of
 * transmission mode, baud rate and parity. RunScan checks all options first. For each line setting
 * it then builds a fresh connection, wraps it in a TLineScan and opens it. TLineScan::Ask issues
 * one request and runs the event loop until that request finishes, the port is lost, a stop signal
 * comes or a deadline passes. An address that answers a holding-register read is then asked for
 * its server ID and basic device identification, printed as one line or JSON object, and a summary
 * follows the last setting.
 */
#include "Scan.h"

#include "AddressList.h"
#include "Commands.h"
#include "Platform.h"

#include "ModbusClient.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <vector>

namespace BrevioTool {

using namespace Brevio;
using namespace std::chrono;

namespace {

// The words of a comma-separated list, each one of Allowed (when given); raises TUsageError naming What.
std::vector<std::string> ParseWordList(const std::string& text, const std::vector<std::string>& allowed,
                                       const std::string& what)
{
    // Example: "rtu,ascii,rtu" gives {"rtu", "ascii"}, because duplicates are dropped and the
    // first appearance is kept. "rtu," and ",rtu" both fail on their empty item. With an empty
    // allowed list any non-empty word passes, which the baud list relies on before its numeric
    // check.
    std::vector<std::string> words;
    std::size_t begin = 0;
    for (;;) {
        // find returns npos when no comma is left, and the min turns that into the text's end. The
        // last word is therefore taken, and the check below ends the loop.
        const std::size_t end = std::min(text.find(',', begin), text.size());
        const std::string word = text.substr(begin, end - begin);
        if (word.empty())
            throw TUsageError(what + ": '" + Printable(text, 100) + "' has an empty item");
        if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), word) == allowed.end())
            throw TUsageError(what + ": '" + Printable(word, 40) + "' is not one of " + [&] {
                std::string names;
                for (const auto& name : allowed)
                    names += (names.empty() ? "" : ", ") + name;
                return names;
            }());
        if (std::find(words.begin(), words.end(), word) == words.end())
            words.push_back(word);
        if (end == text.size())
            return words;
        begin = end + 1;
    }
}

// Tenths are as much as a response time or a scan's length can show on a loaded machine.
double Tenths(double value)
{
    // Example: 12.345 becomes 123.45, rounds to 123 and returns 12.3. Halves round away from zero,
    // so 0.25 gives 0.3.
    return std::round(value * 10) / 10;
}

std::string TenthsText(double value)
{
    // Prints exactly one decimal, so a value already rounded by Tenths shows as "12.3" and a whole
    // one as "30.0".
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The basic identification objects (vendor, product code, revision) as "VENDOR / PRODUCT / REVISION".
std::string IdentificationText(const TDeviceIdentificationObjects& objects)
{
    // The three objects always appear in this fixed order. One the device did not return shows as
    // "-", as in "V / - / 1.2", and each text is capped at 80 characters.
    std::string text;
    for (const Byte id : {doVendorName, doProductCode, doMajorMinorRevision}) {
        const auto object = objects.find(id);
        if (!text.empty())
            text += " / ";
        text += object == objects.end() ? std::string("-")
                                        : Printable(std::string(object->second.begin(), object->second.end()), 80);
    }
    return text;
}

// The same objects by their protocol names, or null for a device that has none to tell.
nlohmann::ordered_json IdentificationJson(const std::optional<TDeviceIdentificationObjects>& objects)
{
    // A device whose identification request got no normal reply has no objects at all, and the
    // JSON shows that as null rather than an empty object.
    if (!objects)
        return nullptr;
    // Unlike the text form, objects the device did not return are left out instead of shown as
    // "-", so a device can yield an empty object here.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const Byte id : {doVendorName, doProductCode, doMajorMinorRevision}) {
        const auto object = objects->find(id);
        if (object != objects->end())
            json[DeviceObjectName(id)] = Printable(std::string(object->second.begin(), object->second.end()), 80);
    }
    return json;
}

double Milliseconds(steady_clock::duration elapsed)
{
    // Microseconds keep sub-millisecond precision before rounding: 12345 us gives 12.345 and then
    // 12.3 ms.
    return Tenths(duration_cast<microseconds>(elapsed).count() / 1000.0);
}

// One line setting's scan over one open connection.
class TLineScan {
public:
    // The handlers below capture this, so a TLineScan must stay where it is built. Each handler
    // records a result that Ask and the accessors read once the event loop returns.
    TLineScan(TModbusConnection& connection, TEventLoop& loop) : FConnection(connection), FLoop(loop)
    {
        FClient.SetConnection(&connection);
        // Every finished transaction lands here, whether it is a normal reply, an exception or a
        // failure. Setting it is what ends Ask's wait.
        FClient.OnTransactionProcessed = [this](TComponent*, const TTransactionInfo& info, Byte, bool) {
            FFinished = info;
        };
        FClient.OnServerIdentificationReport = [this](TComponent*, const TTransactionInfo&, Integer,
                                                      const TServerIdentificationData& data) { FServerId = data; };
        FClient.OnDeviceIdentificationRead = [this](TComponent*, const TTransactionInfo&, TReadDeviceIdCode, Byte,
                                                    const TDeviceIdentificationObjects& objects) {
            FIdentification = objects;
        };
        // The flag is never cleared, so after a loss every later Ask on this scan reports akLost.
        connection.OnDeviceLost = [this](TComponent*) { FLost = true; };
    }

    // akAnswered means a normal or exception reply, akSilent means no usable reply, akStopped
    // means the event loop was stopped, and akLost means the port went away.
    enum TAsk { akAnswered, akSilent, akStopped, akLost };

    // Asks Address with Issue; the outcome is in Finished.
    TAsk Ask(Byte address, const std::function<void()>& issue)
    {
        // FFinished is cleared before issuing so the wait below ends only on this request's
        // outcome, not the previous address's.
        FClient.SetServerAddress(address);
        FFinished.reset();
        issue();
        // Bytes that keep coming less than a silence apart hold a frame open: past this the port is reopened.
        const milliseconds deadline(std::int64_t{FConnection.ReceiveTimeout()} + 2000);
        // With a 100 ms receive time-out the loop waits at most 2100 ms. Loss is tested before the
        // loop's own result because it can arrive with either outcome.
        const auto result = FLoop.RunUntil([this] { return FFinished.has_value() || FLost; }, deadline);
        if (FLost)
            return akLost;
        if (result == TEventLoop::lrStopped)
            return akStopped;
        if (result == TEventLoop::lrTimeout) {
            // The scan sets abandon-on-close on its connections, so closing drops the exchange
            // still running. Reopening gives the next address a port with nothing pending.
            FConnection.Close();
            FConnection.Open();
            return akSilent;
        }
        // Any other finished outcome counts as silence at this address.
        return FFinished->Reply == srNormalReply || FFinished->Reply == srExceptionReply ? akAnswered : akSilent;
    }

    TModbusClient& Client() { return FClient; }
    // Dereferences the optional without a check, so it may only be read after an Ask that ended
    // with a finished transaction, as akAnswered guarantees.
    const TTransactionInfo& Finished() const { return *FFinished; }
    const TServerIdentificationData& ServerId() const { return FServerId; }
    const TDeviceIdentificationObjects& Identification() const { return FIdentification; }

private:
    TModbusConnection& FConnection;
    TEventLoop& FLoop;
    TModbusClient FClient; // after the connection it uses, so that it goes first
    std::optional<TTransactionInfo> FFinished;
    TServerIdentificationData FServerId;
    TDeviceIdentificationObjects FIdentification;
    bool FLost = false;
};

} // namespace

int RunScan(const TScanOptions& options, TEventLoop& loop, const TConnectionFactory& connect, std::ostream& out)
{
    // Every option is parsed here, before any connection exists, so a bad list raises TUsageError
    // without touching the port. Addresses outside 1 to 247 are rejected.
    const std::vector<Byte> addresses = ParseAddressList(options.Addresses, 1, 247, "--address");
    const auto modes = ParseWordList(options.Modes, {"rtu", "ascii"}, "--mode");
    const auto bauds = ParseWordList(options.Bauds, {}, "--baud");
    for (const auto& baud : bauds)
        ParseNumber(baud, 50, 4000000, "--baud"); // checked before the first setting is scanned
    const auto parities = ParseWordList(options.Parities, {"none", "odd", "even"}, "--parity");
    ParseNumber(options.Line.Timeout, 1, 60000, "--timeout");
    // Progress is drawn with a carriage return and an erase-line escape, so it is written only
    // when standard error is a terminal, never into a redirected log.
    const bool progress = StandardErrorIsTerminal();
    const auto start = steady_clock::now();
    // Backdating by one second means the 200 ms throttle below is already met, so the first
    // address's progress shows at once.
    auto shown = start - seconds(1);
    std::size_t found = 0;
    std::size_t settings = 0;
    // Settings are walked with mode outermost, then baud, then parity. The defaults give a single
    // setting, while "rtu,ascii" with "9600,19200" and "none,even" gives 8.
    for (const auto& mode : modes)
        for (const auto& baud : bauds)
            for (const auto& parity : parities) {
                // Only mode, baud and parity vary between settings. Data bits, stop bits,
                // time-out, frame end and output format come from the shared line options.
                TLineOptions line = options.Line;
                line.Mode = mode;
                line.Baud = baud;
                line.Parity = parity;
                const std::unique_ptr<TModbusConnection> connection = connect();
                ApplyLineOptions(*connection, line);
                // A late reply can only come from the address asked before, which the client passes over as
                // another server's: no guard is needed between the addresses, and none is paid.
                connection->SetGuardTime(0);
                ApplyPort(*connection, options.Port);
                // This lets the close inside Ask, after a deadline, drop the exchange at once
                // instead of waiting out its remaining attempts.
                connection->SetAbandonExchangeOnClose(true);
                // The scan is built before Open, so its handlers, the loss handler included, are
                // in place for the whole time the port is open.
                TLineScan scan(*connection, loop);
                try {
                    connection->Open();
                } catch (const std::exception& error) {
                    // Any exception from opening becomes a TOpenError naming the port. It ends the
                    // whole scan, even when earlier settings found devices.
                    throw TOpenError(OpenFailureText(error, options.Port));
                }
                // Counts only settings whose port actually opened, for the summary.
                ++settings;
                const std::string setting = mode + " " + baud + " " + parity;
                for (std::size_t i = 0; i < addresses.size(); ++i) {
                    const Byte address = addresses[i];
                    // Updates at most every 200 ms so a fast scan does not flood the terminal. The
                    // escape returns to the line start and erases the line.
                    if (progress && steady_clock::now() - shown >= milliseconds(200)) {
                        shown = steady_clock::now();
                        std::cerr << "\r\033[K" << setting << ": address " << int{address} << ", " << found
                                  << " found" << std::flush;
                    }
                    // Reading one holding register changes nothing, and every device either has register 0 or
                    // says it has not (exception 2); either way it answers.
                    const auto asked = steady_clock::now();
                    auto result = scan.Ask(address, [&] { scan.Client().ReadHoldingRegisters(0, 1); });
                    const auto elapsed = steady_clock::now() - asked;
                    if (result == TLineScan::akAnswered) {
                        // Copied because the next two Asks overwrite the finished transaction,
                        // while the printed reply and exception code must be the probe's.
                        const TTransactionInfo probe = scan.Finished();
                        std::string serverId = "-";
                        // The server ID is shown only for a normal reply; an exception or silence
                        // leaves "-".
                        result = scan.Ask(address, [&] { scan.Client().ReportServerID(); });
                        if (result == TLineScan::akAnswered && scan.Finished().Reply == srNormalReply)
                            serverId = HexBytes(scan.ServerId(), "");
                        std::optional<TDeviceIdentificationObjects> identification;
                        // The identification request is skipped only when the server-ID request
                        // ended in a stop or a loss. That outcome stays in result for the checks
                        // after printing.
                        if (result == TLineScan::akAnswered || result == TLineScan::akSilent) {
                            result = scan.Ask(address, [&] { scan.Client().ReadDeviceIdentification(rdBasic); });
                            if (result == TLineScan::akAnswered && scan.Finished().Reply == srNormalReply)
                                identification = scan.Identification();
                        }
                        // The device is counted and printed even if a stop or loss came during its
                        // follow-up requests; the return happens below, after its line.
                        ++found;
                        // An exception reply with code 2 prints as "exception:2".
                        const std::string reply = probe.Reply == srNormalReply
                                                      ? "normal"
                                                      : "exception:" + std::to_string(probe.ExceptionCode);
                        // The progress line is erased before the device's line so the two do not
                        // mix when both streams share a terminal.
                        if (progress)
                            std::cerr << "\r\033[K" << std::flush;
                        // The baud word, already checked, is parsed again so the JSON holds a
                        // number rather than a string.
                        if (options.Line.Json)
                            out << nlohmann::ordered_json{{"address", address},
                                                          {"mode", mode},
                                                          {"baud", ParseNumber(baud, 50, 4000000, "--baud")},
                                                          {"parity", parity},
                                                          {"responseMs", Milliseconds(elapsed)},
                                                          {"reply", reply},
                                                          {"serverId", serverId == "-" ? nullptr : serverId},
                                                          {"identification", IdentificationJson(identification)}}
                                       .dump()
                                << std::endl;
                        else
                            out << int{address} << ' ' << setting << ' ' << TenthsText(Milliseconds(elapsed)) << ' ' << reply
                                << ' ' << serverId << ' '
                                << (identification ? IdentificationText(*identification) : std::string("-")) << std::endl;
                    }
                    // result holds the last Ask's outcome for this address, whether that was the
                    // probe or a follow-up request.
                    if (result == TLineScan::akLost)
                        return exPortLost; // the library has shown the loss
                    if (result == TLineScan::akStopped) {
                        if (progress)
                            std::cerr << "\r\033[K";
                        std::cerr << "Interrupted" << std::endl;
                        return exFailed;
                    }
                }
                // The next setting opens the same port on a new connection, so this one is closed
                // first.
                connection->Close();
            }
    if (progress)
        std::cerr << "\r\033[K";
    // Example: 29960 ms gives 29.96, which rounds to 30.0 s.
    const double seconds = Tenths(duration_cast<milliseconds>(steady_clock::now() - start).count() / 1000.0);
    // In JSON mode the totals object goes to out after the device objects. In text mode the
    // summary goes to standard error, so out holds only device lines.
    if (options.Line.Json)
        out << nlohmann::ordered_json{{"addresses", addresses.size()},
                                      {"settings", settings},
                                      {"found", found},
                                      {"seconds", seconds}}
                   .dump()
            << std::endl;
    else
        std::cerr << found << (found == 1 ? " device" : " devices") << " found at " << addresses.size()
                  << (addresses.size() == 1 ? " address" : " addresses") << " and " << settings
                  << (settings == 1 ? " line setting" : " line settings") << " in " << TenthsText(seconds) << " s"
                  << std::endl;
    // A scan that finds nothing exits with exFailed, so a script can test for a device by the exit
    // status.
    return found > 0 ? exOk : exFailed;
}

void AddScanCommand(CLI::App& app, TRunner& runner)
{
    // Shared ownership lets the option bindings and the runner installed by the callback use the
    // same options after this function returns.
    auto options = std::make_shared<TScanOptions>();
    auto* command = app.add_subcommand(
        "scan",
        "Find the servers on a line. Each address is asked to read holding register 0 (function 3): it changes "
        "nothing, and a device without that register still answers, with exception 2. Any normal or exception "
        "reply is a device, printed as ADDRESS MODE BAUD PARITY MS REPLY SERVER_ID IDENTIFICATION, with its "
        "response time, the server ID it reports (function 17) and its vendor, product code and revision (device "
        "identification, function 43/14); - for what it does not tell. A pseudo-terminal takes any line settings, "
        "so it cannot show wrong ones. A full scan, 247 addresses with no device at the default time-out, takes "
        "about 30 s per line setting");
    command->add_option("PORT", options->Port, PortHelp)->required();
    command->add_option("--address", options->Addresses, "Addresses to try, 1 to 247: N, FIRST:LAST or a list of them")
        ->type_name("LIST")
        ->capture_default_str();
    command->add_option("--mode", options->Modes, "Transmission modes, a list of rtu and ascii")
        ->type_name("LIST")
        ->capture_default_str();
    command->add_option("--baud", options->Bauds, "Baud rates, a list of 50 to 4000000 (9600,19200)")
        ->type_name("LIST")
        ->capture_default_str();
    command->add_option("--data", options->Line.Data, "Data bits: 7 or 8")
        ->check(CLI::IsMember({"7", "8"}))
        ->capture_default_str();
    command->add_option("--parity", options->Parities, "Parities, a list of none, odd and even")
        ->type_name("LIST")
        ->capture_default_str();
    command->add_option("--stop", options->Line.Stop, "Stop bits: 1 or 2")
        ->check(CLI::IsMember({"1", "2"}))
        ->capture_default_str();
    command->add_option("--timeout", options->Line.Timeout, "Time-out per address in milliseconds, 1 to 60000")
        ->type_name("MS")
        ->capture_default_str();
    AddFrameEndOption(*command, options->Line);
    command->add_flag("--json", options->Line.Json, "One JSON object per device, then one with the totals");
    // Runs only when scan is chosen on the command line. It stores a runner instead of scanning;
    // that runner scans to standard output, and its factory builds a fresh TModbusConnection for
    // each line setting.
    command->callback([options, &runner] {
        runner = [options](TEventLoop& loop) {
            return RunScan(*options, loop, [] { return std::make_unique<TModbusConnection>(); }, std::cout);
        };
    });
}

} // namespace BrevioTool
