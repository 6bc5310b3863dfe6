#include "ProcessActivity.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <optional>

#include <canberra.h>

// The lock holds while this descriptor is open.
struct ProcessActivity::Lock {
    std::optional<QDBusUnixFileDescriptor> descriptor;
};

void ProcessActivity::begin(const QString &reason)
{
    end();
    m_lock = std::make_shared<Lock>();
    QDBusMessage inhibit = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("idle:sleep") << QStringLiteral("ZELK") << reason << QStringLiteral("block");
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(inhibit));
    const std::weak_ptr<Lock> weak = m_lock;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [weak](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (const auto lock = weak.lock(); lock && reply.isValid())
            lock->descriptor = reply.value();
    });
}

void ProcessActivity::end()
{
    m_lock.reset();
}

void SystemSounds::play(const char *eventId)
{
    static ca_context *context = [] {
        ca_context *c = nullptr;
        return ca_context_create(&c) == CA_SUCCESS ? c : nullptr;
    }();
    if (context)
        ca_context_play(context, 0, CA_PROP_EVENT_ID, eventId, CA_PROP_EVENT_DESCRIPTION, "ZELK", nullptr);
}
