/*
 * Plays the desktop's notification service on the session bus: it records the notifications it is
 * sent and can signal that an action was chosen. The object is registered on construction, but
 * callers reach it by the service name only between claim() and release().
 */
#include "NotificationStandIn.h"

#include <QDBusMessage>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}

NotificationStandIn::NotificationStandIn()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-stand-in")))
{
    m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots);
}

NotificationStandIn::~NotificationStandIn()
{
    release();
    m_bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-stand-in"));
}

bool NotificationStandIn::claim()
{
    // False when the name can't be had, for example because a running desktop's service owns it.
    return m_bus.registerService(kService);
}

void NotificationStandIn::release()
{
    m_bus.unregisterService(kService);
}

void NotificationStandIn::invoke(uint id, const QString &action)
{
    // The interface has the same name as the service, so kService serves for both.
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    signal << id << action;
    m_bus.send(signal);
}

uint NotificationStandIn::Notify(const QString &app, uint, const QString &icon, const QString &summary,
                                 const QString &body, const QStringList &actions, const QVariantMap &hints,
                                 int timeout)
{
    // The ignored argument is the id to replace: an update is recorded as a new entry with a new
    // id.
    received.push_back({m_next, app, icon, summary, body, actions, hints, timeout});
    return m_next++;
}

QStringList NotificationStandIn::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

void NotificationStandIn::CloseNotification(uint) {}
