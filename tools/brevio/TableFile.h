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

#include <string>
#include <vector>

namespace BrevioTool {

// The servers whose tables a file addresses; with Shared, the first one's tables serve every address.
struct TTableOwners {
    std::vector<TSimulatedServer*> Servers;
    bool Shared = false;
};

// Raises TUsageError naming the file and line of the first fault, or a file that cannot be read.
void LoadTables(const std::string& path, const TTableOwners& owners);
// Raises TUsageError when the file cannot be written.
void SaveTables(const std::string& path, const TTableOwners& owners);

} // namespace BrevioTool
