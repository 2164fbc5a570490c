// A program that includes windows.h after the library: its macros come later and still collide with
// nothing the library declared, and both sets of names stay usable.
#include "Brevio.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace Brevio {
namespace {

TEST(WindowsHeaders, ComeAfterWithoutHarm)
{
    EXPECT_EQ(INFINITE, 0xFFFFFFFFu);
    TModbusConnection connection;
    TModbusServer server;
    // Members and functions whose names windows.h turns into macros (winspool.h's SetPort, FormatMessage).
    connection.SetPort("COM7");
    EXPECT_EQ(connection.Port(), "COM7");
    EXPECT_EQ(FormatMessage("%d of %d", {1, 2}), "1 of 2");
    server.SetConnection(&connection);
    EXPECT_EQ(connection.ServerCount(), 1);
    // A connection's events still arrive through the library's queue once windows.h renamed PostMessage.
    Application().ProcessMessages();
    EXPECT_EQ(::WaitForSingleObject(Application().WakeupHandle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

} // namespace
} // namespace Brevio
