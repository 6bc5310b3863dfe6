/*
 * Caches whether paths are folders and answers at once from that cache, starting a background look
 * when an entry is stale. A new answer is stored and signalled, so callers ask again on the
 * signal.
 */
#include "platform/FolderLooks.h"

#include <QFileInfo>

#include <memory>

#include "platform/VolumeProbe.h"

namespace {
constexpr qint64 kFreshMs = 1000;
// Paths no longer asked about are forgotten beyond this many.
constexpr qsizetype kKept = 4096;
}

FolderLooks &FolderLooks::instance()
{
    // Allocated once and never deleted, with the clock started before first use.
    static FolderLooks *looks = [] {
        auto *l = new FolderLooks;
        l->m_clock.start();
        return l;
    }();
    return *looks;
}

std::optional<bool> FolderLooks::isFolder(const QString &path)
{
    // Only a path not yet held triggers the clearing, which drops the whole cache.
    if (m_entries.size() > kKept && !m_entries.contains(path))
        m_entries.clear();
    Entry &e = m_entries[path];
    // One look per entry is out at a time; a negative time marks one never looked at.
    if (!e.out && (e.lookedAt < 0 || m_clock.elapsed() - e.lookedAt >= kFreshMs)) {
        e.out = true;
        auto folder = std::make_shared<bool>(false);
        VolumeProbe::instance().look(QStringLiteral("folder:") + path, [path, folder] { *folder = QFileInfo(path).isDir(); },
                                     this, [this, path, folder](bool answered) {
                                         // Looked up again, because the table may have been
                                         // cleared or rehashed since the look began.
                                         Entry &e = m_entries[path];
                                         e.out = false;
                                         e.lookedAt = m_clock.elapsed();
                                         // Silence keeps the last answer. An unset value differs
                                         // from false, so even a first "no folder" is signalled.
                                         if (!answered || e.folder == *folder)
                                             return;
                                         e.folder = *folder;
                                         Q_EMIT changed();
                                     });
    }
    return e.folder;
}
