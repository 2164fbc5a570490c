// The settings enumerations of a connection and the worker's priority levels.
#pragma once

#include "Types.h"

#include <string>

namespace Brevio {

enum TBaudRate : Byte {
    br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200,
    br38400, br56000, br57600, br115200, br128000, br256000, brCustom
};

enum TConnectionMode : Byte { cmClient, cmServer, cmMonitor };
enum TDataBits : Byte { db7, db8 };
enum TStopBits : Byte { sb1, sb2 };
enum TParityScheme : Byte { psNone, psOdd, psEven };
enum TFlowControl : Byte { fcNone, fcRtsToggle, fcRtsCts, fcDtrDsr };
enum TTransmissionMode : Byte { tmRTU, tmASCII };
// How a received RTU frame ends: at a silence of RealSilentInterval milliseconds (never below 16), or, in
// the precise mode, as soon as it is complete, else at the protocol's own silence (PreciseSilentInterval).
enum TFrameTiming : Byte { ftSilence, ftPrecise };

// Worker thread priority; on Linux a nice value of the worker's thread (see Thread.h).
enum TThreadPriority : Byte { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// 1..4294967295; zero is refused by the MaxRetries setter.
using TMaxRetries = Cardinal;
// A port name: "COM1", "ttyUSB0" or a path.
using TSerialPort = std::string;

// Member names in ordinal order, as stored in component descriptions.
inline constexpr const char* BaudRateNames[] = {"br110",    "br300",    "br600",    "br1200",  "br2400",  "br4800",
                                                "br9600",   "br14400",  "br19200",  "br38400", "br56000", "br57600",
                                                "br115200", "br128000", "br256000", "brCustom"};
inline constexpr const char* ConnectionModeNames[] = {"cmClient", "cmServer", "cmMonitor"};
inline constexpr const char* DataBitsNames[] = {"db7", "db8"};
inline constexpr const char* StopBitsNames[] = {"sb1", "sb2"};
inline constexpr const char* ParitySchemeNames[] = {"psNone", "psOdd", "psEven"};
inline constexpr const char* FlowControlNames[] = {"fcNone", "fcRtsToggle", "fcRtsCts", "fcDtrDsr"};
inline constexpr const char* TransmissionModeNames[] = {"tmRTU", "tmASCII"};
inline constexpr const char* FrameTimingNames[] = {"ftSilence", "ftPrecise"};
inline constexpr const char* ThreadPriorityNames[] = {"tpIdle",   "tpLowest",  "tpLower",       "tpNormal",
                                                      "tpHigher", "tpHighest", "tpTimeCritical"};

// Bits per second named by a rate other than brCustom.
constexpr Cardinal BaudRateValue(TBaudRate rate)
{
    constexpr Cardinal Rates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200,
                                  38400, 56000, 57600, 115200, 128000, 256000};
    return rate < brCustom ? Rates[rate] : 0;
}

} // namespace Brevio
