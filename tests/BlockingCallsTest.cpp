// The waiting calls end to end: a client and a server of this process on the two nodes of a line.
#include "BlockingCalls.h"

#include "Application.h"
#include "Bus.h"
#include "ErrorMessage.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "ModbusServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace Brevio {
namespace {

using namespace std::chrono_literals;
using Testing::ErrorMessage;
using Testing::TBus;

// Server 1 answers holding register i with 3 * i and coil i with i odd, stores register writes and refuses
// discrete inputs with "illegal command". The client's own handlers count what reaches them.
class BlockingCallsTest : public ::testing::Test {
protected:
    // Each side opens only after its handlers and connection are set; the client's 300 ms receive
    // time-out bounds how long a request to an absent server waits.
    void SetUp() override
    {
        ServerLine.SetPort(Line.NodePath(0));
        ServerLine.SetConnectionMode(cmServer);
        // Command 0x02 is refused, so a discrete input read gets an illegal command exception
        // reply.
        Server.OnAcceptCommand = [](TComponent*, Byte command, bool& accept) { accept = command != 0x02; };
        Server.OnCanReadHoldingRegister = [](TComponent*, Word, bool& allow) { allow = true; };
        Server.OnGetHoldingRegisterValue = [](TComponent*, Word reg, Word& value) { value = Word(3 * reg); };
        Server.OnCanWriteHoldingRegister = [](TComponent*, Word, Word, TItemWriteStatus& status) {
            status = iwsAllowWrite;
        };
        // Records each register write by address, so tests can check what reached the server.
        Server.OnSetHoldingRegisterValue = [this](TComponent*, Word reg, Word value) { Written[reg] = value; };
        Server.OnCanReadCoil = [](TComponent*, Word, bool& allow) { allow = true; };
        Server.OnGetCoilValue = [](TComponent*, Word bit, bool& value) { value = bit % 2 == 1; };
        Server.SetConnection(&ServerLine);
        ServerLine.Open();

        ClientLine.SetPort(Line.NodePath(1));
        ClientLine.SetReceiveTimeout(300);
        Client.SetConnection(&ClientLine);
        Client.OnHoldingRegistersRead = [this](TComponent*, const TTransactionInfo&, Word, Word, const TRegValues&) {
            ++UserReads;
        };
        Client.OnTransactionProcessed = [this](TComponent*, const TTransactionInfo& info, Byte, bool) {
            Processed.push_back(info);
        };
        ClientLine.Open();
    }

    // Two nodes: the server listens on node 0 and the client sends on node 1.
    TBus Line{2};
    TModbusConnection ServerLine;
    TModbusServer Server;
    TModbusConnection ClientLine;
    TModbusClient Client;
    std::map<Word, Word> Written;
    int UserReads = 0;
    std::vector<TTransactionInfo> Processed;
};

TEST_F(BlockingCallsTest, ReadsAndWritesReturnTheOutcomeAndStillReachTheUsersHandlers)
{
    const TRegistersOutcome registers = ReadHoldingRegistersAndWait(Client, 10, 3);
    EXPECT_TRUE(registers.Succeeded());
    // Registers 10 to 12 answer three times their address: 30, 33 and 36.
    EXPECT_EQ(registers.Values, (TRegValues{30, 33, 36}));
    EXPECT_EQ(registers.Info.Address, 1);
    EXPECT_EQ(UserReads, 1);
    ASSERT_EQ(Processed.size(), 1u);
    EXPECT_EQ(Processed[0].ID, registers.Info.ID);

    const TBitsOutcome coils = ReadCoilsAndWait(Client, 3, 4);
    EXPECT_TRUE(coils.Succeeded());
    // Coils 3 to 6 are read; odd addresses answer true.
    EXPECT_EQ(coils.Values, (TBitValues{true, false, true, false}));

    const TWaitOutcome write = WriteSingleRegisterAndWait(Client, 5, 77);
    EXPECT_TRUE(write.Succeeded());
    EXPECT_EQ(Written[5], 77);
    const TWaitOutcome writeMany = WriteMultipleRegistersAndWait(Client, 6, {8, 9});
    EXPECT_TRUE(writeMany.Succeeded());
    // Writing {8, 9} from register 6 puts 9 at register 7.
    EXPECT_EQ(Written[7], 9);
    // Four waiting calls, four transactions reported to the user's handler.
    EXPECT_EQ(Processed.size(), 4u);

    // Nothing of the waiting calls stays behind: an ordinary request reaches the user's handlers alone.
    const Cardinal id = Client.ReadHoldingRegisters(0, 1);
    // An ordinary request ends only through the message loop, so the test runs it until the fifth
    // report arrives.
    EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return Processed.size() == 5; }, 5s));
    EXPECT_EQ(Processed.back().ID, id);
    EXPECT_EQ(UserReads, 2);
}

TEST_F(BlockingCallsTest, ProtocolFailuresAreOutcomes)
{
    const TBitsOutcome refused = ReadDiscreteInputsAndWait(Client, 0, 8);
    EXPECT_TRUE(refused.Completed);
    EXPECT_FALSE(refused.Succeeded());
    EXPECT_EQ(refused.Info.Reply, srExceptionReply);
    EXPECT_EQ(refused.Info.Exception, seIllegalCommand);
    EXPECT_TRUE(refused.Values.empty());

    Client.SetServerAddress(9); // nobody answers
    const TRegistersOutcome silent = ReadHoldingRegistersAndWait(Client, 0, 1);
    EXPECT_TRUE(silent.Completed);
    // The exchange completes with no reply once the receive time-out passes.
    EXPECT_EQ(silent.Info.Reply, srNone);
    EXPECT_TRUE(silent.Values.empty());
}

TEST_F(BlockingCallsTest, ATimeLimitThatPassesFirstLeavesTheRequestToItsEvents)
{
    Client.SetServerAddress(9);
    // The 20 ms limit passes before the 300 ms receive time-out, so the call returns with the
    // request still open.
    const TRegistersOutcome early = ReadHoldingRegistersAndWait(Client, 0, 1, 20);
    EXPECT_FALSE(early.Completed);
    EXPECT_TRUE(Processed.empty());
    // The exchange still ends, after the receive time-out, and is reported as any other.
    EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return !Processed.empty(); }, 5s));
    EXPECT_EQ(Processed[0].ID, early.Info.ID);
    EXPECT_EQ(Processed[0].Reply, srNone);
}

TEST_F(BlockingCallsTest, MisuseRaisesTheCommandsOwnErrorBeforeSending)
{
    // A count of zero is rejected before anything is sent, so no transaction is reported.
    EXPECT_EQ(ErrorMessage([&] { ReadHoldingRegistersAndWait(Client, 0, 0); }),
              "Register count must be between 1 and 125");
    ClientLine.Close();
    EXPECT_EQ(ErrorMessage([&] { WriteSingleCoilAndWait(Client, 0, true); }), "There is no active connection");
    EXPECT_TRUE(Processed.empty());
}

} // namespace
} // namespace Brevio
