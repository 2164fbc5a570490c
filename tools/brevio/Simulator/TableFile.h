// The simulator's table file, read by `serve --load` and written by `serve --save`. A text file, one item or
// range of items per line; '#' starts a comment:
//
//     # [SERVER] TABLE FIRST[-LAST] VALUE
//     holding 0-9 1234        every served address: holding registers 0 to 9 hold 1234
//     3 coils 17 1            server address 3 only: coil 17 is on
//     input 100 0x7FFF
//
// TABLE is coils, discrete, holding or input; numbers are decimal or 0x hex; a bit's value is 0 or 1. Items
// the file does not list keep their --init value. --save lists every item that is not 0, each line with its
// server address, runs of equal values as ranges, so loading it over --init zero restores the tables.
#pragma once

#include "SimulatedServer.h"

#include <functional>
#include <string>
#include <vector>

namespace BrevioTool {

// The servers whose tables a file addresses; with Shared, the first one's tables serve every address.
struct TTableOwners {
    std::vector<TSimulatedServer*> Servers;
    bool Shared = false;
};

// Sets the items one line of the format names (nothing for a blank or comment line) and returns how many; a
// fault raises TUsageError beginning with Where, having set nothing. With MappedOnly an item that a server's
// --map leaves out of its table is a fault too (a file may hold items no map serves, as --save writes them).
std::size_t LoadTableLine(const std::string& line, const std::string& where, const TTableOwners& owners,
                          bool mappedOnly);
// Raises TUsageError naming the file and line of the first fault (a line longer than 4096 bytes is one), or a
// file that cannot be read or is not a regular file; the file's own bytes show escaped and cut short. Returns
// false, having loaded part of the file, when Stop says so (it is asked every so often while loading).
bool LoadTables(const std::string& path, const TTableOwners& owners, const std::function<bool()>& stop);
// Raises TUsageError when Path cannot be saved to: empty, not a regular file, or in a folder that is missing
// or not writable. Checked before serving, so that a session is not lost to a save that fails at its end.
void CheckSaveTarget(const std::string& path);
// Writes a temporary file beside Path, flushes it to the disk and renames it over Path, so that Path holds
// either its old contents or the whole new tables, whenever the program is stopped. Raises TUsageError when
// the file cannot be written.
void SaveTables(const std::string& path, const TTableOwners& owners);

} // namespace BrevioTool
