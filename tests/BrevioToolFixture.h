// What the brevio tool's end-to-end tests share: running the built tool, and a temporary folder with the
// simulator serving on a pseudo-terminal linked there.
#pragma once

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Brevio::Testing {

#ifdef BREVIO_TOOL
inline const std::string ToolPath = BREVIO_TOOL;
#else
inline const std::string ToolPath;
#endif

inline std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The tool with its arguments, finished within a generous bound.
inline TProcessOutcome Tool(const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    TChildProcess process(Join({ToolPath}, args));
    return process.Finish(timeout);
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ToolPath.empty())
            GTEST_SKIP() << "the brevio tool is not part of this build (BREVIO_BUILD_TOOLS=OFF)";
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "brevio-tool-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        Link = (fs::path(Dir) / "dev").string();
    }

    void TearDown() override
    {
        if (Server)
            StopServer();
        if (!Dir.empty())
            std::filesystem::remove_all(Dir);
    }

    // Starts `brevio serve --pty LINK --init pattern` with Extra and waits for its ready line.
    void StartServer(const std::vector<std::string>& extra = {})
    {
        Server.emplace(Join({ToolPath, "serve", "--pty", Link, "--init", "pattern"}, extra));
        Ready = Server->WaitForLine("Serving on " + Link + " (-> /dev/pts/", std::chrono::seconds(20));
        if (Ready.empty()) {
            const TProcessOutcome outcome = Server->Finish(std::chrono::seconds(5));
            Server.reset();
            FAIL() << "the simulator did not get ready\n" << outcome;
        }
    }

    TProcessOutcome StopServer(int signal = SIGTERM)
    {
        Server->Signal(signal);
        TProcessOutcome outcome = Server->Finish(std::chrono::seconds(20));
        Server.reset();
        return outcome;
    }

    std::string Dir;
    std::string Link;
    std::optional<TChildProcess> Server;
    std::string Ready;
};

} // namespace Brevio::Testing
