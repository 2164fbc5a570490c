// Corvane's tests run their windows on Qt's offscreen platform, with the library's message queue fed from
// Qt's event loop as in the program.
#include "Application.h"
#include "Startup.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // CTest sets the platform; this covers test discovery and runs by hand.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Brevio::Application().SetTitle(Corvane::ApplicationTitle);
    Corvane::ConnectMessageQueue(&application);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
