// Integer words and value sequences shared by the whole library.
#pragma once

#include <cstdint>
#include <vector>

namespace Brevio {

using Byte = std::uint8_t;
using Word = std::uint16_t;
using Integer = std::int32_t;
using Cardinal = std::uint32_t;
using NativeUInt = std::uintptr_t;

using TFrameData = std::vector<std::uint8_t>;
using TBitValues = std::vector<bool>;
using TRegValues = std::vector<std::uint16_t>;
using TExceptionStatusValues = std::vector<bool>;
using TServerIdentificationData = std::vector<std::uint8_t>;

// A time-out of INFINITE waits without limit.
inline constexpr Cardinal INFINITE = 0xFFFFFFFFu;
// No device: all bits set, as a hooked port handle that was not provided.
inline constexpr NativeUInt INVALID_HANDLE_VALUE = ~NativeUInt{0};

} // namespace Brevio
