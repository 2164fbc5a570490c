// A program that includes windows.h, in full, before the library: the macros it defines (INFINITE,
// INVALID_HANDLE_VALUE, PostMessage, min and max among them) must neither break the library's headers nor
// change what their declarations link to.
#include <windows.h>

#include "Brevio.h"

#include <gtest/gtest.h>

namespace Brevio {
namespace {

TEST(WindowsHeaders, ComeFirstWithoutHarm)
{
    EXPECT_EQ(INFINITE, 0xFFFFFFFFu);
    EXPECT_EQ(reinterpret_cast<NativeUInt>(INVALID_HANDLE_VALUE), ~NativeUInt{0});
    TModbusConnection connection;
    TModbusClient client;
    // Members and functions whose names windows.h turns into macros (winspool.h's SetPort, FormatMessage).
    connection.SetPort("COM7");
    EXPECT_EQ(connection.Port(), "COM7");
    EXPECT_EQ(FormatMessage("%d of %d", {1, 2}), "1 of 2");
    client.SetConnection(&connection);
    EXPECT_THROW(client.ReadHoldingRegisters(0, 1), EBrevioError);
    // The wake-up handle is an event the program can wait on with the system's own calls.
    EXPECT_EQ(::WaitForSingleObject(Application().WakeupHandle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

} // namespace
} // namespace Brevio
