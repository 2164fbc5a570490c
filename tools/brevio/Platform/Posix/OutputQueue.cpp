#include "OutputQueue.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace BrevioTool {

namespace {

// A line written in pieces (standard error is flushed after each) counts once, with its last piece.
std::size_t Lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

TOutputQueue::TOutputQueue(int fd, std::size_t capacity) : FFd(fd), FWriteFd(fd), FCapacity(capacity)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))
        return; // a file never stalls for long; writing it as it is keeps its offset and append mode
    // A pipe or a terminal is opened anew, so that the descriptor the tool shares with its parent (a shell's
    // terminal) does not turn non-blocking; where that cannot be done (a socket) the shared one is switched
    // for the run and switched back at the end.
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        const int reopened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (reopened != -1) {
            FWriteFd = reopened;
            return;
        }
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1 && !(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0)
        FRestoreFlags = flags;
}

TOutputQueue::~TOutputQueue()
{
    if (FWriteFd != FFd)
        ::close(FWriteFd);
    if (FRestoreFlags != -1)
        ::fcntl(FFd, F_SETFL, FRestoreFlags);
}

bool TOutputQueue::Pending()
{
    std::lock_guard lock(FLock);
    return !FQueue.empty();
}

void TOutputQueue::WriteSome()
{
    std::lock_guard lock(FLock);
    WriteLocked();
}

void TOutputQueue::Discard()
{
    std::lock_guard lock(FLock);
    Enqueue(true);
    for (const std::string& text : FQueue)
        FDropped += Lines(text);
    FQueue.clear();
    FQueued = 0;
    FWritten = 0;
}

std::size_t TOutputQueue::Dropped()
{
    std::lock_guard lock(FLock);
    return FDropped;
}

TOutputQueue::int_type TOutputQueue::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char text = traits_type::to_char_type(c);
    xsputn(&text, 1);
    return c;
}

std::streamsize TOutputQueue::xsputn(const char* text, std::streamsize count)
{
    std::lock_guard lock(FLock);
    FLine.append(text, static_cast<std::size_t>(count));
    if (std::find(text, text + count, '\n') != text + count) {
        Enqueue(false);
        WriteLocked();
    }
    return count;
}

int TOutputQueue::sync()
{
    std::lock_guard lock(FLock);
    Enqueue(true);
    WriteLocked();
    return 0;
}

void TOutputQueue::Enqueue(bool all)
{
    const std::size_t end = all ? FLine.size() : FLine.rfind('\n') + 1;
    if (end == 0) // no complete line yet (npos + 1 wraps to 0)
        return;
    std::string text = FLine.substr(0, end);
    FLine.erase(0, end);
    if (FBroken)
        return;
    if (FQueued + text.size() > FCapacity) {
        FDropped += Lines(text);
        return;
    }
    FQueued += text.size();
    FQueue.push_back(std::move(text));
}

void TOutputQueue::WriteLocked()
{
    while (!FQueue.empty()) {
        const std::string& front = FQueue.front();
        const ssize_t written = ::write(FWriteFd, front.data() + FWritten, front.size() - FWritten);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                // The reader is gone (EPIPE, whose signal the event loop takes as a stop) or the descriptor
                // failed: nothing more can be shown there.
                FBroken = true;
                FQueue.clear();
                FQueued = 0;
                FWritten = 0;
            }
            return;
        }
        FWritten += static_cast<std::size_t>(written);
        if (FWritten < front.size())
            return;
        FQueued -= front.size();
        FWritten = 0;
        FQueue.pop_front();
    }
}

} // namespace BrevioTool
