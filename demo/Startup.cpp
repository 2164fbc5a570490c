#include "Startup.h"

#include "Application.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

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

QSocketNotifier* ConnectMessageQueue(QObject* parent)
{
    auto* notifier = new QSocketNotifier(Brevio::Application().WakeupFd(), QSocketNotifier::Read, parent);
    // The descriptor stays readable while anything is pending, so messages posted during the drain bring the
    // notifier back on the next pass of the loop.
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [] { Brevio::Application().ProcessMessages(); });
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
