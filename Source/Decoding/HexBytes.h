// Bytes as hexadecimal text, the way decoded traffic shows raw bytes.
#pragma once

#include "BrevioExport.h"
#include "Types.h"

#include <string>

namespace Brevio {

// Two upper-case digits a byte, Separator between bytes: HexBytes({0x01, 0xAB}, " ") is "01 AB".
BREVIO_EXPORT std::string HexBytes(const TFrameData& data, const char* separator);

} // namespace Brevio
