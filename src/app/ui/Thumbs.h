#pragma once
#include <QImage>
#include <QString>

class QQmlEngine;

// Clip thumbnails by file name, from one in-memory cache shared by every view. The key is the
// name alone: a hit never touches the disk, whatever the folder; a miss is not remembered, so
// the next call reads the file again. The cache keeps at most 256 MiB of pixels, dropping the
// least recently used first. Safe from any thread.
namespace Thumbs {

// The image of `name` in `folder`, or a null image when it can't be read (or the name is not
// a plain file name: "/" in it, ".", ".." or empty never leave the folder).
QImage image(const QString &name, const QString &folder);
// Only the cache: null on a miss, and no disk access.
QImage cached(const QString &name);

// Serves the engine's image://thumbs/<name> from `folder` (the history's "Thumbnails"), decoded
// off the GUI thread, in place of what was served before; a thumbnail that can't be read loads
// as an empty image. Views load it with `cache: false`: this cache is the one that remembers.
void install(QQmlEngine &engine, const QString &folder);
// The folder the engine's thumbnails come from; empty where none is installed.
QString folder(QQmlEngine *engine);

void clearCache();

} // namespace Thumbs
