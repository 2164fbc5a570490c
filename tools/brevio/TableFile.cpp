/*
 * Loads and saves the table file directly through standard streams. LoadTables reads with getline
 * and, for each line, parses its fields, resolves its servers with Targets and sets the items at
 * once. SaveTables writes runs of equal nonzero values for each owning server, only the first when
 * Shared, and checks the stream once at the end.
 */
#include "TableFile.h"

#include "Common.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace BrevioTool {

using namespace Brevio;

namespace {

// An empty server field means every server, or only the first when Shared. A named address must be
// 1 to 247 and served, and Shared redirects it to the first server.
std::vector<TSimulatedServer*> Targets(const TTableOwners& owners, const std::string& server, const std::string& where)
{
    if (server.empty())
        return owners.Shared ? std::vector<TSimulatedServer*>{owners.Servers.front()} : owners.Servers;
    const auto address = static_cast<Byte>(ParseNumber(server, 1, 247, where + "server address"));
    for (TSimulatedServer* candidate : owners.Servers)
        if (candidate->Address() == address)
            return {owners.Shared ? owners.Servers.front() : candidate};
    throw TUsageError(where + "server address " + server + " is not served");
}

} // namespace

void LoadTables(const std::string& path, const TTableOwners& owners)
{
    std::ifstream in(path);
    if (!in)
        throw TUsageError("--load: cannot read " + path + ": " + std::strerror(errno));
    // Incremented before use, so the first line is numbered 1.
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // Drops everything from the first '#' on before splitting the line into words.
        std::istringstream words(line.substr(0, line.find('#')));
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        if (fields.empty())
            continue;
        if (fields.size() != 3 && fields.size() != 4)
            throw TUsageError(where + "expected [SERVER] TABLE FIRST[-LAST] VALUE");
        const std::string serverField = fields.size() == 4 ? fields[0] : "";
        const std::size_t at = fields.size() - 3;
        const TItemRange range = ParseItemRange(fields[at] + ":" + fields[at + 1], where + "items");
        const bool bits = range.Table == tkCoils || range.Table == tkDiscrete;
        const auto value = static_cast<Word>(ParseNumber(fields[at + 2], 0, bits ? 1 : 65535, where + "value"));
        // Items are set as each line is parsed, so a fault in a later line leaves the earlier
        // lines applied. Targets runs before the loop, so an address that is not served sets
        // nothing.
        for (TSimulatedServer* target : Targets(owners, serverField, where))
            for (Integer item = range.First; item <= range.Last; ++item)
                target->SetItem(range.Table, static_cast<Word>(item), value);
    }
}

void SaveTables(const std::string& path, const TTableOwners& owners)
{
    std::ofstream out(path);
    out << "# brevio serve tables: [SERVER] TABLE FIRST[-LAST] VALUE; items not listed are 0\n";
    const std::size_t count = owners.Shared ? 1 : owners.Servers.size();
    for (std::size_t i = 0; i < count; ++i) {
        TSimulatedServer& server = *owners.Servers[i];
        for (int kind = tkCoils; kind <= tkInput; ++kind) {
            const auto table = static_cast<TTableKind>(kind);
            // Each pass covers one run of equal values; runs of 0 are skipped, and the next pass
            // starts after the run.
            for (Integer first = 0; first < 65536;) {
                const Word value = server.Item(table, static_cast<Word>(first));
                Integer last = first;
                while (last + 1 < 65536 && server.Item(table, static_cast<Word>(last + 1)) == value)
                    ++last;
                if (value != 0) {
                    out << int(server.Address()) << ' ' << TableName(table) << ' ' << first;
                    if (last != first)
                        out << '-' << last;
                    out << ' ' << value << '\n';
                }
                first = last + 1;
            }
        }
    }
    // Flushing first means a failed write or a failed open shows up in the single check below.
    out.flush();
    if (!out)
        throw TUsageError("--save: cannot write " + path + ": " + std::strerror(errno));
}

} // namespace BrevioTool
