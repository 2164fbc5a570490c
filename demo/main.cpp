// Corvane: reads and writes one holding register of Modbus server 1 over a serial line.
#include "Application.h"
#include "MainForm.h"
#include "ModbusConnection.h"
#include "Startup.h"

#include <QApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    // Without a display Qt would abort with a message about platform plugins; say what is missing instead.
    if (!Corvane::HasDisplay()) {
        std::fputs("corvane: no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                   "Run it inside a desktop session, or set QT_QPA_PLATFORM (for example offscreen).\n",
                   stderr);
        return 1;
    }

    // Qt takes its own options (-style, -platform, -reverse...) out of the arguments first; what is left is
    // Corvane's.
    QApplication application(argc, argv);
    const Corvane::TCommandLine commandLine = Corvane::ParseCommandLine(argc, argv);
    if (!commandLine.Valid) {
        std::fputs(Corvane::UsageText(argc > 0 ? argv[0] : "corvane").c_str(), stderr);
        return 2;
    }
    Brevio::Application().SetTitle(Corvane::ApplicationTitle);
    Corvane::InstallErrorDisplay();
    Corvane::ConnectMessageQueue(&application);

    Corvane::TMainForm mainForm;
    if (commandLine.Port)
        mainForm.ModbusConnection1->SetPort(*commandLine.Port);
    mainForm.show();
    return application.exec();
}
