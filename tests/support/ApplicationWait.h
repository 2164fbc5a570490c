// Tests on the application thread: handling its messages while they wait for the worker's results, and
// capturing what its error display shows.
#pragma once

#include "Application.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Brevio::Testing {

// Handles application messages until Condition holds; false when Timeout passed first.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    return Application().ProcessMessagesUntil(condition, timeout);
}

// Captures what the application's error display shows, while it lives.
class ShownErrors {
public:
    ShownErrors() { Application().SetOnShowException([this](const std::string& m) { Messages.push_back(m); }); }
    ~ShownErrors() { Application().SetOnShowException(nullptr); }
    std::vector<std::string> Messages;
};

} // namespace Brevio::Testing
