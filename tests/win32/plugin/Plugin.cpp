// An adopter's plugin DLL that uses the library through its static archive and declares no exports of its own,
// so that mingw exports its functions automatically: it must export those and none of the library's.
#include <brevio/Brevio.h>

int plugin_read_count()
{
    Brevio::TModbusConnection connection;
    Brevio::TModbusClient client;
    client.SetConnection(&connection);
    return connection.ClientCount();
}
