// ident: read device identification (function 43, MEI type 14), a category of objects or one object.
#include "ClientSession.h"
#include "Commands.h"

#include "DeviceIdentification.h"

#include <algorithm>
#include <memory>
#include <string>

namespace BrevioTool {

using namespace Brevio;

namespace {

struct TIdentOptions {
    TClientOptions Client;
    // Used when --category is not given.
    std::string Category = "basic";
    // When set, one object is read and the category is ignored.
    std::optional<std::string> Object;
};

// The order matters: a name's index here is added to rdBasic to get the request code.
const std::vector<std::string> Categories = {"basic", "regular", "extended"};

// Objects are text as a rule; a value with other bytes is shown in hex.
bool IsText(const std::vector<std::uint8_t>& value)
{
    // Only printable ASCII bytes 0x20 to 0x7E count as text; an empty value is text too and shows
    // as an empty string.
    return std::all_of(value.begin(), value.end(), [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

int RunIdent(const TIdentOptions& options, TEventLoop& loop)
{
    // IsMember on --category ensures the name is found; "regular" at index 1 gives the code one
    // past rdBasic.
    const auto category = static_cast<TReadDeviceIdCode>(
        std::find(Categories.begin(), Categories.end(), options.Category) - Categories.begin() + rdBasic);
    const std::optional<Byte> object =
        options.Object ? std::optional<Byte>(static_cast<Byte>(ParseNumber(*options.Object, 0, 255, "--object")))
                       : std::nullopt;
    TClientSession session(options.Client, loop, false);
    Byte conformity = 0;
    TDeviceIdentificationObjects objects;
    session.Client.OnDeviceIdentificationRead = [&](TComponent*, const TTransactionInfo&, TReadDeviceIdCode,
                                                    Byte level, const TDeviceIdentificationObjects& received) {
        conformity = level;
        objects = received;
    };
    nlohmann::ordered_json request{{"function", "ident"}, {"address", session.Address()}};
    // The JSON request carries either the object or the category, never both.
    if (object)
        request["object"] = *object;
    else
        request["category"] = options.Category;
    const auto report = [&](TResult& result) {
        result.Fields["conformity"] = conformity;
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& [id, value] : objects) {
            const bool text = IsText(value);
            // Text is shown as is; any other value is hex, with a "0x" prefix on the text line but
            // not in JSON.
            const std::string shown = text ? std::string(value.begin(), value.end()) : HexBytes(value, "");
            list.push_back({{"id", id}, {"name", DeviceObjectName(id)}, {text ? "text" : "hex", shown}});
            result.Lines.push_back(std::to_string(id) + " " + DeviceObjectName(id) + " " +
                                   (text ? shown : "0x" + shown));
        }
        result.Fields["objects"] = list;
    };
    const auto issue = [&] {
        conformity = 0;
        objects.clear();
        // A single object is asked for with rdSpecific and its id; a category is asked for with
        // object id 0.
        session.Client.ReadDeviceIdentification(object ? rdSpecific : category, object.value_or(0));
    };
    return session.Run(issue, request, report);
}

} // namespace

void AddIdentCommand(CLI::App& app, TRunner& runner)
{
    auto options = std::make_shared<TIdentOptions>();
    auto* command = app.add_subcommand(
        "ident", "Read device identification (function 43/14): prints one ID NAME VALUE line per object, "
                 "following the server's replies until its list is complete; a value that is not text in hex");
    AddClientOptions(*command, options->Client);
    // CLI11 rejects any name outside Categories, which RunIdent relies on.
    command->add_option("--category", options->Category, "basic (objects 0-2, the default), regular (0-127) or "
                                                          "extended (0-255)")
        ->check(CLI::IsMember(Categories).description(""));
    command->add_option("--object", options->Object, "Read this one object alone, 0 to 255");
    command->callback(
        [options, &runner] { runner = [options](TEventLoop& loop) { return RunIdent(*options, loop); }; });
}

} // namespace BrevioTool
