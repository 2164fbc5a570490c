#include "Startup.h"

#include "Application.h"

#include <QApplication>
#include <QMessageBox>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

#include <cstdlib>

namespace Corvane {

QString WithFullStop(const QString& text)
{
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

void ShowErrorMessageBox(const std::string& message)
{
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(Brevio::Application().Title()),
                    WithFullStop(QString::fromStdString(message)), QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void InstallErrorDisplay()
{
    Brevio::Application().SetOnShowException(ShowErrorMessageBox);
}

QObject* ConnectMessageQueue(QObject* parent)
{
    // The wake-up handle stays set while anything is pending, so messages posted during the drain bring the
    // notifier back on the next pass of the loop. It is a descriptor on Linux and an event on Windows.
#ifdef Q_OS_WIN
    auto* notifier = new QWinEventNotifier(Brevio::Application().WakeupHandle(), parent);
    QObject::connect(notifier, &QWinEventNotifier::activated, notifier,
                     [] { Brevio::Application().ProcessMessages(); });
#else
    auto* notifier = new QSocketNotifier(Brevio::Application().WakeupHandle(), QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [] { Brevio::Application().ProcessMessages(); });
#endif
    return notifier;
}

TCommandLine ParseCommandLine(int argc, const char* const* argv)
{
    TCommandLine result;
    if (argc == 1) {
        result.Valid = true;
    } else if (argc == 2) {
        const std::string port = argv[1];
        // A leading dash is an option, and Corvane has none.
        if (!port.empty() && port.front() != '-') {
            result.Valid = true;
            result.Port = port;
        }
    }
    return result;
}

std::string UsageText(const std::string& program)
{
    return "Usage: " + program + " [PORT]\n"
           "Opens Corvane, a Modbus register reader and writer; PORT (for example ttyUSB0, COM1 or a device\n"
           "path) presets the serial port of its connection.\n";
}

bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

} // namespace Corvane
