// The silence that ends a frame, from a connection's line settings: in milliseconds as the connection has
// always used it, and to the microsecond for the precise timing mode.
#pragma once

#include "ConnectionTypes.h"

namespace Brevio {

// RTU: SilentInterval character times of (data bits + parity bit + stop bits), the start bit not counted,
// rounded up to whole milliseconds. ASCII: SilentInterval is already in milliseconds. Never below 16 ms;
// values beyond the 32-bit range saturate at 4294967295. A custom rate of 0 in RTU raises
// std::domain_error.
Cardinal ComputeRealSilentInterval(TTransmissionMode mode, TBaudRate baudRate, Cardinal customBaudRate,
                                   TDataBits dataBits, TParityScheme parity, TStopBits stopBits,
                                   Cardinal silentInterval);

// The same silence in microseconds, as the Modbus serial line defines it, with no floor. RTU: 3.5 times
// the time of a whole character (start, data, parity and stop bits) at the rate, and a fixed 1750 us
// above 19200 bps; SilentInterval scales it, its default 4 giving exactly those figures (8 twice them).
// ASCII ends frames at CR LF, and its silence only cuts off a frame that stops halfway, so it stays the
// millisecond figure above. Rounded up; saturates at 4294967295; a custom rate of 0 in RTU raises
// std::domain_error.
Cardinal ComputePreciseSilentInterval(TTransmissionMode mode, TBaudRate baudRate, Cardinal customBaudRate,
                                      TDataBits dataBits, TParityScheme parity, TStopBits stopBits,
                                      Cardinal silentInterval);

} // namespace Brevio
