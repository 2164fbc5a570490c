/*
 * Keeps the message table indexed by TBrevioMessage and builds every EBrevioError the library
 * raises from it. MessageText turns an enum value into its entry and guards the index.
 * FormatMessage fills the "%d" placeholders. RaiseError, RaiseInternalError and CheckRange all
 * throw through these two.
 */
#include "BrevioError.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace Brevio {

namespace {

// Indexed by TBrevioMessage; keep both in the same order.
constexpr std::array MessageTable{
    "There is not enough space in the buffer to perform the requested action",
    "Buffer position is invalid (%d)",
    "Buffer size is invalid (%d)",
    "Starting register index is invalid (%d)",
    "Register index is invalid (%d)",
    "Internal error",
    "Value must be between %d and %d",
    "Could not open serial port",
    "Failed to initialize serial I/O buffers",
    "Failed to initialize communication timeouts",
    "Failed to initialize serial event mask",
    "Failed to update device control block",
    "Connection must NOT be active for the requested action to be performed",
    "Connection MUST be active for the requested action to be performed",
    "Flow control is not valid for the requested action to be performed",
    "Failed to encode frame",
    "Failed to decode frame",
    "Failed to enhance system clock resolution",
    "There is no active connection",
    "Client must be disconnected",
    "There is no active transaction",
    "Diagnostic action was not recognized",
    "Starting discrete i/o index is invalid (%d)",
    "Discrete i/o count must be between 1 and %d",
    "Register count must be between 1 and %d",
    "File record list is empty or invalid",
    "Invalid request data size (%d)",
    "Discrete i/o index is invalid (%d)",
    "This call must be made on the application thread (the thread that started the program, or the one bound "
    "by BindToCurrentThread), not on another thread",
    "The serial port's driver has no RS-485 mode",
    "The serial port's driver cannot hold RTS for %d ms after a send",
    "Connection is already being opened or closed",
    "Connection must be in client mode for the requested action to be performed",
    "The application thread can only be chosen while no component exists",
    "Unknown exception code",
    "Illegal command",
    "Illegal data address",
    "Illegal data value",
    "Server failure",
    "Acknowledge",
    "Server is busy",
    "Negative acknowledge",
    "Memory parity error",
    "Timed out (no reply)",
    "Timed out (reply frame is corrupted)",
    "Timed out (reply from unexpected server)",
    "Failed (reply does not match request)",
    "Failed (server returned exception reply)",
    "Transaction succeeded",
    "Failed (serial port lost)",
};

// Ties the table's length to the last enum member, so a message added without its text, or a text
// without its member, stops the build.
static_assert(MessageTable.size() == static_cast<std::size_t>(TBrevioMessage::ReplyDeviceLost) + 1,
              "every TBrevioMessage needs its text");

} // namespace

// what() is always the table's fixed text. The port, the error code and the reason are moved into
// the accessors' fields unchanged.
EPortOpenError::EPortOpenError(std::string port, int errorCode, std::string reason)
    : EBrevioError(MessageText(TBrevioMessage::CouldNotOpenPort)), FPort(std::move(port)), FErrorCode(errorCode),
      FReason(std::move(reason))
{
}

const char* MessageText(TBrevioMessage message)
{
    // Relies on the enum counting from 0 in table order. A value cast from an integer beyond the
    // last member fails the check below instead of reading past the array.
    const auto index = static_cast<std::size_t>(message);
    if (index >= MessageTable.size())
        RaiseInternalError();
    return MessageTable[index];
}

std::string FormatMessage(const char* format, std::initializer_list<std::int64_t> args)
{
    constexpr std::string_view Placeholder = "%d";
    const std::string_view text(format);
    std::string result;
    // Allows 20 characters per argument, the length of the longest decimal int64,
    // "-9223372036854775808", so most calls never reallocate.
    result.reserve(text.size() + 20 * args.size());
    auto arg = args.begin();
    std::size_t from = 0;
    for (;;) {
        // The search runs over the format, not the result, so an argument's digits can never be
        // taken for a placeholder. With "Value must be between %d and %d" and {1, 247}, the loop
        // yields "Value must be between 1 and 247".
        const std::size_t at = text.find(Placeholder, from);
        // A placeholder without an argument stays as written rather than reading past the list.
        if (at == std::string_view::npos || arg == args.end()) {
            result.append(text.substr(from));
            return result;
        }
        result.append(text.substr(from, at - from));
        result.append(std::to_string(*arg++));
        // Resumes just past the two characters of the placeholder that was replaced.
        from = at + Placeholder.size();
    }
}

void RaiseError(TBrevioMessage message)
{
    throw EBrevioError(MessageText(message));
}

void RaiseError(TBrevioMessage message, std::initializer_list<std::int64_t> args)
{
    throw EBrevioError(FormatMessage(MessageText(message), args));
}

void RaiseInternalError()
{
    // Indexes the table directly rather than through MessageText, because MessageText itself calls
    // this function on a bad index.
    throw EBrevioError(MessageTable[static_cast<std::size_t>(TBrevioMessage::InternalError)]);
}

void CheckRange(std::int64_t value, std::int64_t low, std::int64_t high)
{
    // Both bounds are inclusive. CheckRange(0, 1, 247) raises "Value must be between 1 and 247",
    // while 1 and 247 pass.
    if (value < low || value > high)
        RaiseError(TBrevioMessage::ValueOutOfRange, {low, high});
}

} // namespace Brevio
