#include "TermiosDevice.h"

#include "BrevioError.h"
#include "Platform/CancelledSend.h"
#include "Platform/Event.h"
#include "Termios2.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <system_error>

namespace Brevio {

namespace {

using TClock = std::chrono::steady_clock;

// The output queue is watched in steps this long while a send drains; at 9600 bps one character
// takes about a millisecond, so RTS is released promptly after the last one.
constexpr int DrainStepMs = 1;
// DSR has no event that poll can wait for; its level is looked at in steps this long.
constexpr int DsrStepMs = 5;

[[noreturn]] void RaiseSystemError(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// The end of a time-out; an infinite one has none.
class TDeadline {
public:
    explicit TDeadline(TWaitTime timeout) : FInfinite(timeout.Infinite()), FEnd(TClock::now() + timeout.Duration()) {}

    bool Passed() const { return !FInfinite && TClock::now() >= FEnd; }

    // What poll takes: -1 without limit, else the milliseconds left, rounded up so a wait never ends early.
    int RemainingMs() const
    {
        if (FInfinite)
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(FEnd - TClock::now()).count();
        return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
    }

    int StepMs(int step) const
    {
        const int left = RemainingMs();
        return left < 0 ? step : std::min(step, left);
    }

    // poll for the time left, to the microsecond: a frame's silence at high rates is shorter than a
    // millisecond.
    int Poll(pollfd* fds, nfds_t count) const
    {
        if (FInfinite)
            return ppoll(fds, count, nullptr, nullptr);
        const auto left = std::max(FEnd - TClock::now(), TClock::duration::zero());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec time{static_cast<time_t>(seconds.count()),
                            static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
        return ppoll(fds, count, &time, nullptr);
    }

private:
    bool FInfinite;
    TClock::time_point FEnd;
};

// Pseudo-terminals answer modem-line requests with ENOTTY; some drivers use EINVAL.
bool NoModemLines(int error)
{
    return error == ENOTTY || error == EINVAL;
}

// A short sleep that Cancel, when given, ends at once; true when Cancel is set. A signal may end it early,
// which the callers' look at the clock absorbs.
bool Nap(int milliseconds, const TEvent* cancel)
{
    if (!cancel) {
        poll(nullptr, 0, milliseconds);
        return false;
    }
    pollfd event{cancel->Handle(), POLLIN, 0};
    return poll(&event, 1, milliseconds) > 0;
}

// Devices without modem lines take this as a no-op.
void SetModemLine(int fd, int line, bool on)
{
    while (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == -1) {
        if (errno == EINTR)
            continue;
        if (NoModemLines(errno))
            return;
        RaiseSystemError(on ? "TIOCMBIS" : "TIOCMBIC");
    }
}

bool WaitForDsr(int fd, const TDeadline& deadline, const TEvent* cancel)
{
    for (;;) {
        int lines = 0;
        if (ioctl(fd, TIOCMGET, &lines) == -1) {
            if (errno == EINTR)
                continue;
            if (NoModemLines(errno))
                return true;
            RaiseSystemError("TIOCMGET");
        }
        if (lines & TIOCM_DSR)
            return true;
        if (deadline.Passed() || Nap(deadline.StepMs(DsrStepMs), cancel))
            return false;
    }
}

// True when the UART's shift register is empty too; drivers that cannot tell count as empty, and are not
// asked again (Reports goes false), which saves a failing system call on every send to a pseudo-terminal.
bool TransmitterEmpty(int fd, bool& reports)
{
    if (!reports)
        return true;
    unsigned int status = 0;
    int result;
    do // retried when a signal interrupts it
        result = ioctl(fd, TIOCSERGETLSR, &status);
    while (result == -1 && errno == EINTR);
    if (result == -1 && (errno == ENOTTY || errno == EINVAL))
        reports = false;
    return result == -1 || (status & TIOCSER_TEMT);
}

void DiscardOutput(int fd)
{
    // The send has already failed; a flush that fails too changes nothing for the caller.
    tcflush(fd, TCOFLUSH);
}

// Bytes the driver still holds to send.
std::size_t QueuedOutput(int fd)
{
    int queued = 0;
    while (ioctl(fd, TIOCOUTQ, &queued) == -1) {
        if (errno != EINTR)
            RaiseSystemError("TIOCOUTQ");
    }
    return queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

bool WaitUntilSent(int fd, const TDeadline& deadline, bool& reportsTransmitter, TSendStop& stop)
{
    for (;;) {
        const std::size_t queued = QueuedOutput(fd);
        if (queued == 0 && TransmitterEmpty(fd, reportsTransmitter))
            return true;
        if (deadline.Passed() || (stop.Asked() && stop.GiveUp(queued))) {
            DiscardOutput(fd);
            return false;
        }
        Nap(deadline.StepMs(DrainStepMs), stop.Event());
    }
}

// Bytes the driver still holds; a hung-up descriptor answers with an error, which counts as none.
bool HasQueuedInput(int fd)
{
    int queued = 0;
    return ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
}

// Waits for the break event alone; true when it was set (and is now consumed).
bool WaitForBreak(TEvent& breakEvent, const TDeadline& deadline)
{
    for (;;) {
        pollfd event{breakEvent.Handle(), POLLIN, 0};
        const int result = deadline.Poll(&event, 1);
        if (result == -1) {
            if (errno == EINTR) // a signal ends no wait: poll again for the time left
                continue;
            RaiseSystemError("poll");
        }
        if (result > 0 && breakEvent.Consume())
            return true;
        if (deadline.Passed())
            return false;
    }
}

// Drivers without an RS-485 mode answer ENOTTY (pseudo-terminals, most USB adapters); some use EINVAL or
// EOPNOTSUPP.
bool NoRS485(int error)
{
    return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

// False when the driver has no RS-485 mode.
bool RS485Ioctl(int fd, unsigned long request, serial_rs485& settings, const char* what)
{
    while (ioctl(fd, request, &settings) == -1) {
        if (errno == EINTR)
            continue;
        if (NoRS485(errno))
            return false;
        RaiseSystemError(what);
    }
    return true;
}

} // namespace

std::string SerialDevicePath(const std::string& port)
{
    if (port.find('/') != std::string::npos)
        return port;
    if (port.size() > 3 && strncasecmp(port.c_str(), "COM", 3) == 0) {
        const char* first = port.data() + 3;
        const char* last = port.data() + port.size();
        unsigned int number = 0;
        const auto [end, error] = std::from_chars(first, last, number);
        if (error == std::errc() && end == last && number >= 1)
            return "/dev/ttyS" + std::to_string(number - 1);
    }
    return "/dev/" + port;
}

TTermiosDevice::TTermiosDevice(int fd, bool owned) : FHandle(fd), FOwned(owned) {}

TTermiosDevice::~TTermiosDevice()
{
    if (!FOwned)
        return;
    // The tty keeps TIOCEXCL while any other descriptor of it stays open (a simulator holding its own
    // slave end), and would refuse every later open by an ordinary user. A hung-up tty refuses this.
    ioctl(FHandle, TIOCNXCL);
    close(FHandle); // never retried: Linux releases the descriptor even when close reports EINTR
}

bool TTermiosDevice::EnableRS485(TRS485Timing& timing)
{
    serial_rs485 previous{};
    if (!FPreviousRS485 && !RS485Ioctl(FHandle, TIOCGRS485, previous, "TIOCGRS485"))
        return false;
    serial_rs485 wanted = FPreviousRS485 ? *FPreviousRS485 : previous;
    // RTS raised while sending and lowered after it, as the worker's own toggling does; the receiver stays
    // on so that an echo of the query still arrives.
    wanted.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RX_DURING_TX;
    wanted.flags &= ~static_cast<__u32>(SER_RS485_RTS_AFTER_SEND);
    wanted.delay_rts_before_send = timing.DelayBeforeSend;
    wanted.delay_rts_after_send = timing.DelayAfterSend;
    if (!RS485Ioctl(FHandle, TIOCSRS485, wanted, "TIOCSRS485"))
        return false;
    if (!FPreviousRS485)
        FPreviousRS485 = std::make_unique<serial_rs485>(previous);
    // The driver writes back what it applied.
    const __u32 needed = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    if ((wanted.flags & needed) != needed || (wanted.flags & SER_RS485_RTS_AFTER_SEND)) {
        RestoreRS485();
        return false;
    }
    timing.DelayBeforeSend = wanted.delay_rts_before_send;
    timing.DelayAfterSend = wanted.delay_rts_after_send;
    return true;
}

void TTermiosDevice::RestoreRS485()
{
    if (!FPreviousRS485)
        return;
    serial_rs485 previous = *FPreviousRS485;
    FPreviousRS485.reset();
    RS485Ioctl(FHandle, TIOCSRS485, previous, "TIOCSRS485");
}

void TTermiosDevice::SetQueueSizes(int, int)
{
    // Linux offers no way to size a tty's queues.
}

void TTermiosDevice::ApplyLineSettings(const TLineSettings& settings)
{
    if (const int error = ApplyTermios2(FHandle, settings)) {
        errno = error;
        RaiseSystemError("TCSETS2");
    }
    // The kernel has no DTR/DSR handshake: DTR stays raised while open and each send waits for DSR.
    FDsrHandshake = settings.OutxDsrFlow;
    // What a send that a close lets finish may still take, per character.
    FCharacterTimeUs = settings.CharacterTime().count();
    SetDTR(settings.DtrControl != lcDisable);
    // With RTS/CTS the kernel lowers RTS itself when its input queue fills; raised is the idle level.
    SetRTS(settings.RtsControl != lcDisable);
}

void TTermiosDevice::SetDTR(bool on)
{
    SetModemLine(FHandle, TIOCM_DTR, on);
}

void TTermiosDevice::SetRTS(bool on)
{
    SetModemLine(FHandle, TIOCM_RTS, on);
}

void TTermiosDevice::Purge(bool input, bool output)
{
    if (!input && !output)
        return;
    const int queues = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    while (tcflush(FHandle, queues) == -1) {
        if (errno == EINTR)
            continue;
        if (errno == EIO) // hung up: the next wait reports it, once
            return;
        RaiseSystemError("tcflush");
    }
}

std::size_t TTermiosDevice::Read(std::uint8_t* data, std::size_t count)
{
    std::size_t total = 0;
    while (total < count) {
        const std::size_t wanted = count - total;
        const ssize_t n = read(FHandle, data + total, wanted);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            // A tty hands over all it holds: a short read has emptied the queue, and asking again would
            // only cost a system call that finds nothing.
            if (static_cast<std::size_t>(n) < wanted)
                break;
            continue;
        }
        // With VMIN = VTIME = 0 an empty queue reads as 0 (EAGAIN before the settings are applied). A
        // vanished device reads as 0 or EIO; poll reports that as a hang-up, so it is not raised here.
        if (n == -1 && errno == EINTR)
            continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EIO)
            break;
        RaiseSystemError("read");
    }
    return total;
}

bool TTermiosDevice::Write(const std::uint8_t* data, std::size_t count, Cardinal timeout,
                           const TSendCancel& cancel)
{
    const TDeadline deadline(timeout);
    // Nothing leaves while DSR is awaited: a cancel ends that wait at once.
    if (FDsrHandshake && !WaitForDsr(FHandle, deadline, cancel.Event))
        return false; // nothing has been queued yet

    TSendStop stop(cancel, std::chrono::microseconds(FCharacterTimeUs.load()));
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = write(FHandle, data + written, count - written);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            RaiseSystemError("write"); // EIO when the device has gone
        // The output queue is full: wait for room. A hang-up makes the descriptor writable, and the
        // next write then fails with EIO, so this cannot spin. Once a cancel was seen the output is watched
        // in steps, to tell a queue that drains from one that flow control holds.
        const TEvent* const event = stop.Event();
        pollfd waits[2] = {{FHandle, POLLOUT, 0}, {event ? event->Handle() : -1, POLLIN, 0}};
        const int wait = stop.Asked() ? deadline.StepMs(DrainStepMs) : deadline.RemainingMs();
        if (poll(waits, 2, wait) == -1 && errno != EINTR)
            RaiseSystemError("poll");
        if (deadline.Passed() || (stop.Asked() && stop.GiveUp(QueuedOutput(FHandle) + (count - written)))) {
            DiscardOutput(FHandle);
            return false;
        }
    }
    return WaitUntilSent(FHandle, deadline, FReportsTransmitter, stop);
}

TWaitResult TTermiosDevice::WaitForInput(TWaitTime timeout, TEvent& breakEvent)
{
    TDeadline deadline(timeout);
    if (FHangupReported) {
        if (WaitForBreak(breakEvent, deadline))
            return TWaitResult::Broken;
        deadline = TDeadline(0); // then one look at the device, which may have come back
    }

    for (;;) {
        pollfd waits[2] = {{FHandle, POLLIN, 0}, {breakEvent.Handle(), POLLIN, 0}};
        const int result = deadline.Poll(waits, 2);
        if (result == -1) {
            if (errno == EINTR) // a signal ends no wait: poll again for the time left
                continue;
            RaiseSystemError("poll");
        }
        const short device = waits[0].revents;
        if (device & (POLLHUP | POLLERR | POLLNVAL)) {
            // Bytes that arrived before the other end went away are delivered first.
            if ((device & POLLIN) && HasQueuedInput(FHandle)) {
                FHangupReported = false;
                return TWaitResult::Input;
            }
            FHangupReported = true;
            return TWaitResult::Hangup;
        }
        if (device & POLLIN) {
            FHangupReported = false;
            return TWaitResult::Input;
        }
        // Input wins over the break event, which then stays set for the next wait.
        if ((waits[1].revents & POLLIN) && breakEvent.Consume())
            return TWaitResult::Broken;
        if (result == 0 || deadline.Passed())
            return TWaitResult::Timeout;
    }
}

void TTermiosDevice::CancelPendingWait()
{
    // poll keeps no wait pending between calls.
}

NativeUInt TTermiosDevice::Handle() const
{
    return static_cast<NativeUInt>(FHandle);
}

namespace {

// Closes FD (when open) and raises "Could not open serial port" with Error and its reason.
[[noreturn]] void RefuseOpen(int fd, const std::string& path, int error)
{
    if (fd != -1)
        close(fd);
    std::string reason;
    if (error == ENOTTY)
        reason = "not a serial device";
    else if (error == EBUSY || error == EWOULDBLOCK) // TIOCEXCL or flock of another holder
        reason = "in use by another program";
    else
        reason = std::generic_category().message(error);
    throw EPortOpenError(path, error, reason);
}

} // namespace

std::unique_ptr<ISerialDevice> OpenSerialDevice(const std::string& port)
{
    const std::string path = SerialDevicePath(port);
    int fd;
    do // O_NONBLOCK keeps the open from waiting for carrier; a signal can still interrupt it
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd == -1 && errno == EINTR);
    if (fd == -1)
        RefuseOpen(fd, path, errno);
    if (!isatty(fd))
        RefuseOpen(fd, path, ENOTTY);
    // flock first: when another holder has the port, its TIOCEXCL must stay untouched. TIOCEXCL alone
    // does not stop root; flock does.
    if (flock(fd, LOCK_EX | LOCK_NB) == -1 || ioctl(fd, TIOCEXCL) == -1)
        RefuseOpen(fd, path, errno);
    return std::make_unique<TTermiosDevice>(fd, true);
}

std::unique_ptr<ISerialDevice> AdoptSerialDevice(NativeUInt handle)
{
    if (handle == INVALID_HANDLE_VALUE || handle > static_cast<NativeUInt>(INT_MAX))
        return nullptr;
    const int fd = static_cast<int>(handle);
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || !isatty(fd))
        return nullptr;
    // Sends and reads must never block; the provider shares this open file description and its mode.
    if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
        return nullptr;
    return std::make_unique<TTermiosDevice>(fd, false);
}

} // namespace Brevio
