// One Read Device Identification (0x2B, MEI type 0x0E) as the client follows it over the server's replies: the
// objects come in as many replies as the server needs, each answering a request that starts where the reply
// before said the list goes on.
#pragma once

#include "DeviceIdentification.h"
#include "Types.h"

namespace Brevio {

class TModbusBuffer;

class TDeviceIdentificationRead {
public:
    enum TStep {
        dsUnmatched, // the reply does not answer the request: the read ends unmatched
        dsComplete,  // the list is complete
        dsMoreFollow // the list goes on from NextObjectId()
    };

    // Takes the normal reply to the request for Code from ObjectId. Reply's cursor is on the MEI type, and
    // PduEnd is the position just past the reply's PDU: a reply holds exactly the objects it counts, each of
    // Code's category (the one object asked for, for rdSpecific), in rising order across the whole read. A
    // reply that says more follows must name a next object past every object received and past the one
    // asked for, unless it is the first reply and started over at object 0 because the server lacks that
    // one; so a read takes at most one request per object id. Objects of a reply that is unmatched midway
    // stay.
    TStep TakeReply(TModbusBuffer& reply, Integer pduEnd, TReadDeviceIdCode code, Byte objectId);

    // Where the next request starts, after dsMoreFollow.
    Byte NextObjectId() const { return FNextObjectId; }
    // As the last reply taken reported it.
    Byte ConformityLevel() const { return FConformityLevel; }
    const TDeviceIdentificationObjects& Objects() const { return FObjects; }
    TDeviceIdentificationObjects TakeObjects() { return std::move(FObjects); }

private:
    TDeviceIdentificationObjects FObjects;
    Byte FConformityLevel = 0;
    Byte FNextObjectId = 0;
    bool FFirstReply = true;
};

} // namespace Brevio
