// The silence that ends a frame, in milliseconds, from a connection's line settings.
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

} // namespace Brevio
