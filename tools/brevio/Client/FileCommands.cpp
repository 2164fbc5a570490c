// file-read and file-write: groups of registers of numbered files (functions 20 and 21).
#include "ClientSession.h"
#include "Commands.h"

#include "ModbusFileRecord.h"

#include <memory>

namespace BrevioTool {

using namespace Brevio;

namespace {

// The values read, one array per record in JSON, and "FILE REGISTER VALUE" lines.
void AddRecords(TResult& result, const TModbusFileRecordList& records)
{
    // One inner array per record, in the order of the record list.
    auto list = nlohmann::ordered_json::array();
    for (Integer i = 0; i < records.Count(); ++i) {
        const TModbusFileRecord& record = records.Items(i);
        auto values = nlohmann::ordered_json::array();
        for (Integer j = 0; j < record.RegCount(); ++j) {
            values.push_back(record.RegValues(j));
            // The register printed is the record's StartReg plus the offset j: a record of file 4
            // from register 10 with values 7 and 8 prints "4 10 7" and "4 11 8" and adds [7,8] to
            // the JSON.
            result.Lines.push_back(std::to_string(record.FileID()) + ' ' + std::to_string(record.StartReg() + j) + ' ' +
                                   std::to_string(record.RegValues(j)));
        }
        list.push_back(values);
    }
    result.Fields["values"] = list;
}

// ---- file-read ----

struct TFileReadOptions {
    TClientOptions Client;
    // Each entry is one FILE:START:COUNT text; the option is required and may repeat.
    std::vector<std::string> Records;
};

int RunFileRead(const TFileReadOptions& options, TEventLoop& loop)
{
    TModbusFileRecordList records;
    auto requested = nlohmann::ordered_json::array();
    for (const auto& text : options.Records) {
        const auto first = text.find(':');
        const auto second = first == std::string::npos ? first : text.find(':', first + 1);
        // With no colon, first is npos and second becomes npos too; with one colon, the second
        // find fails, so both cases throw.
        if (second == std::string::npos)
            throw TUsageError("RECORD: '" + text + "' is not FILE:START:COUNT");
        const auto file = static_cast<Word>(ParseNumber(text.substr(0, first), 0, 65535, "RECORD FILE"));
        const auto start = static_cast<Word>(ParseNumber(text.substr(first + 1, second - first - 1), 0, 9999,
                                                          "RECORD START"));
        // The upper bound 10000 - start keeps the last register at 9999 or below: start 9990
        // allows counts 1 to 10.
        const auto count = ParseNumber(text.substr(second + 1), 1, 10000 - start, "RECORD COUNT");
        records.Add(file, start, static_cast<Integer>(count));
        // requested mirrors the parsed records so the JSON request lists each as file, start and
        // count.
        requested.push_back({{"file", file}, {"start", start}, {"count", count}});
    }
    TClientSession session(options.Client, loop, false);
    TResult decoded;
    session.Client.OnFileRecordRead = [&](TComponent*, const TTransactionInfo& info, TModbusFileRecordList& read) {
        // Only a normal reply is decoded; any other reply leaves decoded empty.
        if (info.Reply == srNormalReply)
            AddRecords(decoded, read);
    };
    const nlohmann::ordered_json request{
        {"function", "file-read"}, {"address", session.Address()}, {"records", requested}};
    const auto issue = [&] {
        // Reset at each issue so records from an earlier issue are not reported twice.
        decoded = TResult();
        session.Client.ReadFileRecord(records);
    };
    // The report replaces the whole result with decoded, so its fields and lines come only from
    // AddRecords.
    return session.Run(issue, request, [&](TResult& result) { result = decoded; });
}

// ---- file-write ----

struct TFileWriteOptions {
    TClientOptions Client;
    std::string File;
    std::string Start;
    std::vector<std::string> Values;
};

int RunFileWrite(const TFileWriteOptions& options, TEventLoop& loop)
{
    const auto file = static_cast<Word>(ParseNumber(options.File, 0, 65535, "FILE"));
    const auto start = static_cast<Word>(ParseNumber(options.Start, 0, 9999, "START"));
    TRegValues values;
    for (const auto& text : options.Values)
        values.push_back(static_cast<Word>(ParseNumber(text, 0, 65535, "VALUE")));
    TModbusFileRecordList records;
    // All values go into one record of the file, starting at START.
    records.Add(file, start, values);
    TClientSession session(options.Client, loop, false);
    const nlohmann::ordered_json request{{"function", "file-write"}, {"address", session.Address()}, {"file", file},
                                         {"start", start},           {"count", values.size()}};
    // The report adds nothing.
    return session.Run([&] { session.Client.WriteFileRecord(records); }, request, [](TResult&) {});
}

} // namespace

void AddFileReadCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TFileReadOptions>();
    auto* command = app.add_subcommand(
        "file-read", "Read file records (function 20): prints one FILE REGISTER VALUE line per register");
    AddClientOptions(*command, options->Client);
    // Every RECORD is parsed in RunFileRead, which checks each part's range.
    command->add_option("RECORD", options->Records,
                        "FILE:START:COUNT, file 0 to 65535, start 0 to 9999, count 1 to 124; up to 35 records "
                        "whose reply fits 253 bytes")
        ->required();
    command->callback(
        [options, &runner] { runner = [options](TEventLoop& loop) { return RunFileRead(*options, loop); }; });
}

void AddFileWriteCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TFileWriteOptions>();
    auto* command = app.add_subcommand("file-write", "Write one file record (function 21)");
    AddClientOptions(*command, options->Client);
    command->add_option("FILE", options->File, "File number, 0 to 65535")->required();
    command->add_option("START", options->Start, "First register, 0 to 9999")->required();
    command->add_option("VALUE", options->Values, "Register values, 0 to 65535; 1 to 122 of them")->required();
    command->callback(
        [options, &runner] { runner = [options](TEventLoop& loop) { return RunFileWrite(*options, loop); }; });
}

} // namespace BrevioTool
