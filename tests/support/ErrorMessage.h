// Test helper: the message of the EBrevioError an action raises.
#pragma once

#include "BrevioError.h"

#include <gtest/gtest.h>

#include <string>

namespace Brevio::Testing {

// Fails the test when the action returns normally; any other exception type propagates and fails it too.
template <class TAction>
std::string ErrorMessage(TAction&& action)
{
    try {
        action();
    } catch (const EBrevioError& error) {
        return error.what();
    }
    ADD_FAILURE() << "no EBrevioError was raised";
    return {};
}

} // namespace Brevio::Testing
