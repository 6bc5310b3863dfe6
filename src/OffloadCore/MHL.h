#pragma once
// MHL 1.1 hash lists: one new file per call in a card's backup folder, listing every file of
// the record that did not fail. An existing manifest is never replaced, and the new one is on
// the drive (file and folder flushed) before the call returns. A record holding a text that
// XML 1.0 can't carry gets no manifest rather than one no reader could parse.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "Models.h"

namespace MHL {

// Writes the manifest through the folder's descriptor (owned by the caller) and returns the
// folder URL with the manifest's name appended.
Result<QString> write(const CardRecord &record, const QString &folderUrl, int directoryFd);
// The same for a caller that holds no descriptor: opens the folder read-only for the call.
Result<QString> write(const CardRecord &record, const QString &folderUrl);

// The manifest's bytes for the given creator names.
Result<QByteArray> document(const CardRecord &record, const QString &fullName, const QString &userName);
// base name + ".mhl" for attempt 1, base name + "-N.mhl" for attempt N >= 2.
QString fileName(const CardRecord &record, int attempt);

// Shared with the ASC MHL writer.
// "&", "<", ">", CR and LF replaced by their entities; everything else unchanged.
QString escape(const QString &text);
// True when every character may appear in an XML 1.0 document (tab, LF and CR are the only
// controls allowed).
bool xmlCarries(const QString &text);
// 2024-05-01T09:30:00Z: UTC, whole seconds, ASCII digits, Gregorian, whatever the locale.
QString isoDate(const QDateTime &date);

} // namespace MHL
