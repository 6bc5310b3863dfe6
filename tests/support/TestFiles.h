#pragma once
// Files for tests: whole contents in and out, folder listings, reproducible random contents,
// and how much of a file sits in the page cache. On a drive, from the main thread too: these are
// the test's own looks (DriveGuard.h).
#include <QByteArray>
#include <QString>
#include <QStringList>

// Whole content of a file; empty when it can't be read.
QByteArray readFile(const QString &path);
// Makes the parent folders, then replaces the file with data; a failure fails the test.
void writeFile(const QString &path, const QByteArray &data);
// Names in a folder, hidden and system ones included, sorted by name.
QStringList entryNames(const QString &dir);
// Bytes with no structure a hash or a filesystem could get lucky on; the same seed gives the
// same bytes on every machine.
QByteArray randomBytes(qsizetype size, quint64 seed = 0x5eed);
// Page-cache pages of a file that are in memory right now; 0 for an empty or unreadable file,
// -1 when the kernel can't tell.
int residentPages(const QString &path);
