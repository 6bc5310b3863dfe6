#pragma once
// A private D-Bus session bus for this test process: a dbus-daemon of its own, ended when the
// process ends. Must be started before anything in the process talks to the session bus.
#include <QString>

// True when the bus runs (started now or earlier); otherwise why records the reason to skip.
bool startPrivateSessionBus(QString *why);
