// brevio: a scriptable command-line front end of the Brevio library.
// Exit status: 0 when every transaction got a normal reply, 1 when one did not, 2 for usage errors and for
// requests the library refuses, 3 when a port cannot be opened or a line is lost while in use.
#include "Commands.h"
#include "Common.h"
#include "EventLoop.h"
#include "HelpFormatter.h"

#include "Application.h"
#include "BrevioError.h"

#include <iostream>

int main(int argc, char** argv)
{
    using namespace BrevioTool;
    try {
        TEventLoop loop; // first: takes over the stop signals before any worker thread exists
        Brevio::Application().SetOnShowException(
            [](const std::string& message) { std::cerr << "brevio: " << message << std::endl; });

        CLI::App app{"Modbus over serial lines: read, write and diagnose servers, simulate one, watch a line",
                    "brevio"};
        app.require_subcommand(1);
        app.formatter(std::make_shared<THelpFormatter>());
        app.set_version_flag("--version", "brevio " BREVIO_VERSION);
        TRunner runner;
        AddReadCommand(app, runner);
        AddWriteCommand(app, runner);
        AddDiagCommand(app, runner);
        AddMaskCommand(app, runner);
        AddReadWriteCommand(app, runner);
        AddIdCommand(app, runner);
        AddIdentCommand(app, runner);
        AddStatusCommand(app, runner);
        AddEventsCommand(app, runner);
        AddEventLogCommand(app, runner);
        AddFifoCommand(app, runner);
        AddFileReadCommand(app, runner);
        AddFileWriteCommand(app, runner);
        AddRawCommand(app, runner);
        AddServeCommand(app, runner);
        AddMonitorCommand(app, runner);
        AddScanCommand(app, runner);
        AddPortsCommand(app, runner);
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& error) {
            return app.exit(error) == 0 ? exOk : exUsage;
        }
        return runner(loop);
    } catch (const TOpenError& error) {
        std::cerr << "brevio: " << error.what() << std::endl;
        return exOpenFailed;
    } catch (const Brevio::EPortOpenError& error) {
        // A server's or monitor's port.
        std::cerr << "brevio: " << OpenFailureText(error, error.Port()) << std::endl;
        return exOpenFailed;
    } catch (const std::exception& error) {
        // Usage errors, the library's refusals (a register count out of range)
        // and system failures all end here, after every connection has been closed on the way out.
        std::cerr << "brevio: " << error.what() << std::endl;
        return exUsage;
    }
}
