#include "SilentInterval.h"

#include <limits>
#include <stdexcept>

namespace Brevio {

namespace {
constexpr Cardinal MinimumSilence = 16;
}

Cardinal ComputeRealSilentInterval(TTransmissionMode mode, TBaudRate baudRate, Cardinal customBaudRate,
                                   TDataBits dataBits, TParityScheme parity, TStopBits stopBits,
                                   Cardinal silentInterval)
{
    std::uint64_t value = silentInterval;
    if (mode == tmRTU) {
        const std::uint64_t rate = baudRate == brCustom ? customBaudRate : BaudRateValue(baudRate);
        if (rate == 0)
            throw std::domain_error("Division by zero");
        const std::uint64_t bits = (dataBits == db7 ? 7 : 8) + (parity != psNone ? 1 : 0) + (stopBits == sb2 ? 2 : 1);
        // At most 11 x 4294967295 x 1000, well inside 64 bits; rounded up to whole milliseconds.
        const std::uint64_t product = bits * silentInterval * 1000;
        value = (product + rate - 1) / rate;
    }
    if (value < MinimumSilence)
        value = MinimumSilence;
    if (value > std::numeric_limits<Cardinal>::max())
        value = std::numeric_limits<Cardinal>::max();
    return static_cast<Cardinal>(value);
}

} // namespace Brevio
