#pragma once
// Stands in for the desktop's notification service on the session bus, over a connection of
// its own so that calls to it really cross the bus: keeps what it is sent and can send the
// ActionInvoked signal a click on a notification would.
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

class NotificationStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        uint id;
        QString app, icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };

    NotificationStandIn();
    ~NotificationStandIn() override;
    // Takes or gives up the service name; both wait for the bus.
    bool claim();
    void release();
    void invoke(uint id, const QString &action);

    std::vector<Notification> received;

public Q_SLOTS:
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);

private:
    QDBusConnection m_bus;
    uint m_next = 1;
};
