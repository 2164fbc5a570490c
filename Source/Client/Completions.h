// The handlers passed with a client's requests, kept by transaction ID until their outcome arrives. The client
// owns one; everything here runs on the application thread.
#pragma once

#include "Application.h"
#include "MessageTarget.h"
#include "ModbusFileRecord.h"
#include "RequestOutcome.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace Brevio {

class TCompletions {
public:
    TCompletions();
    ~TCompletions();
    TCompletions(const TCompletions&) = delete;
    TCompletions& operator=(const TCompletions&) = delete;

    // Raises the thread-check error on any thread but the one that created the client, whose loop runs the
    // abandoned handlers.
    void CheckOwnerThread() const;

    // Keeps OnDone for the request whose record is Info.
    template <class TOutcome>
    void Add(const TTransactionInfo& info, TOutcomeHandler<TOutcome> onDone)
    {
        FPending.emplace(info.ID, TEntry{info, [onDone = std::move(onDone)](const TTransactionInfo& final,
                                                                            const TCollected* collected) {
                                             TOutcome outcome;
                                             outcome.Info = final;
                                             outcome.Completed = collected != nullptr;
                                             if (collected)
                                                 Fill(outcome, *collected);
                                             onDone(outcome);
                                         }});
    }

    // The transaction ID is being delivered: its handler, if it has one, collects what the decoder hands over
    // until Finish.
    void Begin(Cardinal id);
    void Collect(const TBitValues& values);
    void Collect(const TRegValues& values);
    void Collect(Word result);
    void Collect(const TFrameData& bytes);
    void Collect(const TModbusFileRecordList& records);
    void Collect(const TCommEventLogOutcome& commEvents);
    void Collect(Byte conformityLevel, const TDeviceIdentificationObjects& objects);
    // Runs the handler of the transaction being delivered, with its final record.
    void Finish(const TTransactionInfo& info);

    // The outcome of ID will not come: its handler runs with Completed false once the application next
    // handles messages. Abandon() does so for every handler still waiting.
    void Abandon(Cardinal id);
    void Abandon();

private:
    // What the decoders hand over; a handler takes the part its outcome holds.
    struct TCollected {
        TBitValues Bits;
        TRegValues Registers;
        Word Result = 0;
        TFrameData Bytes;
        std::vector<TRegValues> Records;
        TCommEventLogOutcome CommEvents;
        Byte ConformityLevel = 0;
        TDeviceIdentificationObjects Objects;
    };
    // A handler, with the record of its request as queued. Run gets no collected values when the outcome will
    // never come.
    struct TEntry {
        TTransactionInfo Queued;
        std::function<void(const TTransactionInfo& final, const TCollected* collected)> Run;
    };

    // The values of a reply are the server's data only after a normal one; a custom request's reply frame is
    // the server's whenever a frame was accepted.
    template <class TOutcome>
    static void Fill(TOutcome& outcome, const TCollected& collected)
    {
        const TServerReply reply = outcome.Info.Reply;
        if constexpr (std::is_same_v<TOutcome, TCustomOutcome>) {
            if (reply == srNormalReply || reply == srExceptionReply || reply == srUnmatchedReply)
                outcome.Reply = collected.Bytes;
        } else if (reply == srNormalReply) {
            if constexpr (std::is_same_v<TOutcome, TBitsOutcome>)
                outcome.Values = collected.Bits;
            else if constexpr (std::is_same_v<TOutcome, TRegistersOutcome>)
                outcome.Values = collected.Registers;
            else if constexpr (std::is_same_v<TOutcome, TDiagnosticsOutcome>)
                outcome.Result = collected.Result;
            else if constexpr (std::is_same_v<TOutcome, TServerIDOutcome>)
                outcome.Data = collected.Bytes;
            else if constexpr (std::is_same_v<TOutcome, TFileRecordsOutcome>)
                outcome.Records = collected.Records;
            else if constexpr (std::is_same_v<TOutcome, TCommEventCounterOutcome>) {
                outcome.Status = collected.CommEvents.Status;
                outcome.EventCount = collected.CommEvents.EventCount;
            } else if constexpr (std::is_same_v<TOutcome, TCommEventLogOutcome>) {
                outcome.Status = collected.CommEvents.Status;
                outcome.EventCount = collected.CommEvents.EventCount;
                outcome.MessageCount = collected.CommEvents.MessageCount;
                outcome.Events = collected.CommEvents.Events;
            } else if constexpr (std::is_same_v<TOutcome, TDeviceIdentificationOutcome>) {
                outcome.ConformityLevel = collected.ConformityLevel;
                outcome.Objects = collected.Objects;
            }
        }
    }

    void RunAbandoned();

    // A transaction being delivered: its entry, taken out of FPending so that a handler that raises cannot
    // leave it behind, and what the decoder handed over. A stack, since a handler may wait for another outcome.
    struct TDelivery {
        std::optional<TEntry> Entry;
        TCollected Collected;
    };
    // The delivery under way, when it has a handler that collects.
    TCollected* Collecting();

    std::map<Cardinal, TEntry> FPending;
    std::vector<TDelivery> FDelivering;
    std::vector<TEntry> FAbandoned;
    // Abandoned handlers run from a message of their own, never inside the call (Close, SetServerAddress...)
    // that abandoned them; a message still pending when the client is destroyed is dropped with it.
    TMessageTarget FTarget;
    bool FPosted = false;
    // Cleared on destruction: a handler that destroys the client stops the abandoned ones still to run.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace Brevio
