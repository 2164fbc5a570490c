/*
 * Parses one command line read by serve --commands and applies it, either to the servers' tables
 * through LoadTableLine or to the fault settings. For a fault setting it copies the faults in
 * force, changes only the setting named and stores the copy with TFaultSwitch::Set, so any change
 * restarts the every-Nth counts. FaultOptions also supplies the matching serve options.
 */
#include "ServeCommands.h"

#include "Common.h"

#include <sstream>
#include <vector>

namespace BrevioTool {

using namespace Brevio;

// One entry for each fault but rfNone, in TReplyFault order; Name is the option after "--" and
// also the command word.
const TFaultOption FaultOptions[rfCount - 1] = {
    {rfDropped, "drop-every", "Send no reply to every Nth request, 0 (none) to 1000000"},
    {rfCorrupted, "corrupt-every", "Send every Nth reply with a wrong CRC or LRC, 0 (none) to 1000000"},
    {rfGarbageBefore, "garbage-before-every", "Send 3 bytes of noise straight before every Nth reply, 0 to 1000000"},
    {rfGarbageAfter, "garbage-after-every", "Send 3 bytes of noise straight after every Nth reply, 0 to 1000000"},
    {rfOtherAddress, "other-address-every",
     "Send every Nth reply from the next address up (247: 1), with a correct CRC or LRC, 0 to 1000000"},
    {rfOtherFunction, "other-function-every",
     "Send every Nth reply with another function code (its lowest bit flipped), with a correct CRC or LRC, 0 to "
     "1000000"},
    {rfSplit, "split-every",
     "Pause 120 ms, longer than any silence, in the middle of every Nth reply, splitting it in two frames, 0 to "
     "1000000"},
    {rfCutShort, "cut-every", "Send only the first half of every Nth reply, 0 to 1000000"},
};

const char* const ServeCommandsHelp =
    "delay MS; exception CODE [every N]; exception off; a fault option's name and N (drop-every 3); set [SERVER] "
    "TABLE FIRST[-LAST] VALUE; clear (no delay, exception or fault)";

std::string RunServeCommand(const std::string& line, TFaultSwitch& faults, const TTableOwners& owners)
{
    std::istringstream split(line);
    std::vector<std::string> words;
    // At most seven words are read, which is enough for arguments to refuse any overlong command
    // without reading the rest.
    for (std::string word; words.size() <= 6 && split >> word;)
        words.push_back(word);
    if (words.empty())
        throw TUsageError("empty command");
    const std::string& name = words[0];
    TLineFaults changed = faults.Get().Faults;
    const auto arguments = [&](std::size_t least, std::size_t most, const char* form) {
        if (words.size() < least + 1 || words.size() > most + 1)
            throw TUsageError(name + " takes " + form);
    };
    if (name == "set") {
        // The first "set" in the line is the command word itself, since only blanks can come
        // before it; the rest of the line goes to LoadTableLine whole. set returns before Set, so
        // it leaves the faults and their counts alone.
        const std::size_t count = LoadTableLine(line.substr(line.find("set") + 3), "set: ", owners, true);
        if (count == 0)
            throw TUsageError("set takes [SERVER] TABLE FIRST[-LAST] VALUE");
        return "set " + std::to_string(count) + (count == 1 ? " item" : " items");
    }
    if (name == "clear") {
        arguments(0, 0, "nothing");
        changed = TLineFaults();
    } else if (name == "delay") {
        arguments(1, 1, "MS");
        changed.DelayMs = static_cast<Cardinal>(ParseNumber(words[1], 0, 60000, "delay"));
    } else if (name == "exception" && words.size() == 2 && words[1] == "off") {
        changed.ExceptionCode = 0;
    } else if (name == "exception") {
        arguments(1, 3, "CODE [every N], or off");
        // Three words lack the N after every, and with four the third must be "every": "exception
        // 4 every 5" refuses every fifth request with code 4.
        if (words.size() == 3 || (words.size() == 4 && words[2] != "every"))
            throw TUsageError("exception takes CODE [every N], or off");
        changed.ExceptionCode = static_cast<Byte>(ParseNumber(words[1], 1, 255, "exception CODE"));
        // Without every N, ExceptionEvery goes back to 1, so each request gets the exception.
        changed.ExceptionEvery =
            words.size() == 4 ? static_cast<unsigned>(ParseNumber(words[3], 1, MaxEvery, "every")) : 1;
    } else {
        const TFaultOption* option = nullptr;
        for (const TFaultOption& candidate : FaultOptions)
            if (name == candidate.Name)
                option = &candidate;
        if (option == nullptr)
            throw TUsageError("unknown command '" + Printable(name, 40) + "'; commands: " + ServeCommandsHelp);
        arguments(1, 1, "N");
        changed.Every[option->Fault] = static_cast<unsigned>(ParseNumber(words[1], 0, MaxEvery, name));
    }
    // Set replaces all the faults at once and starts new counts, even when only the delay changed.
    faults.Set(changed);
    std::string done;
    // The acknowledgement is the words read, rejoined with single spaces.
    for (const auto& word : words)
        done += (done.empty() ? "" : " ") + word;
    return done;
}

} // namespace BrevioTool
