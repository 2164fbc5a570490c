/*
 * Implements the fixtures of Corvane's tests. TErrorCapture swaps the application's exception
 * display for a collecting callback while it lives, and the event-loop helpers run a nested
 * QEventLoop bounded by timers. TRegisterResponder serves holding registers on a pseudo-terminal
 * master from its own thread: Run gathers bytes until a 5 ms silence, passes the gathered frame to
 * Answer, writes the reply and starts over, and it exits when the eventfd is written by the
 * destructor. Register access from the test thread and from the worker is serialized by FLock.
 */
#include "CorvaneTestSupport.h"

#include "Application.h"
#include "PtyPeer.h"

#include <QEventLoop>
#include <QTimer>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Corvane::Testing {

using Brevio::TFrameData;
using Brevio::Word;

TErrorCapture::TErrorCapture()
{
    // The callback captures this, so it must not outlive the object; the destructor clears it.
    Brevio::Application().SetOnShowException([this](const std::string& message) { FMessages.push_back(message); });
}

TErrorCapture::~TErrorCapture()
{
    // Removes the callback that refers to this object, so a later error cannot reach a destroyed
    // vector.
    Brevio::Application().SetOnShowException(nullptr);
}

bool RunEventLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    // Checked first, so a condition that already holds returns at once without entering a loop.
    if (condition())
        return true;
    // A real event loop, not processEvents: the idle hook fires only when a loop is about to wait.
    QEventLoop loop;
    QTimer poll;
    // The condition is polled every 5 ms from inside the loop, so it sees the effects of events
    // and idle work run between polls.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    poll.start(5);
    loop.exec();
    // The result is the condition itself, not whether the time-out fired, so a condition that
    // became true at the last moment still returns true.
    return condition();
}

void RunEventLoopFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

TRegisterResponder::TRegisterResponder(int masterFd)
    : FMaster(masterFd), FStop(eventfd(0, EFD_CLOEXEC)), FRegisters(RegisterCount, 0)
{
    // A failed eventfd throws with errno before the thread exists, so Run never polls an invalid
    // stop descriptor.
    if (FStop < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    // The thread starts last, once FStop and FRegisters are set up, since Run uses both at once.
    FThread = std::thread([this] { Run(); });
}

TRegisterResponder::~TRegisterResponder()
{
    // Writing 1 makes the eventfd readable, which wakes Run's poll and ends the thread; join
    // precedes close so the thread never polls a closed descriptor.
    const std::uint64_t one = 1;
    (void)!write(FStop, &one, sizeof one);
    FThread.join();
    close(FStop);
}

Word TRegisterResponder::Register(Word address) const
{
    // at throws std::out_of_range for an address of RegisterCount or more instead of reading past
    // the vector.
    const std::lock_guard guard(FLock);
    return FRegisters.at(address);
}

void TRegisterResponder::SetRegister(Word address, Word value)
{
    const std::lock_guard guard(FLock);
    FRegisters.at(address) = value;
}

void TRegisterResponder::Run()
{
    TFrameData frame;
    for (;;) {
        // The stop descriptor is tested before any input, so a stop request wins even when bytes
        // are waiting on the master.
        pollfd entries[2] = {{FStop, POLLIN, 0}, {FMaster, POLLIN, 0}};
        // A frame ends at a silence of a few milliseconds; pseudo-terminals move a frame at once.
        const int ready = poll(entries, 2, frame.empty() ? -1 : 5);
        // A signal interrupting poll is not a failure; the wait is simply repeated.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (entries[0].revents & POLLIN))
            return;
        // With an empty frame the timeout is -1, so zero ready descriptors only happens after at
        // least one byte: this is the 5 ms silence that ends a frame. An ignored request yields an
        // empty reply, and the write loop then sends nothing.
        if (ready == 0) {
            const TFrameData reply = Answer(frame);
            frame.clear();
            std::size_t written = 0;
            // Loops over partial writes; EAGAIN and EINTR are retried, any other write error ends
            // the thread.
            while (written < reply.size()) {
                const ssize_t n = write(FMaster, reply.data() + written, reply.size() - written);
                if (n > 0)
                    written += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return;
            }
            continue;
        }
        // A hangup or error on the master, such as the slave side being closed, ends the thread.
        if (entries[1].revents & (POLLHUP | POLLERR))
            return;
        std::uint8_t buffer[256];
        const ssize_t n = read(FMaster, buffer, sizeof buffer);
        // A read of zero or less adds nothing; the next poll decides what follows.
        if (n > 0)
            frame.insert(frame.end(), buffer, buffer + n);
    }
}

TFrameData TRegisterResponder::Answer(const TFrameData& request)
{
    // Address, function code, two words, CRC: both served requests have this size.
    if (request.size() != 8 || request[0] != 1)
        return {};
    // The two CRC bytes are stripped and recomputed; a frame whose CRC differs gets no answer,
    // just like a frame for another server.
    const TFrameData adu(request.begin(), request.end() - 2);
    if (Brevio::Testing::WithErrorCheck(Brevio::tmRTU, adu) != request)
        return {};
    // Counted only after the size, address and CRC checks, so RequestCount counts well-formed
    // requests to server 1, refused addresses included.
    ++FRequestCount;
    const Brevio::Byte command = request[1];
    const Word first = static_cast<Word>(request[2] << 8 | request[3]);
    const Word second = static_cast<Word>(request[4] << 8 | request[5]);
    // Recorded before the range check, so a read of register 65535 still leaves 65535 here
    // although it gets an exception reply.
    FLastAddress = first;
    const std::lock_guard guard(FLock);
    // Function 3 with a count of at least one whose last register is inside the table: reading 10
    // registers from 95 gives 105, above 100, and falls through to exception 2.
    if (command == 3 && second >= 1 && first + second <= RegisterCount) {
        // The byte count is twice the register count, e.g. 20 for 10 registers, followed by each
        // register high byte first.
        TFrameData reply{1, 3, static_cast<std::uint8_t>(2 * second)};
        for (Word i = 0; i < second; ++i) {
            reply.push_back(static_cast<std::uint8_t>(FRegisters[first + i] >> 8));
            reply.push_back(static_cast<std::uint8_t>(FRegisters[first + i]));
        }
        return Brevio::Testing::WithErrorCheck(Brevio::tmRTU, reply);
    }
    // For function 6 the first word is the register address and the second its new value.
    if (command == 6 && first < RegisterCount) {
        FRegisters[first] = second;
        return request; // the echo of the request is the normal reply
    }
    // Code 2 for a served function with an address out of range, 1 for any other function; the
    // function code with its high bit set marks the reply as an exception.
    const std::uint8_t code = (command == 3 || command == 6) ? 2 : 1;
    return Brevio::Testing::WithErrorCheck(Brevio::tmRTU, {1, static_cast<std::uint8_t>(command | 0x80), code});
}

} // namespace Corvane::Testing
