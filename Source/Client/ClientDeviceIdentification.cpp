// Read Device Identification (0x2B, MEI type 0x0E) on the client side: the request, and the read that goes on
// in further requests while the server's objects do not fit in one reply.
#include "ModbusClient.h"

#include "BrevioError.h"
#include "Completions.h"
#include "DeviceIdentificationRead.h"
#include "ModbusBuffer.h"
#include "ModbusConnection.h"
#include "ReplyLayout.h"
#include "RequestLayout.h"

#include <utility>

namespace Brevio {

namespace {

// The request's fields after the function code.
struct TIdentificationRequest {
    // Holds the request's fields as read back from the query buffer of the request that was
    // actually sent.
    TReadDeviceIdCode Code;
    Byte ObjectId;
};

// Reading the request back from the query, not from the caller's arguments, lets a continuation
// request report the object ID it carried.
TIdentificationRequest ReadIdentificationRequest(TModbusTransaction& transaction)
{
    TModbusBuffer& query = RequestFields(transaction);
    // The MEI type byte is skipped without checking its value.
    ReadByteField(query); // MEI type
    const auto code = static_cast<TReadDeviceIdCode>(ReadByteField(query));
    return {code, ReadByteField(query)};
}

} // namespace

Cardinal TModbusClient::ReadDeviceIdentification(TReadDeviceIdCode readDeviceIdCode, Byte objectId, void* userData)
{
    CheckConnected();
    // Only the read code is range-checked; objectId is sent as given.
    CheckRange(readDeviceIdCode, rdBasic, rdSpecific);
    return StartTransaction(
        [&](TModbusBuffer& b) { EmitReadDeviceIdentification(b, readDeviceIdCode, objectId); }, userData);
}

bool TModbusClient::FollowDeviceIdentification(TModbusTransaction& transaction)
{
    const TIdentificationRequest request = ReadIdentificationRequest(transaction);
    const Cardinal id = transaction.Info.ID;
    // The first reply of a read creates the entry. Later continuation replies carry the same ID
    // and therefore add to the same accumulator.
    auto& read = FIdentificationReads[id];
    if (!read)
        read = std::make_unique<TDeviceIdentificationRead>();
    // step stays dsUnmatched when the reply is not normal, because the lambda only runs for a
    // normal reply.
    auto step = TDeviceIdentificationRead::dsUnmatched;
    ReadNormalReply(transaction, [&](TModbusBuffer& reply) {
        // pduEnd stops before the error check bytes, so TakeReply never reads them as object data.
        const Integer pduEnd = reply.Size() - FConnection->GetErrorCheckSize();
        step = read->TakeReply(reply, pduEnd, request.Code, request.ObjectId);
        return step != TDeviceIdentificationRead::dsUnmatched;
    });
    // A failed reply, or a normal reply with no further objects, returns false and the read
    // finishes. Only dsMoreFollow queues another request.
    if (transaction.Info.Reply != srNormalReply || step != TDeviceIdentificationRead::dsMoreFollow)
        return false;
    QueueTransaction(
        id, [&](TModbusBuffer& b) { EmitReadDeviceIdentification(b, request.Code, read->NextObjectId()); },
        transaction.Info.UserData, false, false);
    // true means a continuation request was queued under this ID with the original userData, so
    // the read is not yet finished.
    return true;
}

void TModbusClient::DoneReadDeviceIdentification(TModbusTransaction& transaction)
{
    const TIdentificationRequest request = ReadIdentificationRequest(transaction);
    Byte conformityLevel = 0;
    TDeviceIdentificationObjects objects;
    // With no entry the event gets conformity level 0 and no objects. Erasing the entry ends the
    // read, so a later read that reuses the ID starts fresh.
    if (const auto it = FIdentificationReads.find(transaction.Info.ID); it != FIdentificationReads.end()) {
        conformityLevel = it->second->ConformityLevel();
        objects = it->second->TakeObjects();
        FIdentificationReads.erase(it);
    }
    FCompletions->Collect(conformityLevel, objects);
    DoDeviceIdentificationRead(transaction.Info, request.Code, conformityLevel, objects);
}

} // namespace Brevio
