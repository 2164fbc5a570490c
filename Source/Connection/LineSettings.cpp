/*
 * Builds the line-settings record from a connection's serial settings. From such a record it also
 * derives the packed flag word and the time one character takes on the line, all as pure
 * computations with no device access.
 */
#include "LineSettings.h"

#include <algorithm>
#include <cstdint>

namespace Brevio {

TLineSettings MakeLineSettings(TBaudRate baudRate, Cardinal customBaudRate, TDataBits dataBits,
                               TParityScheme parity, TStopBits stopBits, TFlowControl flowControl,
                               bool dtrEnabled, bool rtsEnabled)
{
    TLineSettings settings;
    // A custom rate is taken exactly as given, even 0; CharacterTime guards against dividing by
    // it.
    settings.BaudRate = baudRate == brCustom ? customBaudRate : BaudRateValue(baudRate);
    settings.Binary = true;
    settings.ParityCheck = parity != psNone;
    settings.OutxCtsFlow = flowControl == fcRtsCts;
    settings.OutxDsrFlow = flowControl == fcDtrDsr;

    if (flowControl == fcDtrDsr)
        settings.DtrControl = lcHandshake;
    else
        settings.DtrControl = dtrEnabled ? lcEnable : lcDisable;

    if (flowControl == fcRtsCts)
        settings.RtsControl = lcHandshake;
    else if (flowControl == fcRtsToggle)
        settings.RtsControl = lcDisable; // the send step raises and lowers RTS itself
    else
        settings.RtsControl = rtsEnabled ? lcEnable : lcDisable;

    // Any data-bits value other than db7 gives 8.
    settings.ByteSize = dataBits == db7 ? 7 : 8;
    settings.Parity = parity;
    settings.StopBits = stopBits;
    settings.XonChar = 0x11;
    settings.XoffChar = 0x13;
    return settings;
}

Cardinal TLineSettings::Flags() const
{
    Cardinal flags = 0;
    if (Binary)
        flags |= 0x0001;
    if (ParityCheck)
        flags |= 0x0002;
    if (OutxCtsFlow)
        flags |= 0x0004;
    if (OutxDsrFlow)
        flags |= 0x0008;
    // DtrControl is shifted to start at bit 4 and RtsControl at bit 12, above the four single-bit
    // flags.
    flags |= Cardinal{DtrControl} << 4;
    flags |= Cardinal{RtsControl} << 12;
    return flags;
}

std::chrono::microseconds TLineSettings::CharacterTime() const
{
    // Counts a start bit, the data bits, a parity bit unless psNone, and two stop bits for sb2 or
    // one otherwise: 8 data bits, even parity and sb1 give 11.
    const std::int64_t bits = 1 + ByteSize + (Parity != psNone ? 1 : 0) + (StopBits == sb2 ? 2 : 1);
    const std::int64_t rate = std::max<std::int64_t>(BaudRate, 1);
    // Rounded up to whole microseconds: 11 bits at 19200 baud give 572.9, so 573.
    return std::chrono::microseconds((bits * 1000000 + rate - 1) / rate);
}

} // namespace Brevio
