// What Corvane sets up around its windows: the error display, the bridge from the library's message queue
// to Qt's event loop, the command line and the display check.
#pragma once

#include "Application.h"

#include <QString>

#include <optional>
#include <string>

class QObject;

namespace Corvane {

inline constexpr const char* ApplicationTitle = "Corvane";

// Text as the error display shows it: a full stop is appended when the code of the last character is above
// that of "." (so after a letter or a digit, not after ")", "'", " " or ".").
QString WithFullStop(const QString& text);

// The standard error display: a modal critical message box titled with the application title.
void ShowErrorMessageBox(const std::string& message);
// Makes ShowErrorMessageBox the library's show-exception handler.
void InstallErrorDisplay();

// Drains the library's message queue (finished transactions, worker requests) on Qt's main thread whenever
// it has something pending. The notifier (a socket notifier on Linux, an event notifier on Windows) belongs
// to Parent.
QObject* ConnectMessageQueue(QObject* parent);

// Runs Action; an exception it raises goes to the library's error display, as a handler's would in the
// library's own message loop.
template <class TAction>
void RunGuarded(const void* sender, TAction&& action)
{
    try {
        action();
    } catch (...) {
        Brevio::Application().HandleException(sender);
    }
}

// The command line: "corvane [PORT]". Valid is false for anything else.
struct TCommandLine {
    bool Valid = false;
    std::optional<std::string> Port;
};
TCommandLine ParseCommandLine(int argc, const char* const* argv);
std::string UsageText(const std::string& program);

// Whether Qt has somewhere to show windows: an X11 or Wayland display, or an explicitly chosen platform.
bool HasDisplay();

} // namespace Corvane
