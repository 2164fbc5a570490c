#include "FrameReport.h"
#include "LineFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace Brevio {
namespace {

// What a program that logs traffic sees of frames it builds and hears: a frame encodes and decodes back in both
// modes, a damaged error check is named with both values, and a report reads as the monitor prints it.
TEST(LineFrame, EncodesWhatItDecodesAndNamesADamagedCheck)
{
    const TDecodedFrame frame{0x11, 0x03, {0x00, 0x6B, 0x00, 0x03}};
    const struct {
        TTransmissionMode Mode;
        TFrameData Line;
        const char* Damaged;
    } cases[] = {
        {tmRTU, {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}, "CRC error (received 8777, computed 8776)"},
        {tmASCII, {':', '1', '1', '0', '3', '0', '0', '6', 'B', '0', '0', '0', '3', '7', 'E', '\r', '\n'},
         "LRC error (received 7F, computed 7E)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode == tmRTU ? "RTU" : "ASCII");
        EXPECT_EQ(EncodeLineFrame(c.Mode, frame), c.Line);
        const auto decoded = DecodeLineFrame(c.Mode, c.Line);
        ASSERT_TRUE(std::holds_alternative<TDecodedFrame>(decoded));
        const auto& back = std::get<TDecodedFrame>(decoded);
        EXPECT_EQ(back.Address, frame.Address);
        EXPECT_EQ(back.Function, frame.Function);
        EXPECT_EQ(back.Data, frame.Data);
        EXPECT_EQ(ReportText(ReportFrame(back, frRequest)), "request 17 ReadHoldingRegisters start=107 count=3");

        TFrameData damaged = c.Line;
        damaged[damaged.size() - (c.Mode == tmRTU ? 2 : 3)] += 1;
        const auto problem = DecodeLineFrame(c.Mode, damaged);
        ASSERT_TRUE(std::holds_alternative<std::string>(problem));
        EXPECT_EQ(std::get<std::string>(problem), c.Damaged);
    }
}

} // namespace
} // namespace Brevio
