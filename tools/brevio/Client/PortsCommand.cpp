// ports: the serial ports the system knows, one line each, or with --json what the system says about each.
#include "Commands.h"
#include "Common.h"
#include "PortList.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

namespace BrevioTool {

void AddPortsCommand(CLI::App& app, TRunner& runner)
{
    // The flag lives in a shared_ptr so the runner, which runs after this function returns, can
    // read what parsing set.
    auto json = std::make_shared<bool>(false);
    auto* command = app.add_subcommand(
        "ports", "List the serial ports the system knows, one name per line, as PORT takes them; none is opened");
    command->add_flag("--json", *json,
                      "One object per port with what the system says about it: on Linux its path, driver and, "
                      "behind a USB adapter, vendor_id, product_id, manufacturer, product and serial; on Windows "
                      "the device it is registered for");
    command->callback([json, &runner] {
        // The event loop goes unused and no port is opened; the list comes from ListPorts alone.
        runner = [json](TEventLoop&) {
            for (const TPortInfo& port : ListPorts()) {
                if (*json) {
                    // "port" comes first, then each field the system gave; a field named "port"
                    // would replace it.
                    nlohmann::ordered_json object{{"port", port.Port}};
                    for (const auto& [field, value] : port.Fields)
                        object[field] = value;
                    std::cout << object.dump() << '\n';
                } else {
                    std::cout << port.Port << '\n';
                }
            }
            // Returns exOk even when ListPorts finds no port and nothing is printed.
            return exOk;
        };
    });
}

} // namespace BrevioTool
