// The settings enumerations of a connection and the worker's priority levels.
#pragma once

#include "Types.h"

#include <string>

namespace Brevio {

// Line speed in bits per second (BaudRateValue); brCustom takes the rate from CustomBaudRate.
enum TBaudRate : Byte {
    br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200,
    br38400, br56000, br57600, br115200, br128000, br256000, brCustom
};

// What the worker does with the line: send the clients' requests (cmClient), answer for the registered
// servers (cmServer), or only listen and report the valid frames it sees (cmMonitor).
enum TConnectionMode : Byte { cmClient, cmServer, cmMonitor };
// Character format: data bits, stop bits and parity of each character on the line.
enum TDataBits : Byte { db7, db8 };
enum TStopBits : Byte { sb1, sb2 };
enum TParityScheme : Byte { psNone, psOdd, psEven };
// How the modem lines pace the line: none; RTS raised around each send (RS-485 transceivers); RTS/CTS
// or DTR/DSR handshake, the line they drive then closed to ChangeRTS or ChangeDTR.
enum TFlowControl : Byte { fcNone, fcRtsToggle, fcRtsCts, fcDtrDsr };
// Frame format: binary with a CRC, frames ended by silence (tmRTU), or hexadecimal text between ':' and
// CR LF with an LRC (tmASCII).
enum TTransmissionMode : Byte { tmRTU, tmASCII };
// How a received RTU frame ends: at a silence of RealSilentInterval milliseconds (never below 16), or, in
// the precise mode, as soon as it is complete, else at the protocol's own silence (PreciseSilentInterval).
enum TFrameTiming : Byte { ftSilence, ftPrecise };
// Who switches RTS around a send under fcRtsToggle: the driver's RS-485 mode when the port has one, else the
// worker (rcAutomatic); always the worker (rcUserSpace); only the driver, refusing ports without it (rcKernel).
enum TRS485Control : Byte { rcAutomatic, rcUserSpace, rcKernel };

// Worker thread priority; on Linux a nice value of the worker's thread (see Thread.h).
enum TThreadPriority : Byte { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// 1..4294967295; zero is refused by the MaxRetries setter.
using TMaxRetries = Cardinal;
// A port name: "COM1", "ttyUSB0" or a path.
// "COMn" stands for /dev/ttyS(n-1) and a name without a slash for the device of that name under /dev.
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
inline constexpr const char* RS485ControlNames[] = {"rcAutomatic", "rcUserSpace", "rcKernel"};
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
