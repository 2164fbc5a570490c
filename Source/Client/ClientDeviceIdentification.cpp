// Read Device Identification (0x2B, MEI type 0x0E) on the client side: the request, and the read that goes on
// in further requests while the server's objects do not fit in one reply.
#include "ModbusClient.h"

#include "BrevioError.h"
#include "Completions.h"
#include "ModbusBuffer.h"
#include "ReplyLayout.h"
#include "RequestLayout.h"

#include <utility>

namespace Brevio {

namespace {

// The request's fields after the function code.
struct TIdentificationRequest {
    TReadDeviceIdCode Code;
    Byte ObjectId;
};

TIdentificationRequest ReadIdentificationRequest(TModbusTransaction& transaction)
{
    TModbusBuffer& query = RequestFields(transaction);
    ReadByteField(query); // MEI type
    const auto code = static_cast<TReadDeviceIdCode>(ReadByteField(query));
    return {code, ReadByteField(query)};
}

} // namespace

Cardinal TModbusClient::ReadDeviceIdentification(TReadDeviceIdCode readDeviceIdCode, Byte objectId, void* userData)
{
    CheckConnected();
    CheckRange(readDeviceIdCode, rdBasic, rdSpecific);
    return StartTransaction(
        [&](TModbusBuffer& b) { EmitReadDeviceIdentification(b, readDeviceIdCode, objectId); }, userData);
}

bool TModbusClient::FollowDeviceIdentification(TModbusTransaction& transaction)
{
    const TIdentificationRequest request = ReadIdentificationRequest(transaction);
    const Cardinal id = transaction.Info.ID;
    const bool firstRequest = !FIdentificationReads.contains(id);
    TDeviceIdentificationOutcome& read = FIdentificationReads[id];
    TDeviceIdentificationReply fields;
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) {
        if (!ReadDeviceIdentificationReply(reply, fields) || fields.ReadDeviceIdCode != request.Code)
            return false;
        if (request.Code == rdSpecific && (fields.Objects.size() != 1 || fields.Objects[0].first != request.ObjectId))
            return false;
        // Objects come in rising order of their ids, so one sent again is seen at once.
        for (auto& [objectId, value] : fields.Objects) {
            if (!read.Objects.empty() && objectId <= read.Objects.rbegin()->first)
                return false;
            read.Objects.emplace(objectId, std::move(value));
        }
        read.ConformityLevel = fields.ConformityLevel;
        if (fields.MoreFollows != DeviceIdentificationMoreFollows || request.Code == rdSpecific)
            return fields.MoreFollows == 0 || request.Code == rdSpecific;
        // The next request must move on, past every object received, and past the object this request asked
        // for, unless the first reply started over at object 0 because the server lacks that one. So a read
        // takes at most one request per object id.
        const bool pastObjects = read.Objects.empty() || fields.NextObjectId > read.Objects.rbegin()->first;
        const bool pastRequest = fields.NextObjectId > request.ObjectId || (firstRequest && !fields.Objects.empty());
        return pastObjects && pastRequest;
    });
    if (transaction.Info.Reply != srNormalReply || fields.MoreFollows != DeviceIdentificationMoreFollows ||
        request.Code == rdSpecific)
        return false;
    QueueTransaction(
        id, [&](TModbusBuffer& b) { EmitReadDeviceIdentification(b, request.Code, fields.NextObjectId); },
        transaction.Info.UserData, false, false);
    return true;
}

void TModbusClient::DoneReadDeviceIdentification(TModbusTransaction& transaction)
{
    const TIdentificationRequest request = ReadIdentificationRequest(transaction);
    TDeviceIdentificationOutcome read;
    if (const auto it = FIdentificationReads.find(transaction.Info.ID); it != FIdentificationReads.end()) {
        read = std::move(it->second);
        FIdentificationReads.erase(it);
    }
    FCompletions->Collect(read.ConformityLevel, read.Objects);
    DoDeviceIdentificationRead(transaction.Info, request.Code, read.ConformityLevel, read.Objects);
}

} // namespace Brevio
