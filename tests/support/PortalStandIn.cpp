/*
 * Exports the file chooser's slots on a bus, records each request and returns its handle at once,
 * as the real portal does. The answer comes later and separately: a test picks an entry from asked
 * and passes it to respond, which sends the Response signal from that entry's handle.
 */
#include "PortalStandIn.h"

#include <QDBusMessage>
#include <QUrl>

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
}

PortalStandIn::PortalStandIn(const QString &busAddress)
    : m_name(QStringLiteral("portal-stand-in")), m_bus(QDBusConnection::connectToBus(busAddress, m_name))
{
    // The object is exported before claim takes the service name, so a caller that sees the name
    // also finds the object.
    m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots);
}

PortalStandIn::~PortalStandIn()
{
    m_bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_name);
}

bool PortalStandIn::claim()
{
    return m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

QDBusObjectPath PortalStandIn::OpenFile(const QString &parentWindow, const QString &title, const QVariantMap &options)
{
    return ask(QStringLiteral("OpenFile"), parentWindow, title, options);
}

QDBusObjectPath PortalStandIn::SaveFile(const QString &parentWindow, const QString &title, const QVariantMap &options)
{
    return ask(QStringLiteral("SaveFile"), parentWindow, title, options);
}

QDBusObjectPath PortalStandIn::ask(const QString &method, const QString &parentWindow, const QString &title,
                                   const QVariantMap &options)
{
    // The path the portal documents: the caller's unique name without ":" and with "." as "_".
    QString sender = message().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    // For a caller ":1.42" with the handle_token "t1" this ends in "/request/1_42/t1". The caller
    // can work out the same path beforehand and listen on it before the answer is sent.
    const QString handle = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/')
                           + options.value(QStringLiteral("handle_token")).toString();
    asked.push_back({parentWindow, title, options, handle, method});
    return QDBusObjectPath(handle);
}

void PortalStandIn::respond(const Ask &ask, uint response, const QStringList &folders)
{
    QStringList uris;
    for (const QString &f : folders)
        uris << QUrl::fromLocalFile(f).toString();
    QDBusMessage signal = QDBusMessage::createSignal(ask.handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                     QStringLiteral("Response"));
    // The response code must stay a uint and come before the map, since D-Bus matches signals to
    // receivers by argument types. The uris entry is sent even when the list is empty, as on a
    // cancel.
    signal << response << QVariantMap{{QStringLiteral("uris"), uris}};
    m_bus.send(signal);
}
