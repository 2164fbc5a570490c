// Integer words and value sequences shared by the whole library.
#pragma once

#include <cstdint>
#include <vector>

namespace Brevio {

// Fixed-width integers under the names the interface uses: 8-bit byte, 16-bit Modbus word, 32-bit signed and
// unsigned, and an unsigned integer the size of a pointer (message parameters, port handles).
using Byte = std::uint8_t;
using Word = std::uint16_t;
using Integer = std::int32_t;
using Cardinal = std::uint32_t;
using NativeUInt = std::uintptr_t;

// Raw bytes of a request's or reply's data (custom requests, the PDU after the function code).
using TFrameData = std::vector<std::uint8_t>;
// Coil and discrete input values, element i for the address start + i.
using TBitValues = std::vector<bool>;
// Register values, element i for the address start + i.
using TRegValues = std::vector<std::uint16_t>;
// The eight exception status outputs, output i in element i.
using TExceptionStatusValues = std::vector<bool>;
// Report server ID data: a client receives every byte after the reply's byte count (run indicator included); a
// server supplies only the ID bytes and the library appends the run indicator.
using TServerIdentificationData = std::vector<std::uint8_t>;
// The event bytes of a comm event log (0x0C), the most recent first.
using TCommEventLogData = std::vector<std::uint8_t>;

// What a program's event loop waits on to learn that the library has work for it: a file descriptor, readable
// while set, on Linux (poll it); an event HANDLE on Windows (WaitForMultipleObjects or MsgWaitForMultipleObjects).
#ifdef _WIN32
using TWaitHandle = void*;
#else
using TWaitHandle = int;
#endif

// windows.h defines INFINITE and INVALID_HANDLE_VALUE as macros with the same values: where it came first, its
// macros stand in for these constants (INVALID_HANDLE_VALUE is then a HANDLE; cast it to NativeUInt to compare).
#ifndef INFINITE
// A time-out of INFINITE waits without limit.
inline constexpr Cardinal INFINITE = 0xFFFFFFFFu;
#endif
#ifndef INVALID_HANDLE_VALUE
// No device: all bits set, as a hooked port handle that was not provided.
inline constexpr NativeUInt INVALID_HANDLE_VALUE = ~NativeUInt{0};
#endif

} // namespace Brevio
