// Server and monitor mode end to end: Brevio clients, servers and monitors as nodes of a pseudo-terminal bus,
// each connection with its own worker, the test pumping the application thread while it waits.
#include "Application.h"
#include "Bus.h"
#include "ChildProcess.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "ModbusServer.h"
#include "PtyPeer.h"
#include "RecordingClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::Join;
using Testing::LineForm;
using Testing::TBus;
using Testing::TChildProcess;
using Testing::TProcessOutcome;
using Testing::TRecordingClient;
using Testing::WaitFor;
using Testing::WithErrorCheck;

// A server that keeps its items in memory and allows everything: discrete inputs read as the coils inverted,
// input registers as the holding registers plus 0x100. Every request it accepts is logged under its name.
class TMemoryServer {
public:
    // The log is held by reference in the accept handler, so it must outlive the server, while the
    // name is copied in. Coils and Registers are read through std::map::operator[], so an address
    // never written reads as false or 0 and is inserted on that read.
    TMemoryServer(TModbusConnection& connection, Byte address, std::vector<std::string>& log, std::string name)
    {
        Server.SetAddress(address);
        Server.SetConnection(&connection);
        // Runs once per request addressed to this server, before any item check. A request later
        // refused for its address is still logged, which is why the eight-function test counts
        // nine entries.
        Server.OnAcceptCommand = [&log, name](TComponent*, Byte, bool& accept) {
            log.push_back(name);
            accept = true;
        };
        // One handler serves all four read checks, so every address of every table is readable
        // until a test replaces a handler.
        const auto allowBit = [](TComponent*, Word, bool& allow) { allow = true; };
        Server.OnCanReadCoil = allowBit;
        Server.OnCanReadDiscreteInput = allowBit;
        Server.OnCanReadHoldingRegister = allowBit;
        Server.OnCanReadInputRegister = allowBit;
        Server.OnCanWriteCoil = [](TComponent*, Word, bool, TItemWriteStatus& status) { status = iwsAllowWrite; };
        Server.OnCanWriteHoldingRegister = [](TComponent*, Word, Word, TItemWriteStatus& status) {
            status = iwsAllowWrite;
        };
        Server.OnGetCoilValue = [this](TComponent*, Word addr, bool& value) { value = Coils[addr]; };
        // Discrete input n is the negation of coil n, so an unwritten coil reads as a true input.
        Server.OnGetDiscreteInputValue = [this](TComponent*, Word addr, bool& value) { value = !Coils[addr]; };
        Server.OnGetHoldingRegisterValue = [this](TComponent*, Word addr, Word& value) { value = Registers[addr]; };
        // The cast wraps the sum to 16 bits: 0xBEEF gives 0xBFEF, and 0xFF00 would give 0x0000.
        Server.OnGetInputRegisterValue = [this](TComponent*, Word addr, Word& value) {
            value = Word(Registers[addr] + 0x100);
        };
        Server.OnSetCoilValue = [this](TComponent*, Word addr, bool value) { Coils[addr] = value; };
        Server.OnSetHoldingRegisterValue = [this](TComponent*, Word addr, Word value) { Registers[addr] = value; };
    }

    // The handlers above capture this, so they reach Coils and Registers only while this object
    // stays where it was built.
    TModbusServer Server;
    std::map<Word, bool> Coils;
    std::map<Word, Word> Registers;
};

// One frame as a monitor reports it: the address, the function code and the data after the code,
// without the error check. The defaulted == compares all three fields, which EXPECT_EQ on vectors
// of these relies on.
struct TCapturedFrame {
    Byte ServerAddress;
    Byte CommandCode;
    TFrameData CommandData;
    bool operator==(const TCapturedFrame&) const = default;
};

// GoogleTest finds this through argument lookup to print a frame in failure messages; the bytes go
// through int so they show as numbers.
void PrintTo(const TCapturedFrame& frame, std::ostream* os)
{
    *os << "{" << int(frame.ServerAddress) << ", " << int(frame.CommandCode) << ", "
        << ::testing::PrintToString(frame.CommandData) << "}";
}

// A node that the test drives by hand: raw bytes onto the line.
class TRawNode {
public:
    // O_NOCTTY keeps the terminal node from becoming the controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of child processes such as the Python peer.
    TRawNode(const TBus& bus, std::size_t node) : FFd(open(bus.NodePath(node).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (FFd == -1)
            throw std::system_error(errno, std::generic_category(), "open bus node");
    }
    // Copying is deleted below, so each descriptor is closed exactly once.
    ~TRawNode() { close(FFd); }
    TRawNode(const TRawNode&) = delete;
    TRawNode& operator=(const TRawNode&) = delete;

    // Writes the bytes in one call. A short or failed write fails the test, but the ASSERT returns
    // only from Send, so the caller carries on.
    void Send(const TFrameData& bytes)
    {
        ASSERT_EQ(write(FFd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

private:
    int FFd;
};

// A pymodbus client as an independent peer: exit status 3 when pymodbus is missing, 2 when the port does not
// open; otherwise one line of results separated by ";".
constexpr const char* PymodbusClientScript = R"(import sys
try:
    from pymodbus.client import ModbusSerialClient
    from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer
except ImportError:
    sys.exit(3)
port, mode = sys.argv[1], sys.argv[2]
client = ModbusSerialClient(port, framer=ModbusRtuFramer if mode == "rtu" else ModbusAsciiFramer, timeout=2)
if not client.connect():
    sys.exit(2)
def ok(r):
    return "error" if r.isError() else "ok"
out = [ok(client.write_registers(100, [0x1111, 0x2222], slave=5)), ok(client.write_register(102, 0x3333, slave=5))]
out.append(" ".join(map(str, client.read_holding_registers(100, 3, slave=5).registers)))
out.append(" ".join(map(str, client.read_input_registers(101, 1, slave=5).registers)))
out.append(ok(client.write_coils(19, [True, False, True], slave=5)))
out.append(ok(client.write_coil(22, True, slave=5)))
out.append("".join("1" if b else "0" for b in client.read_coils(19, 4, slave=5).bits[:4]))
out.append("".join("1" if b else "0" for b in client.read_discrete_inputs(19, 4, slave=5).bits[:4]))
out.append(str(client.read_holding_registers(300, 1, slave=5).exception_code))
print(";".join(out))
client.close())";

// Runs the script with the system's python3 while the application thread keeps serving the server's events.
TProcessOutcome RunPymodbusClient(const std::string& port, const char* mode)
{
    // The port and mode become sys.argv[1] and sys.argv[2] of the inline script.
    TChildProcess client({"/usr/bin/python3", "-c", PymodbusClientScript, port, mode});
    // WaitFor keeps the application thread running, which the server's events need while the peer
    // talks to it. A peer still running after 20 s is given 0 ms below instead of 5 s.
    const bool exited = WaitFor([&] { return client.Exited(); }, 20s);
    TProcessOutcome outcome = client.Finish(exited ? 5s : 0ms);
    // print ends the output with a newline; stripping it lets the caller compare the result as a
    // plain string.
    while (!outcome.Out.empty() && outcome.Out.back() == '\n')
        outcome.Out.pop_back();
    return outcome;
}

// Collects what the workers report through the application's error display.
class ServerLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Appends each reported message to Shown, which most tests expect to stay empty.
        Application().SetOnShowException([this](const std::string& message) { Shown.push_back(message); });
    }
    // The handler captures this fixture, so it is removed before the fixture goes away.
    void TearDown() override { Application().SetOnShowException(nullptr); }

    std::vector<std::string> Shown;
    std::vector<std::string> Log;
};

class ServerLoopModeTest : public ServerLoopTest, public ::testing::WithParamInterface<TTransmissionMode> {};

TEST_P(ServerLoopModeTest, ServesTheEightFunctionsToABrevioClient)
{
    TBus bus(2);
    TModbusConnection clientLine;
    TModbusConnection serverLine;
    Join(clientLine, bus, 0, cmClient, GetParam());
    Join(serverLine, bus, 1, cmServer, GetParam());
    TMemoryServer memory(serverLine, 5, Log, "server");
    TRecordingClient client(clientLine, 5);
    TModbusClient& c = client.Client;

    // Registers 100 to 102 take 0x1111, 0x2222 and 0x3333. Register 101 is then overwritten, so
    // the read below sees 0x1111, 0xBEEF, 0x3333.
    EXPECT_EQ(client.Await(c.WriteMultipleRegisters(100, {0x1111, 0x2222, 0x3333})).Reply, srNormalReply);
    EXPECT_EQ(memory.Registers[102], 0x3333);
    EXPECT_EQ(client.Await(c.WriteSingleRegister(101, 0xBEEF)).Reply, srNormalReply);
    EXPECT_EQ(client.Await(c.ReadHoldingRegisters(100, 3)).Reply, srNormalReply);
    EXPECT_EQ(client.Regs, (TRegValues{0x1111, 0xBEEF, 0x3333}));
    // Input registers 101 and 102 are the holding values plus 0x100: 0xBEEF gives 0xBFEF, and
    // 0x3333 gives 0x3433.
    EXPECT_EQ(client.Await(c.ReadInputRegisters(101, 2)).Reply, srNormalReply);
    EXPECT_EQ(client.Regs, (TRegValues{0xBFEF, 0x3433}));

    // Ten coils from 19 to 28. The single write then sets coil 20, which was false at the
    // pattern's index 1.
    const TBitValues pattern = {true, false, true, true, false, false, true, true, true, false};
    EXPECT_EQ(client.Await(c.WriteMultipleCoils(19, pattern)).Reply, srNormalReply);
    EXPECT_EQ(client.Await(c.WriteSingleCoil(20, true)).Reply, srNormalReply);
    EXPECT_EQ(client.Await(c.ReadCoils(19, 10)).Reply, srNormalReply);
    TBitValues expected = pattern;
    expected[1] = true;
    EXPECT_EQ(client.Bits, expected);
    // Coils 19 to 21 end up true, true, true, so the inverted discrete inputs read all false.
    EXPECT_EQ(client.Await(c.ReadDiscreteInputs(19, 3)).Reply, srNormalReply);
    EXPECT_EQ(client.Bits, (TBitValues{false, false, false}));

    // A refusal travels as an exception reply.
    memory.Server.OnCanReadHoldingRegister = [](TComponent*, Word addr, bool& allow) { allow = addr < 200; };
    // The read covers 199 and 200. Address 200 fails the new check, so the whole request is
    // refused with an illegal data address.
    const TTransactionInfo refused = client.Await(c.ReadHoldingRegisters(199, 2));
    EXPECT_EQ(refused.Reply, srExceptionReply);
    EXPECT_EQ(refused.Exception, seIllegalDataAddress);
    // Eight accepted functions plus the refused read, which was accepted before its address check.
    EXPECT_EQ(Log.size(), 9u);
    // The message after << is built only when the check fails, that is, only when Shown has an
    // element to take.
    EXPECT_TRUE(Shown.empty()) << Shown.front();
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerLoopModeTest, ::testing::Values(tmRTU, tmASCII),
                         [](const auto& info) { return info.param == tmRTU ? "RTU" : "ASCII"; });

TEST_P(ServerLoopModeTest, ServesAPymodbusClient)
{
    TBus bus(2);
    TModbusConnection serverLine;
    Join(serverLine, bus, 1, cmServer, GetParam());
    TMemoryServer memory(serverLine, 5, Log, "server");
    // Makes the script's last read, of register 300, come back as exception code 2.
    memory.Server.OnCanReadHoldingRegister = [](TComponent*, Word addr, bool& allow) { allow = addr < 200; };

    // Expected output traced: 0x1111, 0x2222 and 0x3333 are 4369, 8738 and 13107. Input register
    // 101 is 0x2222 + 0x100 = 8994. Coils 19 to 21 are written 1, 0, 1 and coil 22 is set to 1,
    // giving 1011, and inverted 0100 for the discrete inputs.
    const TProcessOutcome peer = RunPymodbusClient(bus.NodePath(0), GetParam() == tmRTU ? "rtu" : "ascii");
    // Status 3 is the script's exit when pymodbus cannot be imported.
    if (peer.Status == 3)
        GTEST_SKIP() << "pymodbus is not installed";
    ASSERT_EQ(peer.Status, 0) << peer;
    // Input registers read as holding + 0x100; discrete inputs as the coils inverted.
    EXPECT_EQ(peer.Out, "ok;ok;4369 8738 13107;8994;ok;ok;1011;0100;2");
    EXPECT_TRUE(Shown.empty());
}

TEST_F(ServerLoopTest, OnlyTheFirstServerWithTheAddressIsAsked)
{
    TBus bus(2);
    TModbusConnection clientLine;
    TModbusConnection serverLine;
    Join(clientLine, bus, 0, cmClient);
    Join(serverLine, bus, 1, cmServer);
    TMemoryServer one(serverLine, 1, Log, "1");
    TMemoryServer first(serverLine, 7, Log, "7 first");
    // Three servers share one connection. Two have address 7 and differ only in register 0, so the
    // value read and the log show which one answered, and that neither the address-1 server nor
    // the second 7 was asked.
    TMemoryServer second(serverLine, 7, Log, "7 second");
    first.Registers[0] = 71;
    second.Registers[0] = 72;
    TRecordingClient client(clientLine, 7);

    EXPECT_EQ(client.Await(client.Client.ReadHoldingRegisters(0, 1)).Reply, srNormalReply);
    EXPECT_EQ(client.Regs, (TRegValues{71}));
    EXPECT_EQ(Log, (std::vector<std::string>{"7 first"}));
}

TEST_F(ServerLoopTest, ARequestForAnUnknownAddressGetsNoReplyAndTheNextIsServed)
{
    TBus bus(2);
    TModbusConnection clientLine;
    TModbusConnection serverLine;
    Join(clientLine, bus, 0, cmClient);
    Join(serverLine, bus, 1, cmServer);
    TMemoryServer memory(serverLine, 1, Log, "1");
    memory.Registers[4] = 44;
    TRecordingClient stranger(clientLine, 9, 300);
    TRecordingClient known(clientLine, 1, 300);

    // No server has address 9, so this request ends with no reply at all, and the next request on
    // the same line must still be served.
    EXPECT_EQ(stranger.Await(stranger.Client.ReadHoldingRegisters(4, 1)).Reply, srNone);
    EXPECT_EQ(known.Await(known.Client.ReadHoldingRegisters(4, 1)).Reply, srNormalReply);
    EXPECT_EQ(known.Regs, (TRegValues{44}));
    EXPECT_TRUE(Shown.empty());
}

TEST_F(ServerLoopTest, ABroadcastIsProcessedByEveryServerInOrderAndNeverAnswered)
{
    TBus bus(3);
    TModbusConnection clientLine;
    TModbusConnection serverLine;
    TModbusConnection monitorLine;
    std::vector<TCapturedFrame> captured;
    monitorLine.OnInspectCapturedFrame = [&](TComponent*, Byte address, Byte code, const TFrameData& data) {
        captured.push_back({address, code, data});
    };
    // The server waits for a long silence before it answers, so the monitor has long ended the request.
    serverLine.SetSilentInterval(100);
    // The listening nodes join before the client, so they are up when the first frame goes out.
    Join(monitorLine, bus, 2, cmMonitor);
    Join(serverLine, bus, 1, cmServer);
    Join(clientLine, bus, 0, cmClient);
    // Registered in the order a, b, c with addresses 3, 1, 2, so the log shows registration order
    // rather than address order.
    TMemoryServer a(serverLine, 3, Log, "a");
    TMemoryServer b(serverLine, 1, Log, "b");
    TMemoryServer c(serverLine, 2, Log, "c");

    // Sent straight on the connection, not through a client for an address; the monitor reports it
    // with address 0 below, as a broadcast.
    clientLine.WriteSingleRegister(10, 0x0A0B);
    // c is registered last, so once it has the value, the broadcast has passed every server.
    ASSERT_TRUE(WaitFor([&] { return c.Registers[10] == 0x0A0B; }));
    EXPECT_EQ(Log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(a.Registers[10], 0x0A0B);
    EXPECT_EQ(b.Registers[10], 0x0A0B);

    // Had the broadcast been answered, its reply would stand between the broadcast and this exchange.
    TRecordingClient client(clientLine, 1);
    EXPECT_EQ(client.Await(client.Client.ReadHoldingRegisters(10, 1)).Reply, srNormalReply);
    ASSERT_TRUE(WaitFor([&] { return captured.size() >= 3; }));
    // Waits 100 ms more, so that a late extra frame, such as a reply to the broadcast, would also
    // be captured and fail the comparison.
    WaitFor([] { return false; }, 100ms);
    // The broadcast write of 0x0A0B to register 10, then the read of one register from 10 at
    // address 1, then its reply with byte count 2 and the value.
    const std::vector<TCapturedFrame> expected = {
        {0, 0x06, {0x00, 0x0A, 0x0A, 0x0B}},
        {1, 0x03, {0x00, 0x0A, 0x00, 0x01}},
        {1, 0x03, {0x02, 0x0A, 0x0B}},
    };
    EXPECT_EQ(captured, expected);
}

TEST_F(ServerLoopTest, AMonitorReportsRequestsAndRepliesOfOtherNodesUnchanged)
{
    TBus bus(3);
    TModbusConnection clientLine;
    TModbusConnection serverLine;
    TModbusConnection monitorLine;
    std::vector<TCapturedFrame> captured;
    std::vector<TFrameData> received;
    monitorLine.OnInspectCapturedFrame = [&](TComponent*, Byte address, Byte code, const TFrameData& data) {
        captured.push_back({address, code, data});
    };
    // Receives frames whole, as bytes on the line, unlike the split-up captures above.
    monitorLine.OnFrameReceive = [&](TComponent*, const TFrameData& data) { received.push_back(data); };
    serverLine.SetSilentInterval(100);
    Join(monitorLine, bus, 2, cmMonitor);
    Join(serverLine, bus, 1, cmServer);
    Join(clientLine, bus, 0, cmClient);
    TMemoryServer memory(serverLine, 1, Log, "1");
    memory.Registers[0] = 0x1234;
    TRecordingClient client(clientLine, 1);
    // The monitor's worker purges the line when it starts, later than Join allows for on a slow machine:
    // exchange until it has seen a whole reply, so that every frame checked below reaches it.
    const TCapturedFrame reply{1, 0x03, {0x02, 0x12, 0x34}};
    // Up to 20 exchanges, each followed by a wait of at most 500 ms. The loop stops once the last
    // capture is a whole reply holding 0x1234.
    for (int attempt = 0; attempt < 20 && (captured.empty() || !(captured.back() == reply)); ++attempt) {
        client.Await(client.Client.ReadHoldingRegisters(0, 1));
        WaitFor([&] { return !captured.empty() && captured.back() == reply; }, 500ms);
    }
    ASSERT_FALSE(captured.empty());
    ASSERT_EQ(captured.back(), reply);
    // Drops the warm-up frames, so only the two exchanges below are compared.
    captured.clear();
    received.clear();

    EXPECT_EQ(client.Await(client.Client.ReadHoldingRegisters(0, 1)).Reply, srNormalReply);
    // With no read check installed, the register is no longer readable and the server answers with
    // an exception. The monitor sees function 0x83, the read's code with the top bit set, and code
    // 0x02.
    memory.Server.OnCanReadHoldingRegister = nullptr;
    EXPECT_EQ(client.Await(client.Client.ReadHoldingRegisters(0, 1)).Reply, srExceptionReply);
    ASSERT_TRUE(WaitFor([&] { return captured.size() >= 4; }));

    const std::vector<TCapturedFrame> expected = {
        {1, 0x03, {0x00, 0x00, 0x00, 0x01}},
        {1, 0x03, {0x02, 0x12, 0x34}},
        {1, 0x03, {0x00, 0x00, 0x00, 0x01}},
        {1, 0x83, {0x02}},
    };
    EXPECT_EQ(captured, expected);
    ASSERT_FALSE(received.empty());
    // The first raw frame is the request with its two trailing error-check bytes, and the last is
    // the exception reply, both byte for byte as they crossed the line.
    EXPECT_EQ(received.front(), (TFrameData{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
    EXPECT_EQ(received.back(), (TFrameData{0x01, 0x83, 0x02, 0xC0, 0xF1}));
}

TEST_F(ServerLoopTest, ASlowMonitorStillCapturesAReplyThatArrivedWhileItWasBusy)
{
    TBus bus(2);
    TModbusConnection monitorLine;
    std::vector<TCapturedFrame> captured;
    monitorLine.OnInspectCapturedFrame = [&](TComponent*, Byte address, Byte code, const TFrameData& data) {
        captured.push_back({address, code, data});
    };
    // The worker lingers over the first frame it hears, as on a loaded machine; the reply comes meanwhile.
    std::atomic<bool> busy{false};
    // Runs on the monitor's worker. The exchange lets only the first non-empty frame sleep, and
    // the flag is atomic because the test thread reads it too.
    monitorLine.OnPreprocessIncomingFrame = [&](TComponent*, std::uint8_t*, Integer, Integer& size) {
        if (size > 0 && !busy.exchange(true))
            std::this_thread::sleep_for(300ms);
    };
    Join(monitorLine, bus, 1, cmMonitor);
    TRawNode raw(bus, 0);

    raw.Send(WithErrorCheck(tmRTU, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
    // Waiting until the worker is asleep makes sure the reply is written while it is busy, not
    // before.
    ASSERT_TRUE(WaitFor([&] { return busy.load(); }));
    raw.Send(WithErrorCheck(tmRTU, {0x01, 0x03, 0x02, 0x12, 0x34}));
    EXPECT_TRUE(WaitFor([&] { return captured.size() >= 2; }));
    const std::vector<TCapturedFrame> expected = {
        {1, 0x03, {0x00, 0x00, 0x00, 0x01}},
        {1, 0x03, {0x02, 0x12, 0x34}},
    };
    EXPECT_EQ(captured, expected);
}

TEST_F(ServerLoopTest, AServerFedDamagedFramesDiscardsThemAndKeepsServing)
{
    TBus bus(3);
    TModbusConnection clientLine;
    TModbusConnection serverLine;
    int discarded = 0;
    serverLine.OnInvalidFrameDiscard = [&](TComponent*) { ++discarded; };
    Join(serverLine, bus, 1, cmServer);
    Join(clientLine, bus, 0, cmClient);
    TMemoryServer memory(serverLine, 1, Log, "1");
    memory.Registers[0] = 77;
    TRecordingClient client(clientLine, 1);
    // A third node sends the damaged bytes, so neither the client nor the server writes them.
    TRawNode raw(bus, 2);

    const TFrameData request = WithErrorCheck(tmRTU, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    const std::vector<TFrameData> damaged = {
        {0x55, 0xAA, 0x01, 0x7E, 0x00, 0x13},                 // garbage
        {0x01, 0x03},                                          // shorter than any request
        TFrameData(request.begin(), request.end() - 1),        // truncated: error check cut
        TFrameData(300, 0x11),                                 // longer than any frame
        LineForm(tmASCII, request),                            // another transmission mode
    };
    for (const TFrameData& frame : damaged) {
        // Each frame must raise the count past its value before the send, so one discard cannot
        // stand for two frames.
        const int before = discarded;
        raw.Send(frame);
        EXPECT_TRUE(WaitFor([&] { return discarded > before; })) << ::testing::PrintToString(frame);
    }
    // No damaged frame reached the server's accept handler.
    EXPECT_TRUE(Log.empty());

    // After all that, a well-formed request is still answered with the stored 77.
    EXPECT_EQ(client.Await(client.Client.ReadHoldingRegisters(0, 1)).Reply, srNormalReply);
    EXPECT_EQ(client.Regs, (TRegValues{77}));
    EXPECT_TRUE(Shown.empty()) << Shown.front();
}

TEST_F(ServerLoopTest, ClosingAListeningConnectionEndsTheWaitAtOnceWithOneDiscard)
{
    // The same check for both listening modes, each on a fresh one-node bus.
    for (TConnectionMode mode : {cmServer, cmMonitor}) {
        SCOPED_TRACE(mode == cmServer ? "server" : "monitor");
        TBus bus(1);
        TModbusConnection line;
        int discarded = 0;
        line.OnInvalidFrameDiscard = [&](TComponent*) { ++discarded; };
        Join(line, bus, 0, mode);
        ASSERT_EQ(discarded, 0);

        // Close must return well within 2 s, so the worker's wait is cut short rather than run
        // out.
        const auto start = std::chrono::steady_clock::now();
        line.Close();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        // Pumps the application thread for 50 ms so that the discard raised by the close reaches
        // the handler; exactly one is counted.
        WaitFor([] { return false; }, 50ms);
        EXPECT_EQ(discarded, 1);
    }
}

} // namespace
} // namespace Brevio
