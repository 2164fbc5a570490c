#include "Application.h"

#include "BrevioError.h"
#include "ClockResolution.h"
#include "Component.h"
#include "MessageLoop.h"
#include "MessageTarget.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace Brevio {

namespace {

// The loop of a thread other than the application thread, made when the thread first needs one and ended with
// the thread; the components and workers that still refer to it keep it alive after that.
struct TThreadLoop {
    std::shared_ptr<TMessageLoop> Loop;
    ~TThreadLoop()
    {
        if (Loop)
            Loop->End();
    }
};

thread_local TThreadLoop ThreadLoop;

} // namespace

struct TApplication::TImpl {
    // The application thread's loop; it moves with BindToCurrentThread.
    std::shared_ptr<TMessageLoop> Primary = std::make_shared<TMessageLoop>(std::this_thread::get_id());
    std::string Title;
    std::mutex Lock; // guards ShowHandler
    TShowExceptionHandler ShowHandler;
};

TApplication::TApplication() : FImpl(new TImpl)
{
}

TApplication::~TApplication()
{
    delete FImpl;
}

std::shared_ptr<TMessageLoop> TApplication::CurrentLoop() const
{
    if (FImpl->Primary->RunsOnCurrentThread())
        return FImpl->Primary;
    if (!ThreadLoop.Loop)
        ThreadLoop.Loop = std::make_shared<TMessageLoop>(std::this_thread::get_id());
    return ThreadLoop.Loop;
}

const std::string& TApplication::Title() const
{
    return FImpl->Title;
}

void TApplication::SetTitle(const std::string& value)
{
    FImpl->Title = value;
}

void TApplication::BindToCurrentThread()
{
    if (TComponent::InstanceCount() != 0)
        RaiseError(TBrevioMessage::ApplicationThreadInUse);
    FImpl->Primary->MoveToCurrentThread();
}

bool TApplication::IsApplicationThread() const
{
    return FImpl->Primary->RunsOnCurrentThread();
}

void TApplication::CheckApplicationThread() const
{
    FImpl->Primary->CheckThread();
}

void TApplication::Synchronize(const std::function<void()>& method)
{
    FImpl->Primary->Synchronize(method);
}

bool TApplication::ProcessMessages()
{
    return CurrentLoop()->ProcessMessages();
}

bool TApplication::ProcessSynchronizeRequests()
{
    return CurrentLoop()->ProcessSynchronizeRequests();
}

bool TApplication::WaitForMessages(std::chrono::milliseconds timeout)
{
    const std::shared_ptr<TMessageLoop> loop = CurrentLoop();
    loop->WaitForWakeup(timeout);
    return loop->ProcessMessages();
}

bool TApplication::ProcessMessagesUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    using namespace std::chrono;
    // The condition may change without a message (a worker's flag), so it is looked at every few ms.
    constexpr milliseconds RecheckInterval{10};
    const std::shared_ptr<TMessageLoop> loop = CurrentLoop();
    const auto start = steady_clock::now();
    for (;;) {
        loop->ProcessMessages();
        if (condition())
            return true;
        const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start);
        if (elapsed >= timeout)
            return false;
        loop->WaitForWakeup(std::min(timeout - elapsed, RecheckInterval));
    }
}

TWaitHandle TApplication::WakeupHandle() const
{
    return CurrentLoop()->WakeupHandle();
}

TWaitHandle TApplication::SynchronizeHandle() const
{
    return CurrentLoop()->SynchronizeHandle();
}

void TApplication::HandleException(const void* /*sender*/)
{
    if (const std::exception_ptr error = std::current_exception())
        ShowException(error);
}

void TApplication::ShowException(const std::exception_ptr& error)
{
    if (!error)
        return;
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown exception";
    }
    TShowExceptionHandler handler;
    {
        const std::lock_guard guard(FImpl->Lock);
        handler = FImpl->ShowHandler;
    }
    if (handler)
        handler(message);
    else
        std::cerr << message << std::endl;
}

void TApplication::SetOnShowException(TShowExceptionHandler handler)
{
    const std::lock_guard guard(FImpl->Lock);
    FImpl->ShowHandler = std::move(handler);
}

TApplication& Application()
{
    static TApplication instance;
    return instance;
}

TMessageTarget::TMessageTarget(TWindowProc windowProc, TFreePayload freePayload)
    : FWindowProc(std::move(windowProc)), FFreePayload(std::move(freePayload)), FLoop(Application().CurrentLoop())
{
}

TMessageTarget::~TMessageTarget()
{
    FLoop->Discard(this);
}

bool TMessageTarget::Post(Cardinal msg, NativeUInt wParam, std::intptr_t lParam)
{
    return FLoop->Post(this, TMessage{msg, wParam, lParam, 0});
}

std::intptr_t TMessageTarget::DefWindowProc(TMessage& /*message*/)
{
    return 0;
}

namespace {

// Library start-up and shut-down. They live in this file because every program that uses the library
// links it: a static object in a file that nothing references would be left out of the link.
struct TLibraryLifetime {
    TLibraryLifetime()
    {
        Application(); // the application thread is the one that runs static initialisation
        StartSystemClockResolution();
    }
    ~TLibraryLifetime() { StopSystemClockResolution(); }
} LibraryLifetime;

} // namespace

} // namespace Brevio
