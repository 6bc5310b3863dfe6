/*
 * Checks how UDisksDevices turns a kernel device name into a UDisks2 object path and how it gets
 * an open descriptor for a block device over D-Bus. The second test needs a real loop volume,
 * whose device number is both the request and the yardstick for the answer. Each case runs against
 * a bus of its own, so the machine's own system bus and UDisks2 are not asked.
 */
#include "UDisksDevices.h"

#include "LoopVolume.h"
#include "PrivateBus.h"
#include "UDisksStandIn.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// UDisks2's object paths escape every byte outside [A-Za-z0-9] as _xx.
TEST(UDisksDevices, NamesABlockDevicesObjectAsUDisks2Does)
{
    // In dm-0 the hyphen is byte 0x2d, so the name becomes dm_2d0; names of letters and digits
    // alone pass unchanged.
    const std::pair<const char *, const char *> cases[] = {
        {"sdb1", "/org/freedesktop/UDisks2/block_devices/sdb1"},
        {"loop12", "/org/freedesktop/UDisks2/block_devices/loop12"},
        {"dm-0", "/org/freedesktop/UDisks2/block_devices/dm_2d0"},
        {"mmcblk0p1", "/org/freedesktop/UDisks2/block_devices/mmcblk0p1"},
    };
    for (const auto &[name, path] : cases)
        EXPECT_EQ(UDisksDevices::blockObjectPath(QString::fromLatin1(name)), QString::fromLatin1(path)) << name;
}

// A descriptor of the very device asked for where UDisks2 hands it over, asked for reading and
// without a prompt; nothing, with UDisks2's own reason, where it refuses or is not there.
TEST(UDisksDevices, OpensADeviceOnlyThroughAUDisks2ThatHandsItOver)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume vol(LoopVolume::Kind::ext4);
    ASSERT_TRUE(vol.ok()) << vol.error().toStdString();

    enum class Service { grants, refuses, absent };
    const struct {
        Service service;
        const char *reason;   // the start of why, when there is no descriptor
    } cases[] = {
        {Service::grants, nullptr},
        {Service::refuses, "org.freedesktop.UDisks2.Error.NotAuthorized: "},
        {Service::absent, "org.freedesktop.DBus.Error.ServiceUnknown: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.service));
        std::optional<UDisksStandIn> udisks;
        std::optional<PrivateBus> empty;
        QString address;
        // The bus itself runs here but nobody owns the UDisks2 name, so the bus answers
        // ServiceUnknown. That differs from having no bus, tried at the end.
        if (c.service == Service::absent) {
            empty.emplace();
            ASSERT_TRUE(empty->ok()) << empty->error();
            address = empty->address();
        } else {
            udisks.emplace(vol.devicePath(), c.service == Service::grants ? UDisksStandIn::Answer::grant : UDisksStandIn::Answer::refuse);
            ASSERT_TRUE(udisks->ok()) << udisks->error();
            address = udisks->address();
        }
        // Qt keeps connections by name, and one left open would be handed back for the next case,
        // still tied to the previous bus. The inner scope drops the local reference first, since
        // disconnectFromBus closes the connection only once none is left.
        const QString name = QStringLiteral("udisks-devices-test");
        {
            const QDBusConnection bus = QDBusConnection::connectToBus(address, name);
            why.clear();
            const int fd = UDisksDevices::openDevice(bus, vol.deviceNumber(), &why);
            if (c.reason) {
                EXPECT_EQ(fd, -1);
                // Only the error's name and separator are compared, leaving the message after them
                // free to vary.
                EXPECT_TRUE(why.startsWith(QString::fromLatin1(c.reason))) << why.toStdString();
            } else {
                ASSERT_GE(fd, 0) << why.toStdString();
                struct stat st;
                ASSERT_EQ(::fstat(fd, &st), 0);
                EXPECT_TRUE(S_ISBLK(st.st_mode));
                // st_rdev is the device the node stands for; st_dev would be the filesystem the
                // node lies on.
                EXPECT_EQ(st.st_rdev, vol.deviceNumber());
                ::close(fd);
                // Comparing the whole list also proves that one call was enough.
                EXPECT_EQ(udisks->calls(), QStringList{QStringLiteral("OpenDevice r auth.no_user_interaction=true uid %1").arg(::getuid())});
            }
        }
        QDBusConnection::disconnectFromBus(name);
    }

    // No bus at all.
    why.clear();
    EXPECT_EQ(UDisksDevices::openDevice(QDBusConnection(QStringLiteral("nowhere")), vol.deviceNumber(), &why), -1);
    EXPECT_EQ(why, QStringLiteral("no system bus"));
}
