/*
 * Prints one frame report per line to the given stream, as text or as one JSON object, and flushes
 * after each line. FieldJson turns the report's field tree into JSON recursively: numbers and
 * texts become scalars, lists become arrays, and records become objects keyed by field name.
 */
#include "ReportOutput.h"

#include "Common.h"
#include "HexBytes.h"
#include "ModbusTransaction.h"

#include <cmath>

namespace BrevioTool {

using namespace Brevio;

namespace {

TJson FieldJson(const TFieldValue& value)
{
    switch (value.Kind) {
    case TFieldValue::fkNumber:
        return value.Number;
    case TFieldValue::fkText:
        return value.Text;
    case TFieldValue::fkList: {
        TJson items = TJson::array();
        for (const TFieldValue& item : value.Items)
            items.push_back(FieldJson(item));
        return items;
    }
    case TFieldValue::fkRecord:
        break;
    }
    // Only fkRecord reaches here. ordered_json keeps the fields in their given order, and a
    // repeated name keeps its last value.
    TJson fields = TJson::object();
    for (const TField& field : value.Fields)
        fields[field.Name] = FieldJson(field.Value);
    return fields;
}

} // namespace

void PrintReport(std::ostream& out, bool json, const TFrameReport& report, const char* event)
{
    if (event == nullptr)
        event = FrameEventName(report.Event);
    if (!json) {
        out << TimeStamp() << ' ' << event << ' ' << ReportDetails(report) << '\n';
        out.flush();
        return;
    }
    TJson line;
    line["time"] = TimeStamp();
    line["event"] = event;
    // An invalid frame gets no address, function, name or fields. Its bytes and problem still
    // appear below, but only when Problem is set.
    if (report.Event != feInvalid) {
        const std::string name = FunctionName(report.Function);
        line["address"] = report.Address;
        line["function"] = report.Function;
        line["name"] = name.empty() ? TJson() : TJson(name);
        line["fields"] = FieldJson(TFieldValue::Record(report.Fields));
    }
    if (report.ExceptionCode)
        line["exception"] = {{"code", *report.ExceptionCode},
                             {"text", ServerExceptionText(ExceptionCodeToServerException(*report.ExceptionCode))}};
    if (report.Milliseconds)
        line["ms"] = std::round(*report.Milliseconds * 10) / 10;
    if (report.Uncertain)
        line["uncertain"] = true;
    if (!report.Problem.empty()) {
        line["data"] = HexBytes(report.Data, "");
        line["problem"] = report.Problem;
    }
    out << line.dump() << '\n';
    out.flush();
}

} // namespace BrevioTool
