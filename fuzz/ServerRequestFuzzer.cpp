// The server's processing of arbitrary request PDUs, with events that serve a coil table, a register table
// and FIFO queues over it, and the comm events the server keeps. The first input byte picks the address (the
// server's own or a broadcast), the rest is the PDU.
#include "BrevioError.h"
#include "FuzzSupport.h"
#include "ModbusBuffer.h"
#include "ModbusConnection.h"
#include "ModbusServer.h"
#include "ModbusTransaction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

using namespace Brevio;

namespace {

// Items whose address ends in 0xFF are refused, and writing 0xDEAD is an illegal value, so the refusal paths
// are reached too.
bool Allowed(Word address)
{
    return (address & 0xFF) != 0xFF;
}

struct TFixture {
    TModbusConnection Connection;
    TModbusServer Server;
    std::array<bool, 65536> Coils{};
    std::array<Word, 65536> Registers{};

    TFixture()
    {
        Connection.SetPort(Fuzz::PortForConnection());
        Connection.SetConnectionMode(cmServer);
        Connection.Open();
        Server.SetConnection(&Connection);
        Server.OnAcceptCommand = [](TComponent*, Byte, bool& accept) { accept = true; };
        const auto canRead = [](TComponent*, Word address, bool& allow) { allow = Allowed(address); };
        Server.OnCanReadCoil = canRead;
        Server.OnCanReadDiscreteInput = canRead;
        Server.OnCanReadHoldingRegister = canRead;
        Server.OnCanReadInputRegister = canRead;
        Server.OnCanWriteCoil = [](TComponent*, Word address, bool, TItemWriteStatus& status) {
            status = Allowed(address) ? iwsAllowWrite : iwsIllegalAddress;
        };
        Server.OnCanWriteHoldingRegister = [](TComponent*, Word address, Word value, TItemWriteStatus& status) {
            status = !Allowed(address) ? iwsIllegalAddress : value == 0xDEAD ? iwsIllegalValue : iwsAllowWrite;
        };
        Server.OnGetCoilValue = [this](TComponent*, Word address, bool& value) { value = Coils[address]; };
        Server.OnGetDiscreteInputValue = [this](TComponent*, Word address, bool& value) { value = !Coils[address]; };
        Server.OnGetHoldingRegisterValue = [this](TComponent*, Word address, Word& value) {
            value = Registers[address];
        };
        Server.OnGetInputRegisterValue = [this](TComponent*, Word address, Word& value) {
            value = static_cast<Word>(~Registers[address]);
        };
        Server.OnSetCoilValue = [this](TComponent*, Word address, bool value) { Coils[address] = value; };
        Server.OnSetHoldingRegisterValue = [this](TComponent*, Word address, Word value) {
            Registers[address] = value;
        };
        // The comm events as the server keeps them; FIFO queues of address mod 40 values, past the protocol's 31.
        Server.OnGetCommEventCounter = [](TComponent*, Word&, Word&) {};
        Server.OnGetCommEventLog = [](TComponent*, Word&, Word&, Word&, TCommEventLogData&) {};
        Server.OnCanReadFifoQueue = canRead;
        Server.OnGetFifoQueue = [this](TComponent*, Word address, TRegValues& values) {
            for (Word i = 0; i < address % 40; ++i)
                values.push_back(Registers[static_cast<Word>(address + i)]);
        };
        // Enough objects, one of them as long as a reply holds, that a stream splits over replies.
        Server.OnGetDeviceIdentification = [](TComponent*, TDeviceIdentificationObjects& objects) {
            objects = {{0x00, {'B'}}, {0x04, std::vector<std::uint8_t>(100, 'p')},
                       {0x80, std::vector<std::uint8_t>(244, 'x')}, {0xFF, {}}};
        };
    }
};

TFixture& Fixture()
{
    static TFixture* fixture = new TFixture; // lives for the whole run, like the fuzzer's process
    return *fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TFixture& fixture = Fixture();
    TModbusConnection& connection = fixture.Connection;
    Fuzz::TInput input(data, size);
    const Byte address = (input.TakeByte() & 1) != 0 ? 0 : fixture.Server.Address();

    // The request as the server loop leaves a decoded frame: address, PDU, error check.
    auto transaction = std::make_unique<TModbusTransaction>(static_cast<Cardinal>(connection.GetMaxFrameSize()));
    TModbusBuffer& query = transaction->QueryBuffer();
    query.PutByte(address);
    const Integer room = query.Capacity() - query.Position() - connection.GetErrorCheckSize();
    const Integer pduSize = static_cast<Integer>(std::min<std::size_t>(input.RestSize(), room));
    if (pduSize < 1)
        return 0; // the codec never hands over a frame without a function code
    query.PutBlock(input.Rest(), pduSize);
    connection.EmitErrorCheck(query);
    transaction->Info.Address = address;

    fixture.Server.ProcessTransaction(*transaction);
    const TModbusBuffer& reply = transaction->ReplyBuffer();
    // A broadcast write is never answered, whatever its request holds.
    const Byte command = query.StartPtr()[1];
    const bool write = command == 0x05 || command == 0x06 || command == 0x0F || command == 0x10;
    if (address == 0 && write && reply.Size() != 0)
        __builtin_trap();
    return 0;
}
