// A small thread class: terminate flag, start, wait-for-end, priority, Synchronize.
#pragma once

#include "ConnectionTypes.h"
#include "Platform/Event.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace Brevio {

class TMessageLoop;

// Start, WaitFor, SetPriority and destruction belong to the thread that owns the object, the one that created
// it (the thread that owns the connection in the library); Terminate may be called from anywhere.
class TThread {
public:
    // The thread is created suspended; Start runs Execute on it. The calling thread becomes its owner.
    TThread();
    // Joins the thread if it was started; derived classes stop it first (Terminate plus whatever wakes
    // their Execute) and call WaitFor in their own destructor.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Creates the thread, applies Priority to it, then lets it run Execute. When the priority cannot be
    // applied (other than a refused raise) the thread ends without running Execute and the error is raised
    // here. A second Start raises "Internal error".
    void Start();
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    bool Finished() const { return FFinished; }
    // Waits until Execute has returned; at once when the thread was never started. On the owner thread it
    // keeps serving Synchronize requests while it waits; posted messages stay queued.
    void WaitFor();
    // The exception that escaped Execute, if any; valid once Finished.
    std::exception_ptr FatalException() const { return FFatalException; }

    // The level last asked for. A refused raise leaves the thread at its previous nice value.
    TThreadPriority Priority() const { return FPriority; }
    // Relative to the process's own priority. On Linux it maps to nice values (NiceValue below), so a program
    // started with `nice -n 10` keeps its worker below its other threads' share too: tpNormal runs at the
    // process's nice value, tpHigher 5 below it, and so on. On Windows the levels are the thread priorities of
    // the same names, which Windows already takes relative to the process's priority class. A raise the
    // system refuses keeps the current priority silently; other failures raise std::system_error. Before Start
    // the value is applied when the thread starts.
    void SetPriority(TThreadPriority value);

    // The nice value's offset of a priority level: tpIdle 19, tpLowest 10, tpLower 5, tpNormal 0, tpHigher -5,
    // tpHighest -10, tpTimeCritical -20.
    static int NiceValue(TThreadPriority priority);
    // The nice value of a priority level in a process running at ProcessNice, within -20 .. 19.
    static int NiceValue(TThreadPriority priority, int processNice);

protected:
    virtual void Execute() = 0;
    // Runs Method on the owner thread and waits; exceptions there are rethrown here. Raises EAbort when the
    // owner thread has ended.
    void Synchronize(const std::function<void()>& method);
    // Sets the nice value of one thread (on Windows, the thread priority of the level with that offset); returns
    // 0 or the system's error code. Tests replace it to play a host that refuses.
    virtual int SetThreadNice(int threadId, int nice);
    // The nice value the process runs at: its main thread's, as `nice` set it (0 on Windows, where thread
    // priorities are relative already). Tests replace it to play a niced process.
    virtual int ProcessNice() const;

private:
    void Run();
    int ApplyPriority(); // 0, or the system's error code of a failure other than a refused raise
    static int CallingThreadId();
    static const char* const PrioritySystemCall; // named by the errors of a failing priority change

    std::thread FThread;
    std::shared_ptr<TMessageLoop> FOwnerLoop; // the owner thread's, which serves Synchronize
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    bool FStarted = false;
    bool FJoined = false;
    bool FCancelled = false;                    // Start failed: skip Execute
    int FThreadId = 0;                          // written by the thread before FThreadReady is released
    // Events rather than std::binary_semaphore, whose mingw-w64 build loses wake-ups and can leave Start waiting.
    TEvent FThreadReady;                        // the thread has published its id
    TEvent FGo;                                 // Start has applied the priority
    TEvent FFinishedEvent{true};                // set when Execute has returned; WaitFor polls it
    std::exception_ptr FFatalException;
    TThreadPriority FPriority = tpNormal;
};

} // namespace Brevio
