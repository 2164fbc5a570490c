#include "SilentInterval.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace Brevio {

namespace {

constexpr Cardinal MinimumSilence = 16;
// Above this rate the protocol fixes the silence instead of scaling it with the character time.
constexpr std::uint64_t FixedSilenceRate = 19200;
constexpr std::uint64_t FixedSilenceMicroseconds = 1750;
// The default SilentInterval, which stands for the protocol's 3.5 character times.
constexpr std::uint64_t DefaultSilentInterval = 4;

std::uint64_t LineRate(TBaudRate baudRate, Cardinal customBaudRate)
{
    const std::uint64_t rate = baudRate == brCustom ? customBaudRate : BaudRateValue(baudRate);
    if (rate == 0)
        throw std::domain_error("Division by zero");
    return rate;
}

// Data, parity and stop bits: a character on the line without its start bit.
std::uint64_t CharacterBits(TDataBits dataBits, TParityScheme parity, TStopBits stopBits)
{
    return (dataBits == db7 ? 7 : 8) + (parity != psNone ? 1 : 0) + (stopBits == sb2 ? 2 : 1);
}

Cardinal Saturated(std::uint64_t value)
{
    return static_cast<Cardinal>(std::min<std::uint64_t>(value, std::numeric_limits<Cardinal>::max()));
}

std::uint64_t DivideRoundingUp(std::uint64_t dividend, std::uint64_t divisor)
{
    return (dividend + divisor - 1) / divisor;
}

} // namespace

Cardinal ComputeRealSilentInterval(TTransmissionMode mode, TBaudRate baudRate, Cardinal customBaudRate,
                                   TDataBits dataBits, TParityScheme parity, TStopBits stopBits,
                                   Cardinal silentInterval)
{
    std::uint64_t value = silentInterval;
    if (mode == tmRTU) {
        const std::uint64_t rate = LineRate(baudRate, customBaudRate);
        // At most 11 x 4294967295 x 1000, well inside 64 bits; rounded up to whole milliseconds.
        value = DivideRoundingUp(CharacterBits(dataBits, parity, stopBits) * silentInterval * 1000, rate);
    }
    return Saturated(std::max<std::uint64_t>(value, MinimumSilence));
}

Cardinal ComputePreciseSilentInterval(TTransmissionMode mode, TBaudRate baudRate, Cardinal customBaudRate,
                                      TDataBits dataBits, TParityScheme parity, TStopBits stopBits,
                                      Cardinal silentInterval)
{
    if (mode != tmRTU)
        return Saturated(std::uint64_t{ComputeRealSilentInterval(mode, baudRate, customBaudRate, dataBits, parity,
                                                                 stopBits, silentInterval)} *
                         1000);
    const std::uint64_t rate = LineRate(baudRate, customBaudRate);
    if (rate > FixedSilenceRate)
        return Saturated(DivideRoundingUp(FixedSilenceMicroseconds * silentInterval, DefaultSilentInterval));
    // SilentInterval x 3.5 / 4 characters of (start bit + the rest) bits; the numerator is at most
    // 7 x 12 x 4294967295 x 1000000, inside 64 bits.
    const std::uint64_t bits = 1 + CharacterBits(dataBits, parity, stopBits);
    return Saturated(DivideRoundingUp(7 * bits * silentInterval * 1000000, 2 * DefaultSilentInterval * rate));
}

} // namespace Brevio
