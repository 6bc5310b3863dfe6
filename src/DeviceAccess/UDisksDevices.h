#pragma once
// A drive's block device for a user the kernel won't let open it: UDisks2 hands over a
// descriptor (Block.OpenDevice) where polkit allows it. Debian's own policy asks for an
// administrator's password, which is never asked for here, so it takes a polkit rule of the
// administrator's. The engine drops the device's page cache through it, so a FUSE drive's
// copies are read back from the medium.
#include <QDBusConnection>
#include <QString>

#include <sys/types.h>

namespace UDisksDevices {

// UDisks2's object of a block device by its kernel name ("sdb1", "loop3").
QString blockObjectPath(const QString &kernelName);

// A read-only descriptor (close-on-exec) of block device number device from UDisks2 on bus,
// without asking the user for a password; -1 when there is no such UDisks2, it does not know
// the device or refuses (why, when given, says which). Blocks for two seconds at most.
int openDevice(const QDBusConnection &bus, dev_t device, QString *why = nullptr);

// Makes the engine ask UDisks2 on the system bus for a drive's device it may not open itself.
// Call once the application object exists.
void install();

} // namespace UDisksDevices
