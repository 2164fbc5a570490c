#include "Outcome.h"

#include <iterator>

namespace BrevioTool {

using namespace Brevio;

const char* OutcomeName(TServerReply reply)
{
    // srUnexpectedReply: only frames from other servers came, which the user sees as a time-out of its own.
    static constexpr const char* Names[] = {"timeout", "invalid", "unexpected", "unmatched", "exception", "normal"};
    return reply < std::size(Names) ? Names[reply] : "timeout";
}

void AddOutcome(nlohmann::ordered_json& json, const TTransactionInfo& info, TModbusClient& client)
{
    json["outcome"] = info.DeviceLost && info.Reply == srNone ? "lost" : OutcomeName(info.Reply);
    json["attempts"] = info.Retries;
    if (info.Reply == srExceptionReply) {
        json["code"] = info.ExceptionCode;
        json["text"] = client.ExceptionCodeToStr(info.ExceptionCode);
    }
    if (info.Reply != srNormalReply)
        json["status"] = client.OutcomeToStr(info);
}

} // namespace BrevioTool
