// The umbrella header alone gives a program everything it needs to talk Modbus.
#include "Brevio.h"

#include <gtest/gtest.h>

namespace Brevio {
namespace {

TEST(UmbrellaHeader, DeclaresThePublicComponents)
{
    TModbusConnection connection;
    TModbusClient client;
    TModbusServer server;
    client.SetConnection(&connection);
    server.SetConnection(&connection);
    EXPECT_EQ(connection.ClientCount(), 1);
    EXPECT_EQ(connection.ServerCount(), 1);
    EXPECT_THROW(client.ReadHoldingRegisters(0, 1), EBrevioError);
}

} // namespace
} // namespace Brevio
