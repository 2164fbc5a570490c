/*
 * Checks the Modbus transaction record and the enumerations around it. A new TModbusTransaction
 * has two distinct empty buffers of the asked capacity and a zeroed info record, and a capacity
 * beyond the int range is refused with its number in the message. The server-reply enumeration
 * keeps the ordinals that a retry comparison depends on. Exception codes map both ways between the
 * received byte and the classification, and each classification has a fixed description.
 */
#include "ErrorMessage.h"
#include "ModbusTransaction.h"

#include <gtest/gtest.h>

#include <string>

namespace Brevio {
namespace {

using Testing::ErrorMessage;

TEST(ModbusTransactionTest, NewTransactionIsBlank)
{
    // 256 is the capacity of both buffers; Size and Position start at zero, so the first byte
    // written lands at the start of each buffer.
    TModbusTransaction transaction(256);
    for (TModbusBuffer* buffer : {&transaction.QueryBuffer(), &transaction.ReplyBuffer()}) {
        EXPECT_EQ(buffer->Capacity(), 256);
        EXPECT_EQ(buffer->Size(), 0);
        EXPECT_EQ(buffer->Position(), 0);
    }
    // The query and the reply must be separate buffers, so building or receiving a reply cannot
    // overwrite the request it answers.
    EXPECT_NE(&transaction.QueryBuffer(), &transaction.ReplyBuffer());
    EXPECT_FALSE(transaction.Custom);
    EXPECT_FALSE(transaction.Promiscuous);
    EXPECT_EQ(transaction.Originator, nullptr);
    const TTransactionInfo& info = transaction.Info;
    EXPECT_EQ(info.ID, 0u);
    EXPECT_EQ(info.Address, 0);
    EXPECT_EQ(info.UserData, nullptr);
    EXPECT_EQ(info.Retries, 0u);
    EXPECT_EQ(info.Reply, srNone);
    EXPECT_EQ(info.Exception, seUnknown);
    EXPECT_EQ(info.ExceptionCode, 0);
}

TEST(ModbusTransactionTest, ClearingTheInfoRecordZeroesEveryField)
{
    int userData = 0;
    // Every field is set to a non-zero value first, so the check shows that assigning an empty
    // brace list zeroes them, not merely that they started at zero.
    TTransactionInfo info{7, 3, &userData, 2, srExceptionReply, seServerBusy, 6};
    info = {};
    EXPECT_EQ(info.ID, 0u);
    EXPECT_EQ(info.Address, 0);
    EXPECT_EQ(info.UserData, nullptr);
    EXPECT_EQ(info.Retries, 0u);
    EXPECT_EQ(info.Reply, srNone);
    EXPECT_EQ(info.Exception, seUnknown);
    EXPECT_EQ(info.ExceptionCode, 0);
}

TEST(ModbusTransactionTest, CapacityBeyondIntegerRangeIsRefused)
{
    // 0x80000000 is 2147483648, one more than the largest 32-bit int; the constructor refuses it
    // and puts the decimal number in the message.
    EXPECT_EQ(ErrorMessage([] { TModbusTransaction transaction(0x80000000u); }),
              "Buffer size is invalid (2147483648)");
}

// Outcomes up to srUnexpectedReply are retried; the exchange loop compares ordinals.
TEST(ServerReplyTest, RetriedOutcomesComeFirst)
{
    EXPECT_LT(srInvalidFrame, srUnexpectedReply);
    // srInvalidFrame below the limit and srUnmatchedReply above it pin which side of an ordinal
    // comparison each outcome falls on; the fixed values 2 and 5 pin the limit and the normal
    // reply themselves.
    EXPECT_EQ(srUnexpectedReply, 2);
    EXPECT_GT(srUnmatchedReply, srUnexpectedReply);
    EXPECT_EQ(srNormalReply, 5);
}

TEST(ServerExceptionTest, ReceivedCodesMapToTheirClassification)
{
    // Codes 1 to 8 map to the eight named exceptions; 0, 9 and anything above, such as 0x0B and
    // 0xFF, fall back to seUnknown.
    const std::pair<Byte, TServerException> cases[] = {
        {0, seUnknown},
        {1, seIllegalCommand},
        {2, seIllegalDataAddress},
        {3, seIllegalDataValue},
        {4, seServerFailure},
        {5, seAcknowledge},
        {6, seServerBusy},
        {7, seNegativeAcknowledge},
        {8, seMemoryParityError},
        {9, seUnknown},
        {0x0B, seUnknown},
        {0xFF, seUnknown},
    };
    for (const auto& [code, exception] : cases)
        EXPECT_EQ(ExceptionCodeToServerException(code), exception) << "code " << int(code);
}

TEST(ServerExceptionTest, SentCodeIsTheOrdinal)
{
    EXPECT_EQ(ServerExceptionToExceptionCode(seServerBusy), 6);
    // A round trip over 0 to 8: because code 0 maps to seUnknown and must come back as 0,
    // seUnknown's ordinal is 0, and each named exception's ordinal equals its code.
    for (Byte code = 0; code <= 8; ++code)
        EXPECT_EQ(ServerExceptionToExceptionCode(ExceptionCodeToServerException(code)), code);
}

TEST(ServerExceptionTest, DescriptionsFollowTheClassification)
{
    const std::pair<TServerException, std::string> cases[] = {
        {seUnknown, "Unknown exception code"},
        {seIllegalCommand, "Illegal command"},
        {seIllegalDataAddress, "Illegal data address"},
        {seIllegalDataValue, "Illegal data value"},
        {seServerFailure, "Server failure"},
        {seAcknowledge, "Acknowledge"},
        {seServerBusy, "Server is busy"},
        {seNegativeAcknowledge, "Negative acknowledge"},
        {seMemoryParityError, "Memory parity error"},
    };
    // Each of the nine classifications is checked, seUnknown included, so a value without a text
    // of its own would show here.
    for (const auto& [exception, text] : cases)
        EXPECT_EQ(ServerExceptionText(exception), text);
}

} // namespace
} // namespace Brevio
