/*
 * Checks each reply of a device-identification read against its request and merges the accepted
 * objects into FObjects, keeping the conformity level and the object id the next request should
 * start from.
 */
#include "DeviceIdentificationRead.h"

#include "ModbusBuffer.h"
#include "ReplyLayout.h"

#include <utility>

namespace Brevio {

TDeviceIdentificationRead::TStep TDeviceIdentificationRead::TakeReply(TModbusBuffer& reply, Integer pduEnd,
                                                                      TReadDeviceIdCode code, Byte objectId)
{
    const bool firstReply = std::exchange(FFirstReply, false);
    TDeviceIdentificationReply fields;
    if (!ReadDeviceIdentificationReply(reply, fields) || fields.ReadDeviceIdCode != code || reply.Position() != pduEnd)
        return dsUnmatched;
    if (code == rdSpecific && (fields.Objects.size() != 1 || fields.Objects[0].first != objectId))
        return dsUnmatched;
    // Objects come in rising order of their ids, so one sent again is seen at once.
    Integer last = FObjects.empty() ? -1 : FObjects.rbegin()->first;
    for (const auto& object : fields.Objects) {
        if (object.first <= last || object.first > LastObjectIdOf(code))
            return dsUnmatched;
        last = object.first;
    }
    for (auto& [id, value] : fields.Objects)
        FObjects.emplace(id, std::move(value));
    FConformityLevel = fields.ConformityLevel;
    if (code == rdSpecific || fields.MoreFollows == 0)
        return dsComplete;
    if (fields.MoreFollows != DeviceIdentificationMoreFollows)
        return dsUnmatched;
    FNextObjectId = fields.NextObjectId;
    const bool pastObjects = last < FNextObjectId;
    // Example: the first request asks from object 5, and the server answers objects 0 to 2 with
    // next id 3. pastObjects holds since 2 < 3; 3 > 5 fails, but this is the first reply and it
    // has objects, so the result is dsMoreFollow.
    const bool pastRequest = FNextObjectId > objectId || (firstReply && !fields.Objects.empty());
    return pastObjects && pastRequest ? dsMoreFollow : dsUnmatched;
}

} // namespace Brevio
