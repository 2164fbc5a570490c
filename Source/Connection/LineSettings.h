// The line-settings record of a connection: a pure function of its settings, so it is tested without a port.
#pragma once

#include "ConnectionTypes.h"
#include "Platform/SerialDevice.h"

namespace Brevio {

// Fills every field from the settings: the rate named by BaudRate (CustomBaudRate with brCustom), parity
// checked unless psNone, CTS flow and RTS handshake with fcRtsCts, DSR flow and DTR handshake with
// fcDtrDsr, RTS left to the send step with fcRtsToggle, otherwise each line enabled as its flag says.
TLineSettings MakeLineSettings(TBaudRate baudRate, Cardinal customBaudRate, TDataBits dataBits,
                               TParityScheme parity, TStopBits stopBits, TFlowControl flowControl,
                               bool dtrEnabled, bool rtsEnabled);

} // namespace Brevio
