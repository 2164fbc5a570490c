// The serial ports of Windows come from the string values of the registry's SERIALCOMM key, in natural order.
#include "Platform/SerialPortList.h"
#include "Platform/Win32/SerialCommKey.h"
#include "SerialPorts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Brevio {
namespace {

// A key of the test's own under HKEY_CURRENT_USER, laid out as the drivers lay out SERIALCOMM.
class SerialCommKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Key,
                                  nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        RegCloseKey(Key);
        RegDeleteKeyW(HKEY_CURRENT_USER, Path.c_str());
    }

    void SetString(const wchar_t* name, const std::wstring& data, bool terminated = true)
    {
        const auto size = static_cast<DWORD>((data.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
        ASSERT_EQ(RegSetValueExW(Key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), size),
                  ERROR_SUCCESS);
    }

    const std::wstring Path = L"Software\\BrevioTest\\SERIALCOMM-" + std::to_wstring(GetCurrentProcessId());
    HKEY Key = nullptr;
};

TEST_F(SerialCommKey, ListsTheStringValuesInNaturalOrder)
{
    SetString(L"\\Device\\Serial1", L"COM10");
    SetString(L"\\Device\\Serial0", L"COM2");
    SetString(L"\\Device\\VCP0", L"COM1", false); // stored without its terminator
    const DWORD number = 5;
    ASSERT_EQ(RegSetValueExW(Key, L"NotAPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);

    const std::vector<TSerialCommEntry> entries = ReadSerialCommEntries(Key);
    ASSERT_EQ(entries.size(), 3u) << "the number value is skipped";
    std::vector<std::string> names;
    for (const TSerialCommEntry& entry : entries) {
        names.push_back(entry.Port);
        // Each port keeps the driver's device name it was listed under.
        const std::string expected = entry.Port == "COM10"  ? "\\Device\\Serial1"
                                     : entry.Port == "COM2" ? "\\Device\\Serial0"
                                                            : "\\Device\\VCP0";
        EXPECT_EQ(entry.Device, expected) << entry.Port;
    }
    SortNaturally(names);
    EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "COM10"}));
}

TEST(SerialPorts, TheSystemsListComesSortedAndNeverRaises)
{
    std::vector<std::string> ports{"left over"};
    EXPECT_NO_THROW(EnumerateSerialPorts(ports));
    std::vector<std::string> sorted = ports;
    SortNaturally(sorted);
    EXPECT_EQ(ports, sorted);
    for (const std::string& port : ports)
        EXPECT_NE(port, "left over");
}

} // namespace
} // namespace Brevio
