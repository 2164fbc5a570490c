// Where an RTU frame ends in the precise timing mode before the line falls silent: as soon as its first bytes
// are as many as its function's length rules say and their CRC holds, or once they reach the largest length
// its function allows (so a trickle of noise cannot hold a frame open). Bytes received after the end are not
// part of the frame: they begin the next receive, unless a purge discards them first. A frame known to be
// incomplete waits for more, and anything else for the silence.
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
    // A request to a server.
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
    // FrameUnpredictable when its length cannot be told or its CRC fails at that length.
    static constexpr Integer FrameIncomplete = 0;
    static constexpr Integer FrameUnpredictable = -1;
    Integer CompleteLength(const std::uint8_t* data, Integer size) const;

private:
    enum TKind : Byte { ekUnpredicted, ekRequest, ekReply, ekMonitored };

    TFrameEnd(TKind kind, const std::uint8_t* query, Integer querySize, bool echo)
        : FKind(kind), FQuery(query), FQuerySize(querySize), FEcho(echo)
    {
    }

    // The PDU lengths the frame that starts at Data may have, each a length, PduLengthPending or
    // PduLengthUnknown, in Lengths; returns how many there are.
    static constexpr int MaxCandidates = 2;
    int PduLengths(const std::uint8_t* data, Integer size, Integer (&lengths)[MaxCandidates]) const;

    TKind FKind;
    const std::uint8_t* FQuery;
    Integer FQuerySize;
    bool FEcho;
};

} // namespace Brevio
