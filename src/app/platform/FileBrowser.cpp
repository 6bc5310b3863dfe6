/*
 * Asks the session bus's file manager service to show items selected, and opens the first item's
 * folder when that service can neither be found nor sent the call.
 */
#include "platform/FileBrowser.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>

namespace FileBrowser {

void reveal(const QList<QUrl> &items)
{
    if (items.isEmpty())
        return;
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A service that is not running still counts when the bus can start it on demand, because the
    // call itself then launches it.
    const bool served = bus.isConnected() && bus.interface()
        && (bus.interface()->isServiceRegistered(service).value()
            || bus.interface()->activatableServiceNames().value().contains(service));
    if (served) {
        QStringList uris;
        for (const QUrl &u : items)
            uris << u.toString(QUrl::FullyEncoded);
        QDBusMessage show = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           service, QStringLiteral("ShowItems"));
        show << uris << QString();
        // Sending only queues the call and brings back no reply, so the folder below opens only
        // when queuing fails.
        if (bus.send(show))
            return;
    }
    const QString first = items.first().toLocalFile();
    open(QUrl::fromLocalFile(QFileInfo(first).absolutePath()));
}

bool open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace FileBrowser
