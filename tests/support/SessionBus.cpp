#include "SessionBus.h"

#include "PrivateBus.h"

bool startPrivateSessionBus(QString *why)
{
    // One bus for the whole process, stopped when the process ends.
    static PrivateBus bus;
    if (!bus.ok()) {
        *why = QString::fromStdString(bus.error());
        return false;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    return true;
}
