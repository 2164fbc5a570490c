/*
 * Opens Brevio connections on bus nodes and records what a client's events report. The constructor
 * routes each read event into its field, so each field holds the latest result of its kind, and
 * OnTransactionProcessed files every outcome under its transaction ID. Await pumps application
 * messages until that ID appears in Done.
 */
#include "RecordingClient.h"

#include "Application.h"
#include "ModbusFileRecord.h"

#include <gtest/gtest.h>

namespace Brevio::Testing {

using namespace std::chrono_literals;

void Join(TModbusConnection& connection, const TBus& bus, std::size_t node, TConnectionMode mode,
          TTransmissionMode transmission)
{
    connection.SetPort(bus.NodePath(node));
    connection.SetConnectionMode(mode);
    connection.SetTransmissionMode(transmission);
    connection.Open();
    // Client mode gets no pause; for the others the condition never holds, so WaitFor just pumps
    // messages for the full 50 ms.
    if (mode != cmClient)
        WaitFor([] { return false; }, 50ms);
}

TRecordingClient::TRecordingClient(TModbusConnection& connection, Byte serverAddress, Cardinal receiveTimeout)
{
    connection.SetReceiveTimeout(receiveTimeout);
    Client.SetConnection(&connection);
    Client.SetServerAddress(serverAddress);
    // One handler serves coils and discrete inputs, so Bits holds whichever of the two was read
    // last.
    const auto bits = [this](TComponent*, const TTransactionInfo&, Word, Word, const TBitValues& values) {
        Bits = values;
    };
    const auto regs = [this](TComponent*, const TTransactionInfo&, Word, Word, const TRegValues& values) {
        Regs = values;
    };
    Client.OnCoilsRead = bits;
    Client.OnDiscreteInputsRead = bits;
    Client.OnHoldingRegistersRead = regs;
    Client.OnInputRegistersRead = regs;
    // Only the values read are kept; the written address, count and values are ignored.
    Client.OnMultipleRegistersReadWrite = [this](TComponent*, const TTransactionInfo&, Word, Word,
                                                 const TRegValues& values, Word, Word, const TRegValues&) {
        Regs = values;
    };
    Client.OnExceptionStatusRead = [this](TComponent*, const TTransactionInfo&, const TExceptionStatusValues& values) {
        Status = values;
    };
    Client.OnServerIdentificationReport = [this](TComponent*, const TTransactionInfo&, Integer,
                                                 const TServerIdentificationData& data) { ServerId = data; };
    Client.OnDiagnostics = [this](TComponent*, const TTransactionInfo&, TDiagnosticAction, Word result) {
        DiagnosticResult = result;
    };
    Client.OnFileRecordRead = [this](TComponent*, const TTransactionInfo&, TModbusFileRecordList& records) {
        // Cleared first, so FileRecords holds only the last file record read, one vector of
        // register values per record.
        FileRecords.clear();
        for (Integer i = 0; i < records.Count(); ++i) {
            TRegValues values;
            for (Integer k = 0; k < records.Items(i).RegCount(); ++k)
                values.push_back(records.Items(i).RegValues(k));
            FileRecords.push_back(values);
        }
    };
    Client.OnTransactionProcessed = [this](TComponent*, const TTransactionInfo& info, Byte, bool) {
        // A repeated ID overwrites the earlier outcome.
        Done[info.ID] = info;
    };
}

TTransactionInfo TRecordingClient::Await(Cardinal id)
{
    // A failed wait is only an expectation; Done[id] then inserts and returns a
    // default-constructed TTransactionInfo.
    EXPECT_TRUE(WaitFor([&] { return Done.count(id) != 0; })) << "transaction " << id << " never finished";
    return Done[id];
}

} // namespace Brevio::Testing
