/*
 * Holds request handlers in FPending by transaction ID. Begin moves a handler onto the FDelivering
 * stack, the Collect overloads fill the top delivery, and Finish pops it and runs the handler, so
 * each Begin needs exactly one Finish. Abandon moves handlers to FAbandoned and posts one message,
 * whose RunAbandoned runs them without collected values.
 */
#include "Completions.h"

#include "MessageLoop.h"

#include <utility>

namespace Brevio {

namespace {
// The one message of the target: handlers were abandoned.
constexpr Cardinal WM_COMPLETIONS_ABANDONED = 1;
} // namespace

TCompletions::TCompletions() : FTarget([this](TMessage&) { RunAbandoned(); }, nullptr) {}

void TCompletions::CheckOwnerThread() const
{
    FTarget.Loop().CheckThread();
}

TCompletions::~TCompletions()
{
    *FAlive = false;
}

// A delivery is pushed even when the ID has no handler, so the Finish that follows always pops the
// one this Begin pushed.
void TCompletions::Begin(Cardinal id)
{
    TDelivery delivery;
    if (const auto it = FPending.find(id); it != FPending.end()) {
        delivery.Entry = std::move(it->second);
        FPending.erase(it);
    }
    FDelivering.push_back(std::move(delivery));
}

TCompletions::TCollected* TCompletions::Collecting()
{
    // Null when nothing is being delivered or the current delivery has no handler; the Collect
    // calls then drop their values.
    return !FDelivering.empty() && FDelivering.back().Entry ? &FDelivering.back().Collected : nullptr;
}

void TCompletions::Collect(const TBitValues& values)
{
    if (TCollected* collected = Collecting())
        collected->Bits = values;
}

void TCompletions::Collect(const TRegValues& values)
{
    if (TCollected* collected = Collecting())
        collected->Registers = values;
}

void TCompletions::Collect(Word result)
{
    if (TCollected* collected = Collecting())
        collected->Result = result;
}

void TCompletions::Collect(const TFrameData& bytes)
{
    if (TCollected* collected = Collecting())
        collected->Bytes = bytes;
}

void TCompletions::Collect(const TModbusFileRecordList& records)
{
    TCollected* collected = Collecting();
    if (!collected)
        return;
    // Cleared first so a second call replaces rather than appends; each file record becomes one
    // list of its RegCount values.
    collected->Records.clear();
    for (Integer i = 0; i < records.Count(); ++i) {
        const TModbusFileRecord& record = records.Items(i);
        TRegValues& values = collected->Records.emplace_back();
        for (Integer k = 0; k < record.RegCount(); ++k)
            values.push_back(record.RegValues(k));
    }
}

void TCompletions::Collect(const TCommEventLogOutcome& commEvents)
{
    if (TCollected* collected = Collecting())
        collected->CommEvents = commEvents;
}

void TCompletions::Collect(Byte conformityLevel, const TDeviceIdentificationObjects& objects)
{
    if (TCollected* collected = Collecting()) {
        collected->ConformityLevel = conformityLevel;
        collected->Objects = objects;
    }
}

void TCompletions::Finish(const TTransactionInfo& info)
{
    // Precondition: a Begin is outstanding. Popped before the handler runs, so a delivery the
    // handler starts itself works above a stack that no longer holds this entry.
    TDelivery delivery = std::move(FDelivering.back());
    FDelivering.pop_back();
    if (delivery.Entry)
        delivery.Entry->Run(info, &delivery.Collected);
}

// An ID with no waiting handler is ignored. Three abandons in a row post a single message, and all
// three handlers run from it.
void TCompletions::Abandon(Cardinal id)
{
    const auto it = FPending.find(id);
    if (it == FPending.end())
        return;
    FAbandoned.push_back(std::move(it->second));
    FPending.erase(it);
    if (!FPosted)
        FPosted = FTarget.Post(WM_COMPLETIONS_ABANDONED, 0, 0);
}

void TCompletions::Abandon()
{
    // Always takes the first key, since each Abandon(id) erases it.
    while (!FPending.empty())
        Abandon(FPending.begin()->first);
}

void TCompletions::RunAbandoned()
{
    FPosted = false;
    // Taken first: a handler may queue requests or abandon more, which then get a message of their own.
    std::vector<TEntry> abandoned = std::move(FAbandoned);
    FAbandoned.clear();
    // This copy of the flag outlives the object if a handler destroys it, so the check below stays
    // valid.
    const std::shared_ptr<bool> alive = FAlive;
    for (TEntry& entry : abandoned) {
        if (!*alive)
            return;
        try {
            entry.Run(entry.Queued, nullptr);
        } catch (...) {
            // A raising handler is reported, and the remaining ones still run.
            Application().HandleException(this);
        }
    }
}

} // namespace Brevio
