#pragma once
// Stands in for the XDG desktop portal's FileChooser on a bus, over a connection of its own so
// that calls to it really cross the bus: keeps each OpenFile and SaveFile it is asked, and answers one with
// the Response signal a desktop's dialog would send when the user confirms or cancels.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

class PortalStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    struct Ask {
        QString parentWindow, title;
        QVariantMap options;
        QString handle;   // the request's object path
        QString method;   // "OpenFile" or "SaveFile"
    };

    explicit PortalStandIn(const QString &busAddress);
    ~PortalStandIn() override;
    bool claim();   // takes org.freedesktop.portal.Desktop; waits for the bus

    // 0 with the folders: confirmed; 1: cancelled; 2: ended otherwise.
    void respond(const Ask &ask, uint response, const QStringList &folders = {});

    std::vector<Ask> asked;

public Q_SLOTS:
    QDBusObjectPath OpenFile(const QString &parentWindow, const QString &title, const QVariantMap &options);
    QDBusObjectPath SaveFile(const QString &parentWindow, const QString &title, const QVariantMap &options);

private:
    QDBusObjectPath ask(const QString &method, const QString &parentWindow, const QString &title, const QVariantMap &options);
    QString m_name;
    QDBusConnection m_bus;
};
