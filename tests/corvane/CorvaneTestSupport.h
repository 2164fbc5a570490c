// Fixtures of Corvane's tests: the error display captured instead of shown, the Qt event loop run until
// something holds, and a holding-register server answering on the master side of a pseudo-terminal.
#pragma once

#include "Types.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Corvane::Testing {

// While it lives, errors that reach the library's error display are collected here instead of shown in a
// modal box.
class TErrorCapture {
public:
    TErrorCapture();
    ~TErrorCapture();
    TErrorCapture(const TErrorCapture&) = delete;
    TErrorCapture& operator=(const TErrorCapture&) = delete;

    const std::vector<std::string>& Messages() const { return FMessages; }
    void Clear() { FMessages.clear(); }

private:
    std::vector<std::string> FMessages;
};

// Runs Qt's event loop (idle hooks, the library's message queue) until Condition holds; false when Timeout
// passed first.
bool RunEventLoopUntil(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Runs Qt's event loop for Duration.
void RunEventLoopFor(std::chrono::milliseconds duration);

// Modbus RTU server 1 with holding registers 0..RegisterCount-1, answering function codes 3 and 6 on a
// pseudo-terminal master from a thread of its own; an address beyond the registers gets exception 2.
class TRegisterResponder {
public:
    static constexpr Brevio::Word RegisterCount = 100;

    explicit TRegisterResponder(int masterFd);
    ~TRegisterResponder();
    TRegisterResponder(const TRegisterResponder&) = delete;
    TRegisterResponder& operator=(const TRegisterResponder&) = delete;

    Brevio::Word Register(Brevio::Word address) const;
    void SetRegister(Brevio::Word address, Brevio::Word value);
    // Requests received so far, and the start address of the last one.
    int RequestCount() const { return FRequestCount; }
    int LastAddress() const { return FLastAddress; }

private:
    void Run();
    Brevio::TFrameData Answer(const Brevio::TFrameData& request);

    int FMaster;
    int FStop;
    mutable std::mutex FLock;
    std::vector<Brevio::Word> FRegisters;
    std::atomic<int> FRequestCount{0};
    std::atomic<int> FLastAddress{-1};
    std::thread FThread;
};

} // namespace Corvane::Testing
