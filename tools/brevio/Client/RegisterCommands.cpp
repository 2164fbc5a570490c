// mask and rw: the register commands beyond plain reads and writes.
#include "ClientSession.h"
#include "Commands.h"
#include "ValueTypes.h"

#include <algorithm>
#include <memory>

namespace BrevioTool {

using namespace Brevio;

namespace {

// ---- mask ----

struct TMaskOptions {
    TClientOptions Client;
    std::string Base = "0";
    std::string Register;
    std::string AndMask;
    std::string OrMask;
};

int RunMask(const TMaskOptions& options, TEventLoop& loop)
{
    // The base text becomes a number first, and ParseItemNumber reads REGISTER with it.
    const auto address = ParseItemNumber(options.Register, ParseBase(options.Base), "REGISTER");
    const auto andMask = static_cast<Word>(ParseNumber(options.AndMask, 0, 65535, "AND"));
    // Both masks are plain 16-bit values; the base applies only to the register address.
    const auto orMask = static_cast<Word>(ParseNumber(options.OrMask, 0, 65535, "OR"));
    TClientSession session(options.Client, loop, false);
    const nlohmann::ordered_json request{{"function", "mask"}, {"address", session.Address()}, {"register", address},
                                         {"and", andMask},     {"or", orMask}};
    // The report adds nothing.
    return session.Run([&] { session.Client.MaskWriteSingleRegister(address, andMask, orMask); }, request,
                       [](TResult&) {});
}

// ---- rw ----

struct TReadWriteOptions {
    TClientOptions Client;
    // The --type and related options that RegisterFormat turns into the value format.
    TValueOptions Values;
    std::string Base = "0";
    std::string ReadStart;
    std::string ReadCount;
    std::string WriteStart;
    std::vector<std::string> Texts;
};

int RunReadWrite(const TReadWriteOptions& options, TEventLoop& loop)
{
    const TValueFormat format = RegisterFormat(options.Values, true);
    // The number of registers each value takes; the count and the printed addresses are scaled by
    // it.
    const int width = RegistersPerValue(format.Type);
    const int base = ParseBase(options.Base);
    const auto readStart = ParseItemNumber(options.ReadStart, base, "READ_START");
    // READ_COUNT counts values, not registers, and only 0 to 65535 is checked here.
    const auto readCount = static_cast<Word>(ParseNumber(options.ReadCount, 0, 65535, "READ_COUNT"));
    const auto writeStart = ParseItemNumber(options.WriteStart, base, "WRITE_START");
    // The values written are encoded before the session is created, so a bad VALUE fails first.
    const TRegValues written = EncodeValues(options.Texts, format, "VALUE");
    // A count beyond the largest request is the library's to refuse, in its own words.
    const auto readRegisters = static_cast<Word>(std::min(readCount * width, 65535));
    TClientSession session(options.Client, loop, false);
    TRegValues read;
    session.Client.OnMultipleRegistersReadWrite = [&](TComponent*, const TTransactionInfo&, Word, Word,
                                                      const TRegValues& values, Word, Word, const TRegValues&) {
        // Only the registers read are kept; the written range that the callback also receives is
        // ignored.
        read = values;
    };
    nlohmann::ordered_json request{{"function", "rw"},         {"address", session.Address()},
                                   {"readStart", readStart},   {"readCount", readCount},
                                   {"writeStart", writeStart}, {"writeCount", options.Texts.size()}};
    // The format fields are added so the JSON request records how values were encoded.
    AddFormatFields(request, format);
    const auto issue = [&] {
        // Cleared at each issue so the report never shows values from an earlier issue.
        read.clear();
        session.Client.ReadWriteMultipleRegisters(readStart, readRegisters, writeStart, written);
    };
    const auto report = [&](TResult& result) {
        result.Fields["values"] = JsonValues(read, format);
        const auto texts = FormatValues(read, format);
        for (std::size_t i = 0; i < texts.size(); ++i)
            result.Lines.push_back(std::to_string(readStart + base + i * width) + ' ' + texts[i]);
    };
    return session.Run(issue, request, report);
}

} // namespace

void AddMaskCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TMaskOptions>();
    auto* command = app.add_subcommand(
        "mask", "Mask write of one holding register (function 22): the server stores (value AND mask) OR "
                "(or-mask AND NOT mask)");
    AddClientOptions(*command, options->Client);
    command->add_option("REGISTER", options->Register, "Register address, 0 to 65535 (1 to 65536 with --base 1)")
        ->required();
    command->add_option("AND", options->AndMask, "AND mask, 0 to 65535 (0x0 to 0xFFFF)")->required();
    command->add_option("OR", options->OrMask, "OR mask, 0 to 65535 (0x0 to 0xFFFF)")->required();
    AddBaseOption(*command, options->Base);
    // The shared options outlive this function; the stored runner reads them when it runs.
    command->callback([options, &runner] { runner = [options](TEventLoop& loop) { return RunMask(*options, loop); }; });
}

void AddReadWriteCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TReadWriteOptions>();
    auto* command = app.add_subcommand(
        "rw", "Write holding registers, then read holding registers, in one request (function 23); prints one "
              "ADDRESS VALUE line per value read");
    AddClientOptions(*command, options->Client);
    command->add_option("READ_START", options->ReadStart, "First register read, 0 to 65535 (1 to 65536 with --base 1)")
        ->required();
    command->add_option("READ_COUNT", options->ReadCount, "Values read: 1 to 125 registers, 1 to 62 of a 32-bit type")
        ->required();
    // WRITE_START takes the same --base as READ_START.
    command->add_option("WRITE_START", options->WriteStart, "First register written, as READ_START")->required();
    // Values are given in units of --type, so the number of registers written depends on its
    // width.
    command->add_option("VALUE", options->Texts, "Values written, of --type: 1 to 121 registers")->required();
    AddValueOptions(*command, options->Values);
    AddBaseOption(*command, options->Base);
    command->callback(
        [options, &runner] { runner = [options](TEventLoop& loop) { return RunReadWrite(*options, loop); }; });
}

} // namespace BrevioTool
