// A connection whose port is a scripted device: opening it never touches a real tty.
#pragma once

#include "ModbusConnection.h"
#include "ScriptedDevice.h"

#include <memory>
#include <string>

namespace Brevio::Testing {

class TScriptedConnection : public TModbusConnection {
public:
    using TModbusConnection::TModbusConnection;
    ~TScriptedConnection() override { BeforeDestruction(); }

    std::shared_ptr<TDeviceScript> Script = TDeviceScript::Create();
    std::string OpenedPort; // the name the last open asked for
    int OpenCount = 0;

protected:
    std::unique_ptr<ISerialDevice> OpenDeviceByName(const std::string& port) override
    {
        OpenedPort = port;
        ++OpenCount;
        return Script->CreateDevice();
    }
};

} // namespace Brevio::Testing
