// Interoperability with independent servers: libmodbus (RTU) and pymodbus (RTU and ASCII), each run as a
// separate process on the far end of a pseudo-terminal line. Values written are read back.
#include "BlockingCalls.h"
#include "Bus.h"
#include "ChildProcess.h"
#include "ModbusFileRecord.h"
#include "PtyPeer.h"

#include <gtest/gtest.h>


#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace Brevio::Testing {
namespace {

using namespace std::chrono_literals;

// The same address goes to the peer on its command line and to the client as its server address,
// so both sides of the line agree on it.
constexpr Byte PeerAddress = 17;
// The peers' exit status when the peer's own libraries are not installed.
constexpr int PeerUnavailable = 3;

// A flat copy of one file record, so a read's records can be kept after the event and compared as
// a whole with the defaulted ==.
struct TFileRecordValues {
    Word FileID, StartReg;
    TRegValues Values;
    bool operator==(const TFileRecordValues&) const = default;
};

// The connection on node 0 of a two-node line, the peer on node 1. Each typed event keeps its latest values.
class Interop : public testing::Test {
protected:
    // Every handler writes into a fixture field and overwrites what the previous exchange left
    // there, so each check reads the latest reply of its own kind.
    Interop()
    {
        Client.SetServerAddress(PeerAddress);
        // Outcomes are stored by transaction ID, and Await polls this map for the ID its command
        // returned.
        Client.OnTransactionProcessed = [this](TComponent*, const TTransactionInfo& info, Byte, bool) {
            Outcomes[info.ID] = info;
        };
        // Holding and input register reads share this handler, so Registers holds whichever of the
        // two came last.
        const auto keepRegisters = [this](TComponent*, const TTransactionInfo&, Word, Word, const TRegValues& v) {
            Registers = v;
        };
        const auto keepBits = [this](TComponent*, const TTransactionInfo&, Word, Word, const TBitValues& v) {
            Bits = v;
        };
        Client.OnHoldingRegistersRead = keepRegisters;
        Client.OnInputRegistersRead = keepRegisters;
        Client.OnCoilsRead = keepBits;
        Client.OnDiscreteInputsRead = keepBits;
        // Only the values read are kept; the values written are checked by reading them back.
        Client.OnMultipleRegistersReadWrite = [this](TComponent*, const TTransactionInfo&, Word, Word,
                                                     const TRegValues& read, Word, Word, const TRegValues&) {
            Registers = read;
        };
        Client.OnServerIdentificationReport = [this](TComponent*, const TTransactionInfo&, Integer count,
                                                     const TServerIdentificationData& data) {
            IdentificationCount = count;
            Identification = data;
        };
        // The list is cleared first, so FileRecords holds only the records of the latest file
        // record read.
        Client.OnFileRecordRead = [this](TComponent*, const TTransactionInfo&, TModbusFileRecordList& list) {
            FileRecords.clear();
            for (Integer i = 0; i < list.Count(); ++i) {
                const TModbusFileRecord& record = list.Items(i);
                FileRecords.push_back({record.FileID(), record.StartReg(), {}});
                for (Integer k = 0; k < record.RegCount(); ++k)
                    FileRecords.back().Values.push_back(record.RegValues(k));
            }
        };
    }

    // The client is detached before the connection closes.
    ~Interop() override
    {
        Client.SetConnection(nullptr);
        Connection.Close();
    }

    // Starts the peer on node 1 and opens the connection on node 0; skips the test when the peer is missing.
    void Start(const std::vector<std::string>& argv, TTransmissionMode mode)
    {
        // A peer that cannot be started counts as not installed. GTEST_SKIP and FAIL only return
        // from Start, so each test checks IsSkipped and HasFatalFailure afterwards.
        try {
            Peer = std::make_unique<TChildProcess>(argv);
        } catch (const std::system_error&) {
            GTEST_SKIP() << argv[0] << " cannot run: it is not installed";
        }
        // The peer prints "ready" once it listens.
        if (Peer->WaitForLine("ready", 20s).empty()) {
            // A peer that exits with PeerUnavailable before printing "ready" has no Modbus
            // library, so the test is skipped rather than failed.
            const TProcessOutcome outcome = Peer->Finish(2s);
            if (outcome.Status == PeerUnavailable)
                GTEST_SKIP() << argv[0] << " cannot run: its Modbus library is not installed";
            FAIL() << argv[0] << " did not become ready: " << outcome;
        }
        // The client uses node 0 with no parity and a 2000 ms receive time-out, while the peer was
        // given node 1's path.
        Connection.SetPort(Line.NodePath(0));
        Connection.SetTransmissionMode(mode);
        Connection.SetParity(psNone);
        Connection.SetReceiveTimeout(2000);
        Client.SetConnection(&Connection);
        // The connection is opened only after the client is attached to it.
        Connection.Open();
    }

    // Runs the command and waits for its outcome.
    TTransactionInfo Await(const std::function<Cardinal(TModbusClient&)>& command)
    {
        // If the outcome never arrives, the failure is non-fatal and Outcomes[id] creates and
        // returns a default-constructed info.
        const Cardinal id = command(Client);
        if (!TPtyPeer::WaitFor([&] { return Outcomes.count(id) != 0; }, 10s))
            ADD_FAILURE() << "transaction " << id << " did not complete";
        return Outcomes[id];
    }

    TServerReply AwaitReply(const std::function<Cardinal(TModbusClient&)>& command) { return Await(command).Reply; }

    // The register, coil and input exchanges both peers serve alike.
    void ExchangeRegistersAndBits()
    {
        // Registers 10 to 12 are written and then read back, with 0xFFFF checking that the full
        // 16-bit range survives.
        EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.WriteMultipleRegisters(10, {1, 2, 0xFFFF}); }),
                  srNormalReply);
        EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.ReadHoldingRegisters(10, 3); }), srNormalReply);
        EXPECT_EQ(Registers, (TRegValues{1, 2, 0xFFFF}));

        EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.WriteSingleRegister(20, 0xBEEF); }), srNormalReply);
        EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.MaskWriteSingleRegister(20, 0x00F2, 0x0025); }),
                  srNormalReply);
        EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.ReadHoldingRegisters(20, 1); }), srNormalReply);
        // The mask write keeps the AND-mask bits of the old value and takes the rest from the
        // OR-mask. For example, 0xBEEF & 0x00F2 gives 0x00E2, 0x0025 & ~0x00F2 gives 0x0005, and
        // the register ends up as 0x00E7.
        EXPECT_EQ(Registers, TRegValues{(0xBEEF & 0x00F2) | (0x0025 & ~0x00F2)});

        // Both peers write before they read.
        EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.ReadWriteMultipleRegisters(10, 3, 11, {7, 8}); }),
                  srNormalReply);
        // The peer writes 11 and 12 first, so reading 10 to 12 gives the 1 left from the earlier
        // write followed by 7 and 8.
        EXPECT_EQ(Registers, (TRegValues{1, 7, 8}));

        EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.WriteSingleCoil(5, true); }), srNormalReply);
        EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.WriteMultipleCoils(6, {true, false, true}); }),
                  srNormalReply);
        EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.ReadCoils(4, 5); }), srNormalReply);
        // Coils 4 to 8 are read back: coil 4 is untouched, 5 and 6 are set, 7 is cleared and 8 is
        // set.
        EXPECT_EQ(Bits, (TBitValues{false, true, true, false, true}));
        EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.WriteSingleCoil(5, false); }), srNormalReply);
        EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.ReadCoils(5, 1); }), srNormalReply);
        // Clearing coil 5 again checks that a single-coil write can turn a coil off.
        EXPECT_EQ(Bits, TBitValues{false});

        EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.ReadDiscreteInputs(0, 7); }), srNormalReply);
        // These inputs and input registers are not written by the test; the expected values are
        // the ones the peer serves.
        EXPECT_EQ(Bits, (TBitValues{true, false, false, true, false, false, true}));
        EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.ReadInputRegisters(3, 2); }), srNormalReply);
        EXPECT_EQ(Registers, (TRegValues{1003, 1004}));

        // Register 99 lies outside the peer's holding registers, so the peer replies with
        // exception code 2 (illegal data address).
        const TTransactionInfo outside = Await([](TModbusClient& c) { return c.ReadHoldingRegisters(99, 2); });
        EXPECT_EQ(outside.Reply, srExceptionReply);
        EXPECT_EQ(outside.ExceptionCode, 2);
    }

    // Line is declared before the peer and the connection that use its nodes, so it is destroyed
    // after them.
    TBus Line{2};
    std::unique_ptr<TChildProcess> Peer;
    TModbusConnection Connection;
    TModbusClient Client;
    std::map<Cardinal, TTransactionInfo> Outcomes;
    TRegValues Registers;
    TBitValues Bits;
    // The count starts at -1 so that a report that never arrived cannot pass as an empty one.
    Integer IdentificationCount = -1;
    TServerIdentificationData Identification;
    std::vector<TFileRecordValues> FileRecords;
};

#ifdef BREVIO_LIBMODBUS_SERVER
TEST_F(Interop, LibmodbusServer)
{
    Start({BREVIO_LIBMODBUS_SERVER, Line.NodePath(1), std::to_string(PeerAddress)}, tmRTU);
    // Start ends the test only through a skip or a fatal failure recorded inside it, so the test
    // body must stop here itself.
    if (IsSkipped() || HasFatalFailure())
        return;
    ExchangeRegistersAndBits();

    EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.ReportServerID(); }), srNormalReply);
    // The reported count must match the number of identification bytes actually delivered.
    EXPECT_GT(IdentificationCount, 2);
    EXPECT_EQ(static_cast<std::size_t>(IdentificationCount), Identification.size());
    EXPECT_NE(std::string(Identification.begin(), Identification.end()).find("LMB"), std::string::npos);

    // libmodbus reads at most 2000 coils. It sends an exception reply only after its own response time-out
    // of 0.5 s.
    const TTransactionInfo manyCoils = Await([](TModbusClient& c) { return c.ReadCoils(0, 2008); });
    // Exception code 3 is the Modbus illegal data value, sent because 2008 coils is more than the
    // 2000 the peer reads.
    EXPECT_EQ(manyCoils.Reply, srExceptionReply);
    EXPECT_EQ(manyCoils.ExceptionCode, 3);

    // libmodbus 3.1.6 leaves exception status unanswered (not implemented) and cannot frame a diagnostics
    // request at all; it then stays out of step until the line is silent for its byte time-out, so these
    // come last.
    Connection.SetReceiveTimeout(300);
    EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.ReadExceptionStatus(); }), srNone);
    EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.Diagnostics(daReturnQueryData); }), srNone);
}
#endif

// This fixture adds only the transmission mode parameter to Interop.
class PymodbusInterop : public Interop, public testing::WithParamInterface<TTransmissionMode> {};

TEST_P(PymodbusInterop, Server)
{
    const TTransmissionMode mode = GetParam();
    // The pymodbus peer takes its node path, its mode name and its address as arguments.
    Start({"/usr/bin/python3", BREVIO_PYMODBUS_SERVER, Line.NodePath(1), mode == tmRTU ? "rtu" : "ascii",
           std::to_string(PeerAddress)},
          mode);
    if (IsSkipped() || HasFatalFailure())
        return;
    ExchangeRegistersAndBits();

    EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.ReportServerID(); }), srNormalReply);
    const std::string identification(Identification.begin(), Identification.end());
    // The identification is 8 bytes: the seven characters of the identity text followed by the
    // 0xFF run indicator, which matches the count of 8.
    EXPECT_EQ(identification, std::string("Peer-PM\xFF")) << "identity text, then the run indicator";
    EXPECT_EQ(IdentificationCount, 8);
    EXPECT_EQ(AwaitReply([](TModbusClient& c) { return c.ReadExceptionStatus(); }), srNormalReply);

    // pymodbus sends the objects that have a value, and conforms to the extended category.
    const TDeviceIdentificationOutcome basic = ReadDeviceIdentificationAndWait(Client, rdBasic);
    ASSERT_TRUE(basic.Succeeded()) << Client.OutcomeToStr(basic.Info);
    // A conformity level of 0x83 is the extended category with individual access.
    EXPECT_EQ(basic.ConformityLevel, 0x83);
    EXPECT_EQ(basic.Objects, (TDeviceIdentificationObjects{{doVendorName, {'P', 'e', 'e', 'r'}},
                                                          {doProductCode, {'P', 'M'}}}));
    const TDeviceIdentificationOutcome one = ReadDeviceIdentificationAndWait(Client, rdSpecific, doProductCode);
    ASSERT_TRUE(one.Succeeded()) << Client.OutcomeToStr(one.Info);
    EXPECT_EQ(one.Objects, (TDeviceIdentificationObjects{{doProductCode, {'P', 'M'}}}));

    // Each diagnostics sub-function must get a normal reply, and the trace names the one that
    // fails.
    for (TDiagnosticAction action : {daReturnQueryData, daRestartCommsOption, daRestartCommsOptionAndClearEventLog,
                                     daReturnDiagnosticRegister, daClearCountersAndDiagnosticRegister,
                                     daReturnBusMessageCount, daReturnBusCommErrorCount,
                                     daReturnBusExceptionErrorCount, daReturnServerMessageCount,
                                     daReturnServerNoReplyCount, daReturnServerNegativeAcknowledgeCount,
                                     daReturnServerBusyCount, daReturnBusCharacterOverrunCount,
                                     daClearOverrunCounterAndFlag}) {
        SCOPED_TRACE(testing::Message() << "diagnostic action " << int{action});
        EXPECT_EQ(AwaitReply([action](TModbusClient& c) { return c.Diagnostics(action); }), srNormalReply);
    }

    // Two records are written: file 4 from register 7 with two values, and file 5 from register
    // 9990 with no values, as the later read expectation shows.
    TModbusFileRecordList records;
    const Word values[] = {0x1234, 0xABCD};
    records.Add(4, 7, values);
    records.Add(5, 9990, 0);
    EXPECT_EQ(AwaitReply([&](TModbusClient& c) { return c.WriteFileRecord(records); }), srNormalReply);
    // pymodbus 3.0 keeps no comm events (its counter and log stay empty) and answers every FIFO queue as empty.
    const TCommEventCounterOutcome counter = GetCommEventCounterAndWait(Client);
    EXPECT_TRUE(counter.Succeeded());
    EXPECT_EQ(counter.Status, 0);
    const TCommEventLogOutcome log = GetCommEventLogAndWait(Client);
    EXPECT_TRUE(log.Succeeded());
    EXPECT_EQ(log.EventCount, counter.EventCount);
    const TRegistersOutcome fifo = ReadFifoQueueAndWait(Client, 0x04DE);
    EXPECT_TRUE(fifo.Succeeded());
    EXPECT_TRUE(fifo.Values.empty());

    // pymodbus 3.0 answers a file record read with no sub-responses, which does not match the request.
    FileRecords.clear();
    // FileRecords is cleared, so what the handler leaves comes only from this read. It mirrors the
    // request's file IDs, start registers and counts, with every value 0.
    EXPECT_EQ(AwaitReply([&](TModbusClient& c) { return c.ReadFileRecord(records); }), srUnmatchedReply);
    EXPECT_EQ(FileRecords, (std::vector<TFileRecordValues>{{4, 7, {0, 0}}, {5, 9990, {}}}));
}

// The test runs once in RTU and once in ASCII, and the name generator adds a readable suffix to
// each test name.
INSTANTIATE_TEST_SUITE_P(Modes, PymodbusInterop, testing::Values(tmRTU, tmASCII),
                         [](const testing::TestParamInfo<TTransmissionMode>& info) {
                             return info.param == tmRTU ? "RTU" : "ASCII";
                         });

} // namespace
} // namespace Brevio::Testing
