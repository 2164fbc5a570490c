// Read Device Identification (0x2B, MEI type 0x0E) on the server side: the objects of a category streamed from
// the one asked for, split over several replies when they do not fit in one, or a single object.
#include "ModbusServer.h"

#include "BrevioError.h"
#include "ModbusBuffer.h"
#include "ReplyLayout.h"
#include "RequestLayout.h"

#include <algorithm>

namespace Brevio {

namespace {

// Added to the conformity level: this server answers requests for one object (rdSpecific) too.
constexpr Byte IndividualAccess = 0x80;
// The longest value that fits in a reply with its header.
constexpr std::size_t MaxObjectSize = MaxPduSize - DeviceIdentificationReplyHeaderSize - DeviceObjectHeaderSize;

// The highest category of which the device has an object; the basic one it always has.
Byte ConformityLevel(const TDeviceIdentificationObjects& objects)
{
    Byte level = rdBasic;
    for (const auto& object : objects) {
        const Byte id = object.first;
        level = std::max<Byte>(level, id >= FirstExtendedObjectId ? rdExtended
                                      : id > LastBasicObjectId    ? rdRegular
                                                                  : rdBasic);
    }
    return level | IndividualAccess;
}

// The objects of the category from ObjectId on (from object 0 when the category lacks ObjectId), as many as
// fit in one reply; when one does not, the reply says more follows from that one.
void StreamObjects(const TDeviceIdentificationObjects& objects, Byte code, Byte objectId,
                   TDeviceIdentificationReply& fields)
{
    const Byte last = LastObjectIdOf(static_cast<TReadDeviceIdCode>(code));
    if (objectId > last || !objects.contains(objectId))
        objectId = doVendorName;
    Integer size = DeviceIdentificationReplyHeaderSize;
    for (auto it = objects.lower_bound(objectId); it != objects.end() && it->first <= last; ++it) {
        const Integer objectSize = DeviceObjectHeaderSize + static_cast<Integer>(it->second.size());
        if (size + objectSize > MaxPduSize) {
            fields.MoreFollows = DeviceIdentificationMoreFollows;
            fields.NextObjectId = it->first;
            return;
        }
        size += objectSize;
        fields.Objects.emplace_back(*it);
    }
}

} // namespace

// A read: its refusals are written for a broadcast too (and never sent), a failing event is not.
void TModbusServer::HandleReadDeviceIdentification(TModbusTransaction& transaction)
{
    constexpr Byte command = mbEncapsulatedInterface;
    TModbusBuffer& reply = transaction.ReplyBuffer();
    const auto pdu = RequestPdu(transaction);
    TModbusBuffer& request = *pdu;
    Byte code = 0;
    Byte objectId = 0;
    try {
        request.SetPosition(PduFieldsPosition);
        // Only this MEI type is served: another is a function this server does not have.
        if (ReadByteField(request) != MeiReadDeviceIdentification) {
            WriteExceptionReply(reply, command, seIllegalCommand);
            return;
        }
        code = ReadByteField(request);
        objectId = ReadByteField(request);
        // Bytes after the object id make a request of the wrong length, refused as a short one is.
        if (request.Position() != request.Size()) {
            WriteExceptionReply(reply, command, seIllegalDataValue);
            return;
        }
    } catch (const EBrevioError&) {
        WriteExceptionReply(reply, command, seIllegalDataValue);
        return;
    }
    if (code < rdBasic || code > rdSpecific) {
        WriteExceptionReply(reply, command, seIllegalDataValue);
        return;
    }
    TDeviceIdentificationObjects objects;
    if (!RunValueEvents(transaction, command, [&] { DoGetDeviceIdentification(objects); }))
        return;
    // The basic objects are mandatory: those the application left out go empty.
    for (Byte id = doVendorName; id <= LastBasicObjectId; ++id)
        objects.try_emplace(id);
    if (std::any_of(objects.begin(), objects.end(), [](const auto& object) { return object.second.size() > MaxObjectSize; })) {
        RefuseWrite(transaction, command, seServerFailure);
        return;
    }
    TDeviceIdentificationReply fields;
    fields.ReadDeviceIdCode = code;
    fields.ConformityLevel = ConformityLevel(objects);
    if (code == rdSpecific) {
        const auto it = objects.find(objectId);
        if (it == objects.end()) {
            WriteExceptionReply(reply, command, seIllegalDataAddress);
            return;
        }
        fields.Objects.emplace_back(*it);
    } else {
        StreamObjects(objects, code, objectId, fields);
    }
    WriteNormalReply(reply, [&](TModbusBuffer& buffer) { EmitDeviceIdentificationReply(buffer, fields); });
}

} // namespace Brevio
