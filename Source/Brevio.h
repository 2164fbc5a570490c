// Brevio: Modbus over serial lines. Include this header for the whole public interface. Every public operation,
// setter and event runs on the application thread (the thread that started the program, or the one bound by
// Application().BindToCurrentThread()), except the connection's OnBeforeFrameSendAsync, OnAfterFrameSendAsync
// and OnPreprocessIncomingFrame, which fire on its worker thread. A component created on another thread
// belongs to that thread instead, whose own message loop delivers its events (Application.h).
// Misuse, out-of-range values and port failures raise EBrevioError; protocol failures are reported in
// TTransactionInfo.Reply, never raised.
#pragma once

#include "Application.h"
#include "BlockingCalls.h"
#include "BrevioError.h"
#include "BrevioVersion.h"
#include "BusAnalyser.h"
#include "Component.h"
#include "ComponentStore.h"
#include "ConnectionTypes.h"
#include "DeviceIdentification.h"
#include "DiagnosticAction.h"
#include "FrameFields.h"
#include "FrameReport.h"
#include "HexBytes.h"
#include "LineFrame.h"
#include "ModbusBuffer.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "ModbusDataServer.h"
#include "ModbusFileRecord.h"
#include "ModbusServer.h"
#include "ModbusTransaction.h"
#include "RegisterValues.h"
#include "RequestOutcome.h"
#include "SerialPorts.h"
#include "Types.h"
