// A program with min and max of its own as function-like macros, defined after the standard headers and before
// the library's, as windows.h defines them without NOMINMAX (MSVC's default): the public headers must neither
// call nor name either one where the macro would expand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#define min(a, b) (((a) < (b)) ? (a) : (b))
#define max(a, b) (((a) > (b)) ? (a) : (b))

#include "Brevio.h"

namespace Brevio {
namespace {

TEST(MinMaxMacros, LeaveThePublicHeadersWhole)
{
    EXPECT_EQ(max(2, 3), 3); // the program's macros are still in force
    EXPECT_EQ(min(2, 3), 2);
    // The data table's bounds come from numeric_limits<Word>::max: the whole address space, and no more.
    TDataTable<Word> table(TBrevioMessage::RegisterIndexInvalid);
    table.SetCount(65536);
    table.Set(65535, 7);
    EXPECT_EQ(table.Get(65535), 7);
    EXPECT_THROW(table.SetStart(1), EBrevioError);
}

} // namespace
} // namespace Brevio
