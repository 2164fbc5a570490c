// Read Device Identification (0x2B/0x0E): the server's replies byte for byte in both modes, streaming, splitting
// and individual access; the client's request, its following of "more follows" to one outcome and the replies
// it refuses; both ends together over a line; the data server's objects in stored descriptions.
#include "BlockingCalls.h"
#include "Bus.h"
#include "ComponentStore.h"
#include "ErrorMessage.h"
#include "FrameEnd.h"
#include "ModbusDataServer.h"
#include "PtyPeer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace Brevio {
namespace {

using Testing::ErrorMessage;
using Testing::TPty;
using Testing::TPtyPeer;
using Testing::WithErrorCheck;

// Reads whitespace-separated hex tokens into bytes and stops at the first token that does not
// parse, so an empty string gives an empty frame.
TFrameData Hex(const std::string& text)
{
    std::istringstream in(text);
    TFrameData bytes;
    unsigned value = 0;
    while (in >> std::hex >> value)
        bytes.push_back(Byte(value));
    return bytes;
}

// Copies the characters as bytes, with no terminating zero.
std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Gives each instance a readable suffix for its transmission mode.
const char* ModeName(const testing::TestParamInfo<TTransmissionMode>& info)
{
    return info.param == tmRTU ? "RTU" : "ASCII";
}

// ---- The server ----

class DeviceIdentificationServer : public testing::TestWithParam<TTransmissionMode> {
protected:
    void SetUp() override
    {
        Connection.SetPort(Pty.SlavePath());
        Connection.SetConnectionMode(cmServer);
        // Process uses the connection's error check, so the mode set here decides whether a CRC or
        // an LRC is appended.
        Connection.SetTransmissionMode(GetParam());
        Connection.Open();
        Server.SetConnection(&Connection);
        // Objects 0–2 make up the basic set, object 5 falls in the regular range and 0x80 in the
        // extended range; each case below depends on which set a request reaches.
        Server.SetDeviceIdentificationObject(doVendorName, "Brevio");
        Server.SetDeviceIdentificationObject(doProductCode, "BRV");
        Server.SetDeviceIdentificationObject(doMajorMinorRevision, "0.1");
        Server.SetDeviceIdentificationObject(doModelName, "M");
        Server.SetDeviceIdentificationObject(0x80, "\xAA");
    }

    // The ADU with its error check as the query of Target, processed; the reply buffer, error check included.
    TFrameData Process(const TFrameData& adu, TModbusServer* target = nullptr)
    {
        // Builds the query as if it had arrived from the line, error check included, then calls
        // ProcessTransaction directly, so no bytes pass over the pseudo-terminal.
        TModbusBuffer& query = Transaction.QueryBuffer();
        query.SetSize(0);
        query.PutBlock(adu.data(), Integer(adu.size()));
        Connection.EmitErrorCheck(query);
        // The unit address is taken from the ADU's first byte; ExceptionOf and the broadcast check
        // rely on this.
        Transaction.Info.Address = adu[0];
        // The reply buffer is emptied first, so an unanswered request yields an empty frame rather
        // than the previous reply.
        Transaction.ReplyBuffer().SetSize(0);
        (target ? *target : Server).ProcessTransaction(Transaction);
        const TModbusBuffer& reply = Transaction.ReplyBuffer();
        return TFrameData(reply.StartPtr(), reply.StartPtr() + reply.Size());
    }

    // The exception code of the reply to the ADU, 0 for a normal reply.
    Byte ExceptionOf(const std::string& adu, TModbusServer* target = nullptr)
    {
        const TFrameData reply = Process(Hex(adu), target);
        // An exception reply has the high bit of the function byte set and the code in the next
        // byte. A shorter reply, such as an empty one, counts as 0.
        return reply.size() >= 3 && (reply[1] & 0x80) != 0 ? reply[2] : 0;
    }

    TPty Pty;
    TModbusConnection Connection;
    TModbusDataServer Server;
    TModbusTransaction Transaction{256};
};

INSTANTIATE_TEST_SUITE_P(Modes, DeviceIdentificationServer, testing::Values(tmRTU, tmASCII), ModeName);

struct TByteCase {
    const char* Name;
    const char* Request; // address and PDU
    const char* RtuReply;
    const char* AsciiReply; // the decoded frame: address, PDU, LRC
};

// Objects: 0 "Brevio", 1 "BRV", 2 "0.1", 5 "M", 0x80 AA; conformity 0x83 (extended, individual access).
constexpr TByteCase ByteCases[] = {
    {"Basic", "01 2B 0E 01 00",
     "01 2B 0E 01 83 00 00 03 00 06 42 72 65 76 69 6F 01 03 42 52 56 02 03 30 2E 31 00 5D",
     "01 2B 0E 01 83 00 00 03 00 06 42 72 65 76 69 6F 01 03 42 52 56 02 03 30 2E 31 50"},
    {"RegularFromObject2", "01 2B 0E 02 02", "01 2B 0E 02 83 00 00 02 02 03 30 2E 31 05 01 4D 83 9E",
     "01 2B 0E 02 83 00 00 02 02 03 30 2E 31 05 01 4D 58"},
    {"ExtendedFromAMissingObjectStartsOver", "01 2B 0E 03 90",
     "01 2B 0E 03 83 00 00 05 00 06 42 72 65 76 69 6F 01 03 42 52 56 02 03 30 2E 31 05 01 4D 80 01 AA 39 A7",
     "01 2B 0E 03 83 00 00 05 00 06 42 72 65 76 69 6F 01 03 42 52 56 02 03 30 2E 31 05 01 4D 80 01 AA CE"},
    {"BasicFromAnObjectOutsideItStartsOver", "01 2B 0E 01 05",
     "01 2B 0E 01 83 00 00 03 00 06 42 72 65 76 69 6F 01 03 42 52 56 02 03 30 2E 31 00 5D",
     "01 2B 0E 01 83 00 00 03 00 06 42 72 65 76 69 6F 01 03 42 52 56 02 03 30 2E 31 50"},
    {"OneObject", "01 2B 0E 04 80", "01 2B 0E 04 83 00 00 01 80 01 AA 0C 37", "01 2B 0E 04 83 00 00 01 80 01 AA 13"},
    {"OneMissingObject", "01 2B 0E 04 04", "01 AB 02 DE F1", "01 AB 02 52"},
    {"ReadDeviceIdCode0", "01 2B 0E 00 00", "01 AB 03 1F 31", "01 AB 03 51"},
    {"ReadDeviceIdCode5", "01 2B 0E 05 00", "01 AB 03 1F 31", "01 AB 03 51"},
    {"WithoutObjectId", "01 2B 0E 01", "01 AB 03 1F 31", "01 AB 03 51"},
    {"AnotherMeiType", "01 2B 0D 00 00", "01 AB 01 9E F0", "01 AB 01 53"},
};

TEST_P(DeviceIdentificationServer, RepliesAreExactInBothModes)
{
    for (const TByteCase& c : ByteCases) {
        // The case name is attached to any failure inside the loop.
        SCOPED_TRACE(c.Name);
        // Process returns the decoded buffer, so the ASCII case is compared with the decoded frame
        // and not the line characters.
        EXPECT_EQ(Process(Hex(c.Request)), Hex(GetParam() == tmRTU ? c.RtuReply : c.AsciiReply));
    }
}

TEST_P(DeviceIdentificationServer, ObjectsThatDoNotFitGoOnInTheNextReply)
{
    // Objects 0x80–0x83 get 100 bytes each, so with their id and length bytes each takes 102 in a
    // reply.
    for (Byte id = 0x80; id <= 0x83; ++id)
        Server.SetDeviceIdentificationObject(id, std::string(100, char(id)));
    // The error check is 2 bytes of CRC in RTU and 1 byte of LRC in ASCII.
    const std::size_t checkSize = Connection.GetErrorCheckSize();

    // 7 header bytes, objects 0, 1, 2, 5 (28 bytes with theirs), 0x80 and 0x81 (102 each): 0x82 does not fit.
    const TFrameData first = Process(Hex("01 2B 0E 03 00"));
    // 21 = (2+6) + (2+3) + (2+3) + (2+1). With 0x80 and 0x81 the PDU is 7 + 21 + 204 = 232 bytes;
    // adding 0x82 would make 334, beyond the 253 a PDU may hold.
    ASSERT_EQ(first.size(), 1 + 7 + 21 + 2 * 102 + checkSize);
    EXPECT_EQ(TFrameData(first.begin() + 4, first.begin() + 8), Hex("83 FF 82 06"))
        << "conformity, more follows, next object, number of objects";

    // Asking from 0x82 yields 0x82 and 0x83, which fit together at 7 + 204 = 211 bytes.
    const TFrameData rest = Process(Hex("01 2B 0E 03 82"));
    ASSERT_EQ(rest.size(), 1 + 7 + 2 * 102 + checkSize);
    EXPECT_EQ(TFrameData(rest.begin() + 4, rest.begin() + 10), Hex("83 00 00 02 82 64"));

    // A value of 244 bytes is the most one reply holds.
    Server.SetDeviceIdentificationObject(0x90, std::string(244, 'x'));
    // 7 header bytes + 2 for id and length + 244 bytes of value = 253, exactly the largest PDU.
    EXPECT_EQ(Process(Hex("01 2B 0E 04 90")).size(), 1 + 253 + checkSize);
    EXPECT_EQ(ErrorMessage([&] { Server.SetDeviceIdentificationObject(0x90, std::string(245, 'x')); }),
              "Value must be between 0 and 244");
}

TEST_P(DeviceIdentificationServer, APlainServerServesItOnlyWithItsEvent)
{
    TModbusServer plain;
    plain.SetConnection(&Connection);
    std::vector<int> asked;
    plain.OnAcceptCommand = [&](TComponent*, Byte command, bool& accept) {
        asked.push_back(command);
        accept = true;
    };
    plain.OnGetExceptionStatus = [](TComponent*, Byte&) {};
    // Without OnGetDeviceIdentification the request gets illegal function (1) before
    // OnAcceptCommand is consulted.
    EXPECT_EQ(ExceptionOf("01 2B 0E 01 00", &plain), 1);
    EXPECT_TRUE(asked.empty()) << "refused like an unknown function";

    // Mandatory objects the application leaves out go empty; it has no others, so it conforms to basic.
    TDeviceIdentificationObjects given;
    plain.OnGetDeviceIdentification = [&](TComponent*, TDeviceIdentificationObjects& objects) { objects = given; };
    // All three basic objects appear with length 0, and the conformity level is 0x81.
    EXPECT_EQ(Process(Hex("01 2B 0E 01 00"), &plain),
              Hex(GetParam() == tmRTU ? "01 2B 0E 01 81 00 00 03 00 00 01 00 02 00 46 B1"
                                      : "01 2B 0E 01 81 00 00 03 00 00 01 00 02 00 3E"));
    // Once the event is assigned, the command is put to OnAcceptCommand like any other function.
    EXPECT_EQ(asked, (std::vector<int>{0x2B}));

    // 245 bytes exceed the 244 that one reply can hold, so the object fits no reply.
    given = {{0x80, std::vector<std::uint8_t>(245, 'x')}};
    EXPECT_EQ(ExceptionOf("01 2B 0E 01 00", &plain), 4) << "an object too long for any reply";
    plain.OnGetDeviceIdentification = [](TComponent*, TDeviceIdentificationObjects&) { throw std::runtime_error("x"); };
    EXPECT_EQ(ExceptionOf("01 2B 0E 01 00", &plain), 4);
    // Address 0 is a broadcast, which is answered with nothing, even when an answer would
    // otherwise be an exception.
    EXPECT_TRUE(Process(Hex("00 2B 0E 01 00"), &plain).empty()) << "nothing for a broadcast whose event fails";
    // plain goes out of scope at the end of the test while the fixture's Connection lives on, so
    // plain is detached first.
    plain.SetConnection(nullptr);
}

TEST(DeviceIdentificationObjects, AreStoredInDescriptions)
{
    TModbusDataServer server;
    server.SetName("Server1");
    server.SetDeviceIdentificationObject(doVendorName, "Brevio");
    // The apostrophe checks that a quoted value with a quote inside it survives the round trip.
    server.SetDeviceIdentificationObject(doUserApplicationName, "it's");
    // The explicit length keeps the embedded zero byte, which a plain literal would cut off.
    server.SetDeviceIdentificationObject(0x81, std::string("\x01\x00\xFF", 3));
    const std::string text = WriteComponent(server);
    EXPECT_NE(text.find("VendorName = 'Brevio'"), std::string::npos) << text;
    // An object without a standard name is stored under its decimal id: 0x81 is 129.
    EXPECT_NE(text.find("DeviceObject129 = "), std::string::npos) << text;
    EXPECT_EQ(text.find("ProductCode"), std::string::npos) << "unset objects are not stored\n" << text;

    TModbusDataServer copy;
    ReadComponent(text, copy);
    // All 256 ids are compared, so objects that were never set must also stay unset after reading.
    for (Integer id = 0; id <= 0xFF; ++id)
        EXPECT_EQ(copy.DeviceIdentificationObject(Byte(id)), server.DeviceIdentificationObject(Byte(id))) << id;
    EXPECT_EQ(copy.DeviceIdentificationObject(0x81).size(), 3u);
}

// ---- How long a frame is ----

TEST(DeviceIdentificationFrameEnd, TheReplyIsAsLongAsItsObjectHeadersSay)
{
    const TFrameData request = WithErrorCheck(tmRTU, Hex("01 2B 0E 01 00"));
    const TFrameData reply = WithErrorCheck(tmRTU, Hex("01 2B 0E 01 81 00 00 02 00 01 41 01 02 42 43"));
    // toRequest judges a reply against this request; the reply's length is read from its own
    // object headers.
    const TFrameEnd toRequest = TFrameEnd::ReplyTo(request.data(), Integer(request.size()), false);
    const auto length = [](const TFrameEnd& end, const TFrameData& bytes, std::size_t size) {
        return end.CompleteLength(bytes.data(), Integer(size));
    };
    // 5 request bytes plus 2 bytes of CRC.
    EXPECT_EQ(length(TFrameEnd::Request(), request, request.size()), 7);
    EXPECT_EQ(length(toRequest, reply, reply.size()), Integer(reply.size()));
    // Each cut ends mid-frame: 3 inside the header, 8 just after the object count, 10 before
    // object 0's value, 12 before object 1's length, 16 one byte into the CRC.
    for (std::size_t cut : {3u, 8u, 10u, 12u, 16u})
        EXPECT_EQ(length(toRequest, reply, cut), TFrameEnd::FrameIncomplete) << cut;
    // Without any request to go on, a monitor still finds the same length from the headers.
    EXPECT_EQ(length(TFrameEnd::Monitored(), reply, reply.size()), Integer(reply.size()));
    // Other MEI types have other layouts: their length is not told.
    const TFrameData other = WithErrorCheck(tmRTU, Hex("01 2B 0D 00 00 00"));
    EXPECT_EQ(length(TFrameEnd::Request(), other, other.size()), TFrameEnd::FrameUnpredictable);
}

// ---- The client ----

struct TIdentificationEvent {
    TTransactionInfo Info;
    TReadDeviceIdCode Code = rdBasic;
    Byte ConformityLevel = 0;
    TDeviceIdentificationObjects Objects;
};

class DeviceIdentificationClient : public testing::TestWithParam<TTransmissionMode> {
protected:
    // The peer's transmission mode comes from the test parameter.
    DeviceIdentificationClient() : Peer(GetParam())
    {
        Peer.Client().OnDeviceIdentificationRead = [this](TComponent*, const TTransactionInfo& info,
                                                          TReadDeviceIdCode code, Byte level,
                                                          const TDeviceIdentificationObjects& objects) {
            Events.push_back({info, code, level, objects});
        };
        Peer.Client().OnTransactionProcessed = [this](TComponent*, const TTransactionInfo& info, Byte, bool) {
            Processed.push_back(info);
        };
        // Sent counts the frames the client's connection sends, which NextRequest waits on.
        Peer.Connection().OnFrameSend = [this](TComponent*, const TFrameData&) { ++Sent; };
    }

    // The Nth request sent, one that follows a reply: the client queues it while the application handles its
    // messages. Empty when none comes.
    TFrameData NextRequest(std::size_t nth)
    {
        // If more than one frame is still missing, the wait is cut to 300 ms; a single missing
        // frame gets 2000 ms. Either way, an empty frame comes back when none arrives.
        TPtyPeer::WaitFor([&] { return Sent >= nth; }, std::chrono::milliseconds(nth > Sent + 1 ? 300 : 2000));
        return Peer.NextFrame(std::chrono::milliseconds(100));
    }

    // The line bytes of a request ADU in the peer's mode.
    TFrameData Line(const std::string& adu)
    {
        // Builds the exact line bytes that the peer should read for a request.
        return Testing::LineForm(Peer.Mode(), WithErrorCheck(Peer.Mode(), Hex(adu)));
    }

    bool WaitForOutcome()
    {
        return TPtyPeer::WaitFor([&] { return !Processed.empty(); });
    }

    TPtyPeer Peer;
    std::vector<TIdentificationEvent> Events;
    std::vector<TTransactionInfo> Processed;
    std::size_t Sent = 0;
};

INSTANTIATE_TEST_SUITE_P(Modes, DeviceIdentificationClient, testing::Values(tmRTU, tmASCII), ModeName);

TEST_P(DeviceIdentificationClient, FollowsMoreFollowsToOneOutcome)
{
    int userData = 0;
    const Cardinal id = Peer.Client().ReadDeviceIdentification(rdRegular, 0, &userData);
    EXPECT_EQ(Peer.NextFrame(), Line("01 2B 0E 02 00"));
    // The reply says more follows (FF) and that the next object is 4, after objects 0 "A" and 1
    // "BC".
    Peer.Reply(Hex("01 2B 0E 02 82 FF 04 02 00 01 41 01 02 42 43"));
    EXPECT_EQ(NextRequest(2), Line("01 2B 0E 02 04")) << "the next request starts at the object named";
    EXPECT_TRUE(Events.empty()) << "nothing is reported before the list is complete";
    // More follows 00 ends the list.
    Peer.Reply(Hex("01 2B 0E 02 82 00 00 01 04 02 50 4E"));
    ASSERT_TRUE(WaitForOutcome());

    ASSERT_EQ(Events.size(), 1u);
    ASSERT_EQ(Processed.size(), 1u);
    const TIdentificationEvent& event = Events[0];
    EXPECT_EQ(event.Info.Reply, srNormalReply);
    EXPECT_EQ(event.Info.ID, id);
    // The user data pointer given to ReadDeviceIdentification is passed through to the event.
    EXPECT_EQ(event.Info.UserData, &userData);
    EXPECT_EQ(event.Code, rdRegular);
    EXPECT_EQ(event.ConformityLevel, 0x82);
    // Objects from both replies are merged into one list, in a single event.
    EXPECT_EQ(event.Objects,
              (TDeviceIdentificationObjects{{0, Bytes("A")}, {1, Bytes("BC")}, {4, Bytes("PN")}}));
    EXPECT_EQ(Processed[0].ID, id);
}

TEST_P(DeviceIdentificationClient, RepliesThatDoNotAnswerTheReadAreUnmatched)
{
    struct TCase {
        const char* Name;
        const char* First;  // the reply to the request for object 0
        const char* Second; // the reply to the request it names, if one is sent
        TReadDeviceIdCode Code = rdExtended;
    };
    const TCase cases[] = {
        {"next object already received", "01 2B 0E 03 83 FF 01 02 00 01 41 01 01 42", nullptr},
        {"next object at the one asked for", "01 2B 0E 03 83 FF 00 00", nullptr},
        {"more follows neither 00 nor FF", "01 2B 0E 03 83 12 05 01 00 01 41", nullptr},
        {"another read device id code", "01 2B 0E 01 83 00 00 01 00 01 41", nullptr},
        {"objects out of order", "01 2B 0E 03 83 00 00 02 01 01 41 00 01 42", nullptr},
        {"an object cut short", "01 2B 0E 03 83 00 00 01 00 05 41", nullptr},
        {"more objects than counted", "01 2B 0E 03 83 00 00 01 00 01 41 01 01 42 02 01 43", nullptr},
        {"a byte after the objects counted", "01 2B 0E 03 83 00 00 01 00 01 41 00", nullptr},
        {"an extended object in a basic read", "01 2B 0E 01 83 00 00 01 90 01 58", nullptr, rdBasic},
        {"a regular object in a basic read", "01 2B 0E 01 83 00 00 02 00 01 41 03 01 42", nullptr, rdBasic},
        {"an extended object in a regular read", "01 2B 0E 02 83 00 00 02 00 01 41 80 01 42", nullptr, rdRegular},
        {"an extended object in the next reply of a regular read", "01 2B 0E 02 83 FF 05 01 00 01 41",
         "01 2B 0E 02 83 00 00 01 80 01 42", rdRegular},
        {"the next reply repeats an object", "01 2B 0E 03 83 FF 80 01 00 01 41", "01 2B 0E 03 83 00 00 01 00 01 41"},
        {"the next reply goes back", "01 2B 0E 03 83 FF 81 01 80 01 41", "01 2B 0E 03 83 FF 7F 01 81 01 41"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Events.clear();
        Processed.clear();
        // Sent is reset for each case because NextRequest counts from it.
        Sent = 0;
        Peer.Client().ReadDeviceIdentification(c.Code);
        Peer.Answer(Hex(c.First));
        if (c.Second) {
            // The follow-up request must go out before the second reply can be given.
            ASSERT_FALSE(NextRequest(2).empty());
            Peer.Reply(Hex(c.Second));
        }
        ASSERT_TRUE(WaitForOutcome());
        ASSERT_EQ(Events.size(), 1u);
        // Every case ends in a single event, with the reply unmatched.
        EXPECT_EQ(Events[0].Info.Reply, srUnmatchedReply);
        // A further request would be queued before the outcome, so it would be on its way by now.
        const std::size_t requests = c.Second ? 2 : 1;
        EXPECT_FALSE(TPtyPeer::WaitFor([&] { return Sent > requests; }, std::chrono::milliseconds(200)))
            << "no further request";
    }
}

TEST_P(DeviceIdentificationClient, ExceptionsAndChecks)
{
    Peer.Client().ReadDeviceIdentification(rdSpecific, 0x04);
    EXPECT_EQ(Peer.NextFrame(), Line("01 2B 0E 04 04"));
    Peer.Reply(Hex("01 AB 02"));
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_EQ(Events[0].Info.Reply, srExceptionReply);
    EXPECT_EQ(Events[0].Info.ExceptionCode, 2);
    EXPECT_EQ(Events[0].Code, rdSpecific);
    EXPECT_TRUE(Events[0].Objects.empty());

    // One object asked for, another sent.
    Processed.clear();
    Peer.Client().ReadDeviceIdentification(rdSpecific, 0x04);
    // Object 5 comes back where object 4 was asked for.
    Peer.Answer(Hex("01 2B 0E 04 82 00 00 01 05 01 41"));
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(Processed[0].Reply, srUnmatchedReply);

    // Codes 0 and 5 lie outside 1–4 and are refused before anything is sent.
    for (int code : {0, 5})
        EXPECT_EQ(ErrorMessage([&] { Peer.Client().ReadDeviceIdentification(TReadDeviceIdCode(code)); }),
                  "Value must be between 1 and 4")
            << code;
}

// ---- Both ends over a line ----

TEST(DeviceIdentification, AClientReadsASplitListFromADataServer)
{
    Testing::TBus bus(2);
    TModbusConnection serverLine;
    serverLine.SetPort(bus.NodePath(1));
    serverLine.SetConnectionMode(cmServer);
    serverLine.Open();
    TModbusDataServer server;
    server.SetAddress(7);
    server.SetConnection(&serverLine);
    TDeviceIdentificationObjects expected;
    // Ids from 0x80 get 120-byte values and the others 3 bytes, each filled with a letter picked
    // by the id.
    for (Integer id : {0x00, 0x01, 0x02, 0x80, 0x81, 0x82, 0x83, 0xFF}) {
        const std::string value(id >= 0x80 ? 120 : 3, char('a' + id % 26));
        server.SetDeviceIdentificationObject(Byte(id), value);
        expected[Byte(id)] = Bytes(value);
    }

    TModbusConnection clientLine;
    clientLine.SetPort(bus.NodePath(0));
    clientLine.Open();
    TModbusClient client;
    // 7 is the address the server was given above.
    client.SetServerAddress(7);
    client.SetConnection(&clientLine);
    // The basic set takes 7 + 3·5 = 22 bytes, and 0x80 brings this to 144; 0x81 would make 266,
    // beyond 253. The second reply holds 0x81 and 0x82 in 7 + 244 = 251 bytes, and 0x83 with 0xFF
    // fill a third.
    const TDeviceIdentificationOutcome outcome = ReadDeviceIdentificationAndWait(client, rdExtended);
    ASSERT_TRUE(outcome.Succeeded()) << client.OutcomeToStr(outcome.Info);
    EXPECT_EQ(outcome.ConformityLevel, 0x83);
    EXPECT_EQ(outcome.Objects, expected);
    // 0 to 2 and 0x80 fill the first reply, two objects of 120 bytes each of the next two.
    EXPECT_EQ(server.DiagnosticCounters().ServerMessages, 3);

    // A specific read returns just the object asked for.
    const TDeviceIdentificationOutcome one = ReadDeviceIdentificationAndWait(client, rdSpecific, 0xFF);
    ASSERT_TRUE(one.Succeeded());
    EXPECT_EQ(one.Objects, (TDeviceIdentificationObjects{{0xFF, expected[0xFF]}}));
}

} // namespace
} // namespace Brevio
