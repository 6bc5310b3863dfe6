/*
 * Checks how a remembered copy setup is turned into JSON and back, and how its destination folders
 * are recognised again on disk. The first tests need nothing but text and a temporary settings
 * file: they pin the raw strings, the round trip through JSON and the handling of an entry that
 * doesn't decode. The later ones need root, because they mount real filesystems, record a folder
 * with `fromUrl` or `make`, change the volume underneath, and ask the record whether it still
 * finds its folder. An empty optional is the expected answer whenever a value can't be read or a
 * folder is no longer the same one.
 */
#include "settings/CopyPreferences.h"
#include "settings/CopySettings.h"

#include "DriveGuard.h"
#include "HistoryStore.h"
#include "LoopVolume.h"
#include "model/AppModel.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QUrl dirUrl(const QString &path) { return QUrl::fromLocalFile(path); }

// True only if the program ends by itself within 20 seconds with exit code 0. A program that can't
// be started also gives false, since waitForFinished then has nothing to wait for.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A tmpfs of its own, unmounted when the test ends.
struct Tmpfs {
    QString path;
    bool mounted = false;
    // Only creates the mount point. Mounting is a separate call so that a test can assert its
    // result.
    explicit Tmpfs(const QString &at) : path(at) { QDir().mkpath(at); }
    // The single = is meant: the result is both kept for unmount() and returned.
    bool mount() { return mounted = run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m", "tmpfs", path}); }
    bool remountReadOnly() { return run(QStringLiteral("mount"), {"-o", "remount,ro", path}); }
    void unmount()
    {
        // The lazy option detaches the mount even while something still uses it. The flag is
        // cleared afterwards, so a test may unmount early and the destructor then does nothing.
        if (mounted)
            run(QStringLiteral("umount"), {"-l", path});
        mounted = false;
    }
    ~Tmpfs() { unmount(); }
};

// A macro because GTEST_SKIP returns from the function it is written in; inside a helper it would
// leave only the helper, and the test would carry on.
#define NEED_ROOT()                                                                                \
    if (::geteuid() != 0)                                                                          \
    GTEST_SKIP() << "needs root to mount volumes"
}

TEST(AdditionalHashes, RawValuesAreExactAndNameTheEngineAlgorithms)
{
    struct Case { const char *raw; std::optional<AdditionalHashes> value; std::set<AdditionalHashAlgorithm> algorithms; };
    const Case cases[] = {
        {"none", AdditionalHashes::none, {}},
        {"md5", AdditionalHashes::md5, {AdditionalHashAlgorithm::md5}},
        {"sha1", AdditionalHashes::sha1, {AdditionalHashAlgorithm::sha1}},
        {"md5AndSHA1", AdditionalHashes::md5AndSHA1, {AdditionalHashAlgorithm::md5, AdditionalHashAlgorithm::sha1}},
        {"MD5", std::nullopt, {}},
        {"", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(additionalHashesFromRaw(QString::fromLatin1(c.raw)), c.value);
        // For "MD5" and "" the comparison above is the whole check; there is no value to
        // dereference or write back.
        if (c.value) {
            EXPECT_EQ(rawValue(*c.value), QString::fromLatin1(c.raw));
            EXPECT_EQ(algorithms(*c.value), c.algorithms);
        }
    }
    // Compares vectors, so the order counts as well as the content.
    EXPECT_EQ(allAdditionalHashes(), (std::vector<AdditionalHashes>{AdditionalHashes::none, AdditionalHashes::md5,
                                                                     AdditionalHashes::sha1, AdditionalHashes::md5AndSHA1}));
}

TEST(RememberedCopy, StoredFormsReadAndWriteBackUnchanged)
{
    // As another build of this program stored them: one with every key, one older without
    // "proxy", "volumeUUID" or the folder identity.
    const QByteArray full = R"({"destinations":[{"path":"/media/A/Jobs","volumeRoot":"/media/A",
        "volumeUUID":"0B1C2D3E-0000-4000-8000-000000000001","directoryInode":4711,
        "folderIdentity":{"persistentInodes":true,"handle":"AQAAAAIAAAA=","birthTime":"1700000000123456789"}}],
        "strict":true,"hashes":"md5AndSHA1","manifest":"ascMHL","folderStructure":"projectDate",
        "proxy":{"enabled":true,"preset":"proRes422Proxy1080p"}})";
    const QByteArray older = R"({"destinations":[{"path":"/mnt/T/x","volumeRoot":"/mnt/T","directoryInode":12,
        "uuidlessDevice":43}],"strict":false,"hashes":"none","manifest":"mhl11","folderStructure":"someday"})";
    for (const QByteArray &stored : {full, older}) {
        const QJsonObject o = QJsonDocument::fromJson(stored).object();
        const auto copy = rememberedCopyFromJson(o);
        ASSERT_TRUE(copy);
        // Compares parsed objects, so spacing and key order don't matter, but a key added on
        // writing does: the older form must come back without a "proxy" entry.
        EXPECT_EQ(toJson(*copy), o);
    }
    const auto old = rememberedCopyFromJson(QJsonDocument::fromJson(older).object());
    EXPECT_FALSE(old->proxy);
    // Unlike hashes and manifest, an unknown folder structure doesn't reject the copy; its text is
    // kept as it was.
    EXPECT_EQ(old->folderStructure, "someday");
    EXPECT_EQ(old->destinations.at(0).uuidlessDevice, 43);
    EXPECT_FALSE(old->destinations.at(0).identity);
    const auto fullCopy = rememberedCopyFromJson(QJsonDocument::fromJson(full).object());
    // The JSON holds this number as a string. A double is exact for whole numbers only up to 2^53,
    // about 9.0e15, and this value is about 1.7e18, so its last digits could be lost.
    EXPECT_EQ(fullCopy->destinations.at(0).identity->birthTimeNs, 1700000000123456789LL);

    // A required key missing, or a value outside its enumeration: the copy does not read.
    for (const char *bad : {R"({"destinations":[],"strict":true,"hashes":"MD5","manifest":"mhl11","folderStructure":"roll"})",
                            R"({"destinations":[],"strict":true,"hashes":"md5","manifest":"MHL","folderStructure":"roll"})",
                            R"({"destinations":[{"path":"/a","volumeRoot":"/"}],"strict":true,"hashes":"md5","manifest":"mhl11","folderStructure":"roll"})",
                            R"({"destinations":[],"hashes":"md5","manifest":"mhl11","folderStructure":"roll"})"}) {
        // In order: hashes in the wrong case, an unknown manifest, a destination with nothing but
        // its two paths, and no "strict".
        SCOPED_TRACE(bad);
        EXPECT_FALSE(rememberedCopyFromJson(QJsonDocument::fromJson(bad).object()));
    }
}

TEST(RememberedCopy, OneUnreadableEntryLeavesTheOthersAndKeepsTheRawValue)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("ZELK.json");
    const QByteArray stored = R"({"Day":{"destinations":[],"strict":true,"hashes":"md5","manifest":"mhl11","folderStructure":"roll"},
        "Night":{"destinations":[],"strict":false,"hashes":"MD5","manifest":"mhl11","folderStructure":"roll"}})";
    {
        // The block ends this store before the next one opens the same file, so the model starts
        // from what was written to disk.
        SettingsStore settings(file);
        settings.setData("projectLastCopy", stored);
    }
    SettingsStore settings(file);
    AppModel model(nullptr, std::make_shared<HistoryStore>(dir.filePath("h")), &settings);
    ASSERT_EQ(model.settings()->rememberedCopies().size(), 1u);
    EXPECT_TRUE(model.settings()->rememberedCopies().count("Day"));
    // Spaces and line breaks around the project name don't affect the lookup.
    EXPECT_EQ(model.settings()->rememberedCopy("  Day\n")->hashes, AdditionalHashes::md5);
    EXPECT_FALSE(model.settings()->rememberedCopy("Night"));
    // The whole original value is set aside byte for byte, "Day" included, not just the entry that
    // failed.
    EXPECT_EQ(SettingsStore(file).dataValue("projectLastCopy.unreadable"), stored);

    model.settings()->saveRememberedCopies();
    const DecodedCopies again = decodeRememberedCopies(*SettingsStore(file).dataValue("projectLastCopy"));
    // Saving wrote only the readable entry, so nothing is refused this time. "Night" now exists
    // only under the unreadable key, which is why saving must not touch that one.
    EXPECT_TRUE(again.whole);
    EXPECT_EQ(again.copies, model.settings()->rememberedCopies());
    EXPECT_EQ(SettingsStore(file).dataValue("projectLastCopy.unreadable"), stored);
}

TEST(RememberedCopy, RecognisesTheSameFolderAndNoOtherOnExt4)
{
    NEED_ROOT();
    DriveTouch touch("the identity functions under test, which the app calls on a worker, called here on the test's own drives");
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume vol(LoopVolume::Kind::ext4);
    ASSERT_TRUE(vol.mount()) << vol.error().toStdString();
    const QString folder = vol.mountPoint() + "/Jobs/Backup";
    ASSERT_TRUE(QDir().mkpath(folder));

    const auto d = RememberedCopy::Destination::fromUrl(dirUrl(folder));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->path, folder);
    EXPECT_EQ(d->volumeRoot, vol.mountPoint());
    // blkid prints an ext4 UUID in lower case, while the record holds it in upper case.
    EXPECT_EQ(d->volumeUUID, vol.blkidUuid().toUpper());
    EXPECT_FALSE(d->uuidlessDevice);
    EXPECT_EQ(d->currentURL(), dirUrl(folder));
    EXPECT_EQ(destinationFromJson(toJson(*d)), d);

    // Through a link: stored and found again under the resolved path.
    const QString link = vol.mountPoint() + "/link";
    // The target is relative, so it resolves from the directory holding the link, which is the
    // mount point.
    ASSERT_EQ(::symlink("Jobs/Backup", QFile::encodeName(link).constData()), 0);
    const auto viaLink = RememberedCopy::Destination::fromUrl(dirUrl(link));
    ASSERT_TRUE(viaLink);
    EXPECT_EQ(viaLink->path, folder);
    EXPECT_EQ(viaLink->currentURL(), dirUrl(folder));

    // Made again under the same path: ext4 hands out the freed inode number again, the
    // folder's generation tells them apart.
    ASSERT_TRUE(QDir().rmdir(folder));
    ASSERT_TRUE(QDir().mkdir(folder));
    const auto made = RememberedCopy::Destination::fromUrl(dirUrl(folder));
    ASSERT_TRUE(made);
    std::cout << "inode repeated after rmdir + mkdir: " << (made->directoryInode == d->directoryInode) << "\n";
    // Path and volume are unchanged here, so a check of those alone would wrongly accept the new
    // folder.
    EXPECT_FALSE(d->currentURL());
    // Whether or not the kernel repeated the number this time, the handle tells them apart.
    RememberedCopy::Destination sameNumber = *made;
    // Forces the inode numbers to match, which leaves the folder identity as the only thing that
    // can tell the two apart.
    sameNumber.directoryInode = d->directoryInode;
    EXPECT_FALSE(d->sameFolder(sameNumber));
    EXPECT_NE(made->identity->handle, d->identity->handle);
    // Data stored without the identity compares the five members only.
    RememberedCopy::Destination older = *d;
    older.identity.reset();
    EXPECT_TRUE(older.sameFolder(sameNumber));

    // Not a folder, or gone.
    EXPECT_FALSE(RememberedCopy::Destination::fromUrl(dirUrl(vol.mountPoint() + "/missing")));
    ASSERT_TRUE(vol.unmount());
    // Uses the newer record, because d had already stopped matching before the unmount and would
    // prove nothing.
    EXPECT_FALSE(made->currentURL());
}

TEST(RememberedCopy, VolumesWithoutUuidCountByDeviceAndFatBySerial)
{
    NEED_ROOT();
    DriveTouch touch("the identity functions under test, which the app calls on a worker, called here on the test's own drives");
    QTemporaryDir dir;
    {
        SCOPED_TRACE("tmpfs remounted: a new device number");
        Tmpfs t(dir.filePath("T"));
        ASSERT_TRUE(t.mount());
        ASSERT_TRUE(QDir().mkdir(t.path + "/x"));
        const auto d = RememberedCopy::Destination::fromUrl(dirUrl(t.path + "/x"));
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->volumeUUID);
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(t.path + "/x").constData(), &st), 0);
        EXPECT_EQ(d->uuidlessDevice, qint64(st.st_dev));
        EXPECT_EQ(d->currentURL(), dirUrl(t.path + "/x"));
        // A tmpfs loses its content with the mount. The folder is made again at the same path so
        // that the refusal below comes from the changed volume and not from a missing folder.
        t.unmount();
        ASSERT_TRUE(t.mount());
        ASSERT_TRUE(QDir().mkdir(t.path + "/x"));
        EXPECT_FALSE(d->currentURL());
    }
    QString why;
    // The tmpfs half has already run at this point, so a skip leaves out only the vfat half.
    if (!LoopVolume::available(LoopVolume::Kind::vfat, &why))
        GTEST_SKIP() << why.toStdString();
    SCOPED_TRACE("vfat through FUSE: the same image again, then a new filesystem on it");
    LoopVolume vol(LoopVolume::Kind::vfat);
    const QString at = dir.filePath("CARD");
    QDir().mkpath(at);
    ASSERT_TRUE(vol.mount(at)) << vol.error().toStdString();
    ASSERT_TRUE(QDir().mkdir(at + "/Backup"));
    const auto d = RememberedCopy::Destination::fromUrl(dirUrl(at + "/Backup"));
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->volumeUUID);
    ASSERT_TRUE(vol.unmount());
    EXPECT_FALSE(d->currentURL());
    ASSERT_TRUE(vol.mount(at, true)) << vol.error().toStdString();
    // Nothing recreated Backup after the remount, so this finds the original folder on the same
    // image.
    EXPECT_EQ(d->currentURL(), dirUrl(at + "/Backup"));
    ASSERT_TRUE(vol.reformat()) << vol.error().toStdString();
    ASSERT_TRUE(vol.mount(at)) << vol.error().toStdString();
    // mkdir fails on an existing folder, so its success also shows that the reformat emptied the
    // volume.
    ASSERT_TRUE(QDir().mkdir(at + "/Backup"));
    EXPECT_FALSE(d->currentURL());
}

TEST(RememberedCopy, OnlineOnlyWhileEveryFolderIsThereAndWritable)
{
    NEED_ROOT();
    // Declared before the mounts and so destroyed after them: both volumes are detached before the
    // directory is removed.
    QTemporaryDir dir;
    Tmpfs a(dir.filePath("A")), b(dir.filePath("B"));
    ASSERT_TRUE(a.mount());
    ASSERT_TRUE(b.mount());
    ASSERT_TRUE(QDir().mkdir(a.path + "/x"));
    CopyPreferences prefs;
    prefs.strict = true;
    prefs.folders = BackupFolderStructure::projectDate;
    prefs.proxy = {true, ProxyPreset::h264720p};
    // One missing folder refuses the whole copy; the result isn't cut down to the folders that
    // exist.
    EXPECT_FALSE(RememberedCopy::make({dirUrl(a.path + "/x"), dirUrl(b.path + "/missing")}, prefs));

    // The second destination is the root of its volume, which is accepted like any folder below
    // it.
    const auto copy = RememberedCopy::make({dirUrl(a.path + "/x"), dirUrl(b.path)}, prefs);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->folderStructure, "projectDate");
    EXPECT_EQ(copy->proxy, prefs.proxy);
    EXPECT_EQ(copy->onlineDestinations(), (std::vector<QUrl>{dirUrl(a.path + "/x"), dirUrl(b.path)}));
    // A read-only mount stops root from writing too, whereas permission bits would not. Folder A
    // is still writable, yet the answer is empty, not a list of one.
    ASSERT_TRUE(b.remountReadOnly());
    EXPECT_FALSE(copy->onlineDestinations());
}
