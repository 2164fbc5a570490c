// The server's own rules: its address, its link to a connection, and what needs an active connection or a
// request being processed. Request processing itself is in ServerHandlersTest.
#include "ComponentStore.h"
#include "ErrorMessage.h"
#include "ModbusConnection.h"
#include "ModbusServer.h"
#include "ModbusTransaction.h"

#include <gtest/gtest.h>

#include <memory>

namespace Brevio {
namespace {

using Testing::ErrorMessage;

// An owner to store and restore components with.
class TTestForm : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TTestForm"; }
};

TEST(ModbusServerTest, AddressMustBeAValidServerAddress)
{
    TModbusServer server;
    EXPECT_EQ(server.Address(), 1);
    // Zero and any value above 247 are refused with the same message, and a refused value leaves
    // the address unchanged; both ends of 1..247 are accepted.
    for (int bad : {0, 248, 255}) {
        EXPECT_EQ(ErrorMessage([&] { server.SetAddress(Byte(bad)); }), "Value must be between 1 and 247");
        EXPECT_EQ(server.Address(), 1);
    }
    server.SetAddress(247);
    EXPECT_EQ(server.Address(), 247);
    server.SetAddress(1);
    EXPECT_EQ(server.Address(), 1);
}

TEST(ModbusServerTest, ConnectionRegistersTheServerInOrderAndMovesIt)
{
    TModbusConnection first;
    TModbusConnection second;
    TModbusServer a;
    TModbusServer b;
    // A connection lists its servers in the order they were attached.
    a.SetConnection(&first);
    b.SetConnection(&first);
    ASSERT_EQ(first.ServerCount(), 2);
    EXPECT_EQ(first.Servers(0), &a);
    EXPECT_EQ(first.Servers(1), &b);

    // Moving a server removes it from its old connection and keeps the remaining servers in order.
    a.SetConnection(&second);
    EXPECT_EQ(first.ServerCount(), 1);
    EXPECT_EQ(first.Servers(0), &b);
    EXPECT_EQ(second.ServerCount(), 1);
    a.SetConnection(&second);
    EXPECT_EQ(second.ServerCount(), 1) << "assigning the same connection again changes nothing";

    {
        // Destroying a server detaches it, so the connection does not go on listing a server that
        // no longer exists.
        TModbusServer temporary;
        temporary.SetConnection(&second);
        EXPECT_EQ(second.ServerCount(), 2);
    }
    EXPECT_EQ(second.ServerCount(), 1) << "a destroyed server leaves its connection";
}

TEST(ModbusServerTest, ADestroyedConnectionIsForgotten)
{
    TModbusServer server;
    auto connection = std::make_unique<TModbusConnection>();
    server.SetConnection(connection.get());
    // The connection is destroyed while the server still refers to it; afterwards the server
    // reports nullptr.
    connection.reset();

    EXPECT_EQ(server.Connection(), nullptr);
    TModbusTransaction transaction(256);
    // A read of one holding register at address 0, addressed to server 1.
    transaction.QueryBuffer().PutBlock("\x01\x03\x00\x00\x00\x01", 6);
    EXPECT_EQ(ErrorMessage([&] { server.ProcessTransaction(transaction); }), "There is no active connection");
    // The server may be attached again afterwards.
    TModbusConnection other;
    server.SetConnection(&other);
    EXPECT_EQ(other.Servers(0), &server);
}

TEST(ModbusServerTest, OnlyAnActiveConnectionOutsideADesignerCounts)
{
    TModbusServer server;
    EXPECT_EQ(ErrorMessage([&] { server.CheckConnected(); }), "There is no active connection");
    TModbusConnection connection;
    server.SetConnection(&connection);
    // A connection that is attached but not opened is not enough.
    EXPECT_EQ(ErrorMessage([&] { server.CheckConnected(); }), "There is no active connection");
    // A designing connection turns active without opening anything, and still does not count.
    connection.SetDesigning(true);
    connection.Open();
    ASSERT_TRUE(connection.Active());
    EXPECT_EQ(ErrorMessage([&] { server.CheckConnected(); }), "There is no active connection");
}

TEST(ModbusServerTest, ExceptionRepliesNeedARequestBeingProcessed)
{
    TModbusServer server;
    EXPECT_EQ(ErrorMessage([&] { server.CheckActiveTransaction(); }), "There is no active transaction");
    // EmitExceptionReply fails with the same message as CheckActiveTransaction when no request is
    // being processed.
    EXPECT_EQ(ErrorMessage([&] { server.EmitExceptionReply(seServerBusy); }), "There is no active transaction");
}

TEST(ModbusServerTest, AddressAndConnectionAreStoredAndRestored)
{
    TTestForm form(nullptr);
    form.SetName("Form1");
    // The components get the form as their owner, so WriteComponent writes them inside the form's
    // text; the test never deletes them.
    auto* connection = new TModbusConnection(&form);
    connection->SetName("Connection1");
    auto* server = new TModbusServer(&form);
    server->SetName("Server1");
    server->SetConnection(connection);
    server->SetAddress(17);

    // The address is written as a number, the connection by its component name.
    const std::string text = WriteComponent(form);
    EXPECT_NE(text.find("Address = 17"), std::string::npos) << text;
    EXPECT_NE(text.find("Connection = Connection1"), std::string::npos) << text;

    TTestForm restored(nullptr);
    // Reading restores the link by name, and the restored connection lists the restored server, as
    // the Servers(0) check shows.
    ReadComponent(text, restored);
    auto* copy = dynamic_cast<TModbusServer*>(restored.FindComponent("Server1"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Address(), 17);
    ASSERT_NE(copy->Connection(), nullptr);
    EXPECT_EQ(copy->Connection(), restored.FindComponent("Connection1"));
    EXPECT_EQ(copy->Connection()->Servers(0), copy);

    // At their defaults neither is stored.
    TTestForm plain(nullptr);
    // An unnamed server at address 1 with no connection: neither property appears in the stored
    // text.
    new TModbusServer(&plain);
    EXPECT_EQ(WriteComponent(plain).find("Address"), std::string::npos);
    EXPECT_EQ(WriteComponent(plain).find("Connection"), std::string::npos);
}

} // namespace
} // namespace Brevio
