// The diagnostic actions of function 0x08 and their sub-function codes.
#pragma once

#include "BrevioExport.h"
#include "Types.h"

BREVIO_DLL_INTERFACE_BEGIN
namespace Brevio {

// A diagnostic request (TModbusClient::Diagnostics) and the reply's Action; the result word is the echoed data or the
// counter. A value beyond the last member raises "Diagnostic action was not recognized".
enum TDiagnosticAction : Byte {
    // Sub-function 0x0000: the server echoes the data word (0xA537 sent).
    daReturnQueryData,
    // 0x0001 with data 0x0000: restart the server's serial line, keeping its event log; echoed.
    daRestartCommsOption,
    // 0x0001 with data 0xFF00: the same restart, clearing the event log; echoed.
    daRestartCommsOptionAndClearEventLog,
    // 0x0002: the server's diagnostic register.
    daReturnDiagnosticRegister,
    // 0x0004: the server stops replying (to this request too) until a restart communications request.
    daForceListenOnlyMode,
    // 0x000A: clears the counters below and the diagnostic register; echoed.
    daClearCountersAndDiagnosticRegister,
    // 0x000B: messages the server saw on the line.
    daReturnBusMessageCount,
    // 0x000C: frames with an error check (CRC or LRC) failure.
    daReturnBusCommErrorCount,
    // 0x000D: exception replies the server sent.
    daReturnBusExceptionErrorCount,
    // 0x000E: messages addressed to the server (broadcasts included).
    daReturnServerMessageCount,
    // 0x000F: messages the server did not reply to.
    daReturnServerNoReplyCount,
    // 0x0010: negative acknowledge replies sent.
    daReturnServerNegativeAcknowledgeCount,
    // 0x0011: server busy replies sent.
    daReturnServerBusyCount,
    // 0x0012: frames lost to character overrun.
    daReturnBusCharacterOverrunCount,
    // 0x0014: clears the overrun counter and flag; echoed.
    daClearOverrunCounterAndFlag,
};

// Whether a normal reply to the action only echoes the data word sent (the actions marked "echoed" above): the
// client then checks the echo, reports Result 0, and a normal reply means the echo matched. Otherwise the
// reply's data word is the Result. A value outside the enumeration raises "Diagnostic action was not
// recognized".
BREVIO_EXPORT bool DiagnosticEchoesData(TDiagnosticAction action);

} // namespace Brevio
BREVIO_DLL_INTERFACE_END
