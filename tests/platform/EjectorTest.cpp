#include "platform/Ejector.h"
#include "setup/CardDetection.h"
#include "platform/VolumeProvider.h"
#include "DriveGuard.h"
#include "ExternalTools.h"
#include "LoopVolume.h"
#include "PrivateBus.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

bool listed(const QString &mountPoint)
{
    // The listing is asked on the main thread, where the drive guard reports calls on a drive; the
    // declared touch covers the whole loop, up to the return.
    DriveTouch touch("the system's volume listing, which the app runs on a worker, asked directly here");
    for (const VolumeInfo &v : SystemVolumeProvider().volumes())
        if (v.url == mountPoint)
            return true;
    return false;
}

// What a stand-in UDisks2 was asked, in order: "Unmount <object>", "Eject <object>" ….
struct CallLog {
    QStringList calls;
    QString busyMessage;   // set: Unmount refuses with this text
};

class StandInBlock : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Block")
    Q_PROPERTY(QDBusObjectPath Drive READ drive)
public:
    StandInBlock(QObject *object, QString drive) : QDBusAbstractAdaptor(object), m_drive(std::move(drive)) {}
    // Returned as an object path, not a string, so that the property has the D-Bus type a UDisks2
    // client expects.
    QDBusObjectPath drive() const { return QDBusObjectPath(m_drive); }

private:
    QString m_drive;
};

class StandInFilesystem : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Filesystem")
public:
    StandInFilesystem(QObject *object, const QDBusConnection &bus, CallLog *log, QString mountPoint)
        : QDBusAbstractAdaptor(object), m_bus(bus), m_log(log), m_mountPoint(std::move(mountPoint)) {}

public Q_SLOTS:
    // Logged before the refusal is decided, so a refused request shows in the log too. Without a
    // busyMessage the slot returns normally and QtDBus sends the empty success reply.
    void Unmount(const QVariantMap &, const QDBusMessage &msg)
    {
        m_log->calls << "Unmount " + msg.path();
        if (!m_log->busyMessage.isEmpty()) {
            // Keeps QtDBus from sending its own success reply when the slot returns, so the error
            // below is the one answer.
            msg.setDelayedReply(true);
            m_bus.send(msg.createErrorReply("org.freedesktop.UDisks2.Error.DeviceBusy", m_log->busyMessage));
            return;
        }
        // A lazy unmount detaches the folder at once even if something still holds a file open
        // there. Its result isn't looked at here; the tests notice a failure through listed().
        runTool("umount", {"-l", m_mountPoint});
    }

private:
    QDBusConnection m_bus;
    // Not owned: points at the log inside the StandInUDisks that made this adaptor, which
    // StandInDrive writes to as well.
    CallLog *m_log;
    QString m_mountPoint;
};

// Offers the two flags that decide what follows the unmount. Eject and PowerOff only log the call,
// so the order can be checked without hardware.
class StandInDrive : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Drive")
    Q_PROPERTY(bool Ejectable MEMBER m_ejectable)
    Q_PROPERTY(bool CanPowerOff MEMBER m_canPowerOff)
public:
    StandInDrive(QObject *object, CallLog *log, bool ejectable, bool canPowerOff)
        : QDBusAbstractAdaptor(object), m_log(log), m_ejectable(ejectable), m_canPowerOff(canPowerOff) {}

public Q_SLOTS:
    void Eject(const QVariantMap &, const QDBusMessage &msg) { m_log->calls << "Eject " + msg.path(); }
    void PowerOff(const QVariantMap &, const QDBusMessage &msg) { m_log->calls << "PowerOff " + msg.path(); }

private:
    CallLog *m_log;
    bool m_ejectable;
    bool m_canPowerOff;
};

const QString kDrivePath = "/org/freedesktop/UDisks2/drives/Stand_In_Card_0001";

// A UDisks2 on a private bus that knows one loop volume, on a drive or on none ("/").
struct StandInUDisks {
    QDBusConnection bus;
    // Own the adaptors created in the constructor, which are their children and are deleted with
    // them.
    QObject block, drive;
    CallLog log;
    QString blockPath;

    // Reads the volume's mount point once and keeps a copy for Unmount, so the volume must already
    // be mounted.
    StandInUDisks(const QString &address, const LoopVolume &volume, const QString &drivePath, bool ejectable, bool canPowerOff)
        : bus(QDBusConnection::connectToBus(address, "standin-udisks"))
    {
        // Built from the bare device name, such as loop0 for /dev/loop0, by the ejector's own
        // helper.
        blockPath = SystemEjector::blockObjectPath(QFileInfo(volume.devicePath()).fileName());
        new StandInBlock(&block, drivePath);
        new StandInFilesystem(&block, bus, &log, volume.mountPoint());
        new StandInDrive(&drive, &log, ejectable, canPowerOff);
        bus.registerObject(blockPath, &block, QDBusConnection::ExportAdaptors);
        // Exported even when the block's drive is "/", so a stray Eject or PowerOff sent here
        // would be logged and fail the test.
        bus.registerObject(kDrivePath, &drive, QDBusConnection::ExportAdaptors);
        // Claimed last: whoever sees the name on the bus finds both objects in place.
        bus.registerService("org.freedesktop.UDisks2");
    }
    ~StandInUDisks()
    {
        bus.unregisterService("org.freedesktop.UDisks2");
        QDBusConnection::disconnectFromBus("standin-udisks");
    }
};

// An ext4 image labelled A001, mounted at a folder named A001.
struct Card {
    // Declared first because the path below is built from it, and therefore destroyed last, after
    // the volume mounted inside it.
    QTemporaryDir place;
    LoopVolume volume{LoopVolume::Kind::ext4};
    QString at = place.filePath("A001");
    bool mount()
    {
        // The label is written before the mount, while the file system is not in use. A second
        // call returns false, as mkdir fails on a folder that exists.
        return volume.ok() && QDir().mkdir(at) && runTool("e2label", {volume.devicePath(), "A001"}).exitCode == 0
               && volume.mount(at);
    }
};

// Gives no value if the callback hasn't come when the wait ends, an empty string for success, else
// the error text. An optional without a value doesn't equal QString(), so comparing with QString()
// also catches a timeout.
std::optional<QString> ejectAndWait(SystemEjector &ejector, const QString &mountPoint)
{
    std::optional<QString> result;
    ejector.eject(mountPoint, [&](const QString &error) { result = error; });
    waitFor([&] { return result.has_value(); });
    return result;
}

} // namespace

TEST(Ejector, WithoutUDisks2UnmountsItself)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << bus.error();

    // A bus where nobody owns the UDisks2 name, and no bus at all.
    const QDBusConnection empty = QDBusConnection::connectToBus(bus.address(), "no-udisks");
    const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "no-bus");
    for (const QDBusConnection &c : {empty, none}) {
        SCOPED_TRACE(c.name().toStdString());
        Card card;
        ASSERT_TRUE(card.mount()) << card.volume.error().toStdString();
        // Shows that the listing sees the card at all; otherwise its absence after the eject would
        // prove nothing.
        ASSERT_TRUE(listed(card.at));
        SystemEjector ejector(c);
        EXPECT_EQ(ejectAndWait(ejector, card.at), QString());
        EXPECT_FALSE(listed(card.at));
        // Nothing mounted there any more: umount2's own reason.
        EXPECT_EQ(ejectAndWait(ejector, card.at), QString("参数无效"));
    }
}

TEST(Ejector, AsksUDisks2ToUnmountThenEjectOrPowerOffTheDrive)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << bus.error();

    struct Case {
        const char *what;
        QString drive;
        bool ejectable, canPowerOff;
        const char *last;   // the call after Unmount, if any
    };
    // Ejectable wins when both flags are set. The last row sets both as well, so only the "/" path
    // can be what stops the ejector after Unmount.
    const Case cases[] = {
        {"card reader", kDrivePath, true, true, "Eject"},
        {"USB disk", kDrivePath, false, true, "PowerOff"},
        {"fixed drive", kDrivePath, false, false, nullptr},
        {"no drive (loop device)", "/", true, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Card card;
        ASSERT_TRUE(card.mount()) << card.volume.error().toStdString();
        StandInUDisks udisks(bus.address(), card.volume, c.drive, c.ejectable, c.canPowerOff);
        SystemEjector ejector(QDBusConnection::connectToBus(bus.address(), "ejector"));
        EXPECT_EQ(ejectAndWait(ejector, card.at), QString());
        QStringList expected{"Unmount " + udisks.blockPath};
        if (c.last)
            expected << QString(c.last) + " " + kDrivePath;
        // Compares the whole list, so an extra, missing or misplaced call fails. For the card
        // reader it is Unmount on the block, then Eject on kDrivePath.
        EXPECT_EQ(udisks.log.calls, expected);
        EXPECT_FALSE(listed(card.at));
        QDBusConnection::disconnectFromBus("ejector");
    }
}

TEST(Ejector, AFailedUnmountGivesUDisks2sMessage)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << bus.error();
    Card card;
    ASSERT_TRUE(card.mount()) << card.volume.error().toStdString();
    // An ejectable drive, so the single Unmount in the log shows that a refusal ends the eject,
    // and the card still being listed shows that no direct unmount follows.
    StandInUDisks udisks(bus.address(), card.volume, kDrivePath, true, true);
    udisks.log.busyMessage = "Device is busy";
    SystemEjector ejector(QDBusConnection::connectToBus(bus.address(), "ejector"));
    const auto error = ejectAndWait(ejector, card.at);
    ASSERT_TRUE(error);
    EXPECT_EQ(ejectAlert(card.at, *error), "无法弹出 “A001”：Device is busy");
    EXPECT_EQ(udisks.log.calls, QStringList{"Unmount " + udisks.blockPath});
    EXPECT_TRUE(listed(card.at));
}

TEST(Ejector, RealUDisks2EjectsALoopVolume)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    QDBusConnection system = QDBusConnection::systemBus();
    const QString name = "org.freedesktop.UDisks2";
    // interface() is null without a connection, hence the order. A service that isn't running but
    // can be activated counts too, since the first call to it starts it.
    if (!system.isConnected() || !system.interface()
        || !(system.interface()->isServiceRegistered(name).value()
             || system.interface()->activatableServiceNames().value().contains(name)))
        GTEST_SKIP() << "no UDisks2 on the system bus";
    Card card;
    ASSERT_TRUE(card.mount()) << card.volume.error().toStdString();
    SystemEjector ejector;
    EXPECT_EQ(ejectAndWait(ejector, card.at), QString());
    EXPECT_FALSE(listed(card.at));
}

#include "EjectorTest.moc"
