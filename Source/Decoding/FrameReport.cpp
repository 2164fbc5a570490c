/*
 * Builds frame reports from decoded frames or from bad line bytes, and renders them as one line of
 * text. ReportFrame sets the exception code, the decoded fields or a Problem, and keeps the raw
 * bytes only with a Problem. ReportDetails then prints each part that is present, in a fixed
 * order.
 */
#include "FrameReport.h"

#include "HexBytes.h"
#include "ModbusTransaction.h"

#include <cstdio>

namespace Brevio {

namespace {

constexpr Byte ExceptionFlag = 0x80;

std::string MillisecondsText(double ms)
{
    char text[32];
    // One decimal place: 23.14 ms prints as 23.1.
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

std::string BytesText(const TFrameData& data)
{
    // Empty bytes print as "-" so that the text before the colon is never blank.
    return data.empty() ? "-" : HexBytes(data, " ");
}

} // namespace

TFrameReport ReportFrame(const TDecodedFrame& frame, TFrameRole role, std::size_t bitCount)
{
    TFrameReport report;
    report.Event = role == frRequest ? feRequest : feReply;
    report.Address = frame.Address;
    report.Function = frame.Function & ~ExceptionFlag;
    if (frame.Function & ExceptionFlag) {
        // An exception reply must carry exactly its exception code. Any other length is a Problem,
        // and its bytes are kept.
        if (frame.Data.size() == 1)
            report.ExceptionCode = frame.Data[0];
        else
            report.Problem = "an exception reply carries one byte";
    } else if (auto fields = DecodeFields(frame.Function, role, frame.Data, bitCount)) {
        report.Fields = std::move(*fields);
    } else {
        report.Problem = "fields do not follow the function's layout";
    }
    if (!report.Problem.empty())
        report.Data = frame.Data;
    return report;
}

TFrameReport ReportInvalidFrame(const TFrameData& line, const std::string& problem)
{
    TFrameReport report;
    report.Event = feInvalid;
    report.Data = line;
    report.Problem = problem;
    return report;
}

const char* FrameEventName(TFrameEvent event)
{
    switch (event) {
    case feRequest:
        return "request";
    case feReply:
        return "reply";
    case feUnanswered:
        return "unanswered";
    case feInvalid:
        return "invalid";
    }
    return "";
}

std::string ReportText(const TFrameReport& report)
{
    // The parentheses make ' ' + ReportDetails a std::string first. Without them the char would be
    // added to the const char* as pointer arithmetic.
    return FrameEventName(report.Event) + (' ' + ReportDetails(report));
}

std::string ReportDetails(const TFrameReport& report)
{
    if (report.Event == feInvalid)
        return BytesText(report.Data) + ": " + report.Problem;
    const std::string name = FunctionName(report.Function);
    std::string text = std::to_string(report.Address) + ' ' +
                       (name.empty() ? "function " + std::to_string(report.Function) : name);
    for (const TField& field : report.Fields)
        text += ' ' + field.Name + '=' + FieldText(field.Value);
    // The optionals are tested for presence, so exception code 0 and a time of 0.0 ms still print.
    if (report.ExceptionCode)
        text += " exception " + std::to_string(*report.ExceptionCode) + ' ' +
                ServerExceptionText(ExceptionCodeToServerException(*report.ExceptionCode));
    if (!report.Problem.empty())
        text += " data " + BytesText(report.Data) + ": " + report.Problem;
    if (report.Milliseconds)
        text += " (" + MillisecondsText(*report.Milliseconds) + " ms)";
    if (report.Uncertain)
        text += " (uncertain: the request's own bytes)";
    return text;
}

} // namespace Brevio
