/*
 * Asks the file manager over the bus to show items and learns the outcome from an asynchronous
 * reply; a missing bus or an error reply leads to opening the items' parent folders instead.
 */
#include "FileManager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

DesktopFileManager::DesktopFileManager(QObject *parent) : DesktopFileManager(QDBusConnection::sessionBus(), parent) {}

DesktopFileManager::DesktopFileManager(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus) {}

void DesktopFileManager::reveal(const QList<QUrl> &items)
{
    if (items.isEmpty())
        return;
    if (!m_bus.isConnected()) {
        openFolders(items);
        return;
    }
    QStringList uris;
    for (const QUrl &item : items)
        uris << item.toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // No file manager on the bus (or one that refuses) answers with an error: open the folders.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The lambda keeps its own copy of the items, as the caller's list may be gone when the reply
    // comes. With this object as context and as the watcher's parent, no fallback runs after its
    // destruction.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [items](QDBusPendingCallWatcher *w) {
        // Deleted later, since the watcher is still emitting the signal being handled.
        w->deleteLater();
        if (w->isError())
            openFolders(items);
    });
}

void DesktopFileManager::open(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void DesktopFileManager::openFolders(const QList<QUrl> &items)
{
    // Items /a/x and /a/y both give /a, which opens once, at the first of them.
    QSet<QString> opened;
    for (const QUrl &item : items) {
        const QString folder = QFileInfo(item.toLocalFile()).absolutePath();
        if (!opened.contains(folder)) {
            opened.insert(folder);
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        }
    }
}
