// Standard output or error as the tool writes it: text goes into a bounded queue that is written out only as
// far as the descriptor takes it without blocking, so that a reader that stalls (a full pipe, a suspended
// terminal) never holds up the bus work or the handling of a stop signal. A line that no longer fits is
// dropped and counted. Installed as the stream buffer of std::cout or std::cerr, so that everything the tool
// prints goes through it.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <streambuf>
#include <string>

namespace BrevioTool {

class TOutputQueue : public std::streambuf {
public:
    // Holds at most Capacity bytes that the descriptor has not yet taken.
    TOutputQueue(int fd, std::size_t capacity);
    ~TOutputQueue() override;
    TOutputQueue(const TOutputQueue&) = delete;
    TOutputQueue& operator=(const TOutputQueue&) = delete;

    // The descriptor to wait on (for POLLOUT) while Pending.
    int Fd() const { return FWriteFd; }
    bool Pending();
    // Writes what the descriptor takes now; a reader that went away discards the rest and all that follows.
    void WriteSome();
    // Gives up on what is still queued, counting it as dropped.
    void Discard();
    // Lines dropped so far because the queue was full or given up.
    std::size_t Dropped();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    // Queues the complete lines of FLine, or all of it; the caller holds FLock.
    void Enqueue(bool all);
    void WriteLocked();

    std::mutex FLock; // the library may show an error from another thread
    int FFd;
    int FWriteFd;          // a non-blocking descriptor for Fd's file, or Fd itself
    int FRestoreFlags = -1; // Fd's flags when they had to be changed to make it non-blocking
    std::size_t FCapacity;
    std::string FLine; // text not yet queued: a line still being written
    std::deque<std::string> FQueue;
    std::size_t FQueued = 0;  // bytes in FQueue
    std::size_t FWritten = 0; // bytes of FQueue.front() already written
    std::size_t FDropped = 0;
    bool FBroken = false;
};

} // namespace BrevioTool
