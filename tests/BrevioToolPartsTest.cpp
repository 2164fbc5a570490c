// Parts of the brevio tool driven directly, where the end-to-end tests cannot reach their limits: the latency
// statistics of --repeat, the event loop's longest waits, and a scan of line settings that a pseudo-terminal
// cannot get wrong.
#include "EventLoop.h"
#include "PortList.h"
#include "PtyPeer.h"
#include "Scan.h"
#include "ScriptedDevice.h"
#include "Statistics.h"

#include "Application.h"
#include "ModbusConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace BrevioTool;
using namespace std::chrono;
using namespace std::chrono_literals;

// The exact nearest-rank percentile of the samples.
std::int64_t NearestRank(std::vector<std::int64_t> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

TEST(LatencyHistogramTest, PercentilesWithinOnePercentOfTheExactOnes)
{
    std::mt19937_64 random(7);
    const struct {
        const char* Name;
        std::function<std::int64_t()> Sample;
    } cases[] = {
        {"one value", [] { return std::int64_t{4321}; }},
        {"small values, counted exactly", [&] { return std::int64_t(random() % 200); }},
        {"uniform over a pseudo-terminal's latencies",
         [&] { return std::int64_t(150 + random() % 2000); }},
        {"two modes: replies and time-outs",
         [&] { return random() % 10 == 0 ? std::int64_t(1000000 + random() % 5000) : std::int64_t(800 + random() % 50); }},
        {"log-uniform from 1 us to an hour",
         [&] { return std::int64_t(std::exp(std::uniform_real_distribution<double>(0, std::log(3.6e9))(random))); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        TLatencyHistogram histogram;
        std::vector<std::int64_t> samples;
        for (int i = 0; i < 100000; ++i) {
            samples.push_back(row.Sample());
            histogram.Add(samples.back());
        }
        EXPECT_EQ(histogram.Count(), samples.size());
        for (const double fraction : {0.0, 0.5, 0.9, 0.99, 1.0}) {
            const auto exact = static_cast<double>(NearestRank(samples, fraction));
            EXPECT_NEAR(static_cast<double>(histogram.Percentile(fraction)), exact, exact * 0.01) << fraction;
        }
    }
    EXPECT_EQ(TLatencyHistogram().Percentile(0.5), 0) << "no samples";
}

// A wait longer than a poll can take (an hour's time-out times a thousand attempts) still ends when what it
// waits for happens: it is waited a piece at a time, never for ever nor in a spin.
TEST(EventLoopTest, ADeadlineBeyondAPollsRangeStillLetsTheLoopRecheck)
{
    TEventLoop loop;
    for (const milliseconds timeout : {milliseconds(3'600'000'000LL), milliseconds((1LL << 32) + 50)}) {
        SCOPED_TRACE(timeout.count());
        std::atomic<bool> done{false};
        std::atomic<bool> returned{false};
        int asked = 0;
        std::thread setter([&] {
            std::this_thread::sleep_for(300ms);
            done = true;
            // A loop that no longer looks is woken by a message after a while, so that it fails the bound
            // below instead of hanging the test.
            for (const auto rescue = steady_clock::now() + 6s; !returned && steady_clock::now() < rescue;)
                std::this_thread::sleep_for(10ms);
            if (!returned)
                Brevio::Application().Synchronize([] {});
        });
        const auto start = steady_clock::now();
        const auto result = loop.RunUntil([&] { ++asked; return done.load(); }, timeout, 20ms);
        const auto elapsed = steady_clock::now() - start;
        returned = true;
        setter.join();
        EXPECT_EQ(result, TEventLoop::lrDone);
        EXPECT_LT(elapsed, 5s);
        EXPECT_LT(asked, 1000) << "the wait spun";
    }
}

// A connection on the shared scripted device, whatever its port.
class TScriptedLine : public Brevio::TModbusConnection {
public:
    explicit TScriptedLine(std::shared_ptr<Brevio::Testing::TDeviceScript> script) : FScript(std::move(script)) {}
    ~TScriptedLine() override { BeforeDestruction(); }

protected:
    std::unique_ptr<Brevio::ISerialDevice> OpenDeviceByName(const std::string&) override
    {
        return FScript->CreateDevice();
    }

private:
    std::shared_ptr<Brevio::Testing::TDeviceScript> FScript;
};

// A device that understands only ASCII at 9600 bps without parity: its two servers answer only there, and
// only the setting that matches finds them. Each combination of the lists is tried once, in order.
TEST(ScanTest, ListsOfLineSettingsFindTheOneADeviceUses)
{
    using namespace Brevio;
    using namespace Brevio::Testing;
    auto script = TDeviceScript::Create();
    // 16 has no register 0 but reports its ID and two of its basic identification objects; 17 has register 0
    // and neither.
    const std::map<TFrameData, TFrameData> answers = {
        {{0x10, 0x03}, {0x10, 0x83, 0x02}},
        {{0x10, 0x11}, {0x10, 0x11, 0x02, 0xAB, 0xFF}},
        {{0x10, 0x2B}, {0x10, 0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x01, 'V', 0x01, 0x01, 'P'}},
        {{0x11, 0x03}, {0x11, 0x03, 0x02, 0x12, 0x34}},
        {{0x11, 0x11}, {0x11, 0x91, 0x01}},
        {{0x11, 0x2B}, {0x11, 0xAB, 0x01}},
    };
    script->SetOnWrite([&, weak = std::weak_ptr<TDeviceScript>(script)](const TFrameData& line) {
        const auto device = weak.lock();
        const TLineSettings settings = device->AppliedSettings().back();
        if (line.size() < 5 || line[0] != ':' || settings.BaudRate != 9600 || settings.Parity != psNone)
            return;
        // The address and function as hex digits after the colon.
        const TFrameData key = {static_cast<Byte>(std::stoi(std::string(line.begin() + 1, line.begin() + 3), nullptr, 16)),
                                static_cast<Byte>(std::stoi(std::string(line.begin() + 3, line.begin() + 5), nullptr, 16))};
        if (const auto found = answers.find(key); found != answers.end())
            device->Feed(LineForm(tmASCII, WithErrorCheck(tmASCII, found->second)));
    });
    BrevioTool::TScanOptions options;
    options.Port = "scripted";
    options.Addresses = "15:17";
    options.Modes = "rtu,ascii";
    options.Bauds = "19200,9600";
    options.Parities = "even,none";
    options.Line.Timeout = "30";
    BrevioTool::TEventLoop loop;
    std::ostringstream out;
    const int status = BrevioTool::RunScan(options, loop, [&] { return std::make_unique<TScriptedLine>(script); }, out);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::regex_match(out.str(), std::regex("16 ascii 9600 none [0-9.]+ exception:2 ABFF V / P / -\n"
                                                       "17 ascii 9600 none [0-9.]+ normal - -\n")))
        << out.str();
    std::vector<std::string> tried; // the settings of each open, in order
    for (const TLineSettings& settings : script->AppliedSettings()) {
        const std::string setting = std::to_string(settings.BaudRate) + (settings.Parity == psNone ? " none" : " even");
        if (tried.empty() || tried.back() != setting)
            tried.push_back(setting);
    }
    const std::vector<std::string> each = {"19200 even", "19200 none", "9600 even", "9600 none"};
    std::vector<std::string> expected = each;
    expected.insert(expected.end(), each.begin(), each.end()); // rtu, then ascii
    EXPECT_EQ(tried, expected);
    // Three addresses at each of 8 settings, and the two found asked for their IDs and identification.
    std::size_t requests = 0;
    for (const TWriteRecord& write : script->Writes())
        requests += write.Data.empty() ? 0 : 1;
    EXPECT_EQ(requests, 3u * 8u + 2u * 2u);
}

// ports on a made-up /sys/class/tty and /dev: two USB adapters of one kind are told apart by their serial
// numbers, a USB modem's interface is its own tty's device, and an on-board UART has a driver but no USB identity.
TEST(PortListTest, SaysWhatSysfsKnowsAboutEachPort)
{
    namespace fs = std::filesystem;
    char folder[] = "/tmp/brevio-port-list-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const fs::path root = folder;
    const auto write = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    };
    // A USB device: its attributes, and one interface folder below it.
    const auto usbDevice = [&](const std::string& name, const std::string& serial) {
        const fs::path device = root / "devices" / name;
        write(device / "idVendor", "0403");
        write(device / "idProduct", "6001");
        write(device / "manufacturer", "FTDI");
        write(device / "product", "FT232R USB UART");
        if (!serial.empty())
            write(device / "serial", serial);
        fs::create_directories(device / (name + ":1.0"));
        return device / (name + ":1.0");
    };
    const auto port = [&](const std::string& name, const fs::path& device, const std::string& driver) {
        fs::create_directories(device);
        fs::create_directories(root / "drivers" / driver);
        fs::create_directory_symlink(root / "drivers" / driver, device / "driver");
        fs::create_directories(root / "class" / name);
        fs::create_directory_symlink(device, root / "class" / name / "device");
        write(root / "dev" / name, "");
    };
    port("ttyUSB1", usbDevice("1-2", "B0002") / "ttyUSB1", "ftdi_sio"); // the port below the interface
    port("ttyUSB0", usbDevice("1-1", "A0001") / "ttyUSB0", "ftdi_sio");
    port("ttyACM0", usbDevice("1-3", ""), "cdc_acm"); // the interface itself; no serial number
    port("ttyS0", root / "devices" / "serial8250" / "tty" / "ttyS0", "serial8250");
    write(root / "class" / "ttyS0" / "type", "4");

    const std::vector<TPortInfo> ports = ListPorts((root / "class").string(), (root / "dev").string());
    using TFields = std::vector<std::pair<std::string, std::string>>;
    const auto usb = [&](const std::string& name, const std::string& driver, const std::string& serial) {
        TFields fields{{"path", (root / "dev" / name).string()}, {"driver", driver}, {"vendor_id", "0403"},
                       {"product_id", "6001"}, {"manufacturer", "FTDI"}, {"product", "FT232R USB UART"}};
        if (!serial.empty())
            fields.emplace_back("serial", serial);
        return fields;
    };
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].Port, "ttyACM0");
    EXPECT_EQ(ports[0].Fields, usb("ttyACM0", "cdc_acm", ""));
    EXPECT_EQ(ports[1].Port, "ttyS0");
    EXPECT_EQ(ports[1].Fields, (TFields{{"path", (root / "dev" / "ttyS0").string()}, {"driver", "serial8250"}}));
    EXPECT_EQ(ports[2].Port, "ttyUSB0");
    EXPECT_EQ(ports[2].Fields, usb("ttyUSB0", "ftdi_sio", "A0001"));
    EXPECT_EQ(ports[3].Port, "ttyUSB1");
    EXPECT_EQ(ports[3].Fields, usb("ttyUSB1", "ftdi_sio", "B0002"));
    fs::remove_all(root);
}

} // namespace
