// Where an RTU frame ends before the line falls silent, and how a block of bytes read up to a silence splits
// into the frames it holds.
//
// In the precise timing mode a frame ends as soon as its first bytes are as many as its function's length
// rules say and their CRC holds, or once they reach the largest length its function allows (so a trickle of
// noise cannot hold a frame open). Bytes received after the end are not part of the frame: they begin the
// next receive, unless a purge discards them first. A frame known to be incomplete waits for more; anything
// else, a frame that is already whole by a length that does not end it at once among them, waits for the
// silence.
//
// Every node of a shared line hears every frame, each separated from the next only by the protocol's short
// silence, which a longer silence setting does not see. A block read up to the silence is therefore split
// where it is a run of whole frames, each at a length its function allows with its CRC holding.
#pragma once

#include "Types.h"

namespace Brevio {

class TFrameEnd {
public:
    // No length can be told (custom and promiscuous requests): only the largest length ends a frame before
    // the silence.
    static TFrameEnd Unpredicted() { return TFrameEnd(ekUnpredicted, nullptr, 0, false); }
    // Monitor mode hears requests and replies alike: a frame ends at the first length that either layout
    // of its function gives and at which the CRC holds, so a request and its reply read together split.
    static TFrameEnd Monitored() { return TFrameEnd(ekMonitored, nullptr, 0, false); }
    // A request to a server. A server hears the other servers' replies too: one that is whole waits only
    // for the short silence that follows every frame, not for the bytes a request would still lack.
    static TFrameEnd Request() { return TFrameEnd(ekRequest, nullptr, 0, false); }
    // The reply to the RTU frame Query of QuerySize bytes from the server it addresses; other frames are not
    // predicted. With Echo the line returns the query first, and the reply is told after it. Query must
    // stay valid while the frame is received.
    static TFrameEnd ReplyTo(const std::uint8_t* query, Integer querySize, bool echo)
    {
        return TFrameEnd(ekReply, query, querySize, echo);
    }

    // The length of the whole frame that the Size received bytes at Data begin with (the echo included);
    // FrameIncomplete while more bytes of a frame whose length is known (or soon will be) are due;
    // FrameUnpredictable when its length cannot be told, its CRC fails at that length, or the bytes are
    // whole by a length that waits for the silence.
    static constexpr Integer FrameIncomplete = 0;
    static constexpr Integer FrameUnpredictable = -1;
    Integer CompleteLength(const std::uint8_t* data, Integer size) const;

    // For a block read up to the silence: the length of its first frame when the Size bytes at Data are a
    // run of two or more whole frames (each a request or a reply of its function, CRC holding); Size
    // otherwise, also when the block is one frame whose CRC holds.
    Integer SplitLength(const std::uint8_t* data, Integer size) const;
    // For a monitor's full area, on a line that may never fall silent for long: the length of the first frame
    // of the longest run of whole frames that the Size bytes at Data begin with, and in RunEnd where that run
    // ends. 0 in both when they do not begin with a whole frame, and for every other listener, whose full
    // area still waits for the silence.
    Integer SplitPrefix(const std::uint8_t* data, Integer size, Integer& runEnd) const;

private:
    enum TKind : Byte { ekUnpredicted, ekRequest, ekReply, ekMonitored };

    TFrameEnd(TKind kind, const std::uint8_t* query, Integer querySize, bool echo)
        : FKind(kind), FQuery(query), FQuerySize(querySize), FEcho(echo)
    {
    }

    // One length the frame that starts at Data may have: a PDU length, PduLengthPending or PduLengthUnknown,
    // and whether reaching it with the CRC holding ends the frame at once or only at the silence.
    struct TCandidate {
        Integer PduLength;
        bool EndsAtOnce;
    };
    static constexpr int MaxCandidates = 2;
    // The lengths that end a frame before the silence, in Candidates; returns how many there are.
    int Candidates(const std::uint8_t* data, Integer size, TCandidate (&candidates)[MaxCandidates]) const;
    // The lengths of every whole frame (a request or a reply of its function, CRC holding) that the Size
    // bytes at Data begin with, in Lengths; returns how many there are.
    int WholeFrames(const std::uint8_t* data, Integer size, Integer (&lengths)[MaxCandidates]) const;
    // Follows the runs of whole frames from Data within Size bytes: returns where the longest run ends (0
    // for none), with the first frame of a run ending at Size in FirstOfWhole (0 for none) and the first
    // frame of the longest run in FirstOfLongest.
    Integer FollowRuns(const std::uint8_t* data, Integer size, Integer& firstOfWhole, Integer& firstOfLongest) const;

    TKind FKind;
    const std::uint8_t* FQuery;
    Integer FQuerySize;
    bool FEcho;
};

} // namespace Brevio
