// Replies decoded end to end: the test answers each request on the line and looks at the typed event.
#include "ModbusFileRecord.h"
#include "PtyPeer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace Brevio::Testing {
namespace {

using TCommand = std::function<void(TModbusClient&)>;

// The CRC bytes of an RTU ADU, as the register value a decoder reading into them sees.
Word CrcAsRegister(const TFrameData& adu)
{
    // The CRC is computed over the ADU with RTU framing, and its two bytes are read with the first
    // one as the high byte.
    const TFrameData framed = WithErrorCheck(tmRTU, adu);
    return static_cast<Word>(framed[framed.size() - 2] << 8 | framed.back());
}

// Count values from Bytes, least significant bit first; false beyond them.
TBitValues BitsOf(const TFrameData& bytes, std::size_t count)
{
    // Value i comes from byte i / 8 at bit i % 8; for example 0x05 gives true, false, true.
    TBitValues values(count);
    // Values whose byte lies past the end keep the false they were created with.
    for (std::size_t i = 0; i < count && i / 8 < bytes.size(); ++i)
        values[i] = (bytes[i / 8] >> (i % 8) & 1) != 0;
    return values;
}

class ReplyDecoding : public testing::Test {
protected:
    // 1000 for answered exchanges; ReplyDecodingWithoutAnswer passes 50 so that unanswered
    // requests end sooner.
    explicit ReplyDecoding(Cardinal receiveTimeout = 1000) : Peer(tmRTU, 1, receiveTimeout)
    {
        // Every processed transaction is appended, so a longer Processed shows that an exchange
        // has finished.
        Peer.Client().OnTransactionProcessed = [this](TComponent*, const TTransactionInfo& info, Byte, bool) {
            Processed.push_back(info);
        };
    }

    // Issues the command, answers it with Reply (no answer when empty) and waits until it is processed.
    void Exchange(const TCommand& command, const TFrameData& reply)
    {
        // Counting from the current size means only this command's outcome ends the wait.
        const std::size_t before = Processed.size();
        command(Peer.Client());
        // Answer is given the ADU without its CRC; the cases that read CRC bytes as data expect it
        // to be appended.
        if (!reply.empty())
            Peer.Answer(reply);
        // A failed ASSERT here ends only Exchange, so the caller's later checks still run.
        ASSERT_TRUE(TPtyPeer::WaitFor([&] { return Processed.size() > before; })) << "no outcome arrived";
    }

    // srNone while nothing has been processed.
    TServerReply LastReply() const { return Processed.empty() ? srNone : Processed.back().Reply; }

    TPtyPeer Peer;
    std::vector<TTransactionInfo> Processed;
};

// Copies of a register event's arguments, so they can be checked after the handler returns.
struct TRegistersEvent {
    TTransactionInfo Info;
    Word Start = 0;
    Word Count = 0;
    TRegValues Values;
};

// The returned handler writes into target by reference, so target must outlive every event it
// catches.
TMultipleRegistersAccessEvent Capture(std::optional<TRegistersEvent>& target)
{
    return [&target](TComponent*, const TTransactionInfo& info, Word start, Word count, const TRegValues& values) {
        target = TRegistersEvent{info, start, count, values};
    };
}

TEST_F(ReplyDecoding, RegisterReadsCheckTheByteCountAndReadEachValueInsideTheFrame)
{
    // Both announce 6 data bytes for three registers but carry only 3 or 4 of them.
    const TFrameData threeDataBytes{0x01, 0x03, 0x06, 0x12, 0x34, 0x56};
    const TFrameData fourDataBytes{0x01, 0x03, 0x06, 0x12, 0x34, 0x56, 0x78};
    struct Case {
        const char* Name;
        Word Count;
        TFrameData Reply;
        TServerReply Outcome;
        TRegValues Values;
    };
    // For two registers the byte count must be exactly 4: 0x000A and 0x0102 give 10 and 258, and
    // bytes after the counted data are ignored. When the count runs past the data sent, values are
    // read from the appended CRC bytes as long as they lie inside the frame.
    const std::vector<Case> cases = {
        {"exact", 2, {0x01, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x02}, srNormalReply, {10, 258}},
        // The byte count is exactly 2N: 2N+1 (one that halved, rounded down, gives N) is no answer either.
        {"odd byte count 2N+1", 2, {0x01, 0x03, 0x05, 0x00, 0x0A, 0x01, 0x02, 0x03}, srUnmatchedReply, {0, 0}},
        {"byte count 2N+2", 2, {0x01, 0x03, 0x06, 0x00, 0x0A, 0x01, 0x02, 0x03, 0x04}, srUnmatchedReply, {0, 0}},
        {"extra bytes ignored", 2, {0x01, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x02, 0xEE, 0xEE}, srNormalReply, {10, 258}},
        {"last value from the CRC bytes", 3, fourDataBytes, srNormalReply,
         {0x1234, 0x5678, CrcAsRegister(fourDataBytes)}},
        // The third value would end past the frame; the values read before it stay.
        {"value past the frame", 3, threeDataBytes, srUnmatchedReply,
         {0x1234, static_cast<Word>(0x5600 | WithErrorCheck(tmRTU, threeDataBytes)[6]), 0}},
    };
    std::optional<TRegistersEvent> event;
    Peer.Client().OnHoldingRegistersRead = Capture(event);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        event.reset();
        // Every case reads from address 100, so the event's Start and Count always echo the
        // request whatever the reply says.
        Exchange([&](TModbusClient& client) { client.ReadHoldingRegisters(100, c.Count); }, c.Reply);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->Info.Reply, c.Outcome);
        // The typed event and the processed event must agree on the outcome.
        EXPECT_EQ(LastReply(), c.Outcome) << "the processed event sees the same outcome";
        EXPECT_EQ(event->Start, 100);
        EXPECT_EQ(event->Count, c.Count);
        // A refused byte count leaves every value 0; a value running past the frame leaves only
        // itself and the ones after it 0.
        EXPECT_EQ(event->Values, c.Values);
    }
}

TEST_F(ReplyDecoding, ExceptionReplyReportsTheRequestWithZeroValues)
{
    std::optional<TRegistersEvent> event;
    Peer.Client().OnInputRegistersRead = Capture(event);
    bool holdingFired = false;
    Peer.Client().OnHoldingRegistersRead = [&](auto&&...) { holdingFired = true; };
    // Function 0x84 is 0x04, read input registers, with the exception bit 0x80 set; code 2
    // follows.
    Exchange([](TModbusClient& c) { c.ReadInputRegisters(7, 3); }, {0x01, 0x84, 0x02});
    ASSERT_TRUE(event);
    // Only the handler for the requested function fires, even on an exception reply.
    EXPECT_FALSE(holdingFired);
    EXPECT_EQ(event->Info.Reply, srExceptionReply);
    EXPECT_EQ(event->Info.Exception, seIllegalDataAddress);
    EXPECT_EQ(event->Info.ExceptionCode, 2);
    EXPECT_EQ(event->Start, 7);
    EXPECT_EQ(event->Count, 3);
    // An exception reply still reports the requested start and count, with one zero for each
    // register asked for.
    EXPECT_EQ(event->Values, TRegValues(3, 0));
}

TEST_F(ReplyDecoding, BitReadsNeedTheExactByteCount)
{
    struct Case {
        const char* Name;
        bool Coils;
        Word Count;
        TFrameData Reply;
        TServerReply Outcome;
        TBitValues Values;
    };
    // N bits need exactly (N + 7) / 8 data bytes. Ten coils take 2, and 0xCD, 0x01 give
    // 1,0,1,1,0,0,1,1 then 1,0; eight coils take 1, so a byte count of 2 is refused with every
    // value false.
    const std::vector<Case> cases = {
        {"ten coils", true, 10, {0x01, 0x01, 0x02, 0xCD, 0x01}, srNormalReply,
         {true, false, true, true, false, false, true, true, true, false}},
        {"eight coils, byte count 2", true, 8, {0x01, 0x01, 0x02, 0xFF, 0xFF}, srUnmatchedReply, TBitValues(8)},
        {"discrete inputs", false, 3, {0x01, 0x02, 0x01, 0x05}, srNormalReply, {true, false, true}},
        // 4 data bytes announced; with the CRC bytes the frame holds 3 of them. The bits are read byte by byte,
        // so the values of the three bytes inside the frame stay.
        {"data past the frame", false, 25, {0x01, 0x02, 0x04, 0xFF}, srUnmatchedReply,
         BitsOf({0xFF, Byte(CrcAsRegister({0x01, 0x02, 0x04, 0xFF}) >> 8),
                 Byte(CrcAsRegister({0x01, 0x02, 0x04, 0xFF}))}, 25)},
    };
    bool coilsEvent = false;
    TBitValues values;
    TTransactionInfo info;
    // One handler per function; coils records which of the two ran.
    const auto capture = [&](bool coils) {
        return [&, coils](TComponent*, const TTransactionInfo& i, Word start, Word, const TBitValues& v) {
            EXPECT_EQ(start, 19);
            coilsEvent = coils;
            info = i;
            values = v;
        };
    };
    Peer.Client().OnCoilsRead = capture(true);
    Peer.Client().OnDiscreteInputsRead = capture(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cleared so values left from an earlier case cannot pass for this one.
        values.clear();
        Exchange(
            [&](TModbusClient& client) {
                if (c.Coils)
                    client.ReadCoils(19, c.Count);
                else
                    client.ReadDiscreteInputs(19, c.Count);
            },
            c.Reply);
        EXPECT_EQ(coilsEvent, c.Coils);
        EXPECT_EQ(info.Reply, c.Outcome);
        // For "data past the frame", 25 inputs need 4 bytes but the frame holds 0xFF and the two
        // CRC bytes, so bits 0 to 23 come from those and bit 24 stays false.
        EXPECT_EQ(values, c.Values);
    }
}

TEST_F(ReplyDecoding, WriteEchoesMustRepeatTheRequest)
{
    struct Case {
        const char* Name;
        TCommand Command;
        TFrameData Reply;
        TServerReply Outcome;
    };
    const TRegValues registers{0x000A, 0x0102};
    const TBitValues coils{true, false, true};
    // Each function appears twice: an exact echo gives a normal reply, and a change in one field
    // gives an unmatched one. 1234 is 0x04D2, and a coil switched on is echoed as 0xFF00.
    const std::vector<Case> cases = {
        {"single register", [](TModbusClient& c) { c.WriteSingleRegister(5, 1234); },
         {0x01, 0x06, 0x00, 0x05, 0x04, 0xD2}, srNormalReply},
        {"single register, other value", [](TModbusClient& c) { c.WriteSingleRegister(5, 1234); },
         {0x01, 0x06, 0x00, 0x05, 0x04, 0xD3}, srUnmatchedReply},
        {"single coil", [](TModbusClient& c) { c.WriteSingleCoil(0xAC, true); }, {0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00},
         srNormalReply},
        {"single coil, other value", [](TModbusClient& c) { c.WriteSingleCoil(0xAC, true); },
         {0x01, 0x05, 0x00, 0xAC, 0x00, 0x00}, srUnmatchedReply},
        {"multiple registers", [&](TModbusClient& c) { c.WriteMultipleRegisters(1, registers); },
         {0x01, 0x10, 0x00, 0x01, 0x00, 0x02}, srNormalReply},
        {"multiple registers, other start", [&](TModbusClient& c) { c.WriteMultipleRegisters(1, registers); },
         {0x01, 0x10, 0x00, 0x02, 0x00, 0x02}, srUnmatchedReply},
        {"multiple coils", [&](TModbusClient& c) { c.WriteMultipleCoils(19, coils); },
         {0x01, 0x0F, 0x00, 0x13, 0x00, 0x03}, srNormalReply},
        {"multiple coils, other quantity", [&](TModbusClient& c) { c.WriteMultipleCoils(19, coils); },
         {0x01, 0x0F, 0x00, 0x13, 0x00, 0x04}, srUnmatchedReply},
        {"mask write", [](TModbusClient& c) { c.MaskWriteSingleRegister(4, 0xF2, 0x25); },
         {0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25}, srNormalReply},
        {"mask write, other OR mask", [](TModbusClient& c) { c.MaskWriteSingleRegister(4, 0xF2, 0x25); },
         {0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x26}, srUnmatchedReply},
    };
    // Whatever the reply says, the events report what was requested.
    TModbusClient& client = Peer.Client();
    // Counts handler calls so each case can show that exactly one handler fired.
    int events = 0;
    client.OnSingleRegisterWrite = [&](TComponent*, const TTransactionInfo&, Word addr, Word value) {
        ++events;
        EXPECT_EQ(addr, 5);
        EXPECT_EQ(value, 1234);
    };
    client.OnSingleCoilWrite = [&](TComponent*, const TTransactionInfo&, Word addr, bool value) {
        ++events;
        EXPECT_EQ(addr, 0xAC);
        EXPECT_TRUE(value);
    };
    client.OnMultipleRegistersWrite = [&](TComponent*, const TTransactionInfo&, Word start, Word count,
                                          const TRegValues& values) {
        ++events;
        EXPECT_EQ(start, 1);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(values, registers);
    };
    client.OnMultipleCoilsWrite = [&](TComponent*, const TTransactionInfo&, Word start, Word count,
                                      const TBitValues& values) {
        ++events;
        EXPECT_EQ(start, 19);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(values, coils);
    };
    client.OnSingleRegisterMaskWrite = [&](TComponent*, const TTransactionInfo&, Word addr, Word andMask,
                                           Word orMask) {
        ++events;
        EXPECT_EQ(addr, 4);
        EXPECT_EQ(andMask, 0xF2);
        EXPECT_EQ(orMask, 0x25);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int before = events;
        Exchange(c.Command, c.Reply);
        EXPECT_EQ(events, before + 1);
        EXPECT_EQ(LastReply(), c.Outcome);
    }
}

TEST_F(ReplyDecoding, ReadWriteRegistersReportsBothSides)
{
    TRegValues read, written;
    Word startRead = 0, countRead = 0, startWrite = 0, countWrite = 0;
    Peer.Client().OnMultipleRegistersReadWrite = [&](TComponent*, const TTransactionInfo&, Word sr, Word cr,
                                                     const TRegValues& r, Word sw, Word cw, const TRegValues& w) {
        startRead = sr, countRead = cr, read = r, startWrite = sw, countWrite = cw, written = w;
    };
    // Reads 2 registers from 3 and writes 3 at 14; the reply's byte count 4 carries 0x00FE and
    // 0x0ACD.
    Exchange([](TModbusClient& c) { c.ReadWriteMultipleRegisters(3, 2, 14, {0x00FF, 0x0100, 0x0001}); },
             {0x01, 0x17, 0x04, 0x00, 0xFE, 0x0A, 0xCD});
    EXPECT_EQ(LastReply(), srNormalReply);
    EXPECT_EQ(startRead, 3);
    EXPECT_EQ(countRead, 2);
    EXPECT_EQ(read, (TRegValues{0x00FE, 0x0ACD}));
    EXPECT_EQ(startWrite, 14);
    EXPECT_EQ(countWrite, 3);
    EXPECT_EQ(written, (TRegValues{0x00FF, 0x0100, 0x0001}));

    // A byte count of 2 for two registers is refused: the read values are zeros, yet the written
    // side still reports the request.
    Exchange([](TModbusClient& c) { c.ReadWriteMultipleRegisters(3, 2, 14, {1}); },
             {0x01, 0x17, 0x02, 0x00, 0xFE});
    EXPECT_EQ(LastReply(), srUnmatchedReply);
    EXPECT_EQ(read, TRegValues(2, 0));
    EXPECT_EQ(written, TRegValues{1});
}

TEST_F(ReplyDecoding, ExceptionStatusAndServerIdentification)
{
    TExceptionStatusValues status;
    Peer.Client().OnExceptionStatusRead = [&](TComponent*, const TTransactionInfo&,
                                              const TExceptionStatusValues& values) { status = values; };
    // Status byte 0x81 is read least significant bit first, so bits 0 and 7 are set.
    Exchange([](TModbusClient& c) { c.ReadExceptionStatus(); }, {0x01, 0x07, 0x81});
    EXPECT_EQ(LastReply(), srNormalReply);
    EXPECT_EQ(status, (TExceptionStatusValues{true, false, false, false, false, false, false, true}));

    Integer count = -1;
    TServerIdentificationData data;
    Peer.Client().OnServerIdentificationReport = [&](TComponent*, const TTransactionInfo&, Integer n,
                                                     const TServerIdentificationData& d) {
        count = n;
        data = d;
    };
    // The reported count is the reply's byte count, here 0 with no data.
    Exchange([](TModbusClient& c) { c.ReportServerID(); }, {0x01, 0x11, 0x00});
    EXPECT_EQ(LastReply(), srNormalReply);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(data.empty());

    // Three bytes are announced and sent, and they are reported as they are.
    Exchange([](TModbusClient& c) { c.ReportServerID(); }, {0x01, 0x11, 0x03, 0x2A, 0xFF, 0x41});
    EXPECT_EQ(LastReply(), srNormalReply);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(data, (TServerIdentificationData{0x2A, 0xFF, 0x41}));
}

TEST_F(ReplyDecoding, CommEventsAndFifoQueueReadEachFieldInsideTheFrame)
{
    struct TLog {
        TServerReply Reply;
        Word Status, EventCount, MessageCount;
        TCommEventLogData Events;
        // Defaulted equality compares every field, so one check covers the whole event.
        bool operator==(const TLog&) const = default;
    };
    std::optional<TLog> log;
    Peer.Client().OnCommEventCounterRead = [&](TComponent*, const TTransactionInfo& info, Word status, Word count) {
        // The counter event has no message count or events, so those stay 0 and empty.
        log = TLog{info.Reply, status, count, 0, {}};
    };
    Peer.Client().OnCommEventLogRead = [&](TComponent*, const TTransactionInfo& info, Word status, Word count,
                                           Word messages, const TCommEventLogData& events) {
        log = TLog{info.Reply, status, count, messages, events};
    };
    const auto counter = [](TModbusClient& c) { c.GetCommEventCounter(); };
    const auto eventLog = [](TModbusClient& c) { c.GetCommEventLog(); };
    struct Case {
        const char* Name;
        std::function<void(TModbusClient&)> Command;
        TFrameData Reply;
        TLog Expected;
    };
    // Counter replies carry a status word and an event count. Log replies carry a byte count of at
    // least 6, then status, event count, message count and the event bytes: 8 = 6 + 2 events. In
    // "counter past the frame" the CRC makes 5 of the 6 bytes needed.
    const std::vector<Case> cases = {
        {"counter, busy", counter, {0x01, 0x0B, 0xFF, 0xFF, 0x01, 0x08}, {srNormalReply, 0xFFFF, 0x0108, 0, {}}},
        {"counter, ready", counter, {0x01, 0x0B, 0x00, 0x00, 0x01, 0x08}, {srNormalReply, 0, 0x0108, 0, {}}},
        // Only 0x0000 and 0xFFFF are status words.
        {"counter, status neither ready nor busy", counter, {0x01, 0x0B, 0x12, 0x34, 0x01, 0x08},
         {srUnmatchedReply, 0, 0, 0, {}}},
        {"counter past the frame", counter, {0x01, 0x0B, 0x00}, {srUnmatchedReply, 0, 0, 0, {}}},
        {"log of two events", eventLog, {0x01, 0x0C, 0x08, 0x00, 0x00, 0x00, 0x03, 0x00, 0x0A, 0x80, 0x40},
         {srNormalReply, 0, 3, 10, {0x80, 0x40}}},
        {"log without events", eventLog, {0x01, 0x0C, 0x06, 0x00, 0x00, 0x00, 0x03, 0x00, 0x0A},
         {srNormalReply, 0, 3, 10, {}}},
        {"log, status neither ready nor busy", eventLog, {0x01, 0x0C, 0x06, 0x00, 0x01, 0x00, 0x03, 0x00, 0x0A},
         {srUnmatchedReply, 0, 0, 0, {}}},
        {"log byte count below its counters", eventLog, {0x01, 0x0C, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x0A},
         {srUnmatchedReply, 0, 0, 0, {}}},
        // Five events announced, two sent: the CRC bytes would make two more, the fifth lies past the frame.
        {"log events past the frame", eventLog, {0x01, 0x0C, 0x0B, 0x00, 0x00, 0x00, 0x03, 0x00, 0x0A, 0x80, 0x40},
         {srUnmatchedReply, 0, 0, 0, {}}},
        {"log exception", eventLog, {0x01, 0x8C, 0x01}, {srExceptionReply, 0, 0, 0, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        log.reset();
        Exchange(c.Command, c.Reply);
        ASSERT_TRUE(log);
        // An unmatched reply reports zeros in every field, even in fields read before the check
        // failed.
        EXPECT_EQ(*log, c.Expected);
    }

    std::optional<TRegistersEvent> fifo;
    Peer.Client().OnFifoQueueRead = [&](TComponent*, const TTransactionInfo& info, Word address,
                                        const TRegValues& values) {
        // Start carries the pointer address; Count is taken from the number of values.
        fifo = TRegistersEvent{info, address, static_cast<Word>(values.size()), values};
    };
    // Byte count 66 = 2 + 2 × 32, with all 32 values present, so only the count above 31 is wrong.
    TFrameData tooMany{0x01, 0x18, 0x00, 66, 0x00, 32};
    tooMany.insert(tooMany.end(), 64, 0x11);
    struct FifoCase {
        const char* Name;
        TFrameData Reply;
        TServerReply Outcome;
        TRegValues Values;
    };
    // The byte count must be 2 + 2N for a value count of N: two values need 6, and 8 is refused.
    const std::vector<FifoCase> fifoCases = {
        {"two values", {0x01, 0x18, 0x00, 0x06, 0x00, 0x02, 0x01, 0xB8, 0x12, 0x84}, srNormalReply, {0x01B8, 0x1284}},
        {"empty", {0x01, 0x18, 0x00, 0x02, 0x00, 0x00}, srNormalReply, {}},
        {"byte count not 2 + 2N", {0x01, 0x18, 0x00, 0x08, 0x00, 0x02, 0x01, 0xB8, 0x12, 0x84}, srUnmatchedReply, {}},
        {"more than 31 values", tooMany, srUnmatchedReply, {}},
        {"exception", {0x01, 0x98, 0x03}, srExceptionReply, {}},
    };
    for (const FifoCase& c : fifoCases) {
        SCOPED_TRACE(c.Name);
        fifo.reset();
        Exchange([](TModbusClient& client) { client.ReadFifoQueue(0x04DE); }, c.Reply);
        ASSERT_TRUE(fifo);
        EXPECT_EQ(fifo->Info.Reply, c.Outcome);
        EXPECT_EQ(fifo->Start, 0x04DE) << "the pointer address asked for";
        // Refused and exception replies carry no values.
        EXPECT_EQ(fifo->Values, c.Values);
    }
}

// A copy of one file record, kept after the handler returns.
struct TFileRecordCopy {
    Word FileID, StartReg;
    TRegValues Values;
    bool operator==(const TFileRecordCopy&) const = default;
};

TFileRecordAccessEvent CaptureRecords(std::vector<TFileRecordCopy>& target)
{
    // target is cleared first so that it holds only this event's records, copied one by one while
    // the list is still in scope.
    return [&target](TComponent*, const TTransactionInfo&, TModbusFileRecordList& list) {
        target.clear();
        for (Integer i = 0; i < list.Count(); ++i) {
            const TModbusFileRecord& record = list.Items(i);
            TFileRecordCopy copy{record.FileID(), record.StartReg(), {}};
            for (Integer k = 0; k < record.RegCount(); ++k)
                copy.Values.push_back(record.RegValues(k));
            target.push_back(copy);
        }
    };
}

TEST_F(ReplyDecoding, FileRecordReadMatchesEachSubResponse)
{
    std::vector<TFileRecordCopy> records;
    Peer.Client().OnFileRecordRead = CaptureRecords(records);
    // Two registers of file 4 from record 1, and one register of file 3 from record 9.
    const auto readTwo = [](TModbusClient& c) {
        TModbusFileRecordList list;
        list.Add(4, 1, 2);
        list.Add(3, 9, 1);
        c.ReadFileRecord(list);
        // The request was built; the client keeps nothing of the list.
    };
    struct Case {
        const char* Name;
        TFrameData Reply;
        TServerReply Outcome;
        std::vector<TFileRecordCopy> Records;
    };
    // Each sub-response is a length byte, reference type 6 and the registers, here lengths 5 and
    // 3, so the byte count is 10. A wrong type in the second zeroes only its own values; a wrong
    // length or byte count zeroes all of them. Every case keeps the requested files and starts.
    const std::vector<Case> cases = {
        {"normal",
         {0x01, 0x14, 0x0A, 0x05, 0x06, 0x0D, 0xFE, 0x00, 0x20, 0x03, 0x06, 0x33, 0xCD},
         srNormalReply,
         {{4, 1, {0x0DFE, 0x0020}}, {3, 9, {0x33CD}}}},
        {"reference type 7",
         {0x01, 0x14, 0x0A, 0x05, 0x06, 0x0D, 0xFE, 0x00, 0x20, 0x03, 0x07, 0x33, 0xCD},
         srUnmatchedReply,
         {{4, 1, {0x0DFE, 0x0020}}, {3, 9, {0}}}},
        {"file response length",
         {0x01, 0x14, 0x0A, 0x04, 0x06, 0x0D, 0xFE, 0x00, 0x20, 0x03, 0x06, 0x33, 0xCD},
         srUnmatchedReply,
         {{4, 1, {0, 0}}, {3, 9, {0}}}},
        {"response data length",
         {0x01, 0x14, 0x0B, 0x05, 0x06, 0x0D, 0xFE, 0x00, 0x20, 0x03, 0x06, 0x33, 0xCD},
         srUnmatchedReply,
         {{4, 1, {0, 0}}, {3, 9, {0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Exchange(readTwo, c.Reply);
        EXPECT_EQ(LastReply(), c.Outcome);
        EXPECT_EQ(records, c.Records);
    }
}

TEST_F(ReplyDecoding, FileRecordWriteReplyMustEchoTheWholeFrame)
{
    std::vector<TFileRecordCopy> records;
    Peer.Client().OnFileRecordWrite = CaptureRecords(records);
    // The request as it should appear on the line: byte count 18, a 7-byte header and two values
    // for file 4, then a 7-byte header alone for the empty record of file 5.
    const TFrameData request{0x01, 0x15, 0x12, 0x06, 0x00, 0x04, 0x00, 0x07, 0x00, 0x02, 0x06,
                             0xAF, 0x04, 0xBE, 0x06, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00};
    const auto write = [](TModbusClient& c) {
        TModbusFileRecordList list;
        const Word values[] = {0x06AF, 0x04BE};
        list.Add(4, 7, values);
        list.Add(5, 0, 0);
        c.WriteFileRecord(list);
    };
    TFrameData changed = request;
    // Byte 12 is the second value's high byte, 0x04 turned into 0x05; the CRC is recomputed below,
    // so only the content differs.
    changed[12] ^= 0x01;
    struct Case {
        const char* Name;
        TFrameData Line;
        TServerReply Outcome;
    };
    // The whole request frame with its CRC, which an exact echo must repeat byte for byte.
    const TFrameData echo = WithErrorCheck(tmRTU, request);
    TFrameData longer = echo;
    // One byte after the CRC makes the reply longer than the request.
    longer.push_back(0x00);
    const std::vector<Case> cases = {
        {"echo", echo, srNormalReply},
        {"one byte longer", longer, srUnmatchedReply},
        {"one byte differs", WithErrorCheck(tmRTU, changed), srUnmatchedReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::size_t before = Processed.size();
        write(Peer.Client());
        // The request on the line must be exactly the expected frame before any reply is judged.
        EXPECT_EQ(Peer.NextFrame(), echo);
        // ReplyRaw is given frames that already end in their CRC.
        Peer.ReplyRaw(c.Line);
        ASSERT_TRUE(TPtyPeer::WaitFor([&] { return Processed.size() > before; }));
        EXPECT_EQ(LastReply(), c.Outcome);
        // The event reports the requested records whatever the reply, including the zero-length
        // record of file 5.
        EXPECT_EQ(records, (std::vector<TFileRecordCopy>{{4, 7, {0x06AF, 0x04BE}}, {5, 0, {}}}));
    }
}

class ReplyDecodingWithoutAnswer : public ReplyDecoding {
protected:
    // A short receive timeout, because no test in this fixture answers.
    ReplyDecodingWithoutAnswer() : ReplyDecoding(50) {}
};

TEST_F(ReplyDecodingWithoutAnswer, ReadsReportZerosAndWritesTheRequestedValues)
{
    std::optional<TRegistersEvent> read, written;
    Peer.Client().OnHoldingRegistersRead = Capture(read);
    Peer.Client().OnMultipleRegistersWrite = Capture(written);
    std::vector<TFileRecordCopy> records;
    Peer.Client().OnFileRecordRead = CaptureRecords(records);
    Integer idCount = -1;
    Peer.Client().OnServerIdentificationReport = [&](TComponent*, const TTransactionInfo&, Integer n,
                                                     const TServerIdentificationData&) { idCount = n; };

    // An empty reply means nothing is sent back, so each request ends when the receive timeout
    // passes.
    Exchange([](TModbusClient& c) { c.ReadHoldingRegisters(9, 2); }, {});
    Exchange([](TModbusClient& c) { c.WriteMultipleRegisters(9, {7, 8}); }, {});
    Exchange(
        [](TModbusClient& c) {
            TModbusFileRecordList list;
            list.Add(2, 30, 2);
            c.ReadFileRecord(list);
        },
        {});
    Exchange([](TModbusClient& c) { c.ReportServerID(); }, {});
    ASSERT_TRUE(read && written);
    // Without an answer the outcome is srNone: reads report zeros of the requested count, and the
    // write reports the values it sent.
    EXPECT_EQ(read->Info.Reply, srNone);
    EXPECT_EQ(read->Values, TRegValues(2, 0));
    EXPECT_EQ(written->Info.Reply, srNone);
    EXPECT_EQ(written->Values, (TRegValues{7, 8}));
    // The file record read keeps the requested file and start, with zeros for its two registers.
    EXPECT_EQ(records, (std::vector<TFileRecordCopy>{{2, 30, {0, 0}}}));
    // The identification report counts no bytes.
    EXPECT_EQ(idCount, 0);
    EXPECT_EQ(LastReply(), srNone);
}

} // namespace
} // namespace Brevio::Testing
