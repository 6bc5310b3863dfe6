#pragma once
// Whether the desktop has turned its animations off (GNOME's "enable-animations" in
// org.gnome.desktop.interface), read through the XDG settings portal, else through GSettings,
// and followed while the portal reports changes. Nothing waits: until an answer arrives, and
// where neither answers, animations count as on.
#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

class DesktopMotion : public QObject {
    Q_OBJECT
public:
    explicit DesktopMotion(const QDBusConnection &bus, QObject *parent = nullptr);
    // Asks the portal (and GSettings when no portal answers), then listens for changes.
    void start();
    bool animationsOff() const { return m_off; }

Q_SIGNALS:
    void animationsOffChanged();

private Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void readGSettings();
    void set(bool off);

    QDBusConnection m_bus;
    bool m_off = false;
};
