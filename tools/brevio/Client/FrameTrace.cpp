#include "FrameTrace.h"

#include "Common.h"

#include <cctype>

namespace BrevioTool {

using namespace Brevio;

namespace {

// The frame's bytes as hex pairs: an RTU frame as it is, an ASCII frame as the pairs of its text between
// the colon and CR LF (its text unchanged when it is not well formed).
std::string FrameText(const TFrameData& line, TTransmissionMode mode)
{
    if (mode == tmRTU)
        return HexBytes(line, " ");
    const std::string text(line.begin(), line.end());
    std::string body = text;
    if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0)
        body.resize(body.size() - 2);
    bool wellFormed = body.size() >= 3 && body[0] == ':' && body.size() % 2 == 1;
    for (std::size_t i = 1; wellFormed && i < body.size(); ++i)
        wellFormed = std::isxdigit(static_cast<unsigned char>(body[i])) != 0;
    if (!wellFormed)
        return text;
    std::string out;
    for (std::size_t i = 1; i < body.size(); i += 2) {
        if (i > 1)
            out += ' ';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(body[i])));
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(body[i + 1])));
    }
    return out;
}

} // namespace

void TraceFrame(std::ostream& out, const char* direction, const TFrameData& data, TTransmissionMode mode)
{
    out << TimeStamp() << ' ' << direction << ' ' << FrameText(data, mode) << std::endl;
}

} // namespace BrevioTool
