/*
 * Runs card walks on demand and keeps their results by folder path. scan() starts a walk, its end
 * stores the result and then emits changed() and scanned(), and keepOnly() or stopUnder() calls
 * walks off. A path is either running or finished, which scan() upholds by refusing a second walk
 * and removing the old result before a refresh.
 */
#include "CardScans.h"

#include "platform/FolderKey.h"
#include "setup/CardDetection.h"

CardScans::CardScans(const HistoryRecords &history, QObject *parent) : QObject(parent), m_history(history) {}

CardScanner &CardScans::scanner()
{
    if (!m_scanner) {
        m_scanner = m_scanFunction ? new CardScanner(this, m_scanFunction) : new CardScanner(this);
        connect(m_scanner, &CardScanner::finished, this, [this](const QString &path, const CardScan &scan) {
            // Stored before either signal, so a slot that reads finished() or copiedBefore()
            // already finds the result.
            m_scans.insert(path, scan);
            Q_EMIT changed();
            Q_EMIT scanned(path);
        });
    }
    return *m_scanner;
}

const CardScan *CardScans::finished(const QString &path) const
{
    const auto scan = m_scans.constFind(path);
    return scan == m_scans.constEnd() ? nullptr : &*scan;
}

bool CardScans::isScanning(const QString &path) const
{
    return m_scanner && m_scanner->isRunning(path);
}

void CardScans::scan(const QString &folder, bool refresh)
{
    const QString path = folderKey(folder);
    if (isScanning(path))
        return;
    if (refresh) {
        if (m_scans.remove(path))
            Q_EMIT changed();
    } else if (m_scans.contains(path)) {
        return;
    }
    scanner().start(path);
}

void CardScans::keepOnly(const QSet<QString> &active)
{
    // A copy of the keys, so that removing from m_scans below does not disturb the loop.
    QSet<QString> known(m_scans.keyBegin(), m_scans.keyEnd());
    if (m_scanner)
        for (const QString &path : m_scanner->runningPaths())
            known.insert(path);
    bool dropped = false;
    for (const QString &path : std::as_const(known)) {
        if (active.contains(path))
            continue;
        // Only a dropped result counts for changed(); a cancelled walk had none to show.
        dropped |= m_scans.remove(path) > 0;
        if (m_scanner)
            m_scanner->cancel(path);
    }
    if (dropped)
        Q_EMIT changed();
}

void CardScans::stopUnder(const QString &mountPoint)
{
    // The slash spares neighbours: stopping /media/A leaves a walk of /media/AB running.
    if (m_scanner)
        for (const QString &path : m_scanner->runningPaths())
            if (path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/')))
                m_scanner->cancel(path);
}

const CardRecord *CardScans::copiedBefore(const QString &folder) const
{
    const auto scan = m_scans.constFind(folderKey(folder));
    if (scan == m_scans.constEnd())
        return nullptr;
    return ::duplicateRecord(*scan, m_history.records());
}
