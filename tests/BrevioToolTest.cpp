// End to end tests of the brevio command-line tool: its simulator on a pseudo-terminal, the client
// commands against it, crafted replies from a test peer, the monitor, and libmodbus and pymodbus clients
// against the simulator.
#include "BrevioToolFixture.h"
#include "BrevioVersion.h"
#include "Bus.h"
#include "Pty.h"
#include "PtyPeer.h"
#include "SerialPorts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <functional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>


namespace {

using namespace Brevio;
using namespace Brevio::Testing;
using namespace std::chrono;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifdef BREVIO_TOOL
// The python peers' script paths come from the BREVIO_PYMODBUS_SERVER and
// BREVIO_TOOL_PYMODBUS_CLIENT macros; when BREVIO_TOOL is not defined, both are empty strings.
const std::string PymodbusServerScript = BREVIO_PYMODBUS_SERVER;
const std::string PymodbusClientScript = BREVIO_TOOL_PYMODBUS_CLIENT;
#else
const std::string PymodbusServerScript;
const std::string PymodbusClientScript;
#endif

// ---- Against the simulator ----

TEST_F(ToolTest, ReadPrintsAddressAndValueOfEveryItemInEachTable)
{
    // The expected text relies on the simulator's default tables as these rows show them. Each
    // holding and input register holds its own address. Each coil and discrete input reads 1 at
    // odd addresses and 0 at even ones.
    StartServer();
    struct Case {
        std::vector<std::string> Args;
        std::string Out;
    };
    // Numbers may be written in hex or with a leading zero. "0x10" is start 16, and "010" is count
    // 10, not octal 8, so the last row expects the ten registers 16 to 25.
    const Case cases[] = {
        {{"coils", "0", "5"}, "0 0\n1 1\n2 0\n3 1\n4 0\n"},
        {{"discrete", "65533", "3"}, "65533 1\n65534 0\n65535 1\n"},
        {{"holding", "1000", "2"}, "1000 1000\n1001 1001\n"},
        {{"input", "65535"}, "65535 65535\n"}, // COUNT defaults to 1
        {{"holding", "0x10", "010"}, "16 16\n17 17\n18 18\n19 19\n20 20\n21 21\n22 22\n23 23\n24 24\n25 25\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Args[0] + " " + row.Args[1]);
        // Join puts the link right after the subcommand and the row's table, start and count after
        // it, the order "read PORT TABLE START [COUNT]".
        const TProcessOutcome outcome = Tool(Join({"read", Link}, row.Args));
        EXPECT_EQ(outcome.Status, 0) << outcome;
        EXPECT_EQ(outcome.Out, row.Out);
        EXPECT_EQ(outcome.Err, "");
    }
    // 125 registers is the most one read may ask for, since 126 is refused in the failure test.
    // Starting at 100, the last line is register 224, so the find checks that the final register
    // arrives with its value.
    const TProcessOutcome many = Tool({"read", Link, "holding", "100", "125"});
    EXPECT_EQ(many.Status, 0) << many;
    // Each item prints one line, so counting newlines counts the items the tool printed.
    EXPECT_EQ(std::count(many.Out.begin(), many.Out.end(), '\n'), 125);
    EXPECT_NE(many.Out.find("\n224 224\n"), std::string::npos);
}

TEST_F(ToolTest, OneValueUsesTheSingleWriteAndSeveralTheMultipleWrite)
{
    // With --verbose the simulator prints a line for each request it handles, which the loop waits
    // for to learn which write function the tool chose.
    StartServer({"--verbose"});
    struct Case {
        std::vector<std::string> Write;
        std::string Function; // as the simulator reports the request
        std::vector<std::string> ReadBack;
        std::string Out;
    };
    // 0xBEEF is 48879. Coils default to 1 at odd addresses, so 699 and 701 read 1 around the
    // written 700, and 713 keeps its 1 after the three-coil write at 710.
    const Case cases[] = {
        {{"holding", "500", "0xBEEF"}, "WriteSingleRegister address=500 value=48879", {"holding", "499", "3"}, "499 499\n500 48879\n501 501\n"},
        {{"holding", "600", "7", "0", "65535"}, "WriteMultipleRegisters start=600 count=3 values=7,0,65535",
         {"holding", "600", "4"}, "600 7\n601 0\n602 65535\n603 603\n"},
        {{"coils", "700", "1"}, "WriteSingleCoil address=700 value=1", {"coils", "699", "3"}, "699 1\n700 1\n701 1\n"},
        {{"coils", "710", "1", "1", "0"}, "WriteMultipleCoils start=710 count=3 values=1,1,0", {"coils", "710", "4"},
         "710 1\n711 1\n712 0\n713 1\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Function);
        // A successful write prints nothing; only the exit status tells that it went through.
        const TProcessOutcome write = Tool(Join({"write", Link}, row.Write));
        EXPECT_EQ(write.Status, 0) << write;
        EXPECT_EQ(write.Out, "");
        // WaitForLine returns an empty string when no matching line arrives within 10 s. An empty
        // result means the simulator never reported this function with exactly these fields.
        EXPECT_NE(Server->WaitForLine("request 1 " + row.Function, 10s), "") << Server->Out();
        // Where the table allows, the read-back spans one item past each side of the write, so a
        // write that spilled over its range would show.
        const TProcessOutcome read = Tool(Join({"read", Link}, row.ReadBack));
        EXPECT_EQ(read.Status, 0) << read;
        EXPECT_EQ(read.Out, row.Out);
    }
}

TEST_F(ToolTest, ExitStatusAndMessageOfEachKindOfFailure)
{
    // Only the diag row reaches the server with a request it would answer.
    StartServer({"--exception", "1", "--every", "1"});
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string Err; // a part of standard error
    };
    // A path inside the fixture's directory that nothing creates, so opening it fails with "No
    // such file or directory" and the tool must name the path in its message.
    const std::string missing = Dir + "/missing";
    // Err is matched as a part of standard error. Some rows pin a whole message with its trailing
    // newline, and others only check that the offending word, such as "registers" or "mark", is
    // named.
    const Case cases[] = {
        // Transactions that got no normal reply: 1, with the status text alone on standard error.
        {{"read", Link, "holding", "0", "--address", "9", "--timeout", "100"}, 1, "Timed out (no reply)\n"},
        {{"diag", Link, "ReturnQueryData"}, 1, "Failed (server returned exception reply): Illegal command\n"},
        // Refused by the library before anything is sent: 2.
        {{"read", Link, "holding", "0", "126"}, 2, "Register count must be between 1 and 125"},
        {{"read", Link, "coils", "0", "0"}, 2, "Discrete i/o count must be between 1 and"},
        {{"write", Link, "holding", "65535", "1", "2"}, 2, "Starting register index is invalid (65535)"},
        // A client's port that cannot be opened: 3, with the path.
        {{"read", missing, "holding", "0"}, 3, "Could not open serial port " + missing + ": No such file or directory\n"},
        {{"id", missing}, 3, "Could not open serial port " + missing + ": No such file or directory\n"},
        // Usage errors: 2.
        {{"read", Link, "registers", "0"}, 2, "registers"},
        {{"read", Link, "holding", "65536"}, 2, "START must be between 0 and 65535"},
        {{"read", Link, "holding", "-1"}, 2, "START"},
        {{"read", Link, "holding", "ten"}, 2, "'ten' is not a number"},
        {{"write", Link, "coils", "0", "2"}, 2, "coil VALUE must be between 0 and 1"},
        {{"write", Link, "input", "0", "1"}, 2, "input"},
        {{"write", Link, "holding", "0"}, 2, "VALUE"},
        {{"read", Link, "holding", "0", "--address", "0"}, 2, "--address must be between 1 and 247"},
        {{"write", Link, "holding", "0", "1", "--address", "248"}, 2, "--address must be between 0 and 247"},
        {{"write", Link, "holding", "0", "1", "--address", "0", "--repeat", "2"}, 2, "--repeat"},
        {{"read", Link, "holding", "0", "--address", "1,,2"}, 2, "--address: '1,,2' has an empty item"},
        {{"read", Link, "holding", "0", "--address", "1,"}, 2, "has an empty item"},
        {{"read", Link, "holding", "0", "--address", "8:5"}, 2, "--address: '8:5' ends before it starts"},
        {{"read", Link, "holding", "0", "--address", "1:248"}, 2, "--address must be between 1 and 247, not 248"},
        {{"read", Link, "holding", "0", "--address", "1:x"}, 2, "--address: 'x' is not a number"},
        {{"write", Link, "holding", "0", "1", "--address", "0,1"}, 2, "--address 0 broadcasts"},
        {{"read", Link, "holding", "0", "--base", "1"}, 2, "START must be between 1 and 65536, not 0"},
        {{"mask", Link, "65537", "0", "0", "--base", "1"}, 2, "REGISTER must be between 1 and 65536"},
        {{"read", Link, "holding", "0", "--base", "2"}, 2, "--base"},
        {{"scan", Link, "--baud", "9600,,19200"}, 2, "--baud: '9600,,19200' has an empty item"},
        {{"scan", Link, "--baud", "9600,49"}, 2, "--baud must be between 50 and 4000000, not 49"},
        {{"scan", Link, "--parity", "even,mark"}, 2, "--parity: 'mark' is not one of none, odd, even"},
        {{"scan", Link, "--mode", "rtu,tcp"}, 2, "--mode: 'tcp' is not one of rtu, ascii"},
        {{"scan", Link, "--address", "0:5"}, 2, "--address must be between 1 and 247, not 0"},
        {{"scan", Link, "--timeout", "0"}, 2, "--timeout must be between 1 and 60000, not 0"},
        {{"scan", missing}, 3, "Could not open serial port " + missing + ": No such file or directory\n"},
        {{"write", Link, "holding", "0", "40000", "--type", "s16"}, 2, "VALUE '40000' is no s16 value"},
        {{"write", Link, "holding", "0", "-1"}, 2, "VALUE '-1' is no u16 value (0 to 65535"},
        {{"write", Link, "holding", "0", "4294967296", "--type", "u32"}, 2, "is no u32 value"},
        {{"write", Link, "holding", "0", "1e39", "--type", "f32"}, 2, "VALUE '1e39' is no f32 value"},
        {{"write", Link, "holding", "0", "1.5", "--type", "s32"}, 2, "VALUE '1.5' is no s32 value"},
        // Hex and binary values are patterns: plain digits would be read in the wrong base.
        {{"write", Link, "holding", "0", "1234", "--type", "hex"}, 2, "VALUE '1234' is no hex value (0x0 to 0xFFFF)"},
        {{"write", Link, "holding", "0", "101", "--type", "bin"}, 2, "VALUE '101' is no bin value (0b0 to"},
        {{"write", Link, "holding", "0", "nan", "--type", "f32"}, 2, "VALUE 'nan' is no f32 value"},
        {{"write", Link, "holding", "0", "inf", "--type", "f32"}, 2, "VALUE 'inf' is no f32 value"},
        {{"raw", Link, "3", "1 2 3 4"}, 2, "odd number of hex digits between separators"},
        {{"write", Link, "coils", "0", "1", "--type", "s16"}, 2, "--type and --word-order apply to registers"},
        {{"read", Link, "holding", "0", "--type", "u64"}, 2, "u64"},
        {{"read", Link, "holding", "0", "63", "--type", "f32"}, 2, "Register count must be between 1 and 125"},
        {{"read", Link, "holding", "0", "--count", "3"}, 2, "--count requires --interval"},
        {{"read", Link, "holding", "0", "--interval", "10", "--repeat", "3"}, 2, "excludes"},
        {{"read", Link, "holding", "0", "--interval", "0"}, 2, "--interval must be between 1 and 86400000"},
        {{"read", Link, "holding", "0", "--rts-hold", "5"}, 2, "--rts-hold requires --rts-toggle"},
        {{"read", Link, "holding", "0", "--rs485", "kernel"}, 2, "--rs485 requires --rts-toggle"},
        {{"read", Link, "holding", "0", "--rts-toggle", "--rs485", "driver"}, 2, "--rs485: driver not in"},
        {{"read", Link, "holding", "0", "--attempts", "0"}, 2, "--attempts must be between 1 and 1000"},
        {{"read", Link, "holding", "0", "--baud", "0"}, 2, "--baud"},
        // A silence at 1 bps lasts 40 s.
        {{"read", Link, "holding", "0", "--baud", "49"}, 2, "--baud must be between 50 and 4000000, not 49"},
        {{"monitor", Link, "--baud", "1"}, 2, "--baud must be between 50 and 4000000, not 1"},
        {{"read", Link, "holding", "0", "--repeat", ""}, 2, "--repeat: '' is not a number"},
        {{"read", Link, "holding", "0", "--interval", ""}, 2, "--interval: '' is not a number"},
        // A master would open a new pseudo-terminal that nobody is on.
        {{"read", "/dev/ptmx", "holding", "0"}, 2, "'/dev/ptmx' is a pseudo-terminal master"},
        {{"serve", "/dev/ptmx"}, 2, "'/dev/ptmx' is a pseudo-terminal master"},
        {{"read", Link, "holding", "0", "--parity", "mark"}, 2, "mark"},
        {{"serve", Link, "--frame-end", "slow"}, 2, "--frame-end"},
        {{"diag", Link, "daReturnQueryData"}, 2, "daReturnQueryData"},
        {{"serve", Link, "--pty", Dir + "/other"}, 2, "either PORT or --pty LINK"},
        {{"fifo", Link, "65536"}, 2, "POINTER must be between 0 and 65535"},
        {{"serve", "--pty", Dir + "/other", "--fifo", "7"}, 2, "--fifo: '7' is not POINTER:VALUES"},
        {{"serve", "--pty", Dir + "/other", "--fifo", "7:1,,2"}, 2, "--fifo VALUE"},
        {{"serve", "--pty", Dir + "/other", "--address", "0"}, 2, "--address must be between 1 and 247"},
        {{"serve", missing}, 3, "Could not open serial port " + missing + ": No such file or directory\n"},
        {{"monitor", missing}, 3, "Could not open serial port " + missing + ": No such file or directory\n"},
        {{"serve"}, 2, "either PORT or --pty LINK"},
        {{}, 2, "subcommand"},
        {{"frobnicate"}, 2, "subcommand"},
    };
    // Worked values from the rows: 63 f32 values need 126 registers, one past the limit of 125,
    // and 4294967296 is 2^32, one past u32. 40000 is above s16's 32767, and 1e39 lies beyond the
    // float range. A read refuses --address 0 (1 to 247), while a write accepts it, though not
    // with --repeat or inside a list.
    for (const auto& row : cases) {
        // The space-joined copy of the arguments serves only the trace; the row with no arguments
        // shows as an empty string.
        std::string command;
        for (const auto& arg : row.Args)
            command += arg + " ";
        SCOPED_TRACE(command);
        const TProcessOutcome outcome = Tool(row.Args);
        EXPECT_EQ(outcome.Status, row.Status) << outcome;
        // Substring check, so a row can pin a full message or just the word it must name.
        EXPECT_NE(outcome.Err.find(row.Err), std::string::npos) << outcome;
        // Every refusal and failure in this table leaves standard output empty; even the timeout
        // and the exception reply put their text on standard error alone.
        EXPECT_EQ(outcome.Out, "");
    }
    // The rows with "--pty Dir/other" are all refused, so none of them may create that link.
    EXPECT_FALSE(fs::exists(Dir + "/other")) << "a refused serve leaves no link behind";
}

TEST_F(ToolTest, HelpFitsEightyColumnsAndGivesEachRange)
{
    struct Case {
        std::vector<std::string> Args;
        std::vector<std::string> Shows;
    };
    // Ranges and options every client subcommand's help must show; each row below joins them with
    // that subcommand's own.
    const std::vector<std::string> client = {"50 to 4000000", "1 to 247", "1 to 1000", "1 to 3600000", "1 to 100000000",
                                             "1 to 86400000", "0 to 60000", "--rts-toggle", "--echo", "--verbose",
                                             "auto", "user", "kernel"};
    const Case cases[] = {
        {{"--help"}, {"read", "write", "diag", "serve", "monitor", "scan"}},
        {{"scan", "--help"}, {"1:247", "function 3", "exception 2", "function 17", "function 43/14", "pseudo-terminal", "about 30 s"}},
        {{"read", "--help"}, Join(client, {"0 to 65535", "1 to 2008", "1 to 125", "1 to 62", "u16, s16, hex (0x...), bin"})},
        {{"write", "--help"}, Join(client, {"0 to broadcast", "1 to 1976", "1 to 123", "-32768 to 32767"})},
        {{"diag", "--help"}, Join(client, {"ReturnQueryData", "ClearOverrunCounterAndFlag"})},
        {{"serve", "--help"},
         {"50 to 4000000", "1 to 247", "0 to 65535", "1 to 255", "1 to 1000000", "0 to 60000", "0 (none) to 1000000",
          "--keep-open", "fast", "silence"}},
        {{"monitor", "--help"}, {"50 to 4000000", "1 to 3600000", "0 to 255", "1 to 127", "--keep-open"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Args[0]);
        const TProcessOutcome outcome = Tool(row.Args);
        EXPECT_EQ(outcome.Status, 0) << outcome;
        std::istringstream lines(outcome.Out);
        std::string words; // the help with its line breaks and indents as single spaces
        // Each line is checked against 80 columns before its words are joined with single spaces.
        // A phrase like "50 to 4000000" still matches when the help wraps it across two lines.
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << line;
            std::istringstream split(line);
            for (std::string word; split >> word;)
                words += word + ' ';
        }
        // Each expected phrase must appear in the collapsed text; on failure the whole help is
        // printed.
        for (const auto& text : row.Shows)
            EXPECT_NE(words.find(text), std::string::npos) << text << "\n" << outcome.Out;
    }
    const TProcessOutcome version = Tool({"--version"});
    EXPECT_EQ(version.Status, 0) << version;
    // rfind at position 0 only tests the prefix "brevio ", whatever version follows it.
    EXPECT_EQ(version.Out.rfind("brevio ", 0), 0u) << version;
}

TEST_F(ToolTest, JsonNamesTheOutcome)
{
    StartServer();
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string Out;
    };
    const std::string missing = Dir + "/missing";
    // In the s32 little row, registers 16 and 17 hold 16 and 17. Little word order takes the first
    // as the low word, giving 17 × 65536 + 16 = 1114128, and likewise 19 × 65536 + 18 = 1245202.
    // Hex values come as strings. The broadcast row has a broadcast flag and no attempts field.
    const Case cases[] = {
        {{"read", Link, "coils", "3", "2"}, 0,
         R"({"function":"read","table":"coils","address":1,"start":3,"count":2,"outcome":"normal","attempts":1,)"
         R"("values":[1,0]})"},
        {{"read", Link, "holding", "0x10", "2", "--type", "s32", "--word-order", "little"}, 0,
         R"({"function":"read","table":"holding","address":1,"start":16,"count":2,"type":"s32","wordOrder":"little",)"
         R"("outcome":"normal","attempts":1,"values":[1114128,1245202]})"},
        {{"read", Link, "holding", "0xBEEF", "--type", "hex"}, 0,
         R"({"function":"read","table":"holding","address":1,"start":48879,"count":1,"type":"hex",)"
         R"("outcome":"normal","attempts":1,"values":["0xBEEF"]})"},
        {{"write", Link, "holding", "9", "1", "2"}, 0,
         R"({"function":"write","table":"holding","address":1,"start":9,"count":2,"type":"u16","outcome":"normal",)"
         R"("attempts":1})"},
        {{"write", Link, "holding", "20", "1.1", "--type", "f32"}, 0,
         R"({"function":"write","table":"holding","address":1,"start":20,"count":1,"type":"f32","wordOrder":"big",)"
         R"("outcome":"normal","attempts":1})"},
        // The float's own digits, as the text output shows them, not those of the double it widens to.
        {{"read", Link, "holding", "20", "--type", "f32"}, 0,
         R"({"function":"read","table":"holding","address":1,"start":20,"count":1,"type":"f32","wordOrder":"big",)"
         R"("outcome":"normal","attempts":1,"values":[1.1]})"},
        {{"write", Link, "coils", "9", "1", "0", "--address", "0"}, 0,
         R"({"function":"write","table":"coils","address":0,"start":9,"count":2,"broadcast":true,"outcome":"normal"})"},
        // --retries stays as a hidden name of --attempts.
        {{"read", Link, "input", "0", "--address", "3", "--timeout", "50", "--retries", "2"}, 1,
         R"({"function":"read","table":"input","address":3,"start":0,"count":1,"type":"u16","outcome":"timeout",)"
         R"x("attempts":2,"status":"Timed out (no reply)"})x"},
        // A function the simulator does not serve.
        {{"raw", Link, "0x41"}, 1,
         R"({"function":"raw","address":1,"command":65,"data":"","outcome":"exception","attempts":1,)"
         R"x("code":1,"text":"Illegal command","status":"Failed (server returned exception reply): Illegal command"})x"},
        {{"read", missing, "holding", "0"}, 3,
         R"({"error":"open","port":")" + missing + R"(","text":"Could not open serial port )" + missing +
             R"(: No such file or directory"})"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Out);
        // --json goes last, after any other options. Every outcome, the failed ones and the open
        // error included, is one JSON line on standard output.
        const TProcessOutcome outcome = Tool(Join(row.Args, {"--json"}));
        EXPECT_EQ(outcome.Status, row.Status) << outcome;
        // An exact comparison, so the order of each object's keys is checked too.
        EXPECT_EQ(outcome.Out, row.Out + "\n");
    }
}

TEST_F(ToolTest, ValueTypesWriteAndReadTheRegistersTheyStandFor)
{
    StartServer();
    struct Case {
        std::vector<std::string> Type;
        std::vector<std::string> Values; // written at 300
        std::string Registers;           // holding 300.. read back as u16
        std::string Read;                // read back in the type
    };
    // Worked values: s16 -1 is 65535 and 0x8000 is 32768. u32 305419896 is 0x12345678, stored as
    // 4660 (0x1234) then 22136 (0x5678), and swapped with --word-order little. s32 -2 is
    // 0xFFFFFFFE and -2147483648 is 0x80000000. f32 1.5 is 0x3FC00000, giving 16320 and 0, and
    // -0.1 is 0xBDCCCCCD, giving 48588 and 52429. The pattern 0x40490FDB is written as is and
    // reads back as 3.1415927.
    const Case cases[] = {
        {{"--type", "s16"}, {"-1", "-32768", "32767", "0x8000"}, "300 65535\n301 32768\n302 32767\n303 32768\n",
         "300 -1\n301 -32768\n302 32767\n303 -32768\n"},
        {{"--type", "hex"}, {"0xbeef", "0xa"}, "300 48879\n301 10\n", "300 0xBEEF\n301 0x000A\n"},
        {{"--type", "bin"}, {"0b101", "0xFFFF"}, "300 5\n301 65535\n", "300 0b0000000000000101\n301 0b1111111111111111\n"},
        {{"--type", "u32"}, {"305419896", "4294967295"}, "300 4660\n301 22136\n302 65535\n303 65535\n",
         "300 305419896\n302 4294967295\n"},
        {{"--type", "u32", "--word-order", "little"}, {"305419896"}, "300 22136\n301 4660\n", "300 305419896\n"},
        {{"--type", "s32"}, {"-2", "-2147483648"}, "300 65535\n301 65534\n302 32768\n303 0\n", "300 -2\n302 -2147483648\n"},
        {{"--type", "f32"}, {"1.5", "-0.1", "0x40490FDB"}, "300 16320\n301 0\n302 48588\n303 52429\n304 16457\n305 4059\n",
         "300 1.5\n302 -0.1\n304 3.1415927\n"},
        {{"--type", "f32", "--word-order", "little"}, {"1.5"}, "300 0\n301 16320\n", "300 1.5\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Type[1] + " " + row.Values[0]);
        // The type options follow the values, so the command reads "write LINK holding 300 V1 V2
        // ... --type T".
        const TProcessOutcome write = Tool(Join(Join({"write", Link, "holding", "300"}, row.Values), row.Type));
        EXPECT_EQ(write.Status, 0) << write;
        // The raw read's count is the expected text's line count, so each row decides how many
        // registers its values fill.
        const auto registers = std::count(row.Registers.begin(), row.Registers.end(), '\n');
        const TProcessOutcome raw = Tool({"read", Link, "holding", "300", std::to_string(registers)});
        EXPECT_EQ(raw.Out, row.Registers) << raw;
        // The typed read counts values, not registers. The u32 row reads 2 values and prints lines
        // for 300 and 302, each value two registers wide.
        const auto values = std::count(row.Read.begin(), row.Read.end(), '\n');
        const TProcessOutcome typed = Tool(Join({"read", Link, "holding", "300", std::to_string(values)}, row.Type));
        EXPECT_EQ(typed.Status, 0) << typed;
        EXPECT_EQ(typed.Out, row.Read);
    }
}

// In order: each row may read back what the rows before it wrote.
TEST_F(ToolTest, EveryOtherClientCommandAgainstTheSimulator)
{
    StartServer();
    struct Case {
        std::vector<std::string> Args; // after the port
        std::string Out;
    };
    // The rows build on each other. mask turns register 10 into 7, and rw writes 21 before reading
    // 20 to 22. The f32 rw leaves 1.5 and -0.25 at 30 to 33, where -0.25 is 0xBE800000, read raw
    // as 48768 and 0. file-write puts 0x1234 (4660) and 43981 into records 7 and 8 of file 4,
    // while record 6 stays 0.
    const Case cases[] = {
        // (10 AND 0x00F2) OR (0x0025 AND NOT 0x00F2) = 7
        {{"mask", "10", "0x00F2", "0x0025"}, ""},
        {{"read", "holding", "10"}, "10 7\n"},
        // The write comes first, so the read sees it.
        {{"rw", "20", "3", "21", "-2", "--type", "s16"}, "20 20\n21 -2\n22 22\n"},
        // Counts are of values of the type, each f32 value two registers.
        {{"rw", "30", "2", "30", "1.5", "-0.25", "--type", "f32", "--json"},
         R"({"function":"rw","address":1,"readStart":30,"readCount":2,"writeStart":30,"writeCount":2,"type":"f32",)"
         R"("wordOrder":"big","outcome":"normal","attempts":1,"values":[1.5,-0.25]})" "\n"},
        {{"read", "holding", "30", "4"}, "30 16320\n31 0\n32 48768\n33 0\n"},
        {{"id"}, "62 72 65 76 69 6F 20 73 65 72 76 65 FF\n"}, // "brevio serve", then the run indicator
        {{"ident"}, "0 VendorName Brevio\n1 ProductCode brevio serve\n2 MajorMinorRevision " BREVIO_VERSION_STRING "\n"},
        {{"ident", "--category", "extended", "--object", "5", "--json"},
         R"({"function":"ident","address":1,"object":5,"outcome":"normal","attempts":1,"conformity":130,)"
         R"("objects":[{"id":5,"name":"ModelName","text":"brevio serve"}]})" "\n"},
        {{"status", "--json"},
         R"({"function":"status","address":1,"outcome":"normal","attempts":1,"values":[0,0,0,0,0,0,0,0]})" "\n"},
        {{"file-write", "4", "7", "0x1234", "43981"}, ""},
        {{"file-read", "4:6:3"}, "4 6 0\n4 7 4660\n4 8 43981\n"},
        {{"raw", "4", "0005 0002"}, "address 1 function 4 data 04 00 05 00 06\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(row.Args));
        // The first argument is the subcommand; the link goes right after it and the rest follow,
        // as "SUBCOMMAND PORT ARGS".
        const TProcessOutcome outcome = Tool(Join({row.Args[0], Link}, {row.Args.begin() + 1, row.Args.end()}));
        EXPECT_EQ(outcome.Status, 0) << outcome;
        EXPECT_EQ(outcome.Out, row.Out);
    }
}

TEST_F(ToolTest, CommEventsAndFifoQueuesAgainstTheSimulator)
{
    // The loop appends 31 more ",1" to "9:1", giving a queue of 32 values at pointer 9.
    std::string tooLong = "9:1";
    for (int i = 1; i < 32; ++i)
        tooLong += ",1";
    // Three queues are served: two values at 1246, an empty one at 7 (from "7:") and 32 values at
    // 9.
    StartServer({"--fifo", "1246:440,4740", "--fifo", "7:", "--fifo", tooLong});
    struct Case {
        std::vector<std::string> Args; // after the port
        int Status;
        std::string Out;
    };
    // The rows run in order against one simulator. The counts that events and event-log report
    // include the requests of the rows before them, so inserting a row changes their expected
    // numbers. An exception reply shows in text mode as status 1 with empty output, and an empty
    // queue prints "-".
    const Case cases[] = {
        {{"read", "holding", "3"}, 0, "3 3\n"},
        {{"fifo", "8"}, 1, ""}, // no queue there: exception 2
        {{"events"}, 0, "status ready\nevents 1\n"},
        // Most recent first: received (0x80), replied (0x40), replied with exception 2 (0x41).
        {{"event-log", "--json"}, 0,
         R"({"function":"event-log","address":1,"outcome":"normal","attempts":1,"status":0,"busy":false,)"
         R"("eventCount":1,"messageCount":4,"events":[128,64,128,65,128,64,128]})" "\n"},
        {{"fifo", "1246"}, 0, "0 440\n1 4740\n"},
        {{"fifo", "1246", "--json"}, 0,
         R"({"function":"fifo","address":1,"pointer":1246,"outcome":"normal","attempts":1,"count":2,)"
         R"("values":[440,4740]})" "\n"},
        {{"fifo", "7"}, 0, "-\n"},
        {{"fifo", "9"}, 1, ""}, // 32 values: exception 3
        {{"event-log"}, 0, "status ready\nevents 4\nmessages 9\nlog 80 41 80 40 80 40 80 40 80 40 80 40 80 41 "
                          "80 40 80\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(row.Args));
        const TProcessOutcome outcome = Tool(Join({row.Args[0], Link}, {row.Args.begin() + 1, row.Args.end()}));
        EXPECT_EQ(outcome.Status, row.Status) << outcome;
        EXPECT_EQ(outcome.Out, row.Out);
    }
}

TEST_F(ToolTest, AsciiModeOnBothSides)
{
    // Both sides must agree on ASCII framing and on address 17. Register 39 keeps its default, so
    // the read shows where the write began.
    StartServer({"--mode", "ascii", "--address", "17"});
    const TProcessOutcome write = Tool({"write", Link, "holding", "40", "4", "5", "--mode", "ascii", "--address", "17"});
    EXPECT_EQ(write.Status, 0) << write;
    const TProcessOutcome read = Tool({"read", Link, "holding", "39", "3", "--mode", "ascii", "--address", "17"});
    EXPECT_EQ(read.Status, 0) << read;
    EXPECT_EQ(read.Out, "39 39\n40 4\n41 5\n");
    // An RTU request is no frame to an ASCII server.
    const TProcessOutcome rtu = Tool({"read", Link, "holding", "39", "--address", "17", "--timeout", "100"});
    EXPECT_EQ(rtu.Status, 1) << rtu;
    EXPECT_EQ(rtu.Err, "Timed out (no reply)\n");
}

TEST_F(ToolTest, BroadcastWriteReachesEveryServedAddress)
{
    // Two addresses on one simulator, each with tables of its own.
    StartServer({"--address", "1", "--address", "2"});
    // Address 0 is broadcast; the write still exits 0 with nothing on standard output.
    const TProcessOutcome registers = Tool({"write", Link, "holding", "7", "42", "43", "--address", "0"});
    EXPECT_EQ(registers.Status, 0) << registers;
    EXPECT_EQ(registers.Out, "");
    const TProcessOutcome coil = Tool({"write", Link, "coils", "8", "1", "--address", "0"});
    EXPECT_EQ(coil.Status, 0) << coil;
    // On both addresses, registers 6 and 9 keep their defaults. This shows the broadcast wrote
    // exactly registers 7 and 8 and coil 8 on each.
    for (const char* address : {"1", "2"}) {
        SCOPED_TRACE(address);
        const TProcessOutcome read = Tool({"read", Link, "holding", "6", "4", "--address", address});
        EXPECT_EQ(read.Out, "6 6\n7 42\n8 43\n9 9\n") << read;
        const TProcessOutcome coils = Tool({"read", Link, "coils", "8", "--address", address});
        EXPECT_EQ(coils.Out, "8 1\n") << coils;
    }
    // Each address has tables of its own: the broadcast wrote to both.
    EXPECT_EQ(Tool({"write", Link, "holding", "3", "99", "--address", "2"}).Status, 0);
    // Register 3 on address 1 keeps its default after the write to address 2, so a write to one
    // address does not reach the other.
    EXPECT_EQ(Tool({"read", Link, "holding", "3", "--address", "1"}).Out, "3 3\n");
}

// A list of addresses asks each in turn; every line names its server, the absent ones fail on stderr.
TEST_F(ToolTest, AddressListsAskEachServerAndNameItOnEachLine)
{
    StartServer({"--address", "1", "--address", "3", "--address", "4"});
    // Register 5 on address 4 is set to 77, so that server's lines differ from those of 1 and 3.
    ASSERT_EQ(Tool({"write", Link, "holding", "5", "77", "--address", "4"}).Status, 0);
    struct Case {
        std::vector<std::string> Args; // after LINK
        int Status;
        std::string Out; // with --repeat, the start of the summary
        std::string Err;
    };
    // "1,3:4,9" expands to 1, 3, 4 and 9. Address 9 is not served, so its timeout goes to standard
    // error with its "@9" prefix and makes the status 1, while the other lines still print.
    // "4,1,4" asks 4 and then 1, each once, in the order first given.
    const Case cases[] = {
        {{"read", "holding", "5", "2", "--address", "1,3:4,9", "--timeout", "100"}, 1,
         "@1 5 5\n@1 6 6\n@3 5 5\n@3 6 6\n@4 5 77\n@4 6 6\n", "@9 Timed out (no reply)\n"},
        {{"read", "coils", "1", "--address", "4,1,4"}, 0, "@4 1 1\n@1 1 1\n", ""}, // in order, each once
        {{"read", "coils", "1", "--address", "3:3"}, 0, "1 1\n", ""},                  // one address: no prefix
        {{"write", "holding", "9", "1", "--address", "1,3"}, 0, "@1 normal\n@3 normal\n", ""},
        {{"read", "holding", "9", "--address", "3,1", "--json"}, 0,
         R"({"function":"read","table":"holding","address":3,"start":9,"count":1,"type":"u16","outcome":"normal",)"
         R"("attempts":1,"values":[1]})" "\n"
         R"({"function":"read","table":"holding","address":1,"start":9,"count":1,"type":"u16","outcome":"normal",)"
         R"("attempts":1,"values":[1]})" "\n",
         ""},
        {{"id", "--address", "1,3", "--repeat", "3"}, 0, "count 6\nsuccesses 6\n", ""}, // 3 rounds of 2
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(row.Args));
        const TProcessOutcome outcome = Tool(Join({row.Args[0], Link}, {row.Args.begin() + 1, row.Args.end()}));
        EXPECT_EQ(outcome.Status, row.Status) << outcome;
        // Only the --repeat row ends in "3". Its summary carries timings that vary, so only its
        // start is compared.
        EXPECT_EQ(row.Args.back() == "3" ? outcome.Out.substr(0, row.Out.size()) : outcome.Out, row.Out);
        EXPECT_EQ(outcome.Err, row.Err);
    }
}

// --base 1 numbers items as device manuals do: item 1 is the line's 0, in the arguments and the text output,
// while JSON keeps the line's numbers.
TEST_F(ToolTest, BaseOneShiftsItemNumbersButNotTheJson)
{
    StartServer();
    struct Case {
        std::vector<std::string> Args; // after LINK
        std::string Out;
    };
    // With --base 1, an argument n names line item n - 1. "read holding 1 2" reads items 0 and 1
    // and prints them as 1 and 2, and coil 65536 is line item 65535. "write holding 11 500 501"
    // lands on registers 10 and 11. mask 11 with AND 0 and OR 7 sets register 10 to 7. rw reads
    // registers 10 and 11 and writes 9 to register 12.
    const Case cases[] = {
        {{"read", "holding", "1", "2", "--base", "1"}, "1 0\n2 1\n"},
        {{"read", "coils", "65536", "--base", "1"}, "65536 1\n"},
        {{"write", "holding", "11", "500", "501", "--base", "1"}, ""},
        {{"read", "holding", "10", "2"}, "10 500\n11 501\n"},
        {{"mask", "11", "0", "7", "--base", "1"}, ""},
        {{"rw", "11", "2", "13", "9", "--base", "1"}, "11 7\n12 501\n"},
        {{"read", "holding", "10", "4"}, "10 7\n11 501\n12 9\n13 13\n"},
        {{"read", "holding", "1", "--base", "1", "--json"},
         R"({"function":"read","table":"holding","address":1,"start":0,"count":1,"type":"u16","outcome":"normal",)"
         R"("attempts":1,"values":[0]})" "\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(row.Args));
        const TProcessOutcome outcome = Tool(Join({row.Args[0], Link}, {row.Args.begin() + 1, row.Args.end()}));
        EXPECT_EQ(outcome.Status, 0) << outcome;
        EXPECT_EQ(outcome.Out, row.Out);
    }
}

// The whole default range at the default time-out: exactly the two served addresses, with the simulator's ID,
// well within twice the time the help states (30 s).
TEST_F(ToolTest, ScanFindsExactlyTheServedAddresses)
{
    StartServer({"--address", "3", "--address", "200"});
    // The scan is given up to 90 s before it counts as hung; the wall clock then checks the 60 s
    // bound.
    const auto start = steady_clock::now();
    const TProcessOutcome text = Tool({"scan", Link}, 90s);
    EXPECT_LT(steady_clock::now() - start, 60s);
    EXPECT_EQ(text.Status, 0) << text;
    // Each result line holds the address, the mode, baud and parity, and a response time with one
    // decimal. It goes on with the reply kind, the server ID in hex, and the identification
    // objects joined by " / ", with any dotted triple accepted as the version.
    const std::string line =
        R"( rtu 19200 even \d+\.\d normal 62726576696F207365727665FF Brevio / brevio serve / \d+\.\d+\.\d+\n)";
    // regex_match needs the whole output to match, so an extra line, or 200 printed before 3,
    // fails.
    EXPECT_TRUE(std::regex_match(text.Out, std::regex("3" + line + "200" + line))) << text;
    EXPECT_TRUE(std::regex_match(text.Err, std::regex(R"(2 devices found at 247 addresses and 1 line setting in \d+\.\d s\n)")))
        << text;

    // "199:201,3" makes 4 addresses. The JSON lines follow the list's order, so 200 comes before
    // 3, and a summary object closes the output.
    const TProcessOutcome json = Tool({"scan", Link, "--address", "199:201,3", "--json", "--timeout", "50"});
    EXPECT_EQ(json.Status, 0) << json;
    EXPECT_TRUE(std::regex_match(
        json.Out, std::regex(R"(\{"address":200,"mode":"rtu","baud":19200,"parity":"even","responseMs":\d+(\.\d)?,)"
                             R"("reply":"normal","serverId":"62726576696F207365727665FF",)"
                             R"("identification":\{"VendorName":"Brevio","ProductCode":"brevio serve",)"
                             R"("MajorMinorRevision":"\d+\.\d+\.\d+"\}\}\n)"
                             R"(\{"address":3,.*\}\n)"
                             R"(\{"addresses":4,"settings":1,"found":2,"seconds":\d+(\.\d)?\}\n)")))
        << json;
    EXPECT_EQ(json.Err, "");

    // Neither 4 nor 5 is served, so the scan exits 1 with no result lines and only its count on
    // standard error.
    const TProcessOutcome none = Tool({"scan", Link, "--address", "4:5", "--timeout", "20"});
    EXPECT_EQ(none.Status, 1) << none;
    EXPECT_EQ(none.Out, "");
    EXPECT_NE(none.Err.find("0 devices found at 2 addresses"), std::string::npos) << none;
}

// Servers of two implementations on one line of three nodes: the simulator answers 3 and 200, a pymodbus
// server 17. A scan of the whole default range finds exactly those, each with its own identification.
TEST_F(ToolTest, ScanFindsTheServersOfTwoImplementationsOnOneLine)
{
    if (::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/python3 is missing";
    // A bus of three nodes. The simulator sits on node 0 and the pymodbus server on node 1, and
    // the scan runs from node 2, so it sees both servers on one line.
    TBus line(3);
    TChildProcess peer({"/usr/bin/python3", PymodbusServerScript, line.NodePath(1), "rtu", "17"});
    // If the peer prints no "ready" line within 20 s, its exit status decides: 3 skips the test as
    // pymodbus missing, and any other status fails it.
    if (peer.WaitForLine("ready", 20s).empty()) {
        const TProcessOutcome outcome = peer.Finish(2s);
        if (outcome.Status == 3)
            GTEST_SKIP() << "pymodbus is not installed (python3-pymodbus): " << outcome.Err;
        FAIL() << "the pymodbus server did not get ready\n" << outcome;
    }
    TChildProcess simulator({ToolPath, "serve", line.NodePath(0), "--address", "3", "--address", "200"});
    ASSERT_FALSE(simulator.WaitForLine("Serving on", 20s).empty());

    const auto start = steady_clock::now();
    const TProcessOutcome scan = Tool({"scan", line.NodePath(2)}, 90s);
    EXPECT_LT(steady_clock::now() - start, 60s);
    EXPECT_EQ(scan.Status, 0) << scan;
    // The pymodbus server's ID is matched by any run of non-space characters, and its
    // identification only by its first two objects.
    const std::string setting = R"( rtu 19200 even \d+\.\d normal \S+ )";
    const std::string simulatorTail = setting + R"(Brevio / brevio serve / \d+\.\d+\.\d+\n)";
    // Results come in address order, 3, 17 and 200, though they come from two implementations.
    EXPECT_TRUE(std::regex_match(scan.Out, std::regex("3" + simulatorTail + "17" + setting + R"(Peer / PM / .*\n)" +
                                                      "200" + simulatorTail)))
        << scan;
    EXPECT_NE(scan.Err.find("3 devices found at 247 addresses"), std::string::npos) << scan;
    // Both children are stopped with SIGTERM; only the simulator's exit status is checked.
    simulator.Signal(SIGTERM);
    EXPECT_EQ(simulator.Finish(20s).Status, 0);
    peer.Signal(SIGTERM);
    peer.Finish(20s);
}

// "name value" lines of a --repeat summary.
std::map<std::string, double> SummaryFields(const std::string& out)
{
    std::map<std::string, double> fields;
    std::istringstream lines(out);
    std::string name;
    double value = 0;
    // Reading stops at the first value that does not parse as a number, such as "fast" on the
    // frame_end line. Only fields before that point are collected, a repeated name keeps its last
    // value, and callers cut off any stamped poll lines first.
    while (lines >> name >> value)
        fields[name] = value;
    return fields;
}

TEST_F(ToolTest, RepeatPrintsCountSuccessesLatenciesAndRate)
{
    StartServer();
    const TProcessOutcome good = Tool({"read", Link, "holding", "0", "10", "--repeat", "20"});
    EXPECT_EQ(good.Status, 0) << good;
    auto fields = SummaryFields(good.Out);
    // Five numeric fields must come before the frame_end line, whose value "fast" stops the
    // parsing. A size of 5 therefore also checks their order.
    EXPECT_EQ(fields.size(), 5u) << good;
    EXPECT_EQ(fields["count"], 20);
    EXPECT_EQ(fields["successes"], 20);
    EXPECT_GT(fields["median_us"], 0);
    EXPECT_GE(fields["p99_us"], fields["median_us"]);
    // 5e6 µs is 5 s, far above any round trip on a pseudo-terminal that is working.
    EXPECT_LT(fields["p99_us"], 5e6);
    EXPECT_GT(fields["tps"], 0);
    EXPECT_NE(good.Out.find("\nframe_end fast\n"), std::string::npos) << good; // the default

    // Every failure counts; its text is given once.
    const TProcessOutcome bad =
        Tool({"read", Link, "holding", "0", "--address", "9", "--timeout", "50", "--repeat", "3", "--json",
              "--frame-end", "silence"});
    // All 3 reads to the unserved address 9 time out, so the status is 1. The JSON summary reports
    // frameEnd as "silence", as given.
    EXPECT_EQ(bad.Status, 1) << bad;
    EXPECT_NE(bad.Out.find("{\"count\":3,\"successes\":0,\"medianUs\":"), std::string::npos) << bad;
    EXPECT_NE(bad.Out.find(",\"frameEnd\":\"silence\"}"), std::string::npos) << bad;
    EXPECT_EQ(bad.Err, "Timed out (no reply)\n");
}

// Lines of Text that match Pattern.
std::size_t CountMatches(const std::string& text, const std::string& pattern)
{
    const std::regex expression(pattern);
    std::istringstream lines(text);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += std::regex_match(line, expression) ? 1 : 0;
    return count;
}

// A regex for a timestamp: a four-digit year, month and day, "T", then hours, minutes, seconds and
// three digits of milliseconds.
const std::string Stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})";

TEST_F(ToolTest, IntervalPollsWithTimeStampsAndEndsWithASummary)
{
    StartServer();
    const auto start = steady_clock::now();
    // Three polls 200 ms apart leave two gaps, hence the 400 ms floor on the time elapsed.
    const TProcessOutcome text = Tool({"read", Link, "holding", "7", "2", "--interval", "200", "--count", "3"});
    EXPECT_GE(steady_clock::now() - start, 400ms) << "three polls 200 ms apart";
    EXPECT_EQ(text.Status, 0) << text;
    // Each poll prints one stamped line per register, so three polls of registers 7 and 8 give
    // three lines of each.
    EXPECT_EQ(CountMatches(text.Out, Stamp + " 7 7"), 3u) << text;
    EXPECT_EQ(CountMatches(text.Out, Stamp + " 8 8"), 3u) << text;
    // The summary is cut from "count " on, because the stamped poll lines before it would stop
    // SummaryFields at once.
    auto fields = SummaryFields(text.Out.substr(text.Out.find("count ")));
    EXPECT_EQ(fields["count"], 3) << text;
    EXPECT_EQ(fields["successes"], 3) << text;

    const TProcessOutcome json = Tool({"read", Link, "input", "5", "--interval", "10", "--count", "2", "--json"});
    EXPECT_EQ(json.Status, 0) << json;
    EXPECT_EQ(CountMatches(json.Out, R"(\{"time":")" + Stamp +
                                         R"(","function":"read","table":"input","address":1,"start":5,"count":1,)"
                                         R"("type":"u16","outcome":"normal","attempts":1,"values":\[5\]\})"),
              2u)
        << json;
    EXPECT_NE(json.Out.find("{\"count\":2,\"successes\":2,"), std::string::npos) << json;

    // A write's reply has no values, but each poll still shows that it went through.
    const TProcessOutcome writes = Tool({"write", Link, "holding", "30", "5", "--interval", "10", "--count", "2"});
    EXPECT_EQ(writes.Status, 0) << writes;
    EXPECT_EQ(CountMatches(writes.Out, Stamp + " normal"), 2u) << writes;

    // Each failure is told on stderr as it happens, with its time.
    const TProcessOutcome silent = Tool({"read", Link, "holding", "0", "--interval", "10", "--count", "2", "--address",
                                         "9", "--timeout", "50"});
    EXPECT_EQ(silent.Status, 1) << silent;
    EXPECT_EQ(CountMatches(silent.Err, Stamp + " Timed out \\(no reply\\)"), 2u) << silent;

    // Without --count, Ctrl-C is the way to stop: the summary follows and a run of normal replies exits 0.
    TChildProcess poll({ToolPath, "read", Link, "holding", "7", "--interval", "50"});
    // Waiting for the first poll's line makes sure the SIGINT lands while polling, not while the
    // port is still opening.
    EXPECT_NE(poll.WaitForLine(" 7 7", 10s), "");
    poll.Signal(SIGINT);
    const TProcessOutcome stopped = poll.Finish(20s);
    EXPECT_EQ(stopped.Status, 0) << stopped;
    EXPECT_GE(SummaryFields(stopped.Out.substr(stopped.Out.find("count ")))["successes"], 1) << stopped;
}

TEST_F(ToolTest, RtsHoldKeepsEachSendThatMuchLonger)
{
    StartServer();
    // The median of two round trips must contain the 300 ms hold, so it cannot be below 300000 µs.
    const TProcessOutcome held = Tool({"read", Link, "holding", "0", "--rts-toggle", "--rts-hold", "300", "--repeat", "2"});
    EXPECT_EQ(held.Status, 0) << held;
    EXPECT_GE(SummaryFields(held.Out)["median_us"], 300000) << held;
}

TEST_F(ToolTest, InterruptedRepeatStillPrintsItsSummary)
{
    StartServer();
    // 100000000 repeats cannot finish within the test's time, so only the interrupt ends the run.
    TChildProcess client({ToolPath, "read", Link, "holding", "0", "--repeat", "100000000"});
    // Half a second lets some reads complete, so the summary has a count above zero.
    std::this_thread::sleep_for(500ms);
    client.Signal(SIGINT);
    const TProcessOutcome outcome = client.Finish(20s);
    // The run exits 1 with "Interrupted" even though every counted read succeeded. The
    // interruption itself is not counted as a failed read.
    EXPECT_EQ(outcome.Status, 1) << outcome;
    EXPECT_EQ(outcome.Err, "Interrupted\n");
    auto fields = SummaryFields(outcome.Out);
    EXPECT_GT(fields["count"], 0) << outcome;
    EXPECT_EQ(fields["successes"], fields["count"]) << outcome;
}

TEST_F(ToolTest, SimulatorRemovesItsLinkOnStopSignals)
{
    // Each signal gets a fresh simulator, started and stopped within the same pass.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        StartServer();
        // The --pty link must be a symbolic link, and the device it points at must be named in the
        // simulator's ready line.
        ASSERT_TRUE(fs::is_symlink(Link));
        const std::string device = fs::read_symlink(Link).string();
        EXPECT_NE(Ready.find(device), std::string::npos) << Ready;
        // Clients come and go; the simulator keeps serving.
        EXPECT_EQ(Tool({"read", Link, "input", "5"}).Out, "5 5\n");
        EXPECT_EQ(Tool({"read", Link, "input", "6"}).Out, "6 6\n");
        // StopServer sends the given signal. A clean stop is status 0 with nothing on standard
        // error.
        const TProcessOutcome stopped = StopServer(signal);
        EXPECT_EQ(stopped.Status, 0) << stopped;
        EXPECT_EQ(stopped.Err, "");
        // symlink_status looks at the link itself, so a dangling link, which fs::exists on the
        // plain path would miss, still fails the check.
        EXPECT_FALSE(fs::exists(fs::symlink_status(Link))) << "the link outlived the simulator";
    }
}

TEST_F(ToolTest, SimulatorReplacesAStaleLinkButNoLiveLinkOrOtherFile)
{
    // A link to a device that does not exist is stale: the simulator must replace it and serve on
    // it.
    fs::create_symlink("/dev/pts/does-not-exist", Link);
    StartServer();
    EXPECT_EQ(Tool({"read", Link, "holding", "1"}).Out, "1 1\n");
    // A second simulator on the same link would leave the first one unreachable.
    const TProcessOutcome second = Tool({"serve", "--pty", Link});
    // The second serve must refuse with status 2 and leave the link to the first simulator, which
    // the following read proves still answers.
    EXPECT_EQ(second.Status, 2) << second;
    EXPECT_NE(second.Err.find("points at a pseudo-terminal that is still served"), std::string::npos) << second;
    EXPECT_EQ(Tool({"read", Link, "holding", "2"}).Out, "2 2\n") << "the first simulator keeps its link";
    StopServer();

    const std::string file = Dir + "/file";
    // A regular file at the link path must be refused and left with its content.
    std::ofstream(file) << "keep me";
    const TProcessOutcome refused = Tool({"serve", "--pty", file});
    EXPECT_EQ(refused.Status, 2) << refused;
    EXPECT_NE(refused.Err.find("exists and is not a symbolic link"), std::string::npos) << refused;
    std::ifstream kept(file);
    std::string content;
    std::getline(kept, content);
    EXPECT_EQ(content, "keep me");
}

// Whether the tty at Path is exclusive (TIOCEXCL); root may open it either way.
bool IsExclusive(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting on the line, and O_NOCTTY keeps the tty from becoming
    // the test's controlling terminal. O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        throw std::system_error(errno, std::generic_category(), "open " + path);
    int exclusive = 0;
    // TIOCGEXCL stores the exclusive flag into an int, nonzero when it is set. The descriptor is
    // closed before the result is looked at, and an ioctl failure throws.
    const int result = ::ioctl(fd, TIOCGEXCL, &exclusive);
    ::close(fd);
    if (result == -1)
        throw std::system_error(errno, std::generic_category(), "TIOCGEXCL");
    return exclusive != 0;
}

TEST_F(ToolTest, AKilledClientDoesNotLockLaterClientsOut)
{
    StartServer();
    // A request nobody answers keeps the client on the port.
    TChildProcess client({ToolPath, "read", Link, "holding", "0", "--address", "9", "--timeout", "20000"});
    const auto exclusive = [&] { return IsExclusive(Link); };
    // Polls the condition every 20 ms until the timeout, then tries it once more. A condition that
    // turns true at the last moment still counts.
    const auto waitFor = [](const std::function<bool()>& condition, milliseconds timeout) {
        for (const auto end = steady_clock::now() + timeout; steady_clock::now() < end;
             std::this_thread::sleep_for(20ms))
            if (condition())
                return true;
        return condition();
    };
    // The client sets the exclusive flag once its port is open; the test waits for that before
    // going on.
    ASSERT_TRUE(waitFor(exclusive, 10s));
    std::this_thread::sleep_for(600ms); // the simulator looks several times meanwhile
    EXPECT_TRUE(exclusive()) << "exclusion holds while the client is connected";

    // SIGKILL gives the client no chance to clear the flag itself. The flag must still clear
    // within 5 s, and a later client must get a normal reply.
    client.Signal(SIGKILL);
    client.Finish(10s);
    EXPECT_TRUE(waitFor([&] { return !exclusive(); }, 5s)) << "the killed client's exclusive flag stays";
    EXPECT_EQ(Tool({"read", Link, "holding", "3"}).Out, "3 3\n");
}

// ---- Against crafted replies: the test plays the server on a pseudo-terminal ----

class ToolPeerTest : public ToolTest {
protected:
    // Runs `brevio ARGS` on the slave, answers its one request with Reply and returns the outcome.
    TProcessOutcome Exchange(const std::vector<std::string>& args, const TFrameData& expectedRequest, const TFrameData& reply)
    {
        // The tool runs on the slave side of the pseudo-terminal, while the test reads and writes
        // the master side.
        TChildProcess tool(Join({ToolPath, args[0], Pty.SlavePath()}, {args.begin() + 1, args.end()}));
        // Waits up to 10 s for the tool's request. A missing or different request fails the
        // expectation, but the exchange goes on so the outcome is still collected.
        const TFrameData request = Pty.ReadFrame(10s);
        EXPECT_EQ(request, expectedRequest);
        // An empty reply leaves the line silent, which is how the "silence" cases make the tool
        // time out.
        if (!reply.empty())
            Pty.Write(reply);
        // The tool gets up to 30 s to finish its attempts and exit.
        return tool.Finish(30s);
    }

    // One pseudo-terminal serves all of a test's exchanges, one after another.
    TPty Pty;
};

TEST_F(ToolPeerTest, OutcomesOfRepliesAsTheClientClassifiesThem)
{
    // WithErrorCheck appends the RTU check bytes to a frame given without them. The normal reply
    // to this request carries 0x012C, printed as 300.
    const TFrameData count = WithErrorCheck(tmRTU, {0x01, 0x08, 0x00, 0x0B, 0x00, 0x00});
    const TFrameData echo = WithErrorCheck(tmRTU, {0x01, 0x08, 0x00, 0x00, 0xA5, 0x37});
    TFrameData corrupted = WithErrorCheck(tmRTU, {0x01, 0x08, 0x00, 0x0B, 0x01, 0x2C});
    // Flipping every bit of the last byte breaks the check, so the client treats the frame as
    // corrupted and the attempt ends as a timeout.
    corrupted.back() ^= 0xFF;
    struct Case {
        const char* Name;
        std::string Action;
        TFrameData Request;
        TFrameData Reply;
        int Status;
        std::string Out;
        std::string Err;
    };
    // 0x88 is function 8 with the exception bit 0x80 set. Code 2 has a known text, while 0x0C has
    // none and shows as unknown. The echo row returns the request unchanged, and changing its last
    // data byte from 0x37 to 0x38 fails as a mismatch.
    const Case cases[] = {
        {"result word", "ReturnBusMessageCount", count, WithErrorCheck(tmRTU, {0x01, 0x08, 0x00, 0x0B, 0x01, 0x2C}),
         0, "300\n", ""},
        {"echo", "ReturnQueryData", echo, echo, 0, "echo matched\n", ""},
        {"corrupted", "ReturnBusMessageCount", count, corrupted, 1, "", "Timed out (reply frame is corrupted)\n"},
        {"wrong echo", "ReturnQueryData", echo, WithErrorCheck(tmRTU, {0x01, 0x08, 0x00, 0x00, 0xA5, 0x38}), 1, "",
         "Failed (reply does not match request)\n"},
        {"exception", "ReturnBusMessageCount", count, WithErrorCheck(tmRTU, {0x01, 0x88, 0x02}), 1, "",
         "Failed (server returned exception reply): Illegal data address\n"},
        {"unknown exception", "ReturnBusMessageCount", count, WithErrorCheck(tmRTU, {0x01, 0x88, 0x0C}), 1, "",
         "Failed (server returned exception reply): Unknown exception code\n"},
        {"silence", "ReturnBusMessageCount", count, {}, 1, "", "Timed out (no reply)\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        const TProcessOutcome outcome = Exchange({"diag", row.Action, "--timeout", "300"}, row.Request, row.Reply);
        EXPECT_EQ(outcome.Status, row.Status) << outcome;
        EXPECT_EQ(outcome.Out, row.Out);
        EXPECT_EQ(outcome.Err, row.Err);
        // After a failure the client may try again. Anything it sent within 50 ms is read off, so
        // it is not taken for the next row's request.
        Pty.ReadFrame(50ms); // nothing further is expected; drop it if a retry came
    }
}

// Replies that break the protocol, though each is a well-formed frame from the server asked, fail as unmatched.
TEST_F(ToolPeerTest, RepliesThatBreakTheProtocolFailAsUnmatched)
{
    // The requests these commands send; each exchange checks them before replying.
    const TFrameData basic = WithErrorCheck(tmRTU, {0x01, 0x2B, 0x0E, 0x01, 0x00});
    const TFrameData counter = WithErrorCheck(tmRTU, {0x01, 0x0B});
    const TFrameData registers = WithErrorCheck(tmRTU, {0x01, 0x03, 0x00, 0x00, 0x00, 0x02});
    // Each reply comes from address 1 with a valid check, so only its content can make it
    // unmatched. In the last one, a byte count of 5 for 2 registers is 2N+1 with N = 2.
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        TFrameData Request;
        TFrameData Reply;
    } cases[] = {
        {"an object count of 1 with 3 objects", {"ident"}, basic,
         WithErrorCheck(tmRTU, {0x01, 0x2B, 0x0E, 0x01, 0x81, 0x00, 0x00, 0x01, 0x00, 0x01, 'A', 0x01, 0x01, 'B',
                                0x02, 0x01, 'C'})},
        {"an extended object in a basic read", {"ident"}, basic,
         WithErrorCheck(tmRTU, {0x01, 0x2B, 0x0E, 0x01, 0x83, 0x00, 0x00, 0x01, 0x90, 0x01, 'X'})},
        {"a status word neither 0x0000 nor 0xFFFF", {"events"}, counter,
         WithErrorCheck(tmRTU, {0x01, 0x0B, 0x12, 0x34, 0x00, 0x05})},
        {"a byte count of 2N+1", {"read", "holding", "0", "2"}, registers,
         WithErrorCheck(tmRTU, {0x01, 0x03, 0x05, 0x00, 0x01, 0x00, 0x02, 0x00})},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        // The short timeout bounds the row in case the tool waits instead of failing.
        const TProcessOutcome outcome = Exchange(Join(row.Args, {"--timeout", "300"}), row.Request, row.Reply);
        EXPECT_EQ(outcome.Status, 1) << outcome;
        EXPECT_EQ(outcome.Out, "");
        EXPECT_EQ(outcome.Err, "Failed (reply does not match request)\n");
    }
}

// The deadline covers each reply of a read that takes several requests, not the whole read: ten replies, each
// 200 ms after its request, take longer than one request's deadline with --timeout 300 (about 1.7 s).
TEST_F(ToolPeerTest, IdentWaitsForEachReplyOfASlowMultiReplyRead)
{
    // In the extended category the tool reads the objects one request at a time, each asking from
    // the id that the previous reply named as next.
    TChildProcess tool({ToolPath, "ident", Pty.SlavePath(), "--category", "extended", "--timeout", "300"});
    constexpr Byte objects = 10;
    for (Byte id = 0; id < objects; ++id) {
        SCOPED_TRACE(int(id));
        ASSERT_EQ(Pty.ReadFrame(5s), WithErrorCheck(tmRTU, {0x01, 0x2B, 0x0E, 0x03, id}));
        // Each reply comes 200 ms after its request. Ten of them take 2 s, well past 300 ms, so
        // the tool must apply the deadline to each request and not to the whole read.
        std::this_thread::sleep_for(200ms);
        // Every reply but the last marks more to follow (0xFF) and gives the next id; the last
        // marks none (0x00) with next id 0, which ends the read. Each reply carries one object
        // with a one-letter text.
        const bool last = id + 1 == objects;
        Pty.Write(WithErrorCheck(tmRTU, {0x01, 0x2B, 0x0E, 0x03, 0x83, Byte(last ? 0x00 : 0xFF),
                                         Byte(last ? 0 : id + 1), 0x01, id, 0x01, Byte('A' + id)}));
    }
    const TProcessOutcome outcome = tool.Finish(10s);
    EXPECT_EQ(outcome.Status, 0) << outcome;
    // Ten objects give ten lines.
    EXPECT_EQ(std::count(outcome.Out.begin(), outcome.Out.end(), '\n'), objects) << outcome.Out;
}

TEST_F(ToolPeerTest, LineSettingsReachTheRequest)
{
    // ASCII with 7 data bits and a custom rate: the request is an ASCII frame for address 0x22.
    const TFrameData request = LineForm(tmASCII, WithErrorCheck(tmASCII, {0x22, 0x04, 0x00, 0x0A, 0x00, 0x02}));
    // The address 34 in the arguments is 0x22 in the frame. The reply's values 0x1234 and 0xABCD
    // print as 4660 and 43981.
    const TFrameData reply = LineForm(tmASCII, WithErrorCheck(tmASCII, {0x22, 0x04, 0x04, 0x12, 0x34, 0xAB, 0xCD}));
    // The tool must accept 7 data bits, odd parity, 2 stop bits and a non-standard 12345 baud on a
    // pseudo-terminal, and still send the ASCII request expected.
    const TProcessOutcome outcome = Exchange({"read", "input", "10", "2", "--mode", "ascii", "--data", "7", "--parity",
                                       "odd", "--stop", "2", "--baud", "12345", "--address", "34"},
                                      request, reply);
    EXPECT_EQ(outcome.Status, 0) << outcome;
    EXPECT_EQ(outcome.Out, "10 4660\n11 43981\n");
}

TEST_F(ToolPeerTest, SimulatorServesANamedPortAndReportsRequestsInJson)
{
    // Served directly on the slave path, the ready event names that path. Under --init pattern,
    // the reply below shows input registers 256 and 257 holding 256 and 257.
    TChildProcess server({ToolPath, "serve", Pty.SlavePath(), "--init", "pattern", "--address", "3", "--verbose", "--json"});
    ASSERT_NE(server.WaitForLine("{\"event\":\"ready\",\"port\":\"" + Pty.SlavePath() + "\"}", 20s), "")
        << server.Finish(5s);
    // A request to address 3 for two input registers from 0x0100, which is 256.
    Pty.Write(WithErrorCheck(tmRTU, {0x03, 0x04, 0x01, 0x00, 0x00, 0x02}));
    EXPECT_EQ(Pty.ReadFrame(10s), WithErrorCheck(tmRTU, {0x03, 0x04, 0x04, 0x01, 0x00, 0x01, 0x01}));
    // The request and the reply each give one JSON event line with their decoded fields, and the
    // reply's line a time in ms after them.
    EXPECT_NE(server.WaitForLine(R"("event":"request","address":3,"function":4,"name":"ReadInputRegisters",)"
                                 R"("fields":{"start":256,"count":2}})",
                                 10s),
              "")
        << server.Out();
    EXPECT_NE(server.WaitForLine(R"("event":"reply","address":3,"function":4,"name":"ReadInputRegisters",)"
                                 R"("fields":{"values":[256,257]},"ms":)",
                                 10s),
              "")
        << server.Out();
    // Another address gets no answer, and the next request is served as usual.
    std::this_thread::sleep_for(50ms);
    // The 50 ms pause before this write keeps the frame apart from the previous traffic on the RTU
    // line.
    Pty.Write(WithErrorCheck(tmRTU, {0x04, 0x03, 0x00, 0x00, 0x00, 0x01}));
    // No reply within 300 ms shows that address 4 is not answered.
    EXPECT_TRUE(Pty.ReadFrame(300ms).empty());
    Pty.Write(WithErrorCheck(tmRTU, {0x03, 0x03, 0x00, 0x09, 0x00, 0x01}));
    EXPECT_EQ(Pty.ReadFrame(10s), WithErrorCheck(tmRTU, {0x03, 0x03, 0x02, 0x00, 0x09}));
    // SIGTERM ends serving with status 0 and nothing on standard error.
    server.Signal(SIGTERM);
    const TProcessOutcome outcome = server.Finish(20s);
    EXPECT_EQ(outcome.Status, 0) << outcome;
    EXPECT_EQ(outcome.Err, "");
}

TEST_F(ToolPeerTest, MonitorPrintsFramesAndReportsInvalidOnes)
{
    TChildProcess monitor({ToolPath, "monitor", Pty.SlavePath()});
    // The monitor prints "Monitoring PORT" once it listens; only then are frames written.
    ASSERT_NE(monitor.WaitForLine("Monitoring " + Pty.SlavePath(), 20s), "") << monitor.Finish(5s);
    // A literal frame with its check bytes 84 0A. The invalid frame later differs only in the last
    // byte, 0B.
    Pty.Write({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A});
    EXPECT_NE(monitor.WaitForLine(" request 1 ReadHoldingRegisters start=0 count=1", 10s), "") << monitor.Out();
    // The 100 ms pauses keep one frame from running into the next on the line.
    std::this_thread::sleep_for(100ms);
    Pty.Write(WithErrorCheck(tmRTU, {0x01, 0x83, 0x02}));
    EXPECT_NE(monitor.WaitForLine(" reply 1 ReadHoldingRegisters exception 2 Illegal data address (", 10s), "") << monitor.Out();
    std::this_thread::sleep_for(100ms);
    Pty.Write({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0B});
    // The check is shown as a 16-bit value: bytes 84 0B are received as 0B84, against the computed
    // 0A84.
    EXPECT_NE(monitor.WaitForLine(" invalid 01 03 00 00 00 01 84 0B: CRC error (received 0B84, computed 0A84)", 10s), "") << monitor.Out();
    monitor.Signal(SIGTERM);
    const TProcessOutcome outcome = monitor.Finish(20s);
    EXPECT_EQ(outcome.Status, 0) << outcome;
    // Four lines in all: the Monitoring line and one per frame, none added on the way out.
    EXPECT_EQ(std::count(outcome.Out.begin(), outcome.Out.end(), '\n'), 4) << "the close reports no frame\n"
                                                                           << outcome;
}

TEST_F(ToolPeerTest, VerboseTracesEachFrameInHex)
{
    const TFrameData request = WithErrorCheck(tmRTU, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    // The reply carries 0x002A, printed as 42.
    const TProcessOutcome rtu =
        Exchange({"read", "holding", "0", "--verbose"}, request, WithErrorCheck(tmRTU, {0x01, 0x03, 0x02, 0x00, 0x2A}));
    EXPECT_EQ(rtu.Status, 0) << rtu;
    EXPECT_EQ(rtu.Out, "0 42\n");
    // In RTU the traced frame includes its two check bytes.
    EXPECT_NE(rtu.Err.find(" TX 01 03 00 00 00 01 84 0A\n"), std::string::npos) << rtu;
    EXPECT_NE(rtu.Err.find(" RX 01 03 02 00 2A 39 9B\n"), std::string::npos) << rtu;
    // ASCII frames show as the byte pairs of their text, the LRC last.
    const TProcessOutcome ascii = Exchange({"read", "holding", "0", "--verbose", "--mode", "ascii"},
                                           LineForm(tmASCII, WithErrorCheck(tmASCII, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01})),
                                           LineForm(tmASCII, WithErrorCheck(tmASCII, {0x01, 0x03, 0x02, 0x00, 0x2A})));
    EXPECT_EQ(ascii.Status, 0) << ascii;
    EXPECT_NE(ascii.Err.find(" TX 01 03 00 00 00 01 FB\n"), std::string::npos) << ascii;
    EXPECT_NE(ascii.Err.find(" RX 01 03 02 00 2A D0\n"), std::string::npos) << ascii;
}

// A pseudo-terminal has no RS-485 mode: auto and user leave RTS to the program, kernel is refused at open.
TEST_F(ToolPeerTest, Rs485ChoosesWhoSwitchesRtsAndVerboseTellsWhich)
{
    const TFrameData request = WithErrorCheck(tmRTU, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    const TFrameData reply = WithErrorCheck(tmRTU, {0x01, 0x03, 0x02, 0x00, 0x2A});
    // The line the verbose output gives when the program itself switches RTS.
    const std::string userSpace = " RS-485 direction: user space (RTS toggled by the program)\n";
    struct Case {
        std::vector<std::string> Options;
        bool TellsUserSpace;
    };
    // Only a row with both --rts-toggle and --verbose tells the user-space direction, whether
    // --rs485 is left out, auto or user.
    const Case cases[] = {
        {{"--rts-toggle", "--verbose"}, true}, // auto, the tool's default
        {{"--rts-toggle", "--rs485", "auto", "--verbose"}, true},
        {{"--rts-toggle", "--rs485", "user", "--verbose", "--rts-hold", "5"}, true},
        {{"--rts-toggle", "--rs485", "auto"}, false},
        {{"--verbose"}, false}, // no direction to tell without --rts-toggle
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(row.Options));
        const TProcessOutcome outcome = Exchange(Join({"read", "holding", "0"}, row.Options), request, reply);
        EXPECT_EQ(outcome.Status, 0) << outcome;
        EXPECT_EQ(outcome.Out, "0 42\n");
        const auto told = outcome.Err.find(userSpace);
        EXPECT_EQ(told != std::string::npos, row.TellsUserSpace) << outcome;
        if (row.TellsUserSpace) {
            EXPECT_LT(told, outcome.Err.find(" TX ")) << "told once the port is open, before the first frame";
        }
        // after starts just past the one telling, or at 0 when none was expected. The find below
        // thus checks that "RS-485" appears at most that once.
        const auto after = told == std::string::npos ? 0 : told + userSpace.size();
        EXPECT_EQ(outcome.Err.find("RS-485", after), std::string::npos) << "told once\n" << outcome;
    }

    // kernel mode is refused at open on a pseudo-terminal with status 3. The text comes with the
    // "brevio: " prefix, or inside a JSON open error, and nothing reaches the line.
    const std::string refused = "The serial port's driver has no RS-485 mode (" + Pty.SlavePath() + ")";
    const TProcessOutcome kernel = Tool({"read", Pty.SlavePath(), "holding", "0", "--rts-toggle", "--rs485", "kernel",
                                         "--verbose"});
    EXPECT_EQ(kernel.Status, 3) << kernel;
    EXPECT_EQ(kernel.Err, "brevio: " + refused + "\n");
    const TProcessOutcome json = Tool({"read", Pty.SlavePath(), "holding", "0", "--rts-toggle", "--rs485", "kernel",
                                       "--json"});
    EXPECT_EQ(json.Status, 3) << json;
    EXPECT_EQ(json.Out, R"({"error":"open","port":")" + Pty.SlavePath() + R"(","text":")" + refused + "\"}\n");
    EXPECT_TRUE(Pty.ReadFrame(200ms).empty()) << "a refused port sends nothing";
}

TEST_F(ToolPeerTest, EchoSkipsTheQueryTheLineReturns)
{
    const TFrameData request = WithErrorCheck(tmRTU, {0x01, 0x03, 0x00, 0x05, 0x00, 0x01});
    // The line delivers a copy of the request before the reply, as a line that returns every byte
    // sent would.
    TFrameData echoAndReply = request;
    const TFrameData reply = WithErrorCheck(tmRTU, {0x01, 0x03, 0x02, 0x01, 0x02});
    echoAndReply.insert(echoAndReply.end(), reply.begin(), reply.end());
    const TProcessOutcome skipped = Exchange({"read", "holding", "5", "--echo"}, request, echoAndReply);
    EXPECT_EQ(skipped.Status, 0) << skipped;
    // Register 5 holds 0x0102, which is 258.
    EXPECT_EQ(skipped.Out, "5 258\n");
    // Without --echo the echo is taken for the reply.
    const TProcessOutcome taken = Exchange({"read", "holding", "5", "--timeout", "300"}, request, echoAndReply);
    EXPECT_EQ(taken.Status, 1) << taken;
}

TEST_F(ToolPeerTest, FileReadPrintsEachRegisterOfEachRecord)
{
    // Two sub-requests of 7 bytes each, 14 (0x0E) in all. Each holds reference type 6, the file,
    // the record and the register count: file 4 from record 7 for 2, and file 5 from record 1 for
    // 1.
    const TFrameData request = WithErrorCheck(
        tmRTU, {0x01, 0x14, 0x0E, 0x06, 0x00, 0x04, 0x00, 0x07, 0x00, 0x02, 0x06, 0x00, 0x05, 0x00, 0x01, 0x00, 0x01});
    // The reply holds 0x0A bytes. First comes a sub-response of length 5, a type byte and 2
    // registers: 0x1234 (4660) and 0xABCD (43981). Then comes one of length 3, a type byte and
    // 0x0009.
    const TFrameData reply = WithErrorCheck(
        tmRTU, {0x01, 0x14, 0x0A, 0x05, 0x06, 0x12, 0x34, 0xAB, 0xCD, 0x03, 0x06, 0x00, 0x09});
    const TProcessOutcome text = Exchange({"file-read", "4:7:2", "5:1:1"}, request, reply);
    EXPECT_EQ(text.Status, 0) << text;
    // Each line gives the file, the record number and the value. File 4's two registers come from
    // records 7 and 8.
    EXPECT_EQ(text.Out, "4 7 4660\n4 8 43981\n5 1 9\n");
    const TProcessOutcome json = Exchange({"file-read", "4:7:2", "5:1:1", "--json"}, request, reply);
    EXPECT_EQ(json.Out, R"({"function":"file-read","address":1,"records":[{"file":4,"start":7,"count":2},)"
                        R"({"file":5,"start":1,"count":1}],"outcome":"normal","attempts":1,"values":[[4660,43981],[9]]})"
                        "\n");
    // "4:7" lacks a count, "4:10000:1" starts past 9999, "4:9999:2" runs past it, and "x:1:1" has
    // no number for the file. Each exits 2 and names RECORD.
    for (const char* record : {"4:7", "4:10000:1", "4:9999:2", "x:1:1"}) {
        const TProcessOutcome refused = Tool({"file-read", Pty.SlavePath(), record});
        EXPECT_EQ(refused.Status, 2) << record << refused;
        EXPECT_NE(refused.Err.find("RECORD"), std::string::npos) << refused;
    }
}

TEST_F(ToolPeerTest, RawSendsAnyFunctionAndPromiscuousTakesAnyServer)
{
    struct Case {
        std::vector<std::string> Args;
        TFrameData Request;
        TFrameData Reply;
        int Status;
        std::string Out;
    };
    // The data argument may separate byte pairs with spaces or colons, as "01 02:ff" shows. With
    // --promiscuous the reply from address 7 is taken and shown, while without it the same reply
    // ends in status 1 with no output. The exception reply also exits 1, with its code and text in
    // the JSON.
    const Case cases[] = {
        {{"raw", "0x41", "01 02:ff", "--address", "5"}, WithErrorCheck(tmRTU, {0x05, 0x41, 0x01, 0x02, 0xFF}),
         WithErrorCheck(tmRTU, {0x05, 0x41, 0xAB}), 0, "address 5 function 65 data AB\n"},
        {{"raw", "100"}, WithErrorCheck(tmRTU, {0x01, 0x64}), WithErrorCheck(tmRTU, {0x01, 0x64, 0x00}), 0,
         "address 1 function 100 data 00\n"},
        {{"raw", "3", "0000000A", "--promiscuous", "--json"}, WithErrorCheck(tmRTU, {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}),
         WithErrorCheck(tmRTU, {0x07, 0x03, 0x02, 0x00, 0x01}), 0,
         R"({"function":"raw","address":1,"command":3,"data":"0000000A","outcome":"normal","attempts":1,)"
         R"("reply":{"address":7,"command":3,"data":"020001"}})" "\n"},
        {{"raw", "3", "0000000A", "--timeout", "300"}, WithErrorCheck(tmRTU, {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}),
         WithErrorCheck(tmRTU, {0x07, 0x03, 0x02, 0x00, 0x01}), 1, ""},
        {{"raw", "3", "0000000A", "--json"}, WithErrorCheck(tmRTU, {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}),
         WithErrorCheck(tmRTU, {0x01, 0x83, 0x02}), 1,
         R"({"function":"raw","address":1,"command":3,"data":"0000000A","outcome":"exception","attempts":1,)"
         R"x("code":2,"text":"Illegal data address","status":"Failed (server returned exception reply): )x"
         R"x(Illegal data address"})x" "\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Args[1]);
        const TProcessOutcome outcome = Exchange(row.Args, row.Request, row.Reply);
        EXPECT_EQ(outcome.Status, row.Status) << outcome;
        EXPECT_EQ(outcome.Out, row.Out);
        // Reads off any retry within 50 ms, so it is not taken for the next row's request.
        Pty.ReadFrame(50ms);
    }
    // "0G" is not hex, "000" has an odd number of digits, and 256 does not fit a function byte;
    // each is a usage error with status 2.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"raw", "3", "0G"},
                                                  std::vector<std::string>{"raw", "3", "000"},
                                                  std::vector<std::string>{"raw", "256"}}) {
        // A row without data passes an empty string as the data argument.
        const TProcessOutcome refused = Tool({args[0], Pty.SlavePath(), args[1], args.size() > 2 ? args[2] : ""});
        EXPECT_EQ(refused.Status, 2) << refused;
    }
}

// ---- Other implementations as servers for the commands the simulator does not serve ----

TEST_F(ToolTest, PymodbusServerAnswersEveryOtherCommand)
{
    if (::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/python3 is missing";
    // A bus of two nodes: the tool on node 0, and on node 1 the pymodbus server at address 6 in
    // RTU mode.
    TBus line(2);
    TChildProcess peer({"/usr/bin/python3", PymodbusServerScript, line.NodePath(1), "rtu", "6"});
    if (peer.WaitForLine("ready", 20s).empty()) {
        const TProcessOutcome outcome = peer.Finish(2s);
        if (outcome.Status == 3)
            GTEST_SKIP() << "pymodbus is not installed (python3-pymodbus): " << outcome.Err;
        FAIL() << "the pymodbus server did not get ready\n" << outcome;
    }
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string Out;
    };
    // Worked mask: 0x12F4 AND 0x00F2 is 0x00F0, and 0x0025 AND NOT 0x00F2 is 0x0005, so register
    // 10 becomes 0xF5, read by rw as 245. rw writes 7 to register 11 before reading. In the raw
    // row, the peer's input registers 5 and 6 come back as 0x03ED and 0x03EE.
    const Case cases[] = {
        {{"write", "holding", "10", "0x12F4"}, 0, ""},
        // (0x12F4 AND 0x00F2) OR (0x0025 AND NOT 0x00F2) = 0x00F5
        {{"mask", "10", "0x00F2", "0x0025"}, 0, ""},
        {{"rw", "10", "2", "11", "7"}, 0, "10 245\n11 7\n"},
        {{"rw", "12", "1", "12", "-1.5", "--type", "f32", "--json"}, 0,
         R"({"function":"rw","address":6,"readStart":12,"readCount":1,"writeStart":12,"writeCount":1,"type":"f32",)"
         R"("wordOrder":"big","outcome":"normal","attempts":1,"values":[-1.5]})" "\n"},
        {{"id"}, 0, "50 65 65 72 2D 50 4D FF\n"}, // "Peer-PM", then the run indicator
        {{"id", "--json"}, 0,
         R"({"function":"id","address":6,"outcome":"normal","attempts":1,"count":8,"data":"506565722D504DFF"})" "\n"},
        {{"ident", "--json"}, 0,
         R"({"function":"ident","address":6,"category":"basic","outcome":"normal","attempts":1,"conformity":131,)"
         R"("objects":[{"id":0,"name":"VendorName","text":"Peer"},{"id":1,"name":"ProductCode","text":"PM"}]})" "\n"},
        {{"status", "--json"}, 0,
         R"({"function":"status","address":6,"outcome":"normal","attempts":1,"values":[0,0,0,0,0,0,0,0]})" "\n"},
        {{"file-write", "4", "7", "0x1234", "43981"}, 0, ""},
        {{"raw", "4", "0005 0002"}, 0, "address 6 function 4 data 04 03 ED 03 EE\n"},
        {{"mask", "200", "0", "0"}, 1, ""}, // outside the peer's 100 registers
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Args.size() > 1 ? row.Args[0] + " " + row.Args[1] : row.Args[0]);
        // Every row gets parity none, address 6 and a 2 s timeout appended, after its own
        // arguments.
        const TProcessOutcome outcome = Tool(Join(Join({row.Args[0], line.NodePath(0)}, {row.Args.begin() + 1, row.Args.end()}),
                                                  {"--parity", "none", "--address", "6", "--timeout", "2000"}));
        EXPECT_EQ(outcome.Status, row.Status) << outcome;
        EXPECT_EQ(outcome.Out, row.Out);
    }
}

// Each case starts the tool on a pseudo-terminal, disturbs it once it is under way (a request on the line, or
// the ready line), and expects it to end within Bound with Status.
TEST_F(ToolPeerTest, EndsWithinItsBoundOnStopSignalsNoiseAndHangUps)
{
    enum TDisturbance { dsSigint, dsSigterm, dsNoise, dsHangUp };
    struct Case {
        const char* Name;
        std::vector<std::string> Args; // the port goes after the subcommand
        TDisturbance Disturbance;
        std::uint8_t Noise; // the byte sent again and again for dsNoise
        int Status;
        std::string Err; // a part of standard error
        milliseconds Bound;
        std::string Out = {}; // a part of standard output
    };
    // With three attempts of 30 s each, an exchange could last 90 s, the length the first row's
    // name gives.
    const std::vector<std::string> longRead = {"read", "holding", "0", "--timeout", "30000", "--retries", "3"};
    // Deadline: attempts x (time-out + line time of a longest request and reply + a silence + the guard time)
    // + 1 s. At 19200 8E1 an ASCII frame of 513 characters takes 294 ms; at 1200 bps an RTU frame of 256 takes
    // 2347 ms.
    const Case cases[] = {
        {"SIGINT during a 90 s exchange", longRead, dsSigint, 0, 1, "Interrupted\n", 5s},
        {"SIGTERM during diag", {"diag", "ReturnQueryData", "--timeout", "30000"}, dsSigterm, 0, 1, "Interrupted\n",
         5s},
        {"ASCII noise without a colon: deadline 2 s",
         {"read", "holding", "0", "--mode", "ascii", "--timeout", "300", "--json"}, dsNoise, 'x', 1,
         "Timed out (no complete reply within 2004 ms)\n", 8s,
         R"x("outcome":"timeout","status":"Timed out (no complete reply within 2004 ms)"})x"},
        // Each poll is abandoned at its deadline, and the polls go on until their count.
        {"ASCII noise while polling",
         {"read", "holding", "0", "--mode", "ascii", "--timeout", "300", "--interval", "100", "--count", "2",
          "--json"},
         dsNoise, 'x', 1, " Timed out (no complete reply within 2004 ms)\n", 15s, R"({"count":2,"successes":0,)"},
        {"RTU bytes less than a silence apart: deadline 6 s",
         {"read", "holding", "0", "--baud", "1200", "--timeout", "300", "--frame-end", "silence"}, dsNoise, 0x55, 1,
         "Timed out (no complete reply within 6128 ms)\n", 15s},
        // Ended at the longest frame instead, each one a corrupted reply, so the attempts run out first.
        {"RTU bytes less than a silence apart, precise frame end",
         {"read", "holding", "0", "--baud", "1200", "--timeout", "300"}, dsNoise, 0x55, 1,
         "Timed out (reply frame is corrupted)\n", 15s},
        {"hang-up during --repeat", Join(longRead, {"--repeat", "1000"}), dsHangUp, 0, 3, "Input/output error", 5s},
        {"hang-up under monitor", {"monitor"}, dsHangUp, 0, 3, "Input/output error", 5s},
        {"hang-up under serve", {"serve"}, dsHangUp, 0, 3, "Input/output error", 5s},
        {"SIGINT to monitor", {"monitor"}, dsSigint, 0, 0, "", 5s},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        TPty pty;
        TChildProcess tool(Join({ToolPath, row.Args[0], pty.SlavePath()}, {row.Args.begin() + 1, row.Args.end()}));
        // monitor and serve print a line naming the port once listening, and the test waits for
        // it. Other commands are disturbed once their first request is on the line, except in the
        // noise rows, which start sending at once.
        if (row.Args[0] == "monitor" || row.Args[0] == "serve") {
            ASSERT_NE(tool.WaitForLine(pty.SlavePath(), 20s), "") << tool.Finish(5s);
        } else if (row.Disturbance != dsNoise) {
            ASSERT_FALSE(pty.ReadFrame(10s).empty()) << tool.Finish(5s);
        }
        const auto start = steady_clock::now();
        if (row.Disturbance == dsSigint || row.Disturbance == dsSigterm)
            tool.Signal(row.Disturbance == dsSigint ? SIGINT : SIGTERM);
        else if (row.Disturbance == dsHangUp)
            pty.CloseMaster();
        // Noise is one byte every 2 ms until the tool exits or the bound passes. Other
        // disturbances are just waited out in 20 ms steps.
        while (!tool.Exited() && steady_clock::now() - start < row.Bound) {
            if (row.Disturbance == dsNoise)
                pty.Write({row.Noise});
            std::this_thread::sleep_for(row.Disturbance == dsNoise ? 2ms : 20ms);
        }
        const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start);
        // The tool has had its time inside the loop; the elapsed check then fails any case that
        // used the whole bound.
        const TProcessOutcome outcome = tool.Finish(0ms);
        EXPECT_LT(elapsed, row.Bound) << outcome;
        EXPECT_EQ(outcome.Status, row.Status) << outcome;
        // Out defaults to an empty string, which every output contains, so rows without it put no
        // demand on standard output.
        EXPECT_NE(outcome.Err.find(row.Err), std::string::npos) << outcome;
        EXPECT_NE(outcome.Out.find(row.Out), std::string::npos) << outcome;
    }
}

// Output that nobody reads, and a table file that never ends or takes long to load, hold up neither the bus work
// nor the stop signals: each case ends within a generous bound of its signal, or at once, and leaves no link.
TEST_F(ToolTest, NeitherStalledOutputNorLoadingHoldsUpTheStopSignals)
{
    // A FIFO without a writer would block a plain open for reading; its row expects --load to
    // refuse it as not a regular file.
    const std::string fifo = Dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string table = Dir + "/long.txt";
    {
        // 50000 lines, each setting the whole holding range, give a table that takes long to load,
        // so the SIGTERM arrives while loading.
        std::ofstream file(table);
        for (int i = 0; i < 50000; ++i)
            file << "holding 0-65535 " << i << '\n';
    }
    TPty line; // the monitor listens there
    const std::string served = Dir + "/served"; // the link of the serve cases
    const std::string dropped = "lines of output dropped: nothing read them in time";
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        TStdout Out;
        int Signal; // 0: it ends by itself
        int Status;
        std::string Err; // a part of standard error
    };
    const Case cases[] = {
        {"serve --verbose", {"serve", "--pty", served, "--verbose"}, soStalled, SIGTERM, 0, dropped},
        {"monitor", {"monitor", line.SlavePath()}, soStalled, SIGINT, 0, dropped},
        {"polling read", {"read", Link, "holding", "0", "--interval", "10", "--json"}, soStalled, SIGINT, 0, dropped},
        {"--load of a FIFO without a writer", {"serve", "--pty", served, "--load", fifo}, soCaptured, 0, 2,
         fifo + " is not a regular file"},
        {"--load of /dev/zero", {"serve", "--pty", served, "--load", "/dev/zero"}, soCaptured, 0, 2,
         "--load: /dev/zero is not a regular file"},
        {"--load of a long table", {"serve", "--pty", served, "--load", table}, soCaptured, SIGTERM, 1,
         "Interrupted while loading " + table},
    };
    // The polling read needs the fixture's simulator on Link. The serve rows make their own link,
    // served.
    StartServer(); // for the polling read
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        // row.Out sets how the child's standard output is handled: stalled for the rows that print
        // while running, captured for the load rows.
        TChildProcess tool(Join({ToolPath}, row.Args), row.Out);
        // Only the stalled serve row has its bus checked. It waits up to 20 s for its link, then a
        // client's 100 reads must all succeed.
        if (row.Args[0] == "serve" && row.Signal == SIGTERM && row.Out == soStalled) {
            // Serving while nothing takes its output: the bus is still answered.
            const auto limit = steady_clock::now() + 20s;
            while (!fs::exists(served) && steady_clock::now() < limit)
                std::this_thread::sleep_for(20ms);
            const TProcessOutcome client = Tool({"read", served, "holding", "0", "--repeat", "100", "--timeout", "500"});
            EXPECT_EQ(client.Status, 0) << client;
            EXPECT_EQ(SummaryFields(client.Out)["successes"], 100) << client;
        } else {
            // Time for the unread output to pile up, or for loading to get under way, before the
            // signal is sent.
            std::this_thread::sleep_for(700ms); // stalled, or loading
        }
        const auto start = steady_clock::now();
        if (row.Signal != 0)
            tool.Signal(row.Signal);
        while (!tool.Exited() && steady_clock::now() - start < 10s)
            std::this_thread::sleep_for(20ms);
        const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start);
        const TProcessOutcome outcome = tool.Finish(0ms);
        EXPECT_LT(elapsed, 5s) << outcome; // within a second on an idle machine; this one is shared
        EXPECT_EQ(outcome.Status, row.Status) << outcome;
        EXPECT_NE(outcome.Err.find(row.Err), std::string::npos) << outcome;
        // symlink_status looks at the link itself, so even a dangling link left behind fails the
        // check.
        EXPECT_FALSE(fs::exists(fs::symlink_status(served))) << "a link outlived its simulator";
    }
}

// ---- Other implementations as clients of the simulator ----

TEST_F(ToolTest, LibmodbusClientUsesEveryServedFunction)
{
#ifndef BREVIO_LIBMODBUS_CLIENT
    GTEST_SKIP() << "libmodbus is not installed (libmodbus-dev), so its client peer was not built";
#else
    // Parity none and address 12 are given to both the simulator and the libmodbus client.
    StartServer({"--parity", "none", "--address", "12"});
    TChildProcess client({BREVIO_LIBMODBUS_CLIENT, Link, "12"});
    const TProcessOutcome outcome = client.Finish(60s);
    EXPECT_EQ(outcome.Status, 0) << outcome;
    EXPECT_EQ(outcome.Out, "ok\n");
#endif
}

// Parameterised by mode, so the pymodbus client runs once against an RTU simulator and once
// against an ASCII one.
class PymodbusClient : public ToolTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PymodbusClient, UsesEveryServedFunction)
{
    if (::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/python3 is missing";
    const std::string mode = GetParam();
    // "--fifo 7:" serves an empty queue at pointer 7 next to the default tables.
    StartServer({"--parity", "none", "--mode", mode, "--address", "5", "--fifo", "7:"});
    TChildProcess client({"/usr/bin/python3", PymodbusClientScript, Link, mode, "5"});
    const TProcessOutcome outcome = client.Finish(60s);
    // The script's status 3 is taken to mean pymodbus is missing, so the test is skipped rather
    // than failed.
    if (outcome.Status == 3)
        GTEST_SKIP() << "pymodbus is not installed (python3-pymodbus): " << outcome.Err;
    EXPECT_EQ(outcome.Status, 0) << outcome;
    EXPECT_EQ(outcome.Out, "ok\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, PymodbusClient, ::testing::Values("rtu", "ascii"));

// ports lists what EnumerateSerialPorts lists on this machine, one name a line, and with --json one object a
// port, its name and device path first; it opens none of them.
TEST_F(ToolTest, PortsListsTheSystemsSerialPorts)
{
    std::vector<std::string> expected;
    // The list the tool's output must match line for line, in the same order.
    EnumerateSerialPorts(expected);
    const TProcessOutcome text = Tool({"ports"});
    EXPECT_EQ(text.Status, 0) << text;
    std::string lines;
    for (const std::string& port : expected)
        lines += port + "\n";
    EXPECT_EQ(text.Out, lines);
    const TProcessOutcome json = Tool({"ports", "--json"});
    EXPECT_EQ(json.Status, 0) << json;
    std::istringstream in(json.Out);
    std::size_t count = 0;
    // Each line is parsed on its own with ordered_json. Its port and path must match the same list
    // entry, the path being "/dev/" plus the name.
    for (std::string line; std::getline(in, line); ++count) {
        // An extra JSON line stops the test here, before expected is indexed past its end.
        ASSERT_LT(count, expected.size()) << json.Out;
        const auto object = nlohmann::ordered_json::parse(line);
        EXPECT_EQ(object["port"], expected[count]);
        EXPECT_EQ(object["path"], "/dev/" + expected[count]);
    }
    // Equal counts make sure no port is missing from the JSON.
    EXPECT_EQ(count, expected.size());
}

} // namespace
