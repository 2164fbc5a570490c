// brevio: a scriptable command-line front end of the Brevio library.
// Exit status: 0 when every transaction got a normal reply, 1 when one did not, 2 for usage errors and for
// ports or requests the library refuses, 3 when the line was lost while in use.
#include "Commands.h"
#include "Common.h"
#include "EventLoop.h"

#include "Application.h"

#include <iostream>

int main(int argc, char** argv)
{
    using namespace BrevioTool;
    try {
        TEventLoop loop; // first: blocks the stop signals before any worker thread exists
        Brevio::Application().SetOnShowException(
            [](const std::string& message) { std::cerr << "brevio: " << message << std::endl; });

        CLI::App app{"Modbus over serial lines: read, write and diagnose servers, simulate one, watch a line"};
        app.require_subcommand(1);
        TRunner runner;
        AddReadCommand(app, runner);
        AddWriteCommand(app, runner);
        AddDiagCommand(app, runner);
        AddServeCommand(app, runner);
        AddMonitorCommand(app, runner);
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& error) {
            return app.exit(error) == 0 ? exOk : exUsage;
        }
        return runner(loop);
    } catch (const std::exception& error) {
        // Usage errors, the library's refusals ("Could not open serial port", a register count out of range)
        // and system failures all end here, after every connection has been closed on the way out.
        std::cerr << "brevio: " << error.what() << std::endl;
        return exUsage;
    }
}
