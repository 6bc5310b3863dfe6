#include "platform/SettingsStore.h"

#include "ChildProcess.h"
#include "DriveGuard.h"
#include "ExternalTools.h"
#include "GatedMount.h"
#include "PrivateModes.h"
#include "QtTestValues.h"
#include "PlatformFiles.h"
#include "TestFiles.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QScopeGuard>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QJsonObject fileObject(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

const QString kOffloadsKey = QStringLiteral("zelk.offloads.http://localhost:8080.a7");

// The store reads its folder, and makes it, as it is made: before any window, and in the app in
// the user's config folder. These tests place that folder on a mount of their own.
std::unique_ptr<SettingsStore> madeOnTestMount(const QString &path)
{
    DriveTouch touch("the settings store reads its own folder as it is made, here on the test's own mount");
    return std::make_unique<SettingsStore>(path);
}

} // namespace

TEST(SettingsStore, EachKindRoundTripsUnderItsExactKey)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ZELK/ZELK.json"));
    const QByteArray bytes("\0\x01\xff zelk", 8);
    struct Case {
        QString key;
        std::function<bool(SettingsStore &)> set;
        std::function<bool(const SettingsStore &)> readsBack;
        QJsonValue inFile;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("strict"), [](SettingsStore &s) { return s.setBool(QStringLiteral("strict"), true); },
         [](const SettingsStore &s) { return s.boolValue(QStringLiteral("strict")) == true; }, true},
        {QStringLiteral("simultaneousCards"), [](SettingsStore &s) { return s.setInt(QStringLiteral("simultaneousCards"), -5'000'000'000); },
         [](const SettingsStore &s) { return s.intValue(QStringLiteral("simultaneousCards")) == -5'000'000'000; }, qint64(-5'000'000'000)},
        {kOffloadsKey, [](SettingsStore &s) { return s.setString(kOffloadsKey, QStringLiteral("拷卡 ✓")); },
         [](const SettingsStore &s) { return s.stringValue(kOffloadsKey) == QStringLiteral("拷卡 ✓"); }, QStringLiteral("拷卡 ✓")},
        {QStringLiteral("/a//b%2F\\c/"), [&](SettingsStore &s) { return s.setData(QStringLiteral("/a//b%2F\\c/"), bytes); },
         [&](const SettingsStore &s) { return s.dataValue(QStringLiteral("/a//b%2F\\c/")) == bytes; },
         QJsonObject{{QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())}}},
        {QStringLiteral("destinations"), [](SettingsStore &s) { return s.setStringList(QStringLiteral("destinations"), {QStringLiteral("/media/a"), QString()}); },
         [](const SettingsStore &s) { return s.stringListValue(QStringLiteral("destinations")) == QStringList{QStringLiteral("/media/a"), QString()}; },
         QJsonArray{QStringLiteral("/media/a"), QString()}},
        {QStringLiteral("empty"), [](SettingsStore &s) { return s.setStringList(QStringLiteral("empty"), {}); },
         [](const SettingsStore &s) { return s.stringListValue(QStringLiteral("empty")) == QStringList{}; }, QJsonArray{}},
    };
    {
        SettingsStore store(path);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.key.toStdString());
            EXPECT_TRUE(c.set(store));
            EXPECT_TRUE(c.readsBack(store));
        }
    }
    const QJsonObject file = fileObject(path);
    EXPECT_EQ(file.size(), qsizetype(cases.size()));
    SettingsStore reopened(path);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(file.value(c.key), c.inFile);
        EXPECT_TRUE(c.readsBack(reopened));
        EXPECT_TRUE(reopened.keys().contains(c.key));
    }

    EXPECT_TRUE(reopened.remove(kOffloadsKey));
    EXPECT_FALSE(SettingsStore(path).contains(kOffloadsKey));
    EXPECT_FALSE(fileObject(path).contains(kOffloadsKey));
    EXPECT_TRUE(fileObject(path).contains(QStringLiteral("strict")));
}

// E-mail, account id and projects: a desktop session's umask would leave them to every user of
// the machine. A folder and file an earlier version left open are tightened at start.
TEST(SettingsStore, TheFileAndItsFolderAreTheUsersAloneWhateverTheUmask)
{
    const UmaskScope desktop(022);
    QTemporaryDir home;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    const QString path = SettingsStore::defaultPath();
    const QStringList paths{QFileInfo(path).absolutePath(), path};
    {
        SettingsStore store;
        ASSERT_TRUE(store.setString(QStringLiteral("email"), QStringLiteral("dit@example.com")));
        ASSERT_TRUE(store.flush());
        EXPECT_EQ(statModes(paths), QStringList({"700", "600"}));
        ASSERT_TRUE(store.setString(QStringLiteral("email"), QStringLiteral("dmt@example.com")));
        ASSERT_TRUE(store.flush());
        EXPECT_EQ(statModes(paths), QStringList({"700", "600"}));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(paths[0]).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(paths[1]).constData(), 0644), 0);
    {
        SettingsStore store;
        EXPECT_EQ(statModes(paths), QStringList({"700", "600"}));
        EXPECT_EQ(store.stringValue(QStringLiteral("email")), QStringLiteral("dmt@example.com"));
        ASSERT_TRUE(store.setBool(QStringLiteral("strict"), true));
        ASSERT_TRUE(store.flush());
        EXPECT_EQ(statModes(paths), QStringList({"700", "600"}));
    }
    EXPECT_EQ(statModes({home.path() + QStringLiteral("/config")}), QStringList({"755"}));
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST(SettingsStore, AValueOfAnotherKindReadsAsAbsent)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ZELK.json"));
    writeFile(path, R"({"s": "true", "i": 1, "b": true, "l": ["a", 2], "o": {"data": "%%"}, "f": 1.5, "n": null})");
    SettingsStore store(path);
    EXPECT_FALSE(store.boolValue(QStringLiteral("s")));
    EXPECT_FALSE(store.boolValue(QStringLiteral("i")));
    EXPECT_FALSE(store.intValue(QStringLiteral("b")));
    EXPECT_FALSE(store.intValue(QStringLiteral("f")));
    EXPECT_FALSE(store.stringValue(QStringLiteral("i")));
    EXPECT_FALSE(store.stringListValue(QStringLiteral("l")));
    EXPECT_FALSE(store.stringValue(QStringLiteral("l")));
    EXPECT_FALSE(store.dataValue(QStringLiteral("o")));
    EXPECT_FALSE(store.dataValue(QStringLiteral("s")));
    EXPECT_FALSE(store.stringValue(QStringLiteral("n")));
    EXPECT_FALSE(store.boolValue(QStringLiteral("missing")));
    EXPECT_EQ(store.stringValue(QStringLiteral("s")), QStringLiteral("true"));

    // What it cannot read as one of its kinds still survives the next write.
    ASSERT_TRUE(store.setBool(QStringLiteral("new"), false));
    ASSERT_TRUE(store.flush());
    const QJsonObject file = fileObject(path);
    EXPECT_EQ(file.value(QStringLiteral("l")), (QJsonArray{QStringLiteral("a"), 2}));
    EXPECT_EQ(file.value(QStringLiteral("f")), 1.5);
    EXPECT_EQ(file.value(QStringLiteral("o")), (QJsonObject{{QStringLiteral("data"), QStringLiteral("%%")}}));
    EXPECT_TRUE(file.value(QStringLiteral("n")).isNull());
    EXPECT_EQ(file.value(QStringLiteral("new")), false);
}

TEST(SettingsStore, EachUnreadableFileIsKeptAsideUnderItsOwnNameBeforeItIsReplaced)
{
    struct Case { const char *name; QByteArray bytes; };
    const Case cases[] = {
        {"cut short", "{\"strict\": tru"},
        {"an array", "[true, 2]"},
        {"a bare string", "\"strict\""},
        {"not text", QByteArray("\x00\xff{\"a\"", 6)},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ZELK.json"));
    QStringList kept;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.bytes);
        SettingsStore store(path);
        EXPECT_FALSE(store.boolValue(QStringLiteral("strict")));
        ASSERT_TRUE(store.keptAside());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("/ZELK\\.json\\.unreadable-\\d{8}T\\d{6}Z(-\\d+)?$"))
                        .match(*store.keptAside()).hasMatch()) << store.keptAside()->toStdString();
        EXPECT_EQ(readFile(*store.keptAside()), c.bytes);
        EXPECT_TRUE(SettingsStore::keptAsideText(*store.keptAside()).startsWith(QStringLiteral("设置文件无法读取，已原样保留为 ")));
        kept << *store.keptAside();
        store.setBool(QStringLiteral("strict"), true);
        // Readable again: nothing more is kept aside.
        SettingsStore again(path);
        EXPECT_EQ(again.boolValue(QStringLiteral("strict")), true);
        EXPECT_FALSE(again.keptAside());
    }
    // Every damaged file is still there, each with its own bytes, however fast they came.
    EXPECT_EQ(QSet<QString>(kept.begin(), kept.end()).size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < kept.size(); ++i)
        EXPECT_EQ(readFile(kept[i]), cases[i].bytes) << kept[i].toStdString();
}

// A failed write is told on the thread that made the store, once for each cause while the
// writes keep failing: a folder broken under a running program is one alert, not one per change.
// What was held is tried again every few seconds, so it lands soon after the folder is back.
TEST(SettingsStore, AFailedWriteIsToldOncePerCauseAndTheValuesLandSoonAfterTheFolderTakesThem)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("ZELK"));
    const QString path = folder + QStringLiteral("/ZELK.json");
    SettingsStore store(path);
    ASSERT_FALSE(store.unwritable());
    QStringList told;
    store.onWriteFailed([&](const QString &why) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        told << why;
    });
    // Each step puts its thing in the folder's place in one rename, so no retry in between
    // finds the way free.
    const auto replaceFolder = [&](const std::function<bool(const QString &)> &make) {
        const QString next = dir.filePath(QStringLiteral("next"));
        if (!make(next))
            return false;
        if (QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink())
            QDir(folder).removeRecursively();
        return ::rename(QFile::encodeName(next).constData(), QFile::encodeName(folder).constData()) == 0;
    };
    const auto settle = [] { waitFor([] { return false; }, 300); };

    ASSERT_TRUE(replaceFolder([](const QString &at) { return writeFile(at, "a file where the folder should be"), true; }));
    for (const char *key : {"strict", "autoEject", "soundOn"}) {
        EXPECT_TRUE(store.setBool(QLatin1String(key), true));
        EXPECT_FALSE(store.flush());
    }
    EXPECT_EQ(store.boolValue(QStringLiteral("strict")), true);
    settle();
    EXPECT_EQ(told, QStringList{systemErrorText(ENOTDIR)});

    // Another cause is told in its turn.
    ASSERT_TRUE(replaceFolder([&](const QString &at) { return QFile::link(folder, at); }));
    EXPECT_TRUE(store.setInt(QStringLiteral("simultaneousCards"), 2));
    EXPECT_FALSE(store.flush());
    settle();
    EXPECT_EQ(told, QStringList({systemErrorText(ENOTDIR), systemErrorText(ELOOP)}));

    // Nothing more is set, and everything held reaches the file once the folder can be made.
    ASSERT_TRUE(QFile::remove(folder));
    EXPECT_TRUE(waitFor([&] { return fileObject(path).value(QStringLiteral("simultaneousCards")) == 2; }, 10'000));
    const QJsonObject file = fileObject(path);
    for (const char *key : {"strict", "autoEject", "soundOn"})
        EXPECT_EQ(file.value(QLatin1String(key)), true) << key;

    // After a write that succeeded, the same cause is news again.
    ASSERT_TRUE(replaceFolder([](const QString &at) { return writeFile(at, "x"), true; }));
    EXPECT_TRUE(store.setBool(QStringLiteral("strict"), false));
    EXPECT_FALSE(store.flush());
    settle();
    EXPECT_EQ(told, QStringList({systemErrorText(ENOTDIR), systemErrorText(ELOOP), systemErrorText(ENOTDIR)}));
    ASSERT_TRUE(QFile::remove(folder));
    EXPECT_TRUE(store.flush());
}

// What stands where the folder should be is named by its own cause as the store is made, and
// the writes that then fail for it are not told again.
TEST(SettingsStore, WhatStandsInTheFoldersWayIsNamedByItsOwnCauseOnce)
{
    struct Case {
        const char *name;
        std::function<bool(const QString &folder)> make;
        int error;
    };
    const Case cases[] = {
        {"a link to itself", [](const QString &folder) { return QFile::link(folder, folder); }, ELOOP},
        {"a file", [](const QString &folder) { return writeFile(folder, "x"), true; }, ENOTDIR},
        {"a link to a drive not mounted",
         [](const QString &folder) { return QFile::link(folder + QStringLiteral("-drive/ZELK"), folder); }, ENOENT},
        {"a name too long", [](const QString &) { return true; }, ENAMETOOLONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath(c.error == ENAMETOOLONG ? QString(300, u'z') : QStringLiteral("ZELK"));
        ASSERT_TRUE(c.make(folder));
        SettingsStore store(folder + QStringLiteral("/ZELK.json"));
        EXPECT_EQ(store.unwritable(), systemErrorText(c.error));
        QStringList told;
        store.onWriteFailed([&](const QString &why) { told << why; });
        EXPECT_TRUE(store.setBool(QStringLiteral("strict"), true));
        EXPECT_FALSE(store.flush());
        waitFor([] { return false; }, 200);
        EXPECT_TRUE(told.isEmpty()) << told.join(u'|').toStdString();
    }
}

// Where the file can't be put, the store says why as it is made. Root passes mode bits, so the
// folder is made read-only by a read-only bind mount and immutable by chattr.
TEST(SettingsStore, AFolderThatCantBeWrittenIsFoundWhenTheStoreIsMade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a read-only bind mount and chattr";
    const auto tool = [](const QString &program, const QStringList &args) {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    struct Case {
        const char *name;
        std::function<bool(const QString &folder)> make, undo;
        std::optional<int> error;
    };
    const Case cases[] = {
        {"writable", [](const QString &) { return true; }, [](const QString &) { return true; }, std::nullopt},
        {"a read-only mount",
         [&](const QString &folder) {
             return tool("mount", {"--bind", folder, folder})
                 && tool("mount", {"-o", "remount,bind,ro", folder, folder});
         },
         [&](const QString &folder) { return tool("umount", {folder}); }, EROFS},
        {"an immutable folder", [&](const QString &folder) { return tool("chattr", {"+i", folder}); },
         [&](const QString &folder) { return tool("chattr", {"-i", folder}); }, EPERM},
        {"a file where the folder should be",
         [](const QString &folder) {
             return QDir(folder).removeRecursively() && (writeFile(folder, "x"), true);
         },
         [](const QString &) { return true; }, ENOTDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("ZELK"));
        const QString path = folder + QStringLiteral("/ZELK.json");
        { SettingsStore(path).setBool(QStringLiteral("strict"), false); }
        if (!c.make(folder)) {
            c.undo(folder);
            ADD_FAILURE() << "can't make the folder so here";
            continue;
        }
        const auto made = madeOnTestMount(path);
        SettingsStore &store = *made;
        EXPECT_EQ(store.unwritable(), c.error ? std::optional(systemErrorText(*c.error)) : std::nullopt);
        EXPECT_TRUE(store.setBool(QStringLiteral("strict"), true));
        EXPECT_EQ(store.flush(), !c.error);
        EXPECT_EQ(store.boolValue(QStringLiteral("strict")), true);
        ASSERT_TRUE(c.undo(folder));
    }
}

// The file is replaced whole on each write: a new inode shows a write.
TEST(SettingsStore, AValueTheFileHoldsAlreadyIsNotWrittenAgainButOneAFailedWriteHeldBackIs)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("ZELK"));
    const QString path = folder + QStringLiteral("/ZELK.json");
    auto inode = [&]() -> ino_t {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    };
    {
        SettingsStore store(path);
        ASSERT_TRUE(store.setData(QStringLiteral("zelkProjects"), "W10="));
        ASSERT_TRUE(store.setString(QStringLiteral("projectName"), QStringLiteral("林")));
    }
    SettingsStore store(path);
    const auto written = inode();
    ASSERT_NE(written, 0u);
    EXPECT_TRUE(store.setData(QStringLiteral("zelkProjects"), "W10="));
    EXPECT_TRUE(store.setString(QStringLiteral("projectName"), QStringLiteral("林")));
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(inode(), written);
    // The same text as another kind is another value.
    EXPECT_TRUE(store.setData(QStringLiteral("projectName"), QByteArray("林")));
    EXPECT_TRUE(store.flush());
    EXPECT_NE(inode(), written);
    EXPECT_EQ(store.dataValue(QStringLiteral("projectName")), QByteArray("林"));

    // Held back by a failed write: the same value set again is written.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().rmdir(folder));
    writeFile(folder, "a file where the folder should be");
    EXPECT_TRUE(store.setBool(QStringLiteral("strict"), true));
    EXPECT_FALSE(store.flush());
    ASSERT_TRUE(QFile::remove(folder));
    EXPECT_TRUE(store.setBool(QStringLiteral("strict"), true));
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(fileObject(path).value(QStringLiteral("strict")), true);
}

// Run as a child by the next test: rewrites the file with large values until it is killed.
TEST(SettingsStore, WriterChild)
{
    const QString path = qEnvironmentVariable("ZELK_SETTINGS_WRITER");
    if (path.isEmpty())
        GTEST_SKIP() << "started only as the child of KilledWriteLeavesTheOldFile";
    SettingsStore store(path);
    // "w" before each write and "d" after it tell the parent where its kill landed.
    for (int round = 0;; ++round) {
        (void)!::write(STDOUT_FILENO, "w", 1);
        (void)store.setString(QStringLiteral("big"), QString(4'000'000, QChar(u'a' + round % 26)));
        (void)store.flush();
        (void)!::write(STDOUT_FILENO, "d", 1);
    }
}

TEST(SettingsStore, KilledWriteLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ZELK.json"));
    {
        SettingsStore store(path);
        ASSERT_TRUE(store.setString(QStringLiteral("big"), QStringLiteral("old")));
        ASSERT_TRUE(store.setBool(QStringLiteral("strict"), true));
    }
    // Kill the writer at different moments until one kill has caught it inside a write; the
    // settings file must be whole after every kill.
    bool caughtMidWrite = false;
    for (int attempt = 0; attempt < 20 && !caughtMidWrite; ++attempt) {
        SCOPED_TRACE(attempt);
        qputenv("ZELK_SETTINGS_WRITER", path.toUtf8());
        ChildProcess child;
        ASSERT_TRUE(child.start(QCoreApplication::applicationFilePath(),
                                {QStringLiteral("--gtest_filter=SettingsStore.WriterChild")}))
            << child.errorString().toStdString();
        qunsetenv("ZELK_SETTINGS_WRITER");
        // After its first whole write, give it a little longer each time.
        QByteArray out;
        for (int waited = 0; !out.contains('d') && waited < 30'000 && child.running(); waited += 5) {
            out += child.readAllStandardOutput();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(out.contains('d')) << "the writer never finished a write";
        std::this_thread::sleep_for(std::chrono::milliseconds(13 * attempt));
        ::kill(child.pid(), SIGKILL);
        ASSERT_TRUE(child.waitForFinished());
        out += child.readAllStandardOutput();
        caughtMidWrite = out.endsWith('w');

        ASSERT_TRUE(QJsonDocument::fromJson(readFile(path)).isObject());
        SettingsStore after(path);
        EXPECT_FALSE(after.keptAside());
        // The killed writer's temporary is swept by the next store made.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("ZELK.json")});
        const std::optional<QString> big = after.stringValue(QStringLiteral("big"));
        ASSERT_TRUE(big.has_value());
        EXPECT_TRUE(*big == QStringLiteral("old") || (big->size() == 4'000'000 && big->count(big->at(0)) == big->size()));
        EXPECT_EQ(after.boolValue(QStringLiteral("strict")), true);
    }
    EXPECT_TRUE(caughtMidWrite) << "no kill landed inside a write";
}

// The disk stops answering (a sync waits at the shut gate) while the first write is under way:
// the window's thread goes on setting and reading values, none of them waiting, and the burst
// that came meanwhile is written together once the disk answers again.
TEST(SettingsStore, NoSetWaitsForASlowDiskAndABurstIsWrittenTogether)
{
    if (const auto why = GatedMount::unavailable())
        GTEST_SKIP() << why->toStdString();
    QTemporaryDir backing, mountPoint;
    GatedMount disk(backing.path(), mountPoint.path());
    ASSERT_FALSE(disk.error()) << disk.error()->toStdString();
    const auto made = madeOnTestMount(mountPoint.filePath(QStringLiteral("ZELK/ZELK.json")));
    SettingsStore &store = *made;

    // Were a set to wait for the disk, the gate opens by itself after a while and the burst
    // ends after a write: the count below tells.
    disk.shut();
    std::mutex lock;
    std::condition_variable done;
    bool burstEnded = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> g(lock);
        done.wait_for(g, std::chrono::seconds(10), [&] { return burstEnded; });
        disk.open();
    });
    EXPECT_TRUE(store.setString(QStringLiteral("projectName"), QStringLiteral("第一天")));
    EXPECT_TRUE(disk.waitForSyncAtGate(10'000)) << "the first write never reached the disk";
    for (int i = 1; i <= 12; ++i) {
        store.setInt(QStringLiteral("simultaneousCards"), i);
        store.setString(QStringLiteral("card%1").arg(i % 4), QStringLiteral("A%1").arg(i));
        EXPECT_EQ(store.intValue(QStringLiteral("simultaneousCards")), i);
    }
    store.remove(QStringLiteral("card0"));
    const int writtenDuringBurst = disk.renamesOnto(QStringLiteral("ZELK.json"));
    {
        std::lock_guard<std::mutex> g(lock);
        burstEnded = true;
    }
    done.notify_all();
    watchdog.join();
    EXPECT_EQ(writtenDuringBurst, 0) << "the sets wrote the file themselves";

    disk.open();
    ASSERT_TRUE(store.flush());
    // The held write, then one for all that came meanwhile.
    EXPECT_EQ(disk.renamesOnto(QStringLiteral("ZELK.json")), 2);
    // Read on the folder itself, past the mount, by jq.
    const QString file = backing.filePath(QStringLiteral("ZELK/ZELK.json"));
    QProcess jq;
    jq.start(QStringLiteral("jq"), {QStringLiteral("-cS"), QStringLiteral("."), file});
    ASSERT_TRUE(jq.waitForFinished(20'000) && jq.exitCode() == 0) << jq.readAllStandardError().toStdString();
    EXPECT_EQ(jq.readAllStandardOutput().trimmed().toStdString(),
              R"({"card1":"A9","card2":"A10","card3":"A11","projectName":"第一天","simultaneousCards":12})");
    EXPECT_EQ(QDir(backing.filePath(QStringLiteral("ZELK"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("ZELK.json")});
}

// A settings folder that can't be entered (root's 0700 one, after ZELK ran with sudo; here a
// FUSE folder that refuses even root) is a settings file that can't be read, never one that is
// gone: it is said so at start, and nothing is written in its place.
TEST(SettingsStore, AFolderThatCantBeEnteredIsToldAsUnreadableNotGone)
{
    if (const auto why = GatedMount::unavailable())
        GTEST_SKIP() << why->toStdString();
    QTemporaryDir backing, mountPoint;
    writeFile(backing.filePath(QStringLiteral("ZELK/ZELK.json")), "{\"strict\": true}");
    GatedMount disk(backing.path(), mountPoint.path());
    ASSERT_FALSE(disk.error()) << disk.error()->toStdString();
    disk.refuseEntering(QStringLiteral("ZELK"), EACCES);
    const QString path = mountPoint.filePath(QStringLiteral("ZELK/ZELK.json"));
    {
        const auto made = madeOnTestMount(path);
        SettingsStore &store = *made;
        EXPECT_EQ(store.fileState(), SettingsStore::FileState::unreadable);
        EXPECT_EQ(store.unreadable(), systemErrorText(EACCES));
        EXPECT_FALSE(store.keptAside());
        const QString notice = store.startNotice();
        EXPECT_TRUE(notice.startsWith(QStringLiteral("设置文件 %1 无法读取：%2。").arg(path, systemErrorText(EACCES)))) << notice.toStdString();
        EXPECT_FALSE(notice.contains(QStringLiteral("不见了"))) << notice.toStdString();
        EXPECT_TRUE(store.setBool(QStringLiteral("strict"), false));
        EXPECT_FALSE(store.flush());
    }
    disk.refuseEntering({}, 0);
    EXPECT_EQ(readFile(backing.filePath(QStringLiteral("ZELK/ZELK.json"))), "{\"strict\": true}");
    EXPECT_EQ(QDir(backing.filePath(QStringLiteral("ZELK"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("ZELK.json")});
}

// A settings file that can't be read (here a folder in its place, which root can't read either)
// is never written over: moved aside whole where it can be, else left where it is while the
// values live in memory, each told as what it is. One that turns unreadable under a running
// program is not written over either, and said once as a file that can't be read.
TEST(SettingsStore, AFileThatCantBeReadIsMovedAsideOrLeftAloneNeverReplaced)
{
    const auto unreadableAt = [](const QString &path) {
        return QDir().mkpath(path) && (writeFile(path + QStringLiteral("/inside"), "the account"), true);
    };
    {
        SCOPED_TRACE("moved aside");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ZELK/ZELK.json"));
        ASSERT_TRUE(unreadableAt(path));
        SettingsStore store(path);
        EXPECT_EQ(store.fileState(), SettingsStore::FileState::unreadable);
        EXPECT_EQ(store.unreadable(), systemErrorText(EISDIR));
        ASSERT_TRUE(store.keptAside());
        EXPECT_EQ(readFile(*store.keptAside() + QStringLiteral("/inside")), "the account");
        EXPECT_FALSE(store.unwritable());
        EXPECT_EQ(store.startNotice(), QStringLiteral("设置文件 %1 无法读取：%2。它已原样移到 %3 保留。拷卡设置、记住的目标盘和同步列表已恢复为默认值。")
                                           .arg(path, systemErrorText(EISDIR), *store.keptAside()));
        EXPECT_TRUE(store.setBool(QStringLiteral("strict"), true));
        EXPECT_TRUE(store.flush());
        EXPECT_EQ(fileObject(path).value(QStringLiteral("strict")), true);
    }
    {
        SCOPED_TRACE("turned unreadable while running");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ZELK.json"));
        SettingsStore store(path);
        QStringList toldRead, toldWrite;
        store.onReadFailed([&](const QString &why) { toldRead << why; });
        store.onWriteFailed([&](const QString &why) { toldWrite << why; });
        ASSERT_TRUE(store.setBool(QStringLiteral("soundOn"), false) && store.flush());
        ASSERT_TRUE(QFile::remove(path) && unreadableAt(path));
        for (const char *key : {"strict", "autoEject"}) {
            EXPECT_TRUE(store.setBool(QLatin1String(key), true));
            EXPECT_FALSE(store.flush());
        }
        EXPECT_TRUE(waitFor([&] { return !toldRead.isEmpty(); }));
        waitFor([] { return false; }, 200);
        EXPECT_EQ(toldRead, QStringList{systemErrorText(EISDIR)});
        EXPECT_TRUE(toldWrite.isEmpty()) << toldWrite.join(u'|').toStdString();
        EXPECT_EQ(readFile(path + QStringLiteral("/inside")), "the account");
        EXPECT_TRUE(SettingsStore::unreadableText(path, toldRead[0]).startsWith(QStringLiteral("设置文件 %1 无法读取：").arg(path)));
        // Held in memory, and written once the file is out of the way.
        ASSERT_TRUE(QDir(path).removeRecursively());
        EXPECT_TRUE(store.flush());
        const QJsonObject file = fileObject(path);
        EXPECT_EQ(file.value(QStringLiteral("strict")), true);
        EXPECT_EQ(file.value(QStringLiteral("soundOn")), false);
    }
    {
        SCOPED_TRACE("left alone");
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a bind mount the file can't be moved from";
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ZELK.json")), other = dir.filePath(QStringLiteral("other"));
        ASSERT_TRUE(unreadableAt(path) && unreadableAt(other));
        // A mount point can't be renamed: the file can be neither read nor moved.
        if (runTool(QStringLiteral("mount"), {QStringLiteral("--bind"), other, path}).exitCode != 0)
            GTEST_SKIP() << "mount --bind is refused here";
        const auto unmount = qScopeGuard([&] { runTool(QStringLiteral("umount"), {path}); });
        const auto made = madeOnTestMount(path);
        SettingsStore &store = *made;
        QStringList toldRead, toldWrite;
        store.onReadFailed([&](const QString &why) { toldRead << why; });
        store.onWriteFailed([&](const QString &why) { toldWrite << why; });
        EXPECT_EQ(store.fileState(), SettingsStore::FileState::unreadable);
        EXPECT_FALSE(store.keptAside());
        EXPECT_FALSE(store.unwritable());
        EXPECT_TRUE(store.startNotice().contains(QStringLiteral("它也无法移到一旁，所以保持原样、不会被覆盖；本次运行的设置只保存在内存中。")))
            << store.startNotice().toStdString();
        EXPECT_TRUE(store.setBool(QStringLiteral("strict"), true));
        EXPECT_EQ(store.boolValue(QStringLiteral("strict")), true);
        EXPECT_FALSE(store.flush());
        waitFor([] { return false; }, 200);
        // Said once, at start.
        EXPECT_TRUE(toldRead.isEmpty() && toldWrite.isEmpty());
        EXPECT_EQ(readFile(path + QStringLiteral("/inside")), "the account");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({QStringLiteral("other"), QStringLiteral("ZELK.json")}));
    }
}

// Copies kept aside hold a whole account's settings: those an earlier version left open are
// made 0600, and new ones are 0600 under a desktop's umask. Where the file is gone or does not
// read, the newest kept copy that reads stands in for it; a first start has nothing to say.
TEST(SettingsStore, KeptCopiesArePrivateAndTheNewestThatReadsStandsInForTheFile)
{
    const UmaskScope desktop(022);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("ZELK")), path = folder + QStringLiteral("/ZELK.json");
    {
        SettingsStore first(path);
        EXPECT_EQ(first.fileState(), SettingsStore::FileState::absent);
        EXPECT_FALSE(first.restoredFrom());
        EXPECT_TRUE(first.startNotice().isEmpty());
    }
    struct Copy {
        const char *stamp;
        QByteArray bytes;
        int daysAgo;
    };
    const Copy copies[] = {
        {"20250101T000000Z", "{\"projectName\": \"cut", 1},
        {"20250201T000000Z", "{\"projectName\": \"older\", \"strict\": true}", 30},
        {"20250301T000000Z", "{\"projectName\": \"newest\"}", 2},
        {"20250401T000000Z", "{}", 1},
    };
    QStringList kept;
    for (const Copy &c : copies) {
        const QString at = path + QStringLiteral(".unreadable-") + QLatin1String(c.stamp);
        writeFile(at, c.bytes);
        ASSERT_EQ(::chmod(QFile::encodeName(at).constData(), 0644), 0);
        QFile f(at);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addDays(-c.daysAgo), QFileDevice::FileModificationTime));
        kept << at;
    }
    const QString newest = kept[2];
    {
        SCOPED_TRACE("gone");
        SettingsStore store(path);
        EXPECT_EQ(store.fileState(), SettingsStore::FileState::absent);
        EXPECT_EQ(store.restoredFrom(), newest);
        EXPECT_EQ(store.stringValue(QStringLiteral("projectName")), QStringLiteral("newest"));
        EXPECT_FALSE(store.boolValue(QStringLiteral("strict")));
        EXPECT_EQ(store.startNotice(), QStringLiteral("设置文件 %1 不见了。已从之前保留的副本 %2 取回设置。").arg(path, newest));
        EXPECT_EQ(statModes(kept), QStringList(kept.size(), QStringLiteral("600")));
    }
    {
        SCOPED_TRACE("does not parse");
        ASSERT_FALSE(QFileInfo::exists(path));   // the stand-in's values are not written unasked
        writeFile(path, "{\"strict\": tr");
        SettingsStore store(path);
        EXPECT_EQ(store.fileState(), SettingsStore::FileState::unparsable);
        ASSERT_TRUE(store.keptAside());
        EXPECT_EQ(readFile(*store.keptAside()), "{\"strict\": tr");
        EXPECT_EQ(statModes({*store.keptAside()}), QStringList{QStringLiteral("600")});
        EXPECT_EQ(store.restoredFrom(), newest);
        EXPECT_EQ(store.startNotice(), QStringLiteral("设置文件无法读取，已原样保留为 %1。已从之前保留的副本 %2 取回设置。")
                                           .arg(*store.keptAside(), newest));
        EXPECT_TRUE(store.flush());
        EXPECT_EQ(statModes({path}), QStringList{QStringLiteral("600")});
    }
}
