// What every client subcommand shares: its options, one open connection and client, and the run of its
// request once, --repeat N times back to back, or every --interval milliseconds.
#pragma once

#include "Common.h"
#include "EventLoop.h"

#include "ModbusClient.h"
#include "ModbusConnection.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace BrevioTool {

struct TClientOptions {
    TLineOptions Line;
    std::string Port;
    std::string Address = "1";
    // Given at all, even as '', which is refused.
    std::optional<std::string> Repeat;
    std::optional<std::string> Interval;
    std::optional<std::string> Count;
    bool Verbose = false;
    bool RtsToggle = false;
    std::string RtsHold = "0";
    std::string RS485 = "auto";
    bool Echo = false;
};

// PORT first, since positionals match in the order they are added. AddressText describes --address.
void AddClientOptions(CLI::App& command, TClientOptions& options,
                      const std::string& addressText = "Server address, 1 to 247, or a list of them and ranges "
                                                       "(1,2,5:8): each line of output then begins @ADDRESS");

// What a command prints for one normal reply: Fields follow the outcome in JSON, Lines are the text output.
struct TResult {
    nlohmann::ordered_json Fields = nlohmann::ordered_json::object();
    std::vector<std::string> Lines;
};

class TClientSession {
public:
    // Checks the options and opens the port; a port that cannot be opened raises TOpenError, after one JSON
    // error object on standard output under --json. Closing the connection abandons the exchange under way,
    // so that a stop signal or the deadline need not wait for its remaining attempts.
    TClientSession(const TClientOptions& options, TEventLoop& loop, bool allowBroadcast);

    bool Json() const { return FJson; }
    // The first address asked; Run puts each request's own in its JSON line.
    Brevio::Byte Address() const { return FAddresses.front(); }

    // Issue queues the request, once for each address in turn. Request holds the command's own fields of its
    // JSON line; Report fills the result of a normal reply. Returns the exit status.
    int Run(const std::function<void()>& issue, const nlohmann::ordered_json& request,
            const std::function<void(TResult&)>& report);

    Brevio::TModbusConnection Connection;
    Brevio::TModbusClient Client;

private:
    enum TWait { wtDone, wtTimeout, wtStopped, wtLost };
    std::chrono::milliseconds Deadline() const;
    std::chrono::milliseconds LongestFrameTime() const;
    TWait WaitForOutcome();
    void Print(const Brevio::TTransactionInfo& info, const nlohmann::ordered_json& request,
               const std::function<void(TResult&)>& report, bool stamped);
    // "@ADDRESS " before each line when there is more than one address, else nothing.
    std::string AddressPrefix() const;
    static nlohmann::ordered_json ResultLine(const nlohmann::ordered_json& request, const std::string& stamp);
    void PrintDeadlinePassed(const nlohmann::ordered_json& request, const std::string& text, bool stamped);
    int RunBroadcast(const std::function<void()>& issue, const nlohmann::ordered_json& request);
    void ShowProgress(std::size_t done, bool last);

    TEventLoop& FLoop;
    bool FJson = false;
    std::string FFrameEnd; // named in the summary
    std::vector<Brevio::Byte> FAddresses;
    Brevio::Byte FAddress = 1; // of the request under way
    std::size_t FRepeat = 1;
    bool FSummarize = false;
    std::optional<std::chrono::milliseconds> FInterval;
    std::optional<std::size_t> FCount;
    bool FProgress = false;
    std::chrono::steady_clock::time_point FLastProgress;
    bool FLost = false;
    std::optional<Brevio::TTransactionInfo> FFinished;
    bool FRequestSent = false; // a request frame went out since the deadline last started
    std::atomic<bool> FBroadcastSent{false}; // set on the worker thread once a broadcast's send has ended
};

} // namespace BrevioTool
