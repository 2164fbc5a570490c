/*
 * Checks that MakeLineSettings turns a chosen baud rate, framing, flow control and DTR/RTS choice
 * into a line-settings record. A parameterized table passes each row's first eight fields to
 * MakeLineSettings and compares the result with the rest of the row: the rate, the packed flags
 * word, the DTR and RTS control modes, byte size, parity, stop bits and the fixed XON/XOFF
 * characters. Further tests walk every named rate, set record fields by hand to see where they
 * land in the flags word, and check how long one character takes on the line.
 */
#include "LineSettings.h"

#include <gtest/gtest.h>

#include <ostream>

namespace Brevio {
namespace {

// One table row: the fields up to RtsEnabled are MakeLineSettings' arguments in call order, the
// fields after the marker are what the record must hold.
struct LineSettingsCase {
    const char* Name;
    TBaudRate BaudRate;
    // Only used when BaudRate is brCustom: the CustomRateUnusedUnlessSelected row passes 250000
    // with br115200 and expects 115200.
    Cardinal CustomBaudRate;
    TDataBits DataBits;
    TParityScheme Parity;
    TStopBits StopBits;
    TFlowControl FlowControl;
    bool DtrEnabled;
    bool RtsEnabled;
    // Expected
    Cardinal Rate;
    // Comparing rows gives each field's share of this word: 0x1 in every row, 0x2 for a parity
    // check, 0x4 for CTS flow, 0x8 for DSR flow, 0x10 or 0x20 for DTR enabled or handshake, 0x1000
    // or 0x2000 for RTS enabled or handshake. Defaults: 0x1 + 0x2 + 0x10 + 0x1000 = 0x1013.
    Cardinal Flags;
    TLineControl Dtr;
    TLineControl Rts;
    Byte ByteSize;
};

// gtest prints a failing parameter through PrintTo, so a failure names the row instead of dumping
// its bytes.
void PrintTo(const LineSettingsCase& c, std::ostream* out)
{
    *out << c.Name;
}

// fcRtsToggle leaves RTS disabled in the record, and each handshake mode sets its own line to
// lcHandshake whatever the matching Enabled flag says, as the Ignores rows show.
constexpr LineSettingsCase Cases[] = {
    {"Defaults", br19200, 19200, db8, psEven, sb1, fcNone, true, true,
     19200, 0x1013, lcEnable, lcEnable, 8},
    {"RtsToggleLeavesRtsOff", br19200, 19200, db8, psEven, sb1, fcRtsToggle, true, true,
     19200, 0x0013, lcEnable, lcDisable, 8},
    {"RtsCtsHandshake", br19200, 19200, db8, psEven, sb1, fcRtsCts, true, true,
     19200, 0x2017, lcEnable, lcHandshake, 8},
    {"RtsCtsIgnoresRtsEnabled", br19200, 19200, db8, psEven, sb1, fcRtsCts, true, false,
     19200, 0x2017, lcEnable, lcHandshake, 8},
    {"DtrDsrHandshake", br19200, 19200, db8, psEven, sb1, fcDtrDsr, true, true,
     19200, 0x102B, lcHandshake, lcEnable, 8},
    {"DtrDsrIgnoresDtrEnabled", br19200, 19200, db8, psEven, sb1, fcDtrDsr, false, false,
     19200, 0x002B, lcHandshake, lcDisable, 8},
    {"NoParityLinesOff", br9600, 19200, db8, psNone, sb1, fcNone, false, false,
     9600, 0x0001, lcDisable, lcDisable, 8},
    {"CustomRate", brCustom, 250000, db8, psNone, sb1, fcNone, false, true,
     250000, 0x1001, lcDisable, lcEnable, 8},
    {"CustomRateUnusedUnlessSelected", br115200, 250000, db8, psNone, sb1, fcNone, true, false,
     115200, 0x0011, lcEnable, lcDisable, 8},
    {"SevenBitsOddTwoStops", br1200, 0, db7, psOdd, sb2, fcNone, true, true,
     1200, 0x1013, lcEnable, lcEnable, 7},
};

class LineSettingsTable : public ::testing::TestWithParam<LineSettingsCase> {};

TEST_P(LineSettingsTable, FillsRecordFromSettings)
{
    const LineSettingsCase& c = GetParam();
    const TLineSettings s = MakeLineSettings(c.BaudRate, c.CustomBaudRate, c.DataBits, c.Parity, c.StopBits,
                                             c.FlowControl, c.DtrEnabled, c.RtsEnabled);
    EXPECT_EQ(s.BaudRate, c.Rate);
    EXPECT_EQ(s.Flags(), c.Flags);
    EXPECT_EQ(s.DtrControl, c.Dtr);
    EXPECT_EQ(s.RtsControl, c.Rts);
    EXPECT_EQ(s.ByteSize, c.ByteSize);
    EXPECT_EQ(s.Parity, c.Parity);
    EXPECT_EQ(s.StopBits, c.StopBits);
    // The parity check is on for even and odd parity and off only for psNone.
    EXPECT_EQ(s.ParityCheck, c.Parity != psNone);
    EXPECT_EQ(s.XonChar, 0x11);
    EXPECT_EQ(s.XoffChar, 0x13);
}

// The row's Name becomes the test name, so names must stay unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(LineSettings, LineSettingsTable, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(LineSettings, EveryNamedRateGivesItsBitsPerSecond)
{
    constexpr Cardinal Rates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200,
                                  38400, 56000, 57600, 115200, 128000, 256000};
    // Relies on the named rates running consecutively from br110 at index 0 up to brCustom, in the
    // same order as Rates.
    for (int rate = br110; rate < brCustom; ++rate) {
        // The custom rate 4321 is passed to show that it never replaces a named rate.
        const TLineSettings s = MakeLineSettings(static_cast<TBaudRate>(rate), 4321, db8, psEven, sb1, fcNone,
                                                 true, true);
        EXPECT_EQ(s.BaudRate, Rates[rate]) << "rate index " << rate;
    }
}

TEST(LineSettings, FlagsWordPlacesEachField)
{
    TLineSettings s;
    // A default record with Binary cleared gives 0, so every other field starts at zero; 0x2028 is
    // then 0x8 for DSR flow plus 0x20 and 0x2000 for the two handshakes.
    s.Binary = false;
    EXPECT_EQ(s.Flags(), 0u);
    s.OutxDsrFlow = true;
    s.DtrControl = lcHandshake;
    s.RtsControl = lcHandshake;
    EXPECT_EQ(s.Flags(), 0x2028u);
}

// One character is a start bit plus the data, parity and stop bits: 1 + 7 + 1 + 2 also makes 11 at
// 115200. The quotient is rounded up to whole microseconds.
TEST(LineSettings, ACharactersLineTimeCountsEveryBitAndRoundsUp)
{
    const struct {
        TLineSettings Settings;
        long long Microseconds;
    } cases[] = {
        {MakeLineSettings(br19200, 0, db8, psEven, sb1, fcNone, true, true), 573},  // 11 bits: 572.9 us
        {MakeLineSettings(br9600, 0, db8, psNone, sb1, fcNone, true, true), 1042},  // 10 bits: 1041.7 us
        {MakeLineSettings(br115200, 0, db7, psOdd, sb2, fcNone, true, true), 96},   // 11 bits: 95.5 us
        {MakeLineSettings(brCustom, 0, db8, psNone, sb1, fcNone, true, true), 10000000}, // rate 0 counts as 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Settings.CharacterTime().count(), c.Microseconds) << c.Settings.BaudRate << " bps";
}

} // namespace
} // namespace Brevio
