// The library on Windows against a real device: a COM port that the test command maps onto the pseudo-terminal
// of a simulator running outside, on the host ("brevio serve --pty ... --init pattern --parity none", answering
// as server 1, where holding register i holds i). The port's name comes from BREVIO_TEST_COM_PORT.
#include "Brevio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace Brevio {
namespace {

using Clock = std::chrono::steady_clock;

class ComPortTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* port = std::getenv("BREVIO_TEST_COM_PORT");
        ASSERT_NE(port, nullptr) << "BREVIO_TEST_COM_PORT names the COM port mapped onto the simulator";
        // Parity and rates outside Wine's table are not carried over a pseudo-terminal: 8N1 at a standard rate.
        Connection.SetPort(port);
        Connection.SetBaudRate(br19200);
        Connection.SetParity(psNone);
        Connection.SetReceiveTimeout(300);
        Client.SetConnection(&Connection);
        Connection.Open();
    }

    TModbusConnection Connection;
    TModbusClient Client;
};

TEST_F(ComPortTest, ReadsAndWritesRegistersOfTheSimulator)
{
    const TRegistersOutcome read = ReadHoldingRegistersAndWait(Client, 10, 4);
    ASSERT_TRUE(read.Succeeded()) << Client.OutcomeToStr(read.Info);
    EXPECT_EQ(read.Values, (TRegValues{10, 11, 12, 13}));

    ASSERT_TRUE(WriteMultipleRegistersAndWait(Client, 20, {0xBEEF, 0x1234}).Succeeded());
    const TRegistersOutcome written = ReadHoldingRegistersAndWait(Client, 20, 2);
    ASSERT_TRUE(written.Succeeded());
    EXPECT_EQ(written.Values, (TRegValues{0xBEEF, 0x1234}));

    const TDiagnosticsOutcome echo = DiagnosticsAndWait(Client, daReturnQueryData);
    EXPECT_TRUE(echo.Succeeded()) << Client.OutcomeToStr(echo.Info);
}

TEST_F(ComPortTest, ABroadcastReachesTheServerWithoutAReply)
{
    TModbusClient broadcaster;
    broadcaster.SetConnection(&Connection);
    broadcaster.SetServerAddress(0);
    const TWaitOutcome broadcast = WriteSingleRegisterAndWait(broadcaster, 30, 4321);
    EXPECT_FALSE(broadcast.Completed) << "a broadcast has no reply to wait for";
    // The broadcast was queued before the read, and the connection sends its requests in order.
    const TRegistersOutcome read = ReadHoldingRegistersAndWait(Client, 30, 1);
    ASSERT_TRUE(read.Succeeded()) << Client.OutcomeToStr(read.Info);
    EXPECT_EQ(read.Values, TRegValues{4321});
}

TEST_F(ComPortTest, AnAbsentServerTimesOutAfterEveryRetry)
{
    Client.SetServerAddress(99);
    Connection.SetMaxRetries(3);
    const auto start = Clock::now();
    const TRegistersOutcome read = ReadHoldingRegistersAndWait(Client, 0, 1);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(read.Completed);
    EXPECT_EQ(read.Info.Reply, srNone);
    // Three tries of 300 ms each; the upper bound only catches a wait that never ended on its own.
    EXPECT_GE(took, std::chrono::milliseconds(850));
    EXPECT_LT(took, std::chrono::seconds(8));
    // The line is still good for the next request.
    Client.SetServerAddress(1);
    EXPECT_TRUE(ReadHoldingRegistersAndWait(Client, 0, 1).Succeeded());
}

TEST_F(ComPortTest, ClosingDuringAnExchangeEndsItAndThePortOpensAgain)
{
    // Without it a close lets the exchange run to its time-out; it is set while the port is closed.
    Connection.Close();
    Connection.SetAbandonExchangeOnClose(true);
    Connection.Open();
    Client.SetServerAddress(99);
    Connection.SetReceiveTimeout(5000);
    bool completed = false;
    Client.ReadHoldingRegisters(0, 1, [&](const TRegistersOutcome& outcome) { completed = outcome.Completed; });
    // Let the worker send the request and start waiting for the reply that never comes.
    Application().ProcessMessagesUntil([] { return false; }, std::chrono::milliseconds(200));
    const auto start = Clock::now();
    Connection.Close();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "the close does not wait out the time-out";
    EXPECT_FALSE(completed);

    Connection.SetReceiveTimeout(300);
    Connection.Open();
    Client.SetServerAddress(1);
    EXPECT_TRUE(ReadHoldingRegistersAndWait(Client, 0, 2).Succeeded());
}

TEST(ComPortOpen, AFailedOpenNamesThePortAndTheSystemsReason)
{
    TModbusConnection connection;
    connection.SetPort("COM231");
    try {
        connection.Open();
        FAIL() << "COM231 does not exist";
    } catch (const EPortOpenError& error) {
        EXPECT_NE(error.Port().find("COM231"), std::string::npos) << error.Port();
        EXPECT_FALSE(error.Reason().empty());
    }
    EXPECT_FALSE(connection.Active());
}

} // namespace
} // namespace Brevio
