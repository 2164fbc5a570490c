// Read Device Identification (function 0x2B with MEI type 0x0E): the categories a client asks for, the
// objects a device identifies itself with, and the conformity level it reports.
#pragma once

#include "Types.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Brevio {

// The read device id code of a request: one category of objects, streamed from an object id on, or one
// object alone (rdSpecific).
enum TReadDeviceIdCode : Byte { rdBasic = 1, rdRegular = 2, rdExtended = 3, rdSpecific = 4 };

// The objects the protocol names. 0 to 2 are the basic category, which every device has; 3 to 6 begin the
// regular category (0x00 .. 0x7F); 0x80 .. 0xFF are the extended category, whose content each device defines.
enum TDeviceObjectId : Byte {
    doVendorName = 0x00,
    doProductCode = 0x01,
    doMajorMinorRevision = 0x02,
    doVendorUrl = 0x03,
    doProductName = 0x04,
    doModelName = 0x05,
    doUserApplicationName = 0x06,
};
// The last object ids of the basic and regular categories, and the first of the extended one.
inline constexpr Byte LastBasicObjectId = doMajorMinorRevision;
inline constexpr Byte LastRegularObjectId = 0x7F;
inline constexpr Byte FirstExtendedObjectId = 0x80;

// The highest object id a stream read of Code covers: a category includes those below it.
constexpr Byte LastObjectIdOf(TReadDeviceIdCode code)
{
    return code == rdBasic ? LastBasicObjectId : code == rdRegular ? LastRegularObjectId : Byte{0xFF};
}

// A device's identification objects by object id, each value as its bytes (text for the named objects).
using TDeviceIdentificationObjects = std::map<Byte, std::vector<std::uint8_t>>;

} // namespace Brevio
