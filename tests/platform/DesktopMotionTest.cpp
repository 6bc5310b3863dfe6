#include "platform/DesktopMotion.h"

#include "PrivateBus.h"
#include "WaitFor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Stands in for the desktop's settings portal: answers Read for GNOME's animation switch the
// way the portal does (the value in a variant inside the reply's variant) and sends
// SettingChanged as the portal does when the user flips it.
class SettingsPortalStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit SettingsPortalStandIn(const QString &address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("portal-stand-in")))
    {
        m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots);
    }
    ~SettingsPortalStandIn() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        m_bus.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-stand-in"));
    }
    bool claim() { return m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")); }
    void change(const QString &group, const QString &key, bool value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        m_bus.send(signal);
    }

    bool animations = true;

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        ++reads;
        if (group == QStringLiteral("org.gnome.desktop.interface") && key == QStringLiteral("enable-animations"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(animations)));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
    }

public:
    int reads = 0;

private:
    QDBusConnection m_bus;
};

} // namespace

// GNOME with animations off: motion is reduced once the portal answers, and follows the switch
// while the app runs; another setting's change is not taken for it.
TEST(DesktopMotion, FollowsTheDesktopsAnimationSwitchThroughTheSettingsPortal)
{
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << bus.error();
    SettingsPortalStandIn portal(bus.address());
    ASSERT_TRUE(portal.claim());
    portal.animations = false;

    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("motion-client"));
    {
        DesktopMotion motion(client);
        EXPECT_FALSE(motion.animationsOff());
        motion.start();
        EXPECT_TRUE(waitFor([&] { return motion.animationsOff(); }));
        EXPECT_EQ(portal.reads, 1);

        QSignalSpy changes(&motion, &DesktopMotion::animationsOffChanged);
        portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-hot-corners"), true);
        portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true);
        EXPECT_TRUE(waitFor([&] { return !motion.animationsOff(); }));
        EXPECT_EQ(changes.count(), 1);
        portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false);
        EXPECT_TRUE(waitFor([&] { return motion.animationsOff(); }));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("motion-client"));
}

// No portal on the bus and no GSettings on the PATH: animations stay on, and nothing waits.
TEST(DesktopMotion, WithoutPortalOrGSettingsAnimationsStayOn)
{
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << bus.error();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("motion-lonely"));
    {
        DesktopMotion motion(client);
        QSignalSpy changes(&motion, &DesktopMotion::animationsOffChanged);
        motion.start();
        waitFor([] { return false; }, 300);
        EXPECT_FALSE(motion.animationsOff());
        EXPECT_EQ(changes.count(), 0);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("motion-lonely"));
    qputenv("PATH", path);
}

#include "DesktopMotionTest.moc"
