/*
 * Builds a report from a decoded frame and prints it as one text or JSON line. ReportFrame strips
 * the exception flag and keeps an exception reply's single code byte, or fills the fields through
 * DecodeFields. When either fails, it records a problem along with the raw data. PrintReport
 * renders the same report in either form, leaving out address, function and fields for invalid
 * frames.
 */
#include "FrameReport.h"

#include "Common.h"
#include "ModbusTransaction.h"

#include <cmath>
#include <cstdio>

namespace BrevioTool {

using namespace Brevio;

namespace {

// Bit 7 of the function code, which the server sets in an exception reply.
constexpr Byte ExceptionFlag = 0x80;

std::string ExceptionText(Byte code)
{
    return ServerExceptionText(ExceptionCodeToServerException(code));
}

// Numbers as they are, lists joined by commas, records in braces: "values=1,2", "records={file=4 ...}".
std::string FieldText(const TJson& value)
{
    if (value.is_string())
        return value.get<std::string>();
    std::string text;
    if (value.is_array()) {
        for (const auto& item : value) {
            if (!text.empty())
                text += ',';
            text += FieldText(item);
        }
        return text;
    }
    if (value.is_object()) {
        for (const auto& [name, item] : value.items())
            text += (text.empty() ? "" : " ") + name + "=" + FieldText(item);
        return "{" + text + "}";
    }
    // Numbers, booleans and null print as their JSON text.
    return value.dump();
}

std::string MillisecondsText(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

} // namespace

TFrameReport ReportFrame(const TDecodedFrame& frame, TFrameRole role, std::size_t bitCount)
{
    TFrameReport report;
    report.Event = role == frRequest ? "request" : "reply";
    report.Address = frame.Address;
    // The reported function is stored without the flag, so filters and names see the request's
    // code; for example, 0x83 becomes 3.
    report.Function = frame.Function & ~ExceptionFlag;
    if (frame.Function & ExceptionFlag) {
        if (frame.Data.size() == 1)
            report.ExceptionCode = frame.Data[0];
        else
            report.Problem = "an exception reply carries one byte";
    } else if (auto fields = DecodeFields(frame.Function, role, frame.Data, bitCount)) {
        report.Fields = std::move(*fields);
    } else {
        report.Problem = "fields do not follow the function's layout";
    }
    // Raw bytes are kept only when something failed, so a well-formed frame prints its fields
    // alone.
    if (!report.Problem.empty())
        report.Data = frame.Data;
    return report;
}

void PrintReport(std::ostream& out, bool json, const TFrameReport& report)
{
    // Invalid reports carry no address or function worth showing; both output forms show only the
    // data and the reason.
    const bool invalid = report.Event == "invalid";
    const std::string name = FunctionName(report.Function);
    if (json) {
        TJson line;
        line["time"] = TimeStamp();
        line["event"] = report.Event;
        if (!invalid) {
            line["address"] = report.Address;
            line["function"] = report.Function;
            // An unknown code gets a JSON null name rather than an empty string.
            line["name"] = name.empty() ? TJson() : TJson(name);
            line["fields"] = report.Fields;
        }
        if (report.ExceptionCode)
            line["exception"] = {{"code", *report.ExceptionCode}, {"text", ExceptionText(*report.ExceptionCode)}};
        if (report.Milliseconds)
            line["ms"] = std::round(*report.Milliseconds * 10) / 10;
        if (report.Uncertain)
            line["uncertain"] = true;
        if (!report.Problem.empty()) {
            line["data"] = HexBytes(report.Data, "");
            line["problem"] = report.Problem;
        }
        out << line.dump() << '\n';
    } else {
        out << TimeStamp() << ' ' << report.Event;
        if (invalid) {
            out << ' ' << (report.Data.empty() ? "-" : HexBytes(report.Data, " ")) << ": " << report.Problem;
        } else {
            // The address is widened to int so the byte prints as a number, not a character.
            out << ' ' << int(report.Address) << ' ' << (name.empty() ? "function " + std::to_string(report.Function) : name);
            for (const auto& [field, value] : report.Fields.items())
                out << ' ' << field << '=' << FieldText(value);
            if (report.ExceptionCode)
                out << " exception " << int(*report.ExceptionCode) << ' ' << ExceptionText(*report.ExceptionCode);
            if (!report.Problem.empty())
                out << " data " << (report.Data.empty() ? "-" : HexBytes(report.Data, " ")) << ": " << report.Problem;
        }
        if (report.Milliseconds)
            out << " (" << MillisecondsText(*report.Milliseconds) << " ms)";
        if (report.Uncertain)
            out << " (uncertain: the request's own bytes)";
        out << '\n';
    }
    // Flushed after every line so a reader sees each frame as it is heard.
    out.flush();
}

} // namespace BrevioTool
