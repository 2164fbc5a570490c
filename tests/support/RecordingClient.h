// Brevio clients and servers as nodes of a pseudo-terminal bus (TBus), and a client that records what each
// finished transaction reported, for end-to-end tests that pump the application thread while they wait.
#pragma once

#include "ApplicationWait.h"
#include "Bus.h"
#include "ModbusClient.h"
#include "ModbusConnection.h"

#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace Brevio::Testing {

// Opens Connection on node Node of Bus in Mode. A listening worker purges the line when it starts; this gives
// it the time to get there, so that it does not purge the test's first frame.
void Join(TModbusConnection& connection, const TBus& bus, std::size_t node, TConnectionMode mode,
          TTransmissionMode transmission = tmRTU);

// A client that records the outcome and the values of every transaction it finishes: the last values of each
// kind, whatever event brought them.
class TRecordingClient {
public:
    TRecordingClient(TModbusConnection& connection, Byte serverAddress, Cardinal receiveTimeout = 1000);

    // Waits for the transaction and returns its outcome.
    TTransactionInfo Await(Cardinal id);

    TModbusClient Client;
    std::map<Cardinal, TTransactionInfo> Done;
    TBitValues Bits;
    TRegValues Regs; // also the values read by read/write multiple registers
    TExceptionStatusValues Status;
    TServerIdentificationData ServerId;
    Word DiagnosticResult = 0;
    std::vector<TRegValues> FileRecords; // the values of each record read
};

} // namespace Brevio::Testing
