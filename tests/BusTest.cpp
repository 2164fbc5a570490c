/*
 * Checks TBus, whose nodes the tests treat as one shared line: bytes one node writes must reach
 * every other node, reach the writer too only when echo is on, and a node must be able to close
 * and open again. Each node is opened through OpenSerialDevice at the bus's node path and set to
 * 19200 baud, 8 data bits, even parity and one stop bit.
 */
#include "Bus.h"
#include "LineSettings.h"
#include "Platform/Event.h"
#include "Platform/SerialDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Brevio {
namespace {

using Testing::TBus;

// Every byte that reaches Device until the line has been quiet for Silence milliseconds.
TFrameData Listen(ISerialDevice& device, Cardinal timeout, Cardinal silence = 50)
{
    TEvent breakEvent;
    TFrameData heard;
    // The first wait allows the full timeout; once bytes arrive each further wait allows only
    // Silence, and any result other than input ends the loop.
    while (device.WaitForInput(timeout, breakEvent) == TWaitResult::Input) {
        std::uint8_t chunk[256];
        const std::size_t n = device.Read(chunk, sizeof chunk);
        heard.insert(heard.end(), chunk, chunk + n);
        timeout = silence;
    }
    return heard;
}

std::vector<std::unique_ptr<ISerialDevice>> Join(const TBus& bus)
{
    std::vector<std::unique_ptr<ISerialDevice>> nodes;
    for (std::size_t i = 0; i < bus.NodeCount(); ++i) {
        nodes.push_back(OpenSerialDevice(bus.NodePath(i)));
        // A device that fails to open stays in the vector as null so the test can assert on it.
        if (nodes.back())
            nodes.back()->ApplyLineSettings(MakeLineSettings(br19200, 0, db8, psEven, sb1, fcNone, true, true));
    }
    return nodes;
}

TEST(Bus, BytesFromOneNodeReachAllOthers)
{
    TBus bus(3);
    auto nodes = Join(bus);
    for (const auto& node : nodes)
        ASSERT_NE(node, nullptr);

    const TFrameData query = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    ASSERT_TRUE(nodes[0]->Write(query.data(), query.size(), 1000));
    EXPECT_EQ(Listen(*nodes[1], 1000), query);
    EXPECT_EQ(Listen(*nodes[2], 1000), query);
    // A short timeout is enough where nothing should arrive.
    EXPECT_TRUE(Listen(*nodes[0], 100).empty()) << "without echo the writer hears nothing";

    const TFrameData reply = {0x01, 0x03, 0x02, 0x12, 0x34};
    ASSERT_TRUE(nodes[2]->Write(reply.data(), reply.size(), 1000));
    EXPECT_EQ(Listen(*nodes[0], 1000), reply);
    EXPECT_EQ(Listen(*nodes[1], 1000), reply);
}

TEST(Bus, EchoReturnsTheWritersOwnBytes)
{
    TBus bus(2, true);
    auto nodes = Join(bus);
    ASSERT_NE(nodes[0], nullptr);
    ASSERT_NE(nodes[1], nullptr);

    const TFrameData query = {0x11, 0x22, 0x33};
    ASSERT_TRUE(nodes[0]->Write(query.data(), query.size(), 1000));
    EXPECT_EQ(Listen(*nodes[0], 1000), query);
    EXPECT_EQ(Listen(*nodes[1], 1000), query);
}

TEST(Bus, NodesCanLeaveAndRejoin)
{
    TBus bus(2);
    auto first = OpenSerialDevice(bus.NodePath(0));
    ASSERT_NE(first, nullptr);
    // Closing the first node before Join checks that its path can be opened a second time.
    first.reset();
    auto nodes = Join(bus);
    ASSERT_NE(nodes[0], nullptr) << "a node could not be opened again";
    const TFrameData frame = {0xAB};
    ASSERT_TRUE(nodes[1]->Write(frame.data(), frame.size(), 1000));
    EXPECT_EQ(Listen(*nodes[0], 1000), frame);
}

} // namespace
} // namespace Brevio
