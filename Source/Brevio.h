// Brevio: Modbus over serial lines. Include this header for the whole public interface.
#pragma once

#include "Application.h"
#include "BrevioError.h"
#include "BrevioVersion.h"
#include "Component.h"
#include "ComponentStore.h"
#include "ConnectionTypes.h"
#include "DiagnosticAction.h"
#include "ModbusBuffer.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"
#include "ModbusDataServer.h"
#include "ModbusFileRecord.h"
#include "ModbusServer.h"
#include "ModbusTransaction.h"
#include "SerialPorts.h"
#include "Types.h"
