/*
 * Tests ParseInteger and CheckIntegerEdit on real Qt line edits. The ParseInteger table pins the
 * accepted syntax: leading spaces, at most one sign, decimal digits or hex digits after $, 0x, 0X,
 * x or X, and the full int64 range, with trailing spaces, tabs, other bases and overflow giving no
 * value. The fixture shows a window with two edits so that focus moves can be observed, and its
 * Check helper turns the exception CheckIntegerEdit raises into its message. The last test shows
 * that IntegerEditValue parses the edit's text with the same rules.
 */
#include "IntegerEdit.h"

#include "BrevioError.h"

#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>

namespace Corvane {
namespace {

struct TParseCase {
    const char* Text;
    std::optional<std::int64_t> Value;
};

TEST(ParseInteger, ReadsDecimalAndPrefixedHexOnly)
{
    // Note the asymmetric limits: "$8000000000000000" is refused but "-$8000000000000000" gives
    // the minimum, so a magnitude of 2 to the 63rd is accepted only with a minus sign, in hex as
    // in decimal.
    const TParseCase cases[] = {
        {"10", 10},
        {" 10", 10},
        {"   -7", -7},
        {"+5", 5},
        {"0", 0},
        {"007", 7},
        {"$1F", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"x1F", 31},
        {"X1f", 31},
        {"-$10", -16},
        {"+0x10", 16},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"$7FFFFFFFFFFFFFFF", std::numeric_limits<std::int64_t>::max()},
        {"-$8000000000000000", std::numeric_limits<std::int64_t>::min()},
        // Not integers.
        {"10 ", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"x", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"- 1", std::nullopt},
        {"\t1", std::nullopt},
        {"1F", std::nullopt},
        {"0b101", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
        {"$1G", std::nullopt},
        {"0x 1", std::nullopt},
        {"$$1", std::nullopt},
        {"<insert address here>", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"$8000000000000000", std::nullopt},
        {"0xFFFFFFFFFFFFFFFF", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    // The text is printed with the failure so the failing row can be found in the table.
    for (const TParseCase& c : cases)
        EXPECT_EQ(ParseInteger(c.Text), c.Value) << "text: '" << c.Text << "'";
}

class CheckIntegerEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Edit is moved to y 40 so the two edits do not overlap in the 200 by 100 window.
        Window.resize(200, 100);
        Other = new QLineEdit(&Window);
        Edit = new QLineEdit(&Window);
        Edit->move(0, 40);
        Window.show();
        // Focus starts on Other, so focus found on Edit afterwards can only have been moved there
        // by CheckIntegerEdit.
        Other->setFocus();
    }

    // The message of the TError that CheckIntegerEdit raises for Text, or empty when it accepts it.
    template <class TError>
    std::string Check(const char* text, std::int64_t minValue, std::int64_t maxValue)
    {
        Edit->setText(QString::fromUtf8(text));
        // Only TError is caught; an exception of another type escapes to the test and fails it.
        try {
            CheckIntegerEdit<TError>(*Edit, minValue, maxValue);
        } catch (const TError& error) {
            return error.what();
        }
        // An empty string means accepted, which works because every refusal message has text.
        return {};
    }

    QWidget Window;
    QLineEdit* Other = nullptr;
    QLineEdit* Edit = nullptr;
};

TEST_F(CheckIntegerEditTest, RefusesNonIntegersAndOutOfRangeValuesWithTheirMessages)
{
    EXPECT_EQ(Check<std::runtime_error>("abc", 0, 65535), "'abc' is not a valid integer value");
    EXPECT_EQ(Check<std::runtime_error>("10 ", 0, 65535), "'10 ' is not a valid integer value");
    EXPECT_EQ(Check<std::runtime_error>("", 0, 65535), "'' is not a valid integer value");
    EXPECT_EQ(Check<std::runtime_error>("65536", 0, 65535), "Value must be between 0 and 65535");
    EXPECT_EQ(Check<std::runtime_error>("-1", 0, 65535), "Value must be between 0 and 65535");
    // The EBrevioError cases use the unsigned 32-bit range, so both bounds appear in the message
    // in full, without truncation to int.
    EXPECT_EQ(Check<Brevio::EBrevioError>("0", 1, 4294967295), "Value must be between 1 and 4294967295");
    EXPECT_EQ(Check<Brevio::EBrevioError>("4294967296", 0, 4294967295), "Value must be between 0 and 4294967295");
    EXPECT_EQ(Check<std::runtime_error>("65535", 0, 65535), "");
    EXPECT_EQ(Check<std::runtime_error>("0", 0, 65535), "");
    // Equal bounds mean no range at all.
    EXPECT_EQ(Check<std::runtime_error>("-123456789012", 5, 5), "");
    // Even with equal bounds the text must still parse as an integer.
    EXPECT_EQ(Check<std::runtime_error>("x", 5, 5), "'x' is not a valid integer value");
}

TEST_F(CheckIntegerEditTest, RaisesTheErrorTypeItIsAskedFor)
{
    Edit->setText("abc");
    // The EBrevioError handler comes before the runtime_error one, so the library's error is told
    // apart from the general one that is asked for.
    EXPECT_THROW(CheckIntegerEdit<Brevio::EBrevioError>(*Edit, 0, 10), Brevio::EBrevioError);
    try {
        CheckIntegerEdit<std::runtime_error>(*Edit, 0, 10);
        ADD_FAILURE() << "accepted 'abc'";
    } catch (const Brevio::EBrevioError&) {
        ADD_FAILURE() << "raised the library's error where a general one was asked for";
    } catch (const std::runtime_error&) {
    }
}

TEST_F(CheckIntegerEditTest, FocusesTheFaultyEditOnlyWhenItCanTakeTheFocus)
{
    // A refused text moves the focus from Other to Edit.
    Check<std::runtime_error>("bad", 0, 10);
    EXPECT_EQ(Window.focusWidget(), Edit);

    Other->setFocus();
    Check<std::runtime_error>("5", 0, 10);
    EXPECT_EQ(Window.focusWidget(), Other) << "an accepted value moved the focus";

    // Disabled and hidden edits cannot take the focus, so Other, focused before, must keep it.
    Edit->setEnabled(false);
    Check<std::runtime_error>("bad", 0, 10);
    EXPECT_EQ(Window.focusWidget(), Other) << "a disabled edit took the focus";

    Edit->setEnabled(true);
    Edit->hide();
    // "11" is out of range rather than unparseable, so the focus rule holds for range failures as
    // well.
    Check<std::runtime_error>("11", 0, 10);
    EXPECT_EQ(Window.focusWidget(), Other) << "a hidden edit took the focus";
}

TEST_F(CheckIntegerEditTest, ValueOfAnAcceptedTextIsReadAgainFromTheEdit)
{
    // " $FF" parses as 255, so a leading space and the $ prefix are accepted here too; an
    // unparseable text raises std::runtime_error.
    Edit->setText(" $FF");
    EXPECT_EQ(IntegerEditValue(*Edit), 255);
    Edit->setText("oops");
    EXPECT_THROW(IntegerEditValue(*Edit), std::runtime_error);
}

} // namespace
} // namespace Corvane
