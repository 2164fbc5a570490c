// Where the serial ports come from: the platform's own list, in no particular order.
#pragma once

#include <string>
#include <vector>

namespace Brevio {

// The names of the serial ports the system lists, as a connection's Port accepts them; empty when the list
// cannot be read. EnumerateSerialPorts puts them in natural order.
std::vector<std::string> ListSerialPorts();

// Sorts Names so that runs of digits compare by their value: ttyS2 before ttyS10, COM2 before COM10.
void SortNaturally(std::vector<std::string>& names);

} // namespace Brevio
