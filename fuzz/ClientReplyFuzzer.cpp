// Each client reply decoder fed arbitrary reply bytes for a request the client builds: the first input bytes
// pick the function and its arguments, the rest is the reply's data after the address and function code. One
// selector instead follows a read of device identification over a series of replies, as the client does.
#include "Application.h"
#include "BrevioError.h"
#include "DeviceIdentificationRead.h"
#include "FuzzSupport.h"
#include "ModbusBuffer.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "ModbusFileRecord.h"
#include "ModbusTransaction.h"
#include "RequestLayout.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>

using namespace Brevio;

namespace {

struct TFixture {
    TModbusConnection Connection;
    TModbusClient Client;
    Cardinal Seen = 0; // values the events looked at, so nothing is optimised away

    TFixture()
    {
        Connection.SetPort(Fuzz::PortForConnection());
        Connection.Open();
        Client.SetConnection(&Connection);
        const auto bits = [this](TComponent*, const TTransactionInfo&, Word, Word, const TBitValues& v) {
            Seen += static_cast<Cardinal>(std::count(v.begin(), v.end(), true));
        };
        const auto registers = [this](TComponent*, const TTransactionInfo&, Word, Word, const TRegValues& v) {
            Seen += std::accumulate(v.begin(), v.end(), Cardinal{0});
        };
        Client.OnCoilsRead = bits;
        Client.OnDiscreteInputsRead = bits;
        Client.OnMultipleCoilsWrite = bits;
        Client.OnHoldingRegistersRead = registers;
        Client.OnInputRegistersRead = registers;
        Client.OnMultipleRegistersWrite = registers;
        Client.OnFileRecordRead = [this](TComponent*, const TTransactionInfo&, TModbusFileRecordList& list) {
            Seen += static_cast<Cardinal>(list.Count());
        };
        Client.OnDeviceIdentificationRead = [this](TComponent*, const TTransactionInfo&, TReadDeviceIdCode, Byte,
                                                   const TDeviceIdentificationObjects& objects) {
            for (const auto& object : objects)
                Seen += static_cast<Cardinal>(object.second.size());
        };
        Client.OnServerIdentificationReport = [this](TComponent*, const TTransactionInfo&, Integer count,
                                                     const TServerIdentificationData& data) {
            Seen += static_cast<Cardinal>(count) + static_cast<Cardinal>(data.size());
        };
        Client.OnCommEventCounterRead = [this](TComponent*, const TTransactionInfo&, Word status, Word count) {
            Seen += Cardinal{status} + count;
        };
        Client.OnCommEventLogRead = [this](TComponent*, const TTransactionInfo&, Word, Word count, Word messages,
                                           const TCommEventLogData& events) {
            Seen += Cardinal{count} + messages + std::accumulate(events.begin(), events.end(), Cardinal{0});
        };
        Client.OnFifoQueueRead = [this](TComponent*, const TTransactionInfo&, Word, const TRegValues& v) {
            Seen += std::accumulate(v.begin(), v.end(), Cardinal{0});
        };
    }
};

TFixture& Fixture()
{
    static TFixture* fixture = new TFixture; // lives for the whole run, like the fuzzer's process
    return *fixture;
}

TRegValues TakeValues(Fuzz::TInput& input, Integer limit)
{
    TRegValues values(1 + input.TakeByte() % limit);
    for (Word& value : values)
        value = input.TakeWord();
    return values;
}

// Writes the request that the client's command for Selector would send; raises what its argument check
// raises. Returns whether it is a custom transaction.
bool EmitRequest(Byte selector, Fuzz::TInput& input, TModbusBuffer& query)
{
    const Word first = input.TakeWord();
    const Word second = input.TakeWord();
    // Selectors 0 to 15 keep the meaning the seed corpus was written for.
    switch (selector % 32) {
    case 0:
    case 1:
        CheckBitRange(first, second, MaxReadBitCount);
        EmitTwoWordPdu(query, selector % 32 == 0 ? mbReadCoils : mbReadDiscreteInputs, first, second);
        break;
    case 2:
    case 3:
        CheckRegisterRange(first, second, MaxReadRegCount);
        EmitTwoWordPdu(query, selector % 32 == 2 ? mbReadHoldingRegisters : mbReadInputRegisters, first, second);
        break;
    case 4: EmitTwoWordPdu(query, mbWriteSingleCoil, first, CoilValueWord(second & 1)); break;
    case 5: EmitTwoWordPdu(query, mbWriteSingleRegister, first, second); break;
    case 6: query.PutByte(mbReadExceptionStatus); break;
    case 7: {
        const auto action = static_cast<TDiagnosticAction>(second % (daClearOverrunCounterAndFlag + 1));
        EmitTwoWordPdu(query, mbDiagnostics, DiagnosticSubFunction(action), DiagnosticDataWord(action));
        break;
    }
    case 8: {
        TBitValues values(1 + second % MaxWriteBitCount);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = (i * 7 + first) % 3 == 0;
        CheckBitRange(first, values.size(), MaxWriteBitCount);
        EmitWriteMultipleCoils(query, first, values);
        break;
    }
    case 9: {
        const TRegValues values = TakeValues(input, MaxWriteRegCount);
        CheckRegisterRange(first, values.size(), MaxWriteRegCount);
        EmitWriteMultipleRegisters(query, first, values);
        break;
    }
    case 10: query.PutByte(mbReportServerID); break;
    case 11:
    case 12: {
        TModbusFileRecordList list;
        const int records = 1 + second % 4;
        for (int i = 0; i < records; ++i) {
            const Word fileID = input.TakeWord();
            const Word startReg = input.TakeWord();
            if (selector % 32 == 11)
                list.Add(fileID, startReg, 1 + input.TakeByte() % 30);
            else
                list.Add(fileID, startReg, TakeValues(input, 20));
        }
        if (selector % 32 == 11) {
            CheckReadFileRecordList(list);
            EmitReadFileRecord(query, list);
        } else {
            CheckWriteFileRecordList(list);
            EmitWriteFileRecord(query, list);
        }
        break;
    }
    case 13: EmitMaskWriteSingleRegister(query, first, second, input.TakeWord()); break;
    case 14: {
        const TRegValues values = TakeValues(input, MaxReadWriteRegCount);
        CheckRegisterRange(first, second, MaxReadRegCount);
        CheckRegisterRange(input.TakeWord(), values.size(), MaxReadWriteRegCount);
        EmitReadWriteMultipleRegisters(query, first, second, input.TakeWord(), values);
        break;
    }
    case 16: query.PutByte(mbGetCommEventCounter); break;
    case 17: query.PutByte(mbGetCommEventLog); break;
    case 18: EmitReadFifoQueue(query, first); break;
    // One object at a time: a category read goes on in requests of its own, followed under selector 20.
    case 19: EmitReadDeviceIdentification(query, rdSpecific, static_cast<Byte>(first)); break;
    default: {
        const TFrameData data(input.Rest(), input.Rest() + std::min<std::size_t>(input.RestSize(), second % 16));
        for (std::size_t i = 0; i < data.size(); ++i)
            input.TakeByte();
        EmitCustomRequest(query, static_cast<Byte>(first), data);
        return true;
    }
    }
    return false;
}

// Selector 20: the read device id code and the first object id, then replies, each a length byte and that
// many PDU bytes after the function code, each answering the request that the reply before named. A read takes
// at most one request per object id, and keeps only objects of its category.
constexpr Byte DeviceIdentificationReadSelector = 20;

void FollowDeviceIdentification(Fuzz::TInput& input)
{
    const auto code = static_cast<TReadDeviceIdCode>(rdBasic + input.TakeByte() % rdSpecific);
    Byte objectId = input.TakeByte();
    TDeviceIdentificationRead read;
    TModbusBuffer reply(MaxPduSize + 3); // address, PDU, error check
    int requests = 0;
    auto step = TDeviceIdentificationRead::dsMoreFollow;
    while (step == TDeviceIdentificationRead::dsMoreFollow && input.RestSize() > 0) {
        if (++requests > 257)
            __builtin_trap();
        // At most a whole PDU after its function code, as a frame that decodes holds.
        const auto length = static_cast<Integer>(
            std::min<std::size_t>({input.TakeByte(), input.RestSize(), std::size_t{MaxPduSize - 1}}));
        reply.SetSize(0);
        reply.PutByte(1);
        reply.PutByte(mbEncapsulatedInterface);
        reply.PutBlock(input.Rest(), length);
        for (Integer i = 0; i < length; ++i)
            input.TakeByte();
        reply.PutByte(0); // the error check, already checked by the time a decoder runs
        reply.PutByte(0);
        reply.SetPosition(PduFieldsPosition);
        try {
            step = read.TakeReply(reply, reply.Size() - 2, code, objectId);
        } catch (const EBrevioError&) {
            break; // a field past the frame: unmatched
        }
        objectId = read.NextObjectId();
    }
    if (!read.Objects().empty() && read.Objects().rbegin()->first > LastObjectIdOf(code))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TFixture& fixture = Fixture();
    TModbusConnection& connection = fixture.Connection;
    Fuzz::TInput input(data, size);
    const Byte selector = input.TakeByte();
    if (selector % 32 == DeviceIdentificationReadSelector) {
        FollowDeviceIdentification(input);
        return 0;
    }
    const Byte outcome = input.TakeByte();

    auto transaction = std::make_unique<TModbusTransaction>(static_cast<Cardinal>(connection.GetMaxFrameSize()));
    transaction->Info.Address = fixture.Client.ServerAddress();
    TModbusBuffer& query = transaction->QueryBuffer();
    connection.EmitHeader(&fixture.Client, query);
    try {
        transaction->Custom = EmitRequest(selector, input, query);
    } catch (const EBrevioError&) {
        return 0; // a request the client refuses to build
    }
    connection.EmitErrorCheck(query);

    // The reply as the worker leaves it: address, the request's function code (with the exception bit for an
    // exception reply), the fuzzed data and a correct error check.
    TModbusBuffer& reply = transaction->ReplyBuffer();
    const Byte command = query.StartPtr()[1];
    const TServerReply replies[] = {srNormalReply, srExceptionReply, srNone, srUnmatchedReply, srInvalidFrame};
    transaction->Info.Reply = replies[outcome % 5];
    reply.PutByte(fixture.Client.ServerAddress());
    reply.PutByte(transaction->Info.Reply == srExceptionReply ? static_cast<Byte>(command | 0x80) : command);
    const Integer room = reply.Capacity() - reply.Position() - connection.GetErrorCheckSize();
    reply.PutBlock(input.Rest(), static_cast<Integer>(std::min<std::size_t>(input.RestSize(), room)));
    connection.EmitErrorCheck(reply);

    fixture.Client.DoneTransaction(*transaction);
    return 0;
}
