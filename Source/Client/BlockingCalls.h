// Calls that wait for one transaction's outcome, for console programs that have no event loop of their own.
// Each queues a request through the client's command of the same name, with a handler for its outcome, then
// handles the application's messages until that outcome arrives or the time limit passes.
#pragma once

#include "BrevioExport.h"
#include "ModbusClient.h"
#include "RequestOutcome.h"
#include "Types.h"

BREVIO_DLL_INTERFACE_BEGIN
namespace Brevio {

class TModbusFileRecordList;

// The time limit of the calls below when none is given, in milliseconds. An exchange ends by itself after
// ReceiveTimeout for each of MaxRetries tries (one second with the defaults), so the limit only matters when
// those are set higher, or to INFINITE.
inline constexpr Cardinal DefaultWaitLimit = 10000;

// Each call takes the arguments of the client command of the same name without "AndWait" and raises what that
// command raises (EBrevioError for an inactive connection or arguments out of range), before anything is sent.
// A protocol failure (no reply, a damaged or unexpected reply, an exception reply) is an outcome, never an
// exception; Completed is false when the time limit passed first or the outcome will never come (the connection
// closed meanwhile, or a broadcast from ServerAddress 0). Call them on the thread that created the client and
// its connection only (another thread gets EBrevioError "This call must be made on the application thread...").
// While they wait, every other message of that thread's loop is handled as usual, so the client's events, the
// connection's events and the events of the thread's other components fire as they would in an event loop; the
// client's own event for the request and its OnTransactionProcessed fire too. Several threads may each wait for
// their own clients at once.
// timeLimit is in milliseconds; INFINITE waits until the outcome arrives.
BREVIO_EXPORT TBitsOutcome ReadCoilsAndWait(TModbusClient& client, Word startBit, Word bitCount,
                              Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TBitsOutcome ReadDiscreteInputsAndWait(TModbusClient& client, Word startBit, Word bitCount,
                                       Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TRegistersOutcome ReadHoldingRegistersAndWait(TModbusClient& client, Word startReg, Word regCount,
                                              Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TRegistersOutcome ReadInputRegistersAndWait(TModbusClient& client, Word startReg, Word regCount,
                                            Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TWaitOutcome WriteSingleCoilAndWait(TModbusClient& client, Word bitAddr, bool bitValue,
                                    Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TWaitOutcome WriteSingleRegisterAndWait(TModbusClient& client, Word regAddr, Word regValue,
                                        Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TBitsOutcome ReadExceptionStatusAndWait(TModbusClient& client, Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TWaitOutcome WriteMultipleCoilsAndWait(TModbusClient& client, Word startBit, const TBitValues& bitValues,
                                       Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TWaitOutcome WriteMultipleRegistersAndWait(TModbusClient& client, Word startReg, const TRegValues& regValues,
                                           Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TServerIDOutcome ReportServerIDAndWait(TModbusClient& client, Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TFileRecordsOutcome ReadFileRecordAndWait(TModbusClient& client, const TModbusFileRecordList& fileRecList,
                                          Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TWaitOutcome WriteFileRecordAndWait(TModbusClient& client, const TModbusFileRecordList& fileRecList,
                                    Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TWaitOutcome MaskWriteSingleRegisterAndWait(TModbusClient& client, Word regAddr, Word andMask, Word orMask,
                                            Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TRegistersOutcome ReadWriteMultipleRegistersAndWait(TModbusClient& client, Word startRegToRead, Word regCountToRead,
                                                    Word startRegToWrite, const TRegValues& regValuesToWrite,
                                                    Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TDiagnosticsOutcome DiagnosticsAndWait(TModbusClient& client, TDiagnosticAction action,
                                       Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TCommEventCounterOutcome GetCommEventCounterAndWait(TModbusClient& client,
                                                                Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TCommEventLogOutcome GetCommEventLogAndWait(TModbusClient& client, Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TRegistersOutcome ReadFifoQueueAndWait(TModbusClient& client, Word fifoPointerAddress,
                                                     Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TDeviceIdentificationOutcome ReadDeviceIdentificationAndWait(TModbusClient& client,
                                                                        TReadDeviceIdCode readDeviceIdCode,
                                                                        Byte objectId = 0,
                                                                        Cardinal timeLimit = DefaultWaitLimit);
BREVIO_EXPORT TCustomOutcome InitCustomTransactionAndWait(TModbusClient& client, Byte command, const TFrameData& requestData,
                                            bool promiscuousMode, Cardinal timeLimit = DefaultWaitLimit);

} // namespace Brevio
BREVIO_DLL_INTERFACE_END
