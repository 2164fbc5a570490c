/*
 * Checks the library's error layer: the exact text the message table holds for each
 * TBrevioMessage, how RaiseError and FormatMessage fill %d placeholders, the bounds CheckRange
 * enforces, and that a raised EBrevioError can be caught through std::exception. Each throwing
 * call is wrapped in a lambda for ErrorMessage and judged by its text alone, so a wrong message id
 * and a wrong string both fail the same way.
 */
#include "BrevioError.h"
#include "ErrorMessage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace Brevio {
namespace {

using Testing::ErrorMessage;

// Pairs a message id with the exact text MessageText must return for it.
struct MessageCase {
    TBrevioMessage Message;
    const char* Text;
};

// Every entry, so that a typo or a shifted row in the table shows up.
constexpr MessageCase MessageCases[] = {
    {TBrevioMessage::BufferNoSpace, "There is not enough space in the buffer to perform the requested action"},
    {TBrevioMessage::BufferPositionInvalid, "Buffer position is invalid (%d)"},
    {TBrevioMessage::BufferSizeInvalid, "Buffer size is invalid (%d)"},
    {TBrevioMessage::StartingRegisterInvalid, "Starting register index is invalid (%d)"},
    {TBrevioMessage::RegisterIndexInvalid, "Register index is invalid (%d)"},
    {TBrevioMessage::InternalError, "Internal error"},
    {TBrevioMessage::ValueOutOfRange, "Value must be between %d and %d"},
    {TBrevioMessage::CouldNotOpenPort, "Could not open serial port"},
    {TBrevioMessage::InitBuffersFailed, "Failed to initialize serial I/O buffers"},
    {TBrevioMessage::InitTimeoutsFailed, "Failed to initialize communication timeouts"},
    {TBrevioMessage::InitEventMaskFailed, "Failed to initialize serial event mask"},
    {TBrevioMessage::UpdateDCBFailed, "Failed to update device control block"},
    {TBrevioMessage::ConnectionMustNotBeActive,
     "Connection must NOT be active for the requested action to be performed"},
    {TBrevioMessage::ConnectionMustBeActive, "Connection MUST be active for the requested action to be performed"},
    {TBrevioMessage::FlowControlNotValid, "Flow control is not valid for the requested action to be performed"},
    {TBrevioMessage::EncodeFrameFailed, "Failed to encode frame"},
    {TBrevioMessage::DecodeFrameFailed, "Failed to decode frame"},
    {TBrevioMessage::ClockResolutionFailed, "Failed to enhance system clock resolution"},
    {TBrevioMessage::NoActiveConnection, "There is no active connection"},
    {TBrevioMessage::ClientMustBeDisconnected, "Client must be disconnected"},
    {TBrevioMessage::NoActiveTransaction, "There is no active transaction"},
    {TBrevioMessage::DiagnosticActionNotRecognized, "Diagnostic action was not recognized"},
    {TBrevioMessage::StartingDiscreteInvalid, "Starting discrete i/o index is invalid (%d)"},
    {TBrevioMessage::DiscreteCountInvalid, "Discrete i/o count must be between 1 and %d"},
    {TBrevioMessage::RegisterCountInvalid, "Register count must be between 1 and %d"},
    {TBrevioMessage::FileRecordListInvalid, "File record list is empty or invalid"},
    {TBrevioMessage::InvalidRequestDataSize, "Invalid request data size (%d)"},
    {TBrevioMessage::DiscreteIndexInvalid, "Discrete i/o index is invalid (%d)"},
    {TBrevioMessage::NotApplicationThread,
     "This call must be made on the application thread (the thread that started the program, or the one bound by "
     "BindToCurrentThread), not on another thread"},
    {TBrevioMessage::ExceptionUnknown, "Unknown exception code"},
    {TBrevioMessage::ExceptionIllegalCommand, "Illegal command"},
    {TBrevioMessage::ExceptionIllegalDataAddress, "Illegal data address"},
    {TBrevioMessage::ExceptionIllegalDataValue, "Illegal data value"},
    {TBrevioMessage::ExceptionServerFailure, "Server failure"},
    {TBrevioMessage::ExceptionAcknowledge, "Acknowledge"},
    {TBrevioMessage::ExceptionServerBusy, "Server is busy"},
    {TBrevioMessage::ExceptionNegativeAcknowledge, "Negative acknowledge"},
    {TBrevioMessage::ExceptionMemoryParityError, "Memory parity error"},
};

TEST(BrevioErrorTest, EveryMessageTextIsExact)
{
    // Each row is checked twice: the table lookup and the text an unformatted raise carries.
    for (const auto& c : MessageCases) {
        SCOPED_TRACE(c.Text);
        EXPECT_STREQ(MessageText(c.Message), c.Text);
        // A plain raise carries the text unformatted, placeholders and all.
        EXPECT_EQ(ErrorMessage([&] { RaiseError(c.Message); }), c.Text);
    }
}

TEST(BrevioErrorTest, RaiseFormattedFillsPlaceholdersInOrder)
{
    // Placeholders fill left to right with the listed values, and negative values keep their sign.
    EXPECT_EQ(ErrorMessage([] { RaiseError(TBrevioMessage::BufferPositionInvalid, {300}); }),
              "Buffer position is invalid (300)");
    EXPECT_EQ(ErrorMessage([] { RaiseError(TBrevioMessage::BufferPositionInvalid, {-1}); }),
              "Buffer position is invalid (-1)");
    // 4294967295 does not fit a 32-bit int, and the INT64 extremes below show that arguments keep
    // the full signed 64-bit range.
    EXPECT_EQ(ErrorMessage([] { RaiseError(TBrevioMessage::ValueOutOfRange, {1, 4294967295}); }),
              "Value must be between 1 and 4294967295");
    EXPECT_EQ(FormatMessage("%d..%d", {INT64_MIN, INT64_MAX}), "-9223372036854775808..9223372036854775807");
    // Too few arguments leave the rest as written; extra ones are ignored.
    EXPECT_EQ(FormatMessage("between %d and %d", {1}), "between 1 and %d");
    EXPECT_EQ(FormatMessage("no placeholder", {1, 2}), "no placeholder");
}

TEST(BrevioErrorTest, InternalErrorAlwaysReadsTheSame)
{
    // Unlike RaiseError, this takes no message id and carries the InternalError text.
    EXPECT_EQ(ErrorMessage([] { RaiseInternalError(); }), "Internal error");
}

TEST(BrevioErrorTest, CheckRangeAcceptsTheClosedRangeOnly)
{
    // Both bounds are inclusive: 1 and 247 pass, 0 and 248 fail, and the message names the bounds
    // rather than the rejected value.
    EXPECT_NO_THROW(CheckRange(1, 1, 247));
    EXPECT_NO_THROW(CheckRange(247, 1, 247));
    // The unsigned 32-bit maximum is accepted both as value and as bound.
    EXPECT_NO_THROW(CheckRange(4294967295, 1, 4294967295));
    EXPECT_EQ(ErrorMessage([] { CheckRange(0, 1, 247); }), "Value must be between 1 and 247");
    EXPECT_EQ(ErrorMessage([] { CheckRange(248, 1, 247); }), "Value must be between 1 and 247");
    EXPECT_EQ(ErrorMessage([] { CheckRange(0, 1, 4294967295); }), "Value must be between 1 and 4294967295");
}

TEST(BrevioErrorTest, CaughtAsStandardException)
{
    // The error is caught through its std::exception base and must still be an EBrevioError whose
    // what() is the message text.
    try {
        RaiseError(TBrevioMessage::NoActiveConnection);
    } catch (const std::exception& error) {
        EXPECT_NE(dynamic_cast<const EBrevioError*>(&error), nullptr);
        EXPECT_STREQ(error.what(), "There is no active connection");
    }
}

} // namespace
} // namespace Brevio
