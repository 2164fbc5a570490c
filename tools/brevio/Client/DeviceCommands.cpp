// id, status and raw: what a server says about itself, and a request of any function code.
#include "ClientSession.h"
#include "Commands.h"

#include "ModbusBuffer.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace BrevioTool {

using namespace Brevio;

namespace {

// Only the client options; id and status take no arguments of their own.
struct TDeviceOptions {
    TClientOptions Client;
};

// ---- id ----

int RunId(const TDeviceOptions& options, TEventLoop& loop)
{
    TClientSession session(options.Client, loop, false);
    TServerIdentificationData data;
    // The integer argument is ignored; only the identification bytes are kept.
    session.Client.OnServerIdentificationReport = [&](TComponent*, const TTransactionInfo&, Integer,
                                                      const TServerIdentificationData& received) { data = received; };
    const nlohmann::ordered_json request{{"function", "id"}, {"address", session.Address()}};
    const auto report = [&](TResult& result) {
        // "count" is the number of bytes and "data" is hex with no separator, while the text line
        // separates bytes with spaces and is "-" when no bytes came.
        result.Fields["count"] = data.size();
        result.Fields["data"] = HexBytes(data, "");
        result.Lines.push_back(data.empty() ? "-" : HexBytes(data, " "));
    };
    return session.Run([&] { session.Client.ReportServerID(); }, request, report);
}

// ---- status ----

int RunStatus(const TDeviceOptions& options, TEventLoop& loop)
{
    TClientSession session(options.Client, loop, false);
    TExceptionStatusValues bits;
    session.Client.OnExceptionStatusRead = [&](TComponent*, const TTransactionInfo&,
                                               const TExceptionStatusValues& received) { bits = received; };
    const nlohmann::ordered_json request{{"function", "status"}, {"address", session.Address()}};
    const auto report = [&](TResult& result) {
        // The bits become ints so JSON shows 0 and 1; each text line is the bit's index and value,
        // for example "3 1".
        result.Fields["values"] = std::vector<int>(bits.begin(), bits.end());
        for (std::size_t i = 0; i < bits.size(); ++i)
            result.Lines.push_back(std::to_string(i) + (bits[i] ? " 1" : " 0"));
    };
    return session.Run([&] { session.Client.ReadExceptionStatus(); }, request, report);
}

// ---- raw ----

struct TRawOptions {
    TClientOptions Client;
    // FUNCTION and DATA stay text until RunRaw parses them, so range and format errors surface as
    // TUsageError there.
    std::string Function;
    std::string Data;
    // Passed as the third argument of InitCustomTransaction; set by --promiscuous.
    bool Promiscuous = false;
};

// Hex digit pairs, optionally separated by spaces, colons or dashes between whole bytes.
TFrameData ParseHexData(const std::string& text)
{
    // Only the hex digits are kept; every separator is dropped.
    std::string digits;
    std::size_t run = 0; // digits since the last separator
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
            ++run;
            continue;
        }
        if (c != ' ' && c != ':' && c != '-')
            throw TUsageError("DATA: '" + text + "' is not hex digit pairs");
        // A separator after an odd number of digits stops the scan, and the check after the loop
        // then throws: "0 00" stops at the space with run 1. A leading or doubled separator sees
        // run 0 and passes.
        if (run % 2 != 0)
            break;
        run = 0;
    }
    // Also catches an odd final run such as "00A"; empty text passes and gives no bytes.
    if (run % 2 != 0)
        throw TUsageError("DATA: '" + text + "' has an odd number of hex digits between separators");
    TFrameData data;
    // The digits are taken in pairs: "00:0A" keeps "000A" and gives the bytes 0x00 and 0x0A.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        data.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return data;
}

int RunRaw(const TRawOptions& options, TEventLoop& loop)
{
    // Both arguments are parsed before the session is created, so bad input throws before any
    // session exists.
    const auto function = static_cast<Byte>(ParseNumber(options.Function, 0, 255, "FUNCTION"));
    const TFrameData data = ParseHexData(options.Data);
    TClientSession session(options.Client, loop, false);
    TFrameData reply;
    session.Client.OnCustomTransactionComplete = [&](TComponent*, TModbusTransaction& transaction, Byte) {
        const TModbusBuffer& buffer = transaction.ReplyBuffer();
        // The reply's size less the connection's error check size; std::max below turns a negative
        // result into an empty reply.
        const Integer size = buffer.Size() - session.Connection.GetErrorCheckSize();
        // Copies from the buffer's start, so the first byte is the address and the second the
        // function code.
        reply.assign(buffer.StartPtr(), buffer.StartPtr() + std::max<Integer>(size, 0));
    };
    const nlohmann::ordered_json request{{"function", "raw"},
                                         {"address", session.Address()},
                                         {"command", function},
                                         {"data", HexBytes(data, "")}};
    const auto issue = [&] {
        // The reply is emptied at each issue, so the report shows only what this request's
        // callback stored.
        reply.clear();
        session.Client.InitCustomTransaction(function, data, options.Promiscuous);
    };
    const auto report = [&](TResult& result) {
        // Address byte and function code, then the reply's data.
        const Byte address = reply.size() > 0 ? reply[0] : 0;
        const Byte code = reply.size() > 1 ? reply[1] : 0;
        // std::min clamps the start, so a reply of 0 or 1 bytes gives empty data instead of an
        // iterator past the end; the missing address or code reads as 0.
        const TFrameData fields(reply.begin() + std::min<std::size_t>(reply.size(), 2), reply.end());
        result.Fields["reply"] = {{"address", address}, {"command", code}, {"data", HexBytes(fields, "")}};
        result.Lines.push_back("address " + std::to_string(address) + " function " + std::to_string(code) +
                               " data " + (fields.empty() ? "-" : HexBytes(fields, " ")));
    };
    return session.Run(issue, request, report);
}

} // namespace

void AddIdCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TDeviceOptions>();
    auto* command = app.add_subcommand(
        "id", "Report server ID (function 17): prints the identification bytes the server sends, in hex");
    AddClientOptions(*command, options->Client);
    // The shared options outlive this function; the callback only stores the runner for later.
    command->callback([options, &runner] { runner = [options](TEventLoop& loop) { return RunId(*options, loop); }; });
}

void AddStatusCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TDeviceOptions>();
    auto* command = app.add_subcommand(
        "status", "Read exception status (function 7): prints one BIT VALUE line for each of the 8 status bits");
    AddClientOptions(*command, options->Client);
    // Same shape as id: the options are shared between the CLI callback and the runner.
    command->callback(
        [options, &runner] { runner = [options](TEventLoop& loop) { return RunStatus(*options, loop); }; });
}

void AddRawCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TRawOptions>();
    auto* command = app.add_subcommand(
        "raw", "Send a request of any function code with the data given and print the reply's address, function "
               "code and data");
    AddClientOptions(*command, options->Client);
    // Kept as text; RunRaw checks the range 0 to 255.
    command->add_option("FUNCTION", options->Function, "Function code, 0 to 255 (0x0 to 0xFF)")->required();
    // DATA is optional: left out, it parses to no bytes and the request carries the function code
    // alone.
    command->add_option("DATA", options->Data, "Request data after the function code: 0 to 252 bytes in hex, "
                                               "e.g. 0000000A or \"00 00 00 0A\"");
    command->add_flag("--promiscuous", options->Promiscuous, "Accept the reply of any server address");
    command->callback([options, &runner] { runner = [options](TEventLoop& loop) { return RunRaw(*options, loop); }; });
}

} // namespace BrevioTool
