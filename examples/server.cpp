// A console server: answers as server 1 from 100 holding registers (register i holds i * 10) and 16 coils,
// and prints every register a client writes. It runs until it is stopped (Ctrl-C).
// Usage: server PORT     Try it on a line of pseudo-terminals with a client on it:
//   scripts/pty-line /tmp/ttyA /tmp/ttyB & server /tmp/ttyA & brevio read /tmp/ttyB holding 0 4
#include <brevio/Brevio.h>

#include <chrono>
#include <iostream>

using namespace Brevio;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: server PORT\n";
        return 2;
    }
    TModbusConnection connection;
    connection.SetPort(argv[1]);
    connection.SetConnectionMode(cmServer);
    TModbusDataServer server; // address 1; answers from its tables without any handler
    server.SetHoldingRegisterCount(100);
    server.SetCoilCount(16);
    for (Word i = 0; i < 100; ++i)
        server.SetHoldingRegister(i, i * 10);
    server.OnSetHoldingRegisterValue = [](TComponent*, Word regAddr, Word regValue) {
        std::cout << "holding register " << regAddr << " := " << regValue << std::endl;
    };
    server.SetConnection(&connection);
    try {
        connection.Open();
    } catch (const EPortOpenError& error) { // the text is "Could not open serial port"; the members say why
        std::cerr << error.what() << " " << error.Port() << (error.Reason().empty() ? "" : ": ") << error.Reason()
                  << "\n";
        return 1;
    }
    std::cout << "Serving on " << argv[1] << std::endl;
    for (;;) // requests are answered on this thread, while it handles the application's messages
        Application().WaitForMessages(std::chrono::hours(1));
}
