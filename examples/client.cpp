// A console client: reads holding registers 0 to 9 of server 1 and prints them. Open, one call, print. Exits 1,
// saying why, when the port cannot be opened or no normal reply comes.
// Usage: client PORT        Try it on a simulator: brevio serve --pty /tmp/ttyBrevio & client /tmp/ttyBrevio
#include <brevio/Brevio.h>

#include <exception>
#include <iostream>

using namespace Brevio;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: client PORT\n";
        return 2;
    }
    try {
        TModbusConnection connection; // 19200 baud, 8 data bits, even parity, RTU: change with the setters
        connection.SetPort(argv[1]);
        TModbusClient client;         // server address 1
        client.SetConnection(&connection);
        connection.Open();
        const TRegistersOutcome outcome = ReadHoldingRegistersAndWait(client, 0, 10);
        if (!outcome.Succeeded()) { // no reply, a damaged or unmatched one, or an exception reply
            std::cerr << argv[1] << ": " << client.OutcomeToStr(outcome.Info) << "\n";
            return 1;
        }
        for (std::size_t i = 0; i < outcome.Values.size(); ++i)
            std::cout << "holding register " << i << " = " << outcome.Values[i] << "\n";
    } catch (const EPortOpenError& error) { // the text is "Could not open serial port"; the members say why
        std::cerr << error.what() << " " << error.Port() << (error.Reason().empty() ? "" : ": ") << error.Reason()
                  << "\n";
        return 1;
    } catch (const std::exception& error) { // EBrevioError: a bad setting or argument
        std::cerr << error.what() << "\n";
        return 1;
    }
}
