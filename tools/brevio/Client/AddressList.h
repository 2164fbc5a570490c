// Server address lists as mbpoll takes them: numbers and ranges joined by commas, "1,2,5:8".
#pragma once

#include "Types.h"

#include <string>
#include <vector>

namespace BrevioTool {

// The addresses of Text in its order, each once; every one within Min..Max. An empty item, a range that ends
// before it starts or an address out of range raises TUsageError naming What.
std::vector<Brevio::Byte> ParseAddressList(const std::string& text, int min, int max, const std::string& what);

} // namespace BrevioTool
