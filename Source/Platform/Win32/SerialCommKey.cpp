/*
 * Lists serial ports from the string values of the registry's SERIALCOMM key; each entry pairs a
 * value's name with its data, both converted from UTF-16 to UTF-8. ReadSerialCommEntries sizes its
 * buffers once from the key's longest name and data, then enumerates values by index until the
 * registry reports no more. SerialCommEntries opens the key and closes it after the read, and
 * ListSerialPorts keeps only each entry's Port.
 */
#include "SerialCommKey.h"

#include "Platform/SerialPortList.h"

namespace Brevio {

namespace {

// Measures the UTF-8 size first, then converts into a string of that size; a failed measure gives
// an empty string.
std::string Narrow(const wchar_t* text, std::size_t length)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), size, nullptr, nullptr);
    return result;
}

} // namespace

std::vector<TSerialCommEntry> ReadSerialCommEntries(HKEY key)
{
    std::vector<TSerialCommEntry> entries;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName,
                         &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return entries;
    // The longest name is counted in characters without its terminator, hence the +1; the longest
    // data is in bytes, so a 10-byte value gives 10 / 2 + 1 = 6 wide characters.
    std::wstring name(longestName + 1, L'\0');
    std::wstring data(longestData / sizeof(wchar_t) + 1, L'\0');
    for (DWORD index = 0;; ++index) {
        // RegEnumValueW overwrites both lengths with what it returned, so each pass resets them to
        // the full buffer sizes.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        // A value added since the sizes were taken is too long for them: it is left out, not the list.
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        // The stored string may or may not end in its terminator.
        std::size_t length = dataSize / sizeof(wchar_t);
        // A 10-byte "COM4" with its terminator gives length 5, trimmed here to 4.
        while (length > 0 && data[length - 1] == L'\0')
            --length;
        // Values whose data is empty or only terminators are left out.
        if (length > 0)
            entries.push_back({Narrow(name.data(), nameLength), Narrow(data.data(), length)});
    }
    return entries;
}

std::vector<TSerialCommEntry> SerialCommEntries()
{
    HKEY key = nullptr;
    // A key that is missing or cannot be opened yields an empty list, not an error.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::vector<TSerialCommEntry> entries = ReadSerialCommEntries(key);
    RegCloseKey(key);
    return entries;
}

std::vector<std::string> ListSerialPorts()
{
    std::vector<std::string> names;
    for (const TSerialCommEntry& entry : SerialCommEntries())
        names.push_back(entry.Port);
    return names;
}

} // namespace Brevio
