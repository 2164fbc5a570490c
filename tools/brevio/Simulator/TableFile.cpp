/*
 * Reads and writes the simulator's table file. LoadTables reads the file in 64 KiB chunks and
 * builds lines capped at MaxLineLength. It hands each line to LoadTableLine, which parses it,
 * resolves the servers it addresses through Targets and sets the items. SaveTables walks the four
 * tables of each owning server and writes every nonzero run through ReplaceTableFile. With Shared,
 * only the first server's tables are read or written, whatever address a line names.
 */
#include "TableFile.h"

#include "Common.h"
#include "TableFileAccess.h"

#include <cstdio>
#include <sstream>

namespace BrevioTool {

using namespace Brevio;

namespace {

// Longer than any line the format needs, comments included; a longer one is refused rather than held.
constexpr std::size_t MaxLineLength = 4096;
// How much of the file's own text a message quotes.
constexpr std::size_t MaxQuoted = 200;
// Items set (or lines read) between two looks at the stop signal.
constexpr std::size_t WorkBetweenStopChecks = 1 << 16;

// An empty server field means every server, or only the first when Shared. A named address must
// parse as 1 to 247 and be served, and with Shared it still resolves to the first server. For
// example, Shared with servers 3 and 5 turns "5" into Servers.front().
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

std::size_t LoadTableLine(const std::string& line, const std::string& where, const TTableOwners& owners,
                          bool mappedOnly)
{
    std::istringstream words(line.substr(0, line.find('#')));
    std::vector<std::string> fields;
    // Stops after a fifth word, which is already enough to reject the line, so a long run of words
    // is never split further.
    for (std::string word; fields.size() <= 4 && words >> word;)
        fields.push_back(word);
    if (fields.empty())
        return 0;
    if (fields.size() != 3 && fields.size() != 4)
        throw TUsageError(where + "expected [SERVER] TABLE FIRST[-LAST] VALUE");
    const std::string serverField = fields.size() == 4 ? fields[0] : "";
    // The fields start at 0 for three fields and at 1 for four, and the table, items and value
    // follow from there.
    const std::size_t at = fields.size() - 3;
    // Joining with ':' reuses the "TABLE:FIRST-LAST" form, so "holding" and "0-9" become
    // "holding:0-9".
    const TItemRange range = ParseItemRange(fields[at] + ":" + fields[at + 1], where + "items");
    const bool bits = range.Table == tkCoils || range.Table == tkDiscrete;
    const auto value = static_cast<Word>(ParseNumber(fields[at + 2], 0, bits ? 1 : 65535, where + "value"));
    const auto targets = Targets(owners, serverField, where);
    // Every item of every target is checked before any item is set, so a line that fails this
    // check changes nothing. The value and the targets have already been parsed at this point.
    if (mappedOnly)
        for (const TSimulatedServer* target : targets)
            for (Integer item = range.First; item <= range.Last; ++item)
                if (!target->Mapped(range.Table, static_cast<Word>(item)))
                    throw TUsageError(where + TableName(range.Table) + " " + std::to_string(item) +
                                      " is outside the --map of server " + std::to_string(target->Address()));
    for (TSimulatedServer* target : targets)
        for (Integer item = range.First; item <= range.Last; ++item)
            target->SetItem(range.Table, static_cast<Word>(item), value);
    // Counts one per item per target, so range 0-9 on two servers returns 20.
    return targets.size() * static_cast<std::size_t>(range.Last - range.First + 1);
}

bool LoadTables(const std::string& path, const TTableOwners& owners, const std::function<bool()>& stop)
{
    if (path.empty())
        throw TUsageError("--load: no file named");
    TTableFileInput file(path);
    std::string line;
    // The number of the line being collected, starting at 1.
    int number = 1;
    std::size_t work = 0;
    const auto finishLine = [&] {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        try {
            // Each line counts once plus its items, so both many short lines and one huge range
            // reach WorkBetweenStopChecks.
            work += 1 + LoadTableLine(line, where, owners, false);
        } catch (const TUsageError& error) {
            // Passes the message through Printable so the file's own bytes quoted in it come out
            // escaped and cut short.
            throw TUsageError(Printable(error.what(), 2 * MaxQuoted));
        }
        line.clear();
        ++number;
    };
    char buffer[1 << 16];
    while (const std::size_t count = file.Read(buffer, sizeof buffer)) {
        for (std::size_t i = 0; i < count; ++i) {
            if (buffer[i] == '\n') {
                finishLine();
                if (work >= WorkBetweenStopChecks) {
                    work = 0;
                    if (stop())
                        return false;
                }
            } else if (line.size() < MaxLineLength) {
                line += buffer[i];
            } else {
                // Refuses the line as soon as byte 4097 arrives, before its newline is ever seen.
                throw TUsageError(Printable(path, MaxQuoted) + ":" + std::to_string(number) + ": line longer than " +
                                  std::to_string(MaxLineLength) + " bytes");
            }
        }
        // Also asks after every chunk, so a file with few newlines still polls; false leaves the
        // lines loaded so far in place.
        if (stop())
            return false;
    }
    // Handles a last line that has no trailing newline.
    if (!line.empty())
        finishLine();
    return true;
}

void CheckSaveTarget(const std::string& path)
{
    CheckTableFileTarget(path);
}

void SaveTables(const std::string& path, const TTableOwners& owners)
{
    ReplaceTableFile(path, [&owners](std::FILE* out) {
        std::fputs("# brevio serve tables: [SERVER] TABLE FIRST[-LAST] VALUE; items not listed are 0\n", out);
        // With Shared, only the first server is written, and its address is on each line. Loading
        // under Shared maps any address back to the first server anyway.
        const std::size_t count = owners.Shared ? 1 : owners.Servers.size();
        for (std::size_t i = 0; i < count; ++i) {
            TSimulatedServer& server = *owners.Servers[i];
            for (int kind = tkCoils; kind <= tkInput; ++kind) {
                const auto table = static_cast<TTableKind>(kind);
                // Each pass extends a run of equal values and skips it when the value is 0. For
                // example, holding 0-9 at 1234 followed by 10 at 0 writes "ADDR holding 0-9 1234".
                for (Integer first = 0; first < 65536;) {
                    const Word value = server.Item(table, static_cast<Word>(first));
                    Integer last = first;
                    while (last + 1 < 65536 && server.Item(table, static_cast<Word>(last + 1)) == value)
                        ++last;
                    if (value != 0) {
                        std::fprintf(out, "%d %s %d", int(server.Address()), TableName(table), int(first));
                        if (last != first)
                            std::fprintf(out, "-%d", int(last));
                        std::fprintf(out, " %d\n", int(value));
                    }
                    first = last + 1;
                }
            }
        }
    });
}

} // namespace BrevioTool
