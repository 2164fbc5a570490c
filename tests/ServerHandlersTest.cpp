// Request processing of TModbusServer, driven directly on transactions: the server is attached to a connection
// opened in server mode on a pseudo-terminal, so that it counts as connected, and the test fills the query.
#include "ErrorMessage.h"
#include "ModbusConnection.h"
#include "ModbusServer.h"
#include "ModbusTransaction.h"
#include "Pty.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Brevio {
namespace {

using Testing::ErrorMessage;
using Testing::TPty;

// One report from OnCommandHandlerException: the function code, the exception kind and the code
// byte sent. The defaulted == lets EXPECT_EQ compare whole vectors of reports.
struct THandlerException {
    Byte Command;
    TServerException Exception;
    Byte ExceptionCode;
    bool operator==(const THandlerException&) const = default;
};

// Function code followed by two big-endian words. For example, (0x01, 19, 10) gives {0x01, 0x00,
// 0x13, 0x00, 0x0A}, a read of 10 coils from address 19.
TFrameData TwoWordPdu(Byte code, Word first, Word second)
{
    return {code, Byte(first >> 8), Byte(first), Byte(second >> 8), Byte(second)};
}

// 0x0F or 0x10 with a quantity and a byte count of their own, followed by DataSize bytes of Fill.
TFrameData MultipleWritePdu(Byte code, Word start, Word count, Byte byteCount, std::size_t dataSize, Byte fill)
{
    // The quantity, byte count and number of data bytes are set independently, so a case can make
    // them disagree. For example, (0x0F, 0, 1977, 248, 1, 0xFF) claims 248 data bytes but carries
    // only one.
    TFrameData pdu = TwoWordPdu(code, start, count);
    pdu.push_back(byteCount);
    pdu.insert(pdu.end(), dataSize, fill);
    return pdu;
}

// Quantity and byte count follow from the values, and each value is appended high byte first. For
// example, (3, {7, 8}) gives 0x10, 0x00, 0x03, 0x00, 0x02, 0x04, 0x00, 0x07, 0x00, 0x08.
TFrameData WriteRegistersPdu(Word start, const TRegValues& values)
{
    TFrameData pdu = TwoWordPdu(0x10, start, Word(values.size()));
    pdu.push_back(Byte(2 * values.size()));
    for (Word value : values) {
        pdu.push_back(Byte(value >> 8));
        pdu.push_back(Byte(value));
    }
    return pdu;
}

// The exception code of an RTU exception reply, 0 for anything else.
Byte ExceptionCodeOf(const TFrameData& reply)
{
    // An RTU exception reply is address, function | 0x80, code and two CRC bytes, five in all. A
    // four-byte ASCII exception frame ending in an LRC therefore gives 0 here.
    return reply.size() == 5 && (reply[1] & 0x80) != 0 ? reply[2] : 0;
}

class ServerHandlersTest : public ::testing::Test {
protected:
    // The pseudo-terminal supplies a real device path. The connection is opened in server mode
    // before the server is attached, so processing finds an active connection.
    void SetUp() override
    {
        Connection.SetPort(Pty.SlavePath());
        Connection.SetConnectionMode(cmServer);
        Connection.Open();
        Server.SetConnection(&Connection);
        ServeEverything();
    }

    // Accepts every command and item; coils hold the values of Coils, registers their address + 1000. Every
    // event that touches an item is logged in order.
    void ServeEverything()
    {
        // Every function code is accepted, so only the handlers' own checks refuse a request.
        Server.OnAcceptCommand = [](TComponent*, Byte, bool& accept) { accept = true; };
        // Builds a read-permission handler that logs its prefix with the address and always
        // allows. It is shared by the four read-permission events.
        const auto allowRead = [this](const char* what) {
            return [this, what](TComponent*, Word addr, bool& allow) {
                Log.push_back(std::string(what) + std::to_string(addr));
                allow = true;
            };
        };
        Server.OnCanReadCoil = allowRead("can read coil ");
        Server.OnCanReadDiscreteInput = allowRead("can read input ");
        Server.OnCanReadHoldingRegister = allowRead("can read holding ");
        Server.OnCanReadInputRegister = allowRead("can read input reg ");
        // Logs the address and the value as 0 or 1, then allows the write.
        Server.OnCanWriteCoil = [this](TComponent*, Word addr, bool value, TItemWriteStatus& status) {
            Log.push_back("can write coil " + std::to_string(addr) + "=" + std::to_string(value));
            status = iwsAllowWrite;
        };
        Server.OnCanWriteHoldingRegister = [this](TComponent*, Word addr, Word value, TItemWriteStatus& status) {
            Log.push_back("can write holding " + std::to_string(addr) + "=" + std::to_string(value));
            status = iwsAllowWrite;
        };
        // Coils and discrete inputs both read from the Coils map. std::map::operator[] inserts
        // false for an absent address, so any address the test never set reads as 0.
        const auto getBit = [this](const char* what) {
            return [this, what](TComponent*, Word addr, bool& value) {
                Log.push_back(std::string(what) + std::to_string(addr));
                value = Coils[addr];
            };
        };
        Server.OnGetCoilValue = getBit("get coil ");
        Server.OnGetDiscreteInputValue = getBit("get input ");
        // Register value = address + 1000, truncated to a Word. For example, address 7 gives 1007
        // = 0x03EF, as in the holding-register reply below.
        const auto getRegister = [this](const char* what) {
            return [this, what](TComponent*, Word addr, Word& value) {
                Log.push_back(std::string(what) + std::to_string(addr));
                value = Word(addr + 1000);
            };
        };
        Server.OnGetHoldingRegisterValue = getRegister("get holding ");
        Server.OnGetInputRegisterValue = getRegister("get input reg ");
        // Stores the written value back into Coils, so a later coil read returns it.
        Server.OnSetCoilValue = [this](TComponent*, Word addr, bool value) {
            Log.push_back("set coil " + std::to_string(addr) + "=" + std::to_string(value));
            Coils[addr] = value;
        };
        // Holding writes are only logged; reads keep returning address + 1000.
        Server.OnSetHoldingRegisterValue = [this](TComponent*, Word addr, Word value) {
            Log.push_back("set holding " + std::to_string(addr) + "=" + std::to_string(value));
        };
        // Records every exception the server reports, in order, so tests can check both the kind
        // and the code sent.
        Server.OnCommandHandlerException = [this](TComponent*, Byte command, TServerException exception, Byte code) {
            Exceptions.push_back({command, exception, code});
        };
    }

    // Address, PDU and error check into the query, as the server loop leaves a decoded request; returns the
    // reply buffer after processing.
    TFrameData Request(Byte address, const TFrameData& pdu)
    {
        // Clearing the size drops the previous request's length, but its bytes may remain in the
        // buffer; the stale-field test depends on this.
        TModbusBuffer& query = Transaction.QueryBuffer();
        query.SetSize(0);
        query.PutByte(address);
        query.PutBlock(pdu.data(), Integer(pdu.size()));
        // The connection appends the error check for its current transmission mode: a two-byte CRC
        // in RTU mode, a one-byte LRC in ASCII mode.
        Connection.EmitErrorCheck(query);
        return Process(address);
    }

    // Exactly these bytes as the query, error check included or not.
    TFrameData RawRequest(const TFrameData& frame)
    {
        // Nothing is appended, so the last bytes of a frame sit where the error check would be.
        // The frame must not be empty, since its first byte is taken as the address.
        TModbusBuffer& query = Transaction.QueryBuffer();
        query.SetSize(0);
        query.PutBlock(frame.data(), Integer(frame.size()));
        return Process(frame[0]);
    }

    TFrameData Process(Byte address)
    {
        // Address 0 marks the request as a broadcast; any other value is a request addressed to
        // the server.
        Transaction.Info.Address = address;
        // The reply is emptied first, so an empty result means the handler wrote nothing.
        Transaction.ReplyBuffer().SetSize(0);
        // Target defaults to the fixture's server; the bare-server test repoints it at a server
        // that has no events.
        Target->ProcessTransaction(Transaction);
        const TModbusBuffer& reply = Transaction.ReplyBuffer();
        // The bytes are copied out, so later requests that reuse the buffer cannot change a
        // returned frame.
        return TFrameData(reply.StartPtr(), reply.StartPtr() + reply.Size());
    }

    std::size_t CountLogged(const std::string& prefix) const
    {
        // rfind(prefix, 0) == 0 is a starts-with test. For example, "get" counts both "get coil 3"
        // and "get holding 7".
        std::size_t count = 0;
        for (const std::string& entry : Log)
            count += entry.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    // Members are destroyed in reverse order, so the server goes before the connection it points
    // to, and the connection before the pseudo-terminal.
    TPty Pty;
    TModbusConnection Connection;
    TModbusServer Server;
    // The server that processes the requests.
    TModbusServer* Target = &Server;
    // A single transaction is reused by every request in a test.
    TModbusTransaction Transaction{256};
    std::map<Word, bool> Coils;
    std::vector<std::string> Log;
    std::vector<THandlerException> Exceptions;
};

TEST_F(ServerHandlersTest, ReadCoilsPacksTheValuesLeastSignificantBitFirst)
{
    // Coils 19 to 26 read 1,0,1,1,0,0,1,1. Packed least significant bit first they give 0b11001101
    // = 0xCD; coils 27 and 28 give 0x01, so the byte count is 2 before the CRC.
    const bool values[] = {true, false, true, true, false, false, true, true, true, false};
    for (Word i = 0; i < 10; ++i)
        Coils[Word(19 + i)] = values[i];

    EXPECT_EQ(Request(1, TwoWordPdu(0x01, 19, 10)), (TFrameData{0x01, 0x01, 0x02, 0xCD, 0x01, 0x2C, 0xAC}));
    // Permission for every item first, then the values.
    ASSERT_EQ(Log.size(), 20u);
    EXPECT_EQ(Log[0], "can read coil 19");
    EXPECT_EQ(Log[9], "can read coil 28");
    EXPECT_EQ(Log[10], "get coil 19");
    EXPECT_TRUE(Exceptions.empty());
}

TEST_F(ServerHandlersTest, WriteMultipleCoilsAsksForEveryValueThenStoresThemAndEchoesStartAndCount)
{
    // Start 0x0013 = 19, count 10, byte count 2 and data 0xCD 0x01, the same bit pattern as the
    // read test. The reply echoes start and count, followed by its CRC.
    const TFrameData reply = Request(1, {0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01});

    EXPECT_EQ(reply, (TFrameData{0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x24, 0x09}));
    const std::vector<std::string> expected = {
        "can write coil 19=1", "can write coil 20=0", "can write coil 21=1", "can write coil 22=1",
        "can write coil 23=0", "can write coil 24=0", "can write coil 25=1", "can write coil 26=1",
        "can write coil 27=1", "can write coil 28=0", "set coil 19=1",       "set coil 20=0",
        "set coil 21=1",       "set coil 22=1",       "set coil 23=0",       "set coil 24=0",
        "set coil 25=1",       "set coil 26=1",       "set coil 27=1",       "set coil 28=0"};
    // Every can-write comes before the first set, so a refusal of any item stops processing before
    // anything is stored.
    EXPECT_EQ(Log, expected);
}

TEST_F(ServerHandlersTest, ReadRepliesCarryTheValuesOfEveryFunction)
{
    // Holding registers 7 and 8 give 1007 = 0x03EF and 1008 = 0x03F0, so the byte count is 4.
    EXPECT_EQ(Request(1, TwoWordPdu(0x03, 7, 2)), (TFrameData{0x01, 0x03, 0x04, 0x03, 0xEF, 0x03, 0xF0, 0xCB, 0x36}));
    EXPECT_EQ(Log, (std::vector<std::string>{"can read holding 7", "can read holding 8", "get holding 7",
                                             "get holding 8"}));
    Log.clear();
    const TFrameData inputRegs = Request(1, TwoWordPdu(0x04, 0, 1));
    // Input register 0 gives 1000 = 0x03E8; end() - 2 drops the CRC.
    EXPECT_EQ(TFrameData(inputRegs.begin(), inputRegs.end() - 2), (TFrameData{0x01, 0x04, 0x02, 0x03, 0xE8}));
    EXPECT_EQ(Log, (std::vector<std::string>{"can read input reg 0", "get input reg 0"}));
    Log.clear();
    // Discrete input 3 is read from Coils[3]. One bit fills one data byte, 0x01.
    Coils[3] = true;
    const TFrameData inputs = Request(1, TwoWordPdu(0x02, 3, 1));
    EXPECT_EQ(TFrameData(inputs.begin(), inputs.end() - 2), (TFrameData{0x01, 0x02, 0x01, 0x01}));
    EXPECT_EQ(Log, (std::vector<std::string>{"can read input 3", "get input 3"}));
}

TEST_F(ServerHandlersTest, SingleWritesEchoTheRequest)
{
    struct TCase {
        TFrameData Pdu;
        const char* Set; // the set event expected, or null when the request is refused with code 3
    };
    // Only 0xFF00 (on) and 0x0000 (off) are accepted as coil values; 0x1234 and 0x00FF are refused
    // with code 3. 0x04D2 is 1234.
    const TCase cases[] = {
        {TwoWordPdu(0x05, 0xAC, 0xFF00), "set coil 172=1"},
        {TwoWordPdu(0x05, 0xAC, 0x0000), "set coil 172=0"},
        {TwoWordPdu(0x05, 0xAC, 0x1234), nullptr},
        {TwoWordPdu(0x05, 0xAC, 0x00FF), nullptr},
        {TwoWordPdu(0x06, 5, 0x04D2), "set holding 5=1234"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Pdu));
        Log.clear();
        const TFrameData reply = Request(1, c.Pdu);
        if (c.Set == nullptr) {
            EXPECT_EQ(ExceptionCodeOf(reply), 3);
            EXPECT_TRUE(Log.empty()) << "neither can-write nor set is asked for a bad coil value";
            continue;
        }
        // Address, the five echoed PDU bytes and two CRC bytes make 8.
        ASSERT_EQ(reply.size(), 8u);
        EXPECT_EQ(TFrameData(reply.begin() + 1, reply.begin() + 6), c.Pdu);
        // Log[0] is the can-write request and Log[1] the set.
        ASSERT_EQ(Log.size(), 2u);
        EXPECT_EQ(Log[1], c.Set);
    }
    EXPECT_EQ(Request(1, TwoWordPdu(0x05, 0xAC, 0xFF00)), (TFrameData{0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00, 0x4C, 0x1B}));
}

TEST_F(ServerHandlersTest, QuantityLimitsAreServedAtTheLimitAndRefusedBeyondIt)
{
    struct TCase {
        const char* Name;
        TFrameData Pdu;
        Byte Code;            // the expected exception code, 0 when served
        std::size_t ReplySize; // of a served request
    };
    // Served sizes: 2008 coils take 251 data bytes, so 1+1+1+251+2 = 256. 125 registers take 250,
    // giving 255. 65496+40 ends exactly at 65535: 80+5 = 85. Writes echo function, start and
    // count: 1+5+2 = 8. Starting at 65500 or 65535 runs past 65535 and gives code 2. Quantity 0
    // and the over-limit quantities give code 3.
    const TCase cases[] = {
        {"read coils 2008", TwoWordPdu(0x01, 0, 2008), 0, 256},
        {"read coils 2009", TwoWordPdu(0x01, 0, 2009), 3, 0},
        {"read coils 0", TwoWordPdu(0x01, 0, 0), 3, 0},
        {"read inputs 2009", TwoWordPdu(0x02, 0, 2009), 3, 0},
        {"read coils to 65535", TwoWordPdu(0x01, 65535, 1), 0, 6},
        {"read coils past 65535", TwoWordPdu(0x01, 65535, 2), 2, 0},
        {"read holding 125", TwoWordPdu(0x03, 0, 125), 0, 255},
        {"read holding 126", TwoWordPdu(0x03, 0, 126), 3, 0},
        {"read input regs 0", TwoWordPdu(0x04, 0, 0), 3, 0},
        {"read holding 65500+40", TwoWordPdu(0x03, 65500, 40), 2, 0},
        {"read holding 65496+40", TwoWordPdu(0x03, 65496, 40), 0, 85},
        {"write coils 1976", MultipleWritePdu(0x0F, 0, 1976, 247, 247, 0xFF), 0, 8},
        {"write coils 1977", MultipleWritePdu(0x0F, 0, 1977, 248, 1, 0xFF), 3, 0},
        {"write coils past 65535", MultipleWritePdu(0x0F, 65535, 2, 1, 1, 0xFF), 2, 0},
        {"write registers 123", MultipleWritePdu(0x10, 0, 123, 246, 246, 0x01), 0, 8},
        {"write registers 124", MultipleWritePdu(0x10, 0, 124, 248, 2, 0x01), 3, 0},
        {"write registers 0", MultipleWritePdu(0x10, 0, 0, 0, 0, 0x01), 3, 0},
        {"write registers past 65535", MultipleWritePdu(0x10, 65535, 2, 4, 4, 0x01), 2, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Log.clear();
        const TFrameData reply = Request(1, c.Pdu);
        if (c.Code != 0) {
            EXPECT_EQ(ExceptionCodeOf(reply), c.Code);
            EXPECT_TRUE(Log.empty()) << "a refused quantity or range asks no event";
            continue;
        }
        ASSERT_EQ(reply.size(), c.ReplySize);
        // A served reply repeats the request's function code in its second byte.
        EXPECT_EQ(reply[1], c.Pdu[0]);
    }
}

TEST_F(ServerHandlersTest, ARefusedReadFetchesNoValue)
{
    // Permission is asked for 100 to 104, and the refusal at 104 ends the pass: 5 asks, no value
    // fetched, one code-2 report for function 3.
    Server.OnCanReadHoldingRegister = [this](TComponent*, Word addr, bool& allow) {
        Log.push_back("can read holding " + std::to_string(addr));
        allow = addr != 104;
    };

    EXPECT_EQ(ExceptionCodeOf(Request(1, TwoWordPdu(0x03, 100, 10))), 2);
    EXPECT_EQ(CountLogged("can read holding"), 5u);
    EXPECT_EQ(CountLogged("get"), 0u);
    EXPECT_EQ(Exceptions, (std::vector<THandlerException>{{3, seIllegalDataAddress, 2}}));
}

TEST_F(ServerHandlersTest, ACanWriteRefusalStoresNothing)
{
    struct TCase {
        TItemWriteStatus Status;
        Byte Code;
    };
    // iwsIllegalValue maps to code 3 and iwsIllegalAddress to code 2. Addresses 10 and 11 are
    // allowed and 12 is refused, so three asks are logged and no set follows.
    for (const TCase c : {TCase{iwsIllegalValue, 3}, TCase{iwsIllegalAddress, 2}}) {
        Log.clear();
        Server.OnCanWriteHoldingRegister = [this, c](TComponent*, Word addr, Word, TItemWriteStatus& status) {
            Log.push_back("can write holding " + std::to_string(addr));
            status = addr == 12 ? c.Status : iwsAllowWrite;
        };
        EXPECT_EQ(ExceptionCodeOf(Request(1, WriteRegistersPdu(10, {1, 2, 3, 4, 5}))), c.Code);
        EXPECT_EQ(CountLogged("can write holding"), 3u);
        EXPECT_EQ(CountLogged("set"), 0u);
    }
    Log.clear();
    // A refused single coil write is answered with code 3 and stores nothing.
    Server.OnCanWriteCoil = [](TComponent*, Word, bool, TItemWriteStatus& status) { status = iwsIllegalValue; };
    EXPECT_EQ(ExceptionCodeOf(Request(1, TwoWordPdu(0x05, 1, 0xFF00))), 3);
    EXPECT_EQ(CountLogged("set"), 0u);
}

TEST_F(ServerHandlersTest, AFailingSetEventKeepsTheEarlierWritesAndAnswersServerFailure)
{
    // Sets for 10 and 11 succeed before 12 throws. The test expects them to stay stored while the
    // reply becomes server failure (code 4) for function 16.
    Server.OnSetHoldingRegisterValue = [this](TComponent*, Word addr, Word value) {
        if (addr == 12)
            throw std::runtime_error("device fault");
        Log.push_back("set holding " + std::to_string(addr) + "=" + std::to_string(value));
    };

    EXPECT_EQ(ExceptionCodeOf(Request(1, WriteRegistersPdu(10, {1, 2, 3, 4, 5}))), 4);
    EXPECT_EQ(CountLogged("set holding"), 2u);
    EXPECT_EQ(Log.back(), "set holding 11=2");
    EXPECT_EQ(Exceptions, (std::vector<THandlerException>{{16, seServerFailure, 4}}));
}

TEST_F(ServerHandlersTest, AFailingGetEventAnswersServerFailure)
{
    // An EBrevioError from a value event is reported as server failure, just like
    // std::runtime_error.
    Server.OnGetCoilValue = [](TComponent*, Word, bool&) { throw EBrevioError("sensor gone"); };

    EXPECT_EQ(ExceptionCodeOf(Request(1, TwoWordPdu(0x01, 0, 3))), 4);
    EXPECT_EQ(Exceptions, (std::vector<THandlerException>{{1, seServerFailure, 4}}));
}

TEST_F(ServerHandlersTest, AnExceptionReplyEmittedByAnEventStaysTheAnswer)
{
    // The event emits its own exception reply while the handler is still running. The frame is
    // 0x83 with code 6 for seServerBusy; two registers fetched means two reports.
    Server.OnGetHoldingRegisterValue = [this](TComponent*, Word, Word&) { Server.EmitExceptionReply(seServerBusy); };

    EXPECT_EQ(Request(1, TwoWordPdu(0x03, 0, 2)), (TFrameData{0x01, 0x83, 0x06, 0xC1, 0x32}));
    // Emitted once per value fetched; the normal reply never replaced it.
    EXPECT_EQ(Exceptions, (std::vector<THandlerException>{{3, seServerBusy, 6}, {3, seServerBusy, 6}}));
}

TEST_F(ServerHandlersTest, RefusedCommandsAreAnsweredWithIllegalCommand)
{
    int asked = 0;
    // Only function 0x01 is refused. The server's address is set to 0x0A so requests addressed to
    // 0x0A are served.
    Server.OnAcceptCommand = [&](TComponent*, Byte command, bool& accept) {
        ++asked;
        accept = command != 0x01;
    };
    Server.SetAddress(0x0A);

    // Function 0x81 with code 1, then the CRC.
    EXPECT_EQ(Request(0x0A, TwoWordPdu(0x01, 0, 1)), (TFrameData{0x0A, 0x81, 0x01, 0xF0, 0x52}));
    EXPECT_EQ(asked, 1);
    // Function 7 has no handler: refused without asking the application.
    EXPECT_EQ(ExceptionCodeOf(Request(0x0A, {0x07})), 1);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Exceptions, (std::vector<THandlerException>{{1, seIllegalCommand, 1}, {7, seIllegalCommand, 1}}));
}

TEST_F(ServerHandlersTest, AServerWithoutEventsRefusesEverything)
{
    // A server with no events refuses all ten function codes listed, including those that have
    // handlers, with code 1. Each one is reported, ten in all.
    TModbusServer bare;
    bare.SetConnection(&Connection);
    std::vector<THandlerException> seen;
    bare.OnCommandHandlerException = [&](TComponent*, Byte command, TServerException exception, Byte code) {
        seen.push_back({command, exception, code});
    };
    // The bare server shares the fixture's open connection, so only its missing events differ.
    Target = &bare;

    for (Byte command : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0F, 0x10, 0x2B}) {
        EXPECT_EQ(ExceptionCodeOf(Request(1, TwoWordPdu(command, 0, 1))), 1) << int(command);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), (THandlerException{command, seIllegalCommand, 1}));
    }
    EXPECT_EQ(seen.size(), 10u);
}

TEST_F(ServerHandlersTest, WithoutPermissionEventsEveryItemIsAnIllegalAddress)
{
    // Without a permission event every item counts as an illegal address (code 2). Nothing is
    // logged, because no value event is reached.
    Server.OnCanReadCoil = nullptr;
    Server.OnCanWriteHoldingRegister = nullptr;

    EXPECT_EQ(ExceptionCodeOf(Request(1, TwoWordPdu(0x01, 0, 1))), 2);
    EXPECT_EQ(ExceptionCodeOf(Request(1, TwoWordPdu(0x06, 0, 1))), 2);
    EXPECT_TRUE(Log.empty());
}

TEST_F(ServerHandlersTest, BroadcastReadsAnswerChecksButNotServerFailure)
{
    // The worker sends nothing for a broadcast; the read handlers still write what the checks decide.
    TFrameData reply = Request(0, TwoWordPdu(0x01, 0, 0));
    // Quantity 0 fails the check with code 3 even though the request is a broadcast.
    EXPECT_EQ(ExceptionCodeOf(reply), 3);
    EXPECT_EQ(reply[0], 1) << "the server's own address heads the reply";
    EXPECT_EQ(Exceptions, (std::vector<THandlerException>{{1, seIllegalDataValue, 3}}));

    Exceptions.clear();
    // Two registers fetched: 1+1+1+4+2 = 9 bytes.
    reply = Request(0, TwoWordPdu(0x03, 0, 2));
    EXPECT_EQ(reply.size(), 9u) << "a broadcast read still leaves its normal reply";

    // A failing value event on a broadcast leaves an empty reply and reports no exception.
    Server.OnGetHoldingRegisterValue = [](TComponent*, Word, Word&) { throw std::runtime_error("fault"); };
    EXPECT_TRUE(Request(0, TwoWordPdu(0x03, 0, 2)).empty());
    EXPECT_TRUE(Exceptions.empty());
}

TEST_F(ServerHandlersTest, BroadcastWritesStoreButNeverAnswer)
{
    // Both values are stored, yet no reply is written.
    EXPECT_TRUE(Request(0, WriteRegistersPdu(3, {7, 8})).empty());
    EXPECT_EQ(CountLogged("set holding"), 2u);

    // An over-limit quantity, a bad coil value, a failing set, function 7 and a refused command
    // all stay silent on a broadcast, and none is reported.
    EXPECT_TRUE(Request(0, MultipleWritePdu(0x10, 0, 124, 248, 2, 0)).empty());
    EXPECT_TRUE(Request(0, TwoWordPdu(0x05, 0, 0x1234)).empty());
    Server.OnSetCoilValue = [](TComponent*, Word, bool) { throw std::runtime_error("fault"); };
    EXPECT_TRUE(Request(0, TwoWordPdu(0x05, 0, 0xFF00)).empty());
    EXPECT_TRUE(Request(0, {0x07}).empty());
    Server.OnAcceptCommand = [](TComponent*, Byte, bool& accept) { accept = false; };
    EXPECT_TRUE(Request(0, TwoWordPdu(0x06, 0, 1)).empty());
    EXPECT_TRUE(Exceptions.empty());
}

TEST_F(ServerHandlersTest, MalformedRequestsAreAnsweredWithIllegalDataValue)
{
    struct TCase {
        const char* Name;
        TFrameData Frame; // as decoded, error check included
        Byte Code;
    };
    // Each frame ends in two bytes placed where the error check would be. For example, "write
    // coils" asks for 0x20 = 32 coils, which need 4 data bytes, yet only 0xFF comes before those
    // two bytes.
    const TCase cases[] = {
        // Too short to step over the first field.
        {"read holding, address and code only", {0x01, 0x03, 0x00}, 3},
        {"write register, address and code only", {0x01, 0x06}, 3},
        // The values would run past the end of the frame.
        {"write coils, data missing", {0x01, 0x0F, 0x00, 0x00, 0x00, 0x20, 0x04, 0xFF, 0x00, 0x00}, 3},
        {"write registers, header cut", {0x01, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00}, 3},
        {"write registers, data missing", {0x01, 0x10, 0x00, 0x00, 0x00, 0x03, 0x06, 0x00, 0x01, 0x00, 0x00}, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Log.clear();
        EXPECT_EQ(ExceptionCodeOf(RawRequest(c.Frame)), c.Code);
        EXPECT_TRUE(Log.empty());
    }
}

TEST_F(ServerHandlersTest, FieldsNeverComeFromTheErrorCheckOrAnEarlierRequest)
{
    struct TCase {
        const char* Name;
        TFrameData Pdu; // the error check follows
    };
    const TCase cases[] = {
        {"write register, value missing", {0x06, 0x00, 0x07}},
        {"write registers, third value missing", {0x10, 0x00, 0x00, 0x00, 0x03, 0x06, 0x00, 0x01, 0x00, 0x00}},
        {"write coils, second byte missing", {0x0F, 0x00, 0x20, 0x00, 0x10, 0x02, 0xFF}},
        {"read holding, quantity cut", {0x03, 0x00, 0x64, 0x00}},
        {"write coil, value cut", {0x05, 0x00, 0x01, 0xFF}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A complete request first leaves its bytes behind in the query buffer.
        Request(1, WriteRegistersPdu(0, {0xFF00, 0xFF00, 0xFF00, 0xFF00}));
        Log.clear();
        EXPECT_EQ(ExceptionCodeOf(Request(1, c.Pdu)), 3);
        EXPECT_TRUE(Log.empty());
        // A broadcast is refused the same way: nothing is read or stored.
        Request(0, c.Pdu);
        EXPECT_TRUE(Log.empty());
    }
}

TEST_F(ServerHandlersTest, TheByteCountOfAMultipleWriteIsNotChecked)
{
    // Byte count 5 for 10 coils whose two data bytes are present: served as if it were 2.
    const TFrameData reply = Request(1, {0x0F, 0x00, 0x13, 0x00, 0x0A, 0x05, 0xCD, 0x01});

    EXPECT_EQ(reply, (TFrameData{0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x24, 0x09}));
    EXPECT_EQ(CountLogged("set coil"), 10u);
}

TEST_F(ServerHandlersTest, EventsThatRaiseOutsideTheValuePassesLeaveProcessing)
{
    // An exception thrown by a permission event is not turned into code 4. It leaves
    // ProcessTransaction with the reply still empty, and afterwards the server has no active
    // transaction.
    Server.OnCanReadCoil = [](TComponent*, Word, bool&) { throw std::runtime_error("permission lookup failed"); };

    EXPECT_THROW(Request(1, TwoWordPdu(0x01, 0, 1)), std::runtime_error);
    EXPECT_TRUE(Transaction.ReplyBuffer().Size() == 0);
    EXPECT_EQ(ErrorMessage([&] { Server.CheckActiveTransaction(); }), "There is no active transaction");

    // The same holds for an exception thrown by the command-accept event.
    Server.OnAcceptCommand = [](TComponent*, Byte, bool&) { throw std::runtime_error("refused loudly"); };
    EXPECT_THROW(Request(1, TwoWordPdu(0x03, 0, 1)), std::runtime_error);
    EXPECT_EQ(ErrorMessage([&] { Server.EmitExceptionReply(seServerBusy); }), "There is no active transaction");
}

TEST_F(ServerHandlersTest, ExceptionRepliesCarryTheErrorCheckOfTheTransmissionMode)
{
    Server.SetAddress(0x0A);
    Server.OnCanReadCoil = nullptr;
    // RTU exception reply: function 0x81, code 2, then the CRC.
    EXPECT_EQ(Request(0x0A, TwoWordPdu(0x01, 0, 1)), (TFrameData{0x0A, 0x81, 0x02, 0xB0, 0x53}));

    // The transmission mode is changed while the connection is closed, then the connection is
    // reopened.
    Connection.Close();
    Connection.SetTransmissionMode(tmASCII);
    Connection.Open();
    // LRC: the two's complement of 0x0A + 0x81 + 0x02.
    EXPECT_EQ(Request(0x0A, TwoWordPdu(0x01, 0, 1)), (TFrameData{0x0A, 0x81, 0x02, 0x73}));
    const TFrameData normal = Request(0x0A, TwoWordPdu(0x06, 1, 2));
    // LRC of 0x0A + 0x06 + 0x01 + 0x02 = 0x13 is 0xED; the reply echoes the request.
    EXPECT_EQ(normal, (TFrameData{0x0A, 0x06, 0x00, 0x01, 0x00, 0x02, Byte(-(0x0A + 0x06 + 0x01 + 0x02))}));
}

TEST_F(ServerHandlersTest, ProcessingNeedsAnActiveConnection)
{
    // With the connection closed, processing fails before any event runs, and the reply stays
    // empty.
    Connection.Close();
    EXPECT_EQ(ErrorMessage([&] { Request(1, TwoWordPdu(0x03, 0, 1)); }), "There is no active connection");
    EXPECT_TRUE(Log.empty());
    EXPECT_EQ(Transaction.ReplyBuffer().Size(), 0);
}

} // namespace
} // namespace Brevio
