#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HistoryStore.h"
#include "ExternalTools.h"
#include "FileSizeLimit.h"
#include "GatedMount.h"
#include "LoopVolume.h"
#include "OrdinaryUser.h"
#include "PlatformFiles.h"
#include "PrivateModes.h"
#include "QtTestValues.h"
#include "TestFiles.h"

namespace {

CardFingerprint fingerprint(int64_t files)
{
    return CardFingerprint{QUuid(QStringLiteral("{6f1c2d3e-4b5a-4c6d-8e7f-901234567890}")), files, files * 1000,
                           QStringLiteral("0123456789abcdef")};
}

// A successful card unless told otherwise: every file verified, one manifest per destination.
CardRecord card(const char *name, const char *end, std::optional<CardFingerprint> fp = fingerprint(2))
{
    CardRecord r;
    r.id = QUuid::createUuid();
    r.projectName = QStringLiteral("Feature");
    r.cardName = QString::fromUtf8(name);
    r.sourcePath = QStringLiteral("/media/card/") + r.cardName;
    r.destinations = {QStringLiteral("/mnt/a"), QStringLiteral("/mnt/b")};
    r.start = utc("2024-05-01T09:00:00Z");
    r.end = utc(end);
    FileRecord f;
    f.relPath = QStringLiteral("CLIP/A001.mov");
    f.size = 1000;
    f.hash = QStringLiteral("0123456789abcdef");
    f.status = FileStatus::verified;
    f.kind = MediaKind::video;
    r.files = {f};
    r.totalBytes = 1000;
    r.hostName = QStringLiteral("cart");
    r.mhlFiles = {QStringLiteral("/mnt/a/x.mhl"), QStringLiteral("/mnt/b/x.mhl")};
    r.fingerprint = fp;
    return r;
}

} // namespace

TEST(HistoryStore, CreatesItsFoldersAndSavesARecordThatReadsBack)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/deep/ZELK Offload");
    HistoryStore store(dir);
    EXPECT_EQ(store.dir(), dir);
    // Made by the start, not by the store's making: that can't yet know the folder is its own.
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(store.loadAtStart().records.empty());
    EXPECT_TRUE(QFileInfo(store.thumbsDir()).isDir());
    EXPECT_TRUE(store.load().empty());

    CardRecord r = card("A001", "2024-05-01T10:20:30.750Z");
    ASSERT_TRUE(store.saveChecked({r}));
    const std::vector<CardRecord> back = store.load();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].id, r.id);
    EXPECT_EQ(back[0].cardName, QStringLiteral("A001"));
    // The fraction is dropped: the whole second comes back.
    EXPECT_EQ(back[0].end, utc("2024-05-01T10:20:30Z"));
    EXPECT_TRUE(readFile(store.historyFile()).contains("\"2024-05-01T10:20:30Z\""));
    // The temporary file is gone; nothing but the history and the thumbnail folder is left.
    EXPECT_EQ(entryNames(dir), QStringList({QStringLiteral("Thumbnails"), QStringLiteral("history.json")}));
}

TEST(HistoryStore, DefaultFolderIsZELKOffloadInTheUsersDataFolder)
{
    EXPECT_TRUE(HistoryStore::defaultDir().endsWith(QStringLiteral("/ZELK Offload")));
    EXPECT_TRUE(QDir::isAbsolutePath(HistoryStore::defaultDir()));
}

// A desktop session's umask would leave the history and the frames of the footage readable
// by every user of the machine; what an earlier version left open is tightened at start.
TEST(HistoryStore, ItsFoldersAndFilesAreTheUsersAloneWhateverTheUmask)
{
    const UmaskScope desktop(022);
    QTemporaryDir home;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/share")));
    const QString dir = HistoryStore::defaultDir();
    const QStringList paths{dir, dir + QStringLiteral("/Thumbnails"), dir + QStringLiteral("/history.json")};
    {
        HistoryStore store;
        ASSERT_EQ(store.dir(), dir);
        ASSERT_TRUE(store.saveChecked({card("A001", "2024-05-01T10:20:30Z")}));
        EXPECT_EQ(statModes(paths), QStringList({"700", "700", "600"}));
    }
    // An earlier version's history and thumbnails, readable by all, are closed as it starts.
    const QString thumbnail = paths[1] + QStringLiteral("/0B0E3F6A-64F3-4C1B-9D8E-0A5C2E4F1B7D.jpg");
    writeFile(thumbnail, "\xff\xd8 a frame");
    for (const auto &[path, mode] : {std::pair{paths[0], 0755}, {paths[1], 0755}, {paths[2], 0644}, {thumbnail, 0644}})
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    {
        HistoryStore store;
        const HistoryStore::Loaded loaded = store.loadAtStart();
        EXPECT_FALSE(loaded.damaged);
        EXPECT_EQ(loaded.records.size(), 1u);
        EXPECT_EQ(statModes(paths + QStringList{thumbnail}), QStringList({"700", "700", "600", "600"}));
        ASSERT_TRUE(store.saveChecked({loaded.records[0], card("A002", "2024-05-01T11:20:30Z")}));
        EXPECT_EQ(statModes(paths), QStringList({"700", "700", "600"}));
        EXPECT_EQ(store.load().size(), 2u);
    }
    // The user's data folder itself is not ours to close.
    EXPECT_EQ(statModes({home.path() + QStringLiteral("/share")}), QStringList({"755"}));
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
}

// A history this version can't read loads as empty, but the next save keeps the old bytes
// under a new name instead of overwriting the records in them.
TEST(HistoryStore, UnreadableHistoryIsKeptAsideNeverOverwritten)
{
    QTemporaryDir tmp;
    const QByteArray good = encodeCardRecords({card("A001", "2024-05-01T10:00:00Z"), card("A002", "2024-05-02T10:00:00Z")});
    QByteArray badStatus = good;
    badStatus.replace("\"verified\"", "\"checked\"");
    QByteArray badDate = good;
    badDate.replace("2024-05-02T10:00:00Z", "2024-05-02 10:00:00");
    ASSERT_NE(badStatus, good);
    ASSERT_NE(badDate, good);
    struct Case { const char *name; QByteArray bytes; size_t readable; };
    const Case cases[] = {
        {"not JSON", QByteArrayLiteral("[{\"id\": "), 0},
        {"records with an unknown status", badStatus, 0},
        {"a date in another form", badDate, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        HistoryStore store(dir.path());
        writeFile(store.historyFile(), c.bytes);
        EXPECT_EQ(store.load().size(), c.readable);

        ASSERT_TRUE(store.saveChecked({card("B001", "2024-06-01T10:00:00Z")}));
        ASSERT_EQ(store.load().size(), 1u);
        const QStringList kept = QDir(dir.path()).entryList({QStringLiteral("history.unreadable-*.json")}, QDir::Files);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^history\\.unreadable-\\d{8}T\\d{6}Z\\.json$")).match(kept[0]).hasMatch());
        EXPECT_EQ(readFile(dir.path() + QLatin1Char('/') + kept[0]), c.bytes);
        // The caller hears of it once, by the kept name.
        EXPECT_EQ(store.takeSetAside(), kept[0]);
        EXPECT_EQ(store.takeSetAside(), std::nullopt);

        // The new file reads, so later saves replace it and set nothing more aside.
        ASSERT_TRUE(store.saveChecked({}));
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("history.unreadable-*")}, QDir::Files).size(), 1);
        EXPECT_EQ(store.takeSetAside(), std::nullopt);
    }

    // Damaged in place after this store wrote it, size unchanged: still noticed and kept.
    {
        QTemporaryDir dir;
        HistoryStore store(dir.path());
        ASSERT_TRUE(store.saveChecked({card("C001", "2024-06-01T10:00:00Z")}));
        QFile f(store.historyFile());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const qint64 size = f.size();
        f.write("#");
        f.close();
        ASSERT_EQ(QFileInfo(store.historyFile()).size(), size);
        ASSERT_TRUE(store.saveChecked({}));
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("history.unreadable-*")}, QDir::Files).size(), 1);
    }

    // Two unreadable files within one second both survive.
    HistoryStore store(tmp.path());
    for (int i = 0; i < 2; ++i) {
        writeFile(store.historyFile(), "broken " + QByteArray::number(i));
        ASSERT_TRUE(store.saveChecked({}));
    }
    QStringList kept = QDir(tmp.path()).entryList({QStringLiteral("history.unreadable-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 2);
    QByteArrayList contents = {readFile(tmp.path() + QLatin1Char('/') + kept[0]), readFile(tmp.path() + QLatin1Char('/') + kept[1])};
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, QByteArrayList({"broken 0", "broken 1"}));
}

// At start, a damaged history gives every record that still reads; the file is kept whole under
// a new name at once, and the user is told how many records were lost.
TEST(HistoryStore, ADamagedHistoryLoadsItsReadableRecordsAndIsKeptWhole)
{
    const QByteArray a1 = encodeCardRecord(card("A001", "2024-05-01T10:00:00Z"));
    const QByteArray a2 = encodeCardRecord(card("A002", "2024-05-02T10:00:00Z"));
    const QByteArray a3 = encodeCardRecord(card("A003", "2024-05-03T10:00:00Z"));
    const QByteArray good = "[" + a1 + ",\n" + a2 + ",\n" + a3 + "]";
    QByteArray a2Bad = a2;
    a2Bad.replace("2024-05-02T10:00:00Z", "yesterday");
    struct Case {
        const char *name;
        QByteArray bytes;
        QStringList loaded;
        int unreadable;
        bool cut;
        const char *told;
    };
    const Case cases[] = {
        {"one record with a bad date", "[" + a1 + "," + a2Bad + "," + a3 + "]", {"A001", "A003"}, 1, false,
         "历史记录里有 1 条记录无法读取，其余 2 条已载入；原文件已原样保留为 "},
        {"cut short in the third record", "[" + a1 + "," + a2 + "," + a3.left(a3.size() / 2), {"A001", "A002"}, 1, true,
         "历史记录文件不完整，只读出了 2 条记录，其后的记录无法读取；原文件已原样保留为 "},
        {"cut short between records", "[" + a1 + ",", {"A001"}, 0, true, "历史记录文件不完整，只读出了 1 条记录"},
        {"empty", QByteArray(), {}, 0, true, "历史记录文件无法读取，原文件已原样保留为 "},
        {"not JSON", "hello", {}, 0, true, "历史记录文件无法读取，"},
        {"an object", "{\"records\": []}", {}, 0, true, "历史记录文件无法读取，"},
        {"a string", "\"A001\"", {}, 0, false, "历史记录文件无法读取，"},
        {"numbers and arrays among records", "[1, " + a1 + ", [2, {}], " + a2 + ", null]", {"A001", "A002"}, 3, false,
         "历史记录里有 3 条记录无法读取，其余 2 条已载入"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        HistoryStore store(dir.path());
        writeFile(store.historyFile(), c.bytes);
        const HistoryStore::Loaded loaded = store.loadAtStart();
        QStringList names;
        for (const CardRecord &r : loaded.records)
            names << r.cardName;
        EXPECT_EQ(names, c.loaded);
        EXPECT_TRUE(loaded.damaged);
        EXPECT_EQ(loaded.unreadable, c.unreadable);
        EXPECT_EQ(loaded.cut, c.cut);
        ASSERT_TRUE(loaded.keptAs);
        EXPECT_TRUE(HistoryStore::loadedText(loaded).startsWith(QString::fromUtf8(c.told)))
            << HistoryStore::loadedText(loaded).toStdString();
        EXPECT_TRUE(HistoryStore::loadedText(loaded).contains(*loaded.keptAs));
        const QString kept = dir.filePath(*loaded.keptAs);
        EXPECT_EQ(readFile(kept), c.bytes);
        // Started again before any save: told again, of the same kept file.
        EXPECT_EQ(HistoryStore(dir.path()).loadAtStart().keptAs, loaded.keptAs);

        // The next save replaces the file, leaves the kept one whole and sets nothing more aside.
        std::vector<CardRecord> list = loaded.records;
        list.push_back(card("B001", "2024-06-01T10:00:00Z"));
        ASSERT_TRUE(store.saveChecked(list));
        EXPECT_EQ(readFile(store.historyFile()), encodeCardRecords(list));
        EXPECT_EQ(store.load().size(), list.size());
        EXPECT_EQ(readFile(kept), c.bytes);
        EXPECT_EQ(store.takeSetAside(), std::nullopt);
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("history.unreadable-*")}, QDir::Files).size(), 1);
    }

    // A whole file, or none, tells nothing and keeps nothing.
    QTemporaryDir dir;
    HistoryStore store(dir.path());
    EXPECT_FALSE(store.loadAtStart().damaged);
    writeFile(store.historyFile(), good);
    ASSERT_EQ(store.load().size(), 3u);
    const HistoryStore::Loaded whole = store.loadAtStart();
    EXPECT_EQ(whole.records.size(), 3u);
    EXPECT_FALSE(whole.damaged);
    EXPECT_EQ(HistoryStore::loadedText(whole), QString());
    EXPECT_EQ(entryNames(dir.path()), QStringList({QStringLiteral("Thumbnails"), QStringLiteral("history.json")}));
}

// A save killed between writing its temporary and renaming it leaves the temporary behind;
// the next start removes it, and never one a live save still owns.
TEST(HistoryStore, TemporariesOfKilledSavesAreSweptAtStartAndLiveOnesKept)
{
    QTemporaryDir tmp;
    std::vector<CardRecord> big;
    for (int i = 0; i < 400; ++i) {
        CardRecord r = card(QByteArray("A" + QByteArray::number(i)).constData(), "2024-05-01T10:00:00Z");
        r.files.resize(40, r.files[0]);
        big.push_back(r);
    }
    const auto temporaries = [&] {
        return QDir(tmp.path()).entryList({QStringLiteral(".history-*.tmp")}, QDir::Files | QDir::Hidden);
    };
    for (int kill = 0; kill < 3; ++kill) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HistoryStore store(tmp.path());
            for (;;)
                (void)store.saveChecked(big);
        }
        // Killed the moment a temporary is seen: mid-save.
        const int before = int(temporaries().size());
        for (int spins = 0; spins < 200000 && int(temporaries().size()) <= before; ++spins)
            usleep(50);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    const QStringList left = temporaries();
    ASSERT_FALSE(left.isEmpty()) << "no save was caught mid-way";
    writeFile(tmp.filePath(QStringLiteral(".history-notes.tmp")), "not ours");

    HistoryStore store(tmp.path());
    const HistoryStore::Loaded loaded = store.loadAtStart();
    EXPECT_EQ(loaded.swept, left.size());
    EXPECT_EQ(temporaries(), QStringList{QStringLiteral(".history-notes.tmp")});
    EXPECT_FALSE(loaded.damaged);

    // A save under way holds the folder's lock: its temporary stays until it is done.
    UniqueFd dirFd(open(QFile::encodeName(tmp.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto held = std::make_optional(FolderLock::acquire(dirFd.get()));
    ASSERT_TRUE(*held);
    const QString live = tmp.filePath(QStringLiteral(".history-0F1C2D3E-4B5A-4C6D-8E7F-901234567890.tmp"));
    writeFile(live, encodeCardRecords({card("L001", "2024-05-01T10:00:00Z")}));
    auto start = std::async(std::launch::async, [&] { return HistoryStore(tmp.path()).loadAtStart(); });
    EXPECT_EQ(start.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_TRUE(QFileInfo::exists(live));
    ASSERT_EQ(::rename(QFile::encodeName(live).constData(), QFile::encodeName(store.historyFile()).constData()), 0);
    held.reset();
    const HistoryStore::Loaded after = start.get();
    EXPECT_EQ(after.swept, 0);
    ASSERT_EQ(after.records.size(), 1u);
    EXPECT_EQ(after.records[0].cardName, QStringLiteral("L001"));
}

TEST(HistoryStore, FailedSaveLeavesTheOldFileAsItWas)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/h");
    HistoryStore store(dir);
    ASSERT_TRUE(store.saveChecked({card("A001", "2024-05-01T10:00:00Z")}));
    const QByteArray before = readFile(store.historyFile());

    // A full drive, as far as this process can tell: writes past 256 bytes fail with EFBIG.
    {
        FileSizeLimit limit(256);
        auto full = store.saveChecked({card("A001", "2024-05-01T10:00:00Z"), card("A002", "2024-05-02T10:00:00Z")});
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error().message, QStringLiteral("无法写入历史记录：") + systemErrorText(EFBIG));
    }
    EXPECT_EQ(readFile(store.historyFile()), before);
    EXPECT_EQ(entryNames(dir), QStringList({QStringLiteral("Thumbnails"), QStringLiteral("history.json")}));

    // The folder is not made again by a save.
    ASSERT_TRUE(QDir(dir).removeRecursively());
    auto missing = store.saveChecked({});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, QStringLiteral("无法写入历史记录：") + systemErrorText(ENOENT));
    EXPECT_FALSE(QFileInfo::exists(dir));
}

TEST(HistoryStore, SuccessfulRecordIsTheLatestMatchingSuccess)
{
    const CardFingerprint fp = fingerprint(2);
    CardRecord early = card("early", "2024-05-01T10:00:00Z");
    CardRecord tieA = card("tieA", "2024-05-03T10:00:00Z");
    CardRecord tieB = card("tieB", "2024-05-03T10:00:00Z");
    CardRecord failedFile = card("failedFile", "2024-05-09T10:00:00Z");
    failedFile.files.push_back(failedFile.files[0]);
    failedFile.files.back().relPath = QStringLiteral("CLIP/A002.mov");
    failedFile.files.back().status = FileStatus::failed;
    CardRecord oneManifest = card("oneManifest", "2024-05-09T10:00:00Z");
    oneManifest.mhlFiles.removeLast();
    CardRecord otherCard = card("otherCard", "2024-05-09T10:00:00Z", fingerprint(3));
    CardRecord noFingerprint = card("noFingerprint", "2024-05-09T10:00:00Z", std::nullopt);
    CardRecord noUUID = card("noUUID", "2024-05-01T10:00:00Z");
    noUUID.fingerprint->volumeUUID.reset();

    struct Case {
        const char *name;
        std::vector<CardRecord> list;
        CardFingerprint fingerprint;
        const char *expected;   // cardName, or nullptr for none
    };
    CardFingerprint fpNoUUID = fp;
    fpNoUUID.volumeUUID.reset();
    const Case cases[] = {
        {"equal end: the first in the list", {early, tieA, tieB}, fp, "tieA"},
        {"equal end, other order", {tieB, early, tieA}, fp, "tieB"},
        {"later end wins wherever it stands", {tieA, early}, fp, "tieA"},
        {"failures and missing manifests never count", {early, failedFile, oneManifest}, fp, "early"},
        {"other fingerprints and none never match", {otherCard, noFingerprint}, fp, nullptr},
        {"two absent volume UUIDs are equal", {early, noUUID}, fpNoUUID, "noUUID"},
        {"empty list", {}, fp, nullptr},
    };
    QTemporaryDir tmp;
    HistoryStore store(tmp.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto given = store.successfulRecord(c.fingerprint, c.list);
        ASSERT_TRUE(store.saveChecked(c.list));
        auto fromFile = store.successfulRecord(c.fingerprint);
        if (!c.expected) {
            EXPECT_FALSE(given);
            EXPECT_FALSE(fromFile);
            continue;
        }
        ASSERT_TRUE(given && fromFile);
        EXPECT_EQ(given->cardName, QString::fromUtf8(c.expected));
        EXPECT_EQ(fromFile->cardName, QString::fromUtf8(c.expected));
        EXPECT_EQ(fromFile->id, given->id);
    }
}

// Thumbnail names come from a file anyone could edit: only plain names inside the folder are
// deleted, and nothing is reported.
TEST(HistoryStore, RemovesThumbnailsOnlyInsideTheThumbnailFolder)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/store");
    HistoryStore store(dir);
    const QString thumbs = store.thumbsDir();
    writeFile(thumbs + QStringLiteral("/a.jpg"), "a");
    writeFile(thumbs + QStringLiteral("/keep.jpg"), "k");
    writeFile(dir + QStringLiteral("/outside.jpg"), "o");
    writeFile(tmp.path() + QStringLiteral("/far.jpg"), "f");
    ASSERT_TRUE(QDir().mkpath(thumbs + QStringLiteral("/sub")));
    writeFile(thumbs + QStringLiteral("/sub/b.jpg"), "b");

    CardRecord r = card("A001", "2024-05-01T10:00:00Z");
    r.files.clear();
    const char *names[] = {"a.jpg", "gone.jpg", "../outside.jpg", "../../far.jpg", "sub/b.jpg", ".", "..", "", "sub"};
    for (const char *n : names) {
        FileRecord f = card("x", "2024-05-01T10:00:00Z").files[0];
        f.clip = ClipInfo{};
        f.clip->thumbnail = QString::fromUtf8(n);
        r.files.push_back(f);
    }
    FileRecord noClip = r.files[0];
    noClip.clip.reset();
    r.files.push_back(noClip);

    store.removeThumbnails(r);
    EXPECT_FALSE(QFile::exists(thumbs + QStringLiteral("/a.jpg")));
    EXPECT_TRUE(QFile::exists(thumbs + QStringLiteral("/keep.jpg")));
    EXPECT_TRUE(QFile::exists(thumbs + QStringLiteral("/sub/b.jpg")));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/outside.jpg")));
    EXPECT_TRUE(QFile::exists(tmp.path() + QStringLiteral("/far.jpg")));
    EXPECT_TRUE(QFileInfo(thumbs).isDir());

    // Nothing left to delete: still nothing reported, nothing touched.
    store.removeThumbnails(r);
    EXPECT_TRUE(QFile::exists(thumbs + QStringLiteral("/keep.jpg")));
}

// Several processes that read the history, add their card and save at the same moment: every
// card is in the file afterwards, and a record one of them deleted stays deleted.
TEST(HistoryStore, SavesOfSeveralProcessesAtOnceKeepEveryRecord)
{
    QTemporaryDir tmp;
    const CardRecord first = card("A000", "2024-05-01T10:00:00Z");
    const CardRecord doomed = card("X000", "2024-05-01T11:00:00Z");
    ASSERT_TRUE(HistoryStore(tmp.path()).saveChecked({first, doomed}));

    constexpr int kWriters = 8;
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    std::vector<CardRecord> added;
    std::vector<pid_t> children;
    for (int i = 0; i < kWriters; ++i)
        added.push_back(card(QByteArray("B00" + QByteArray::number(i)).constData(), "2024-05-02T10:00:00Z"));
    for (int i = 0; i < kWriters; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            close(go[1]);
            HistoryStore store(tmp.path());
            std::vector<CardRecord> list = store.load();
            std::erase_if(list, [&](const CardRecord &r) { return r.id == doomed.id; });
            list.push_back(added[size_t(i)]);
            char c = 0;
            const bool told = write(ready[1], "r", 1) == 1 && read(go[0], &c, 1) == 0;
            _exit(told && store.saveChecked(list) ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(ready[1]);
    close(go[0]);
    // Every child has read the same file; closing the pipe lets them all save together.
    for (int i = 0; i < kWriters; ++i) {
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
    }
    close(go[1]);
    close(ready[0]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    QSet<QUuid> ids;
    for (const CardRecord &r : HistoryStore(tmp.path()).load())
        ids.insert(r.id);
    QSet<QUuid> expected{first.id};
    for (const CardRecord &r : added)
        expected.insert(r.id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(entryNames(tmp.path()), QStringList({QStringLiteral("Thumbnails"), QStringLiteral("history.json")}));
}

// A FIFO (or another non-file) under the history's name never holds a load or a save: it
// reads as no history, and the save sets it aside like any unreadable history.
TEST(HistoryStore, AFifoNamedHistoryNeverBlocks)
{
    QTemporaryDir tmp;
    HistoryStore store(tmp.path());
    ASSERT_EQ(mkfifo(QFile::encodeName(store.historyFile()).constData(), 0600), 0);
    auto done = std::async(std::launch::async, [&] {
        const bool empty = store.load().empty();
        return empty && store.saveChecked({card("A001", "2024-05-01T10:00:00Z")});
    });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the stuck reader go, so the test can end and say why.
        UniqueFd writer(open(QFile::encodeName(store.historyFile()).constData(), O_WRONLY | O_CLOEXEC));
        done.wait();
        FAIL() << "a FIFO named history.json held the store";
    }
    EXPECT_TRUE(done.get());
    EXPECT_EQ(store.load().size(), 1u);
    EXPECT_EQ(QDir(tmp.path()).entryList({QStringLiteral("history.unreadable-*")}, QDir::System).size(), 1);
}

// A save writes the same bytes as encoding the whole list, whichever cards it copies from the
// file it last read or wrote and whichever it encodes: after a load, after its own save, with
// cards changed, added, removed and moved, and after the file was edited in place.
TEST(HistoryStore, EverySaveWritesTheWholeListsEncoding)
{
    QTemporaryDir tmp;
    std::vector<CardRecord> list = {card("A001", "2024-05-01T10:00:00Z"), card("A002", "2024-05-02T10:00:00Z"),
                                    card("A003", "2024-05-03T10:00:00Z")};
    ASSERT_TRUE(HistoryStore(tmp.path()).saveChecked(list));

    HistoryStore store(tmp.path());
    ASSERT_EQ(store.load().size(), 3u);
    struct Step {
        const char *name;
        std::function<void(std::vector<CardRecord> &)> change;
    };
    const Step steps[] = {
        {"unchanged after a load", [](std::vector<CardRecord> &) {}},
        {"unchanged after its own save", [](std::vector<CardRecord> &) {}},
        {"a file of one card changed", [](std::vector<CardRecord> &l) { l[1].files[0].status = FileStatus::failed; }},
        {"a card's name changed to text beyond ASCII", [](std::vector<CardRecord> &l) { l[0].cardName = QStringLiteral("卡 \"1\""); }},
        {"a card added", [](std::vector<CardRecord> &l) { l.push_back(card("A004", "2024-05-04T10:00:00Z")); }},
        {"a card removed and the first moved last", [](std::vector<CardRecord> &l) {
             l.erase(l.begin() + 1);
             std::rotate(l.begin(), l.begin() + 1, l.end());
         }},
        {"every card removed", [](std::vector<CardRecord> &l) { l.clear(); }},
        {"one card again", [](std::vector<CardRecord> &l) { l.push_back(card("A005", "2024-05-05T10:00:00Z")); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change(list);
        ASSERT_TRUE(store.saveChecked(list));
        EXPECT_EQ(readFile(store.historyFile()), encodeCardRecords(list));
    }

    // Edited in place, same length, by someone else: the store no longer copies from it.
    list.push_back(card("A006", "2024-05-06T10:00:00Z"));
    ASSERT_TRUE(store.saveChecked(list));
    {
        QFile file(store.historyFile());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const qsizetype at = bytes.indexOf("A006");
        ASSERT_GE(at, 0);
        bytes.replace(at, 4, "B006");
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    list.back().hostName = QStringLiteral("cart 2");
    ASSERT_TRUE(store.saveChecked(list));
    EXPECT_EQ(readFile(store.historyFile()), encodeCardRecords(list));

    // Replaced by another store's save, which changed a card this one holds and added its own:
    // this store's cards as it holds them, then the one it never saw.
    {
        HistoryStore other(tmp.path());
        std::vector<CardRecord> theirs = other.load();
        ASSERT_EQ(theirs.size(), list.size());
        theirs.front().hostName = QStringLiteral("cart 3");
        theirs.push_back(card("C001", "2024-05-07T10:00:00Z"));
        ASSERT_TRUE(other.saveChecked(theirs));
        list.push_back(card("A007", "2024-05-08T10:00:00Z"));
        ASSERT_TRUE(store.saveChecked(list));
        std::vector<CardRecord> expected = list;
        expected.push_back(theirs.back());
        EXPECT_EQ(readFile(store.historyFile()), encodeCardRecords(expected));
    }
}

// A history another hand wrote reads the same but is spelled otherwise: the next save writes
// it as encoding the whole list does, whether the file was read at start or by load(), and
// whichever of its cards are spelled as a save would spell them.
TEST(HistoryStore, AHistoryWrittenInAnotherFormIsSavedInTheStoresOwn)
{
    std::vector<CardRecord> list = {card("A001", "2024-05-01T10:00:00Z"), card("卡2", "2024-05-02T10:00:00Z"),
                                    card("A003", "2024-05-03T10:00:00Z")};
    const QByteArray ours = encodeCardRecords(list);
    auto replaced = [&](const QByteArray &from, const QByteArray &to) { return QByteArray(ours).replace(from, to); };
    QByteArray unknownKey = ours;
    unknownKey.insert(unknownKey.indexOf("\"cardName\": \"卡2\""), "\"note\": \"kept by a later version\",\n    ");
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"each card spelled alone, at the top's indent", "[" + encodeCardRecord(list[0]) + ",\n" + encodeCardRecord(list[1])
                                                              + ",\n" + encodeCardRecord(list[2]) + "]"},
        {"keys in another order, without spacing", QJsonDocument::fromJson(ours).toJson(QJsonDocument::Compact)},
        {"text beyond ASCII escaped", replaced("卡2", "\\u53612")},
        {"a key this version passes over", unknownKey},
        {"tabs for spaces", replaced("\n      ", "\n\t\t\t")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.bytes, ours);
        for (const bool atStart : {true, false}) {
            SCOPED_TRACE(atStart ? "read at start" : "read by load()");
            QTemporaryDir dir;
            HistoryStore store(dir.path());
            writeFile(store.historyFile(), c.bytes);
            const std::vector<CardRecord> read = atStart ? store.loadAtStart().records : store.load();
            ASSERT_EQ(read.size(), 3u);
            ASSERT_TRUE(store.saveChecked(read));
            EXPECT_EQ(readFile(store.historyFile()), encodeCardRecords(read));
            ASSERT_TRUE(store.saveChecked(read));
            EXPECT_EQ(readFile(store.historyFile()), encodeCardRecords(read));
        }
    }
}

// Between saves the store keeps nothing of its folder open for writing (a file system with a file
// open for writing can't be remounted read-only), however its last file came: read, or written.
TEST(HistoryStore, KeepsNothingOfItsFolderOpenForWriting)
{
    QTemporaryDir tmp;
    const QString folder = QFileInfo(tmp.path()).canonicalFilePath();
    QStringList names;
    auto openForWriting = [&] {
        names.clear();
        const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        ASSERT_FALSE(fds.isEmpty());
        for (const QString &fd : fds) {
            char target[4096];
            const ssize_t n = readlink(QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd).constData(), target, sizeof target);
            const QString path = n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
            if (!path.startsWith(folder + u'/'))
                continue;
            const QByteArray info = readFile(QStringLiteral("/proc/self/fdinfo/") + fd);
            const qsizetype at = info.indexOf("flags:");
            ASSERT_GE(at, 0);
            const int flags = info.mid(at + 6, info.indexOf('\n', at) - at - 6).trimmed().toInt(nullptr, 8);
            if ((flags & O_ACCMODE) != O_RDONLY)
                names << path;
        }
    };
    HistoryStore store(tmp.path());
    std::vector<CardRecord> list = {card("A001", "2024-05-01T10:00:00Z")};
    ASSERT_TRUE(store.saveChecked(list));
    openForWriting();
    EXPECT_EQ(names, QStringList());
    list.push_back(card("A002", "2024-05-02T10:00:00Z"));
    ASSERT_TRUE(store.saveChecked(list));
    openForWriting();
    EXPECT_EQ(names, QStringList());
    HistoryStore reader(tmp.path());
    ASSERT_EQ(reader.loadAtStart().records.size(), 2u);
    ASSERT_TRUE(reader.saveChecked(list));
    openForWriting();
    EXPECT_EQ(names, QStringList());
}

// A save killed at any moment leaves the history as the last whole save wrote it.
TEST(HistoryStore, ASaveKilledAtAnyMomentLeavesTheLastWholeFile)
{
    QTemporaryDir tmp;
    std::vector<std::vector<CardRecord>> versions(2);
    for (int v = 0; v < 2; ++v)
        for (int c = 0; c < 40; ++c) {
            CardRecord r = card(QByteArray("V" + QByteArray::number(v) + "C" + QByteArray::number(c)).constData(),
                                "2024-05-01T10:00:00Z");
            r.files.assign(500, r.files[0]);
            versions[size_t(v)].push_back(std::move(r));
        }
    const QByteArray texts[2] = {encodeCardRecords(versions[0]), encodeCardRecords(versions[1])};
    ASSERT_TRUE(HistoryStore(tmp.path()).saveChecked(versions[0]));

    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HistoryStore store(tmp.path());
            (void)store.load();
            for (int i = 0;; ++i)
                (void)store.saveChecked(versions[size_t(i % 2 == 0 ? 1 : 0)]);
        }
        usleep(useconds_t(2000 + round * 7919 % 60000));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const QByteArray now = readFile(tmp.path() + QStringLiteral("/history.json"));
        EXPECT_TRUE(now == texts[0] || now == texts[1]) << now.size() << " bytes";
        HistoryStore reader(tmp.path());
        EXPECT_EQ(reader.load().size(), 40u);
    }
}

// A save that fails says why in the words of its real cause, each cause made for real: a drive
// full to the last block, one mounted read-only, a drive over its user's quota (a FUSE drive
// that answers writes as a quota does), and, for an ordinary user, a history folder that can't
// be made where its parent is not writable.
TEST(HistoryStore, AFailedSaveNamesItsRealCause)
{
    const std::vector<CardRecord> list = {card("A001", "2024-05-01T10:00:00Z")};
    QTemporaryDir tmp;
    QMap<QString, QString> told, expected;
    QStringList skipped;
    const auto failure = [](const Result<void> &saved) { return saved ? QStringLiteral("saved") : saved.error().message; };

    QString why;
    if (LoopVolume::available(LoopVolume::Kind::ext4, &why)) {
        LoopVolume full(LoopVolume::Kind::ext4);
        ASSERT_TRUE(full.ok() && full.mount()) << full.error().toStdString();
        HistoryStore store(full.mountPoint() + QStringLiteral("/ZELK Offload"));
        {
            // To the last block: big pieces first, then ever smaller ones.
            QFile filler(full.mountPoint() + QStringLiteral("/filler"));
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            for (const int piece : {1 << 20, 1 << 12, 1}) {
                const QByteArray block(piece, 'x');
                while (filler.write(block) == block.size()) {
                }
            }
        }
        ::sync();
        told[QStringLiteral("a full drive")] = failure(store.saveChecked(list));
        expected[QStringLiteral("a full drive")] = QStringLiteral("无法写入历史记录：磁盘空间不足");

        LoopVolume readOnly(LoopVolume::Kind::ext4);
        ASSERT_TRUE(readOnly.ok() && readOnly.mount()) << readOnly.error().toStdString();
        HistoryStore onReadOnly(readOnly.mountPoint() + QStringLiteral("/ZELK Offload"));
        ASSERT_EQ(runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), readOnly.mountPoint()}).exitCode, 0);
        told[QStringLiteral("a read-only drive")] = failure(onReadOnly.saveChecked(list));
        expected[QStringLiteral("a read-only drive")] = QStringLiteral("无法写入历史记录：磁盘是只读的");
    } else {
        skipped << why;
    }

    if (const auto no = GatedMount::unavailable(); !no) {
        const QString backing = tmp.filePath(QStringLiteral("backing")), at = tmp.filePath(QStringLiteral("quota"));
        ASSERT_TRUE(QDir().mkpath(backing) && QDir().mkpath(at));
        GatedMount quota(backing, at);
        ASSERT_FALSE(quota.error()) << quota.error()->toStdString();
        HistoryStore store(at + QStringLiteral("/ZELK Offload"));
        quota.refuseWrites(EDQUOT);
        told[QStringLiteral("a quota")] = failure(store.saveChecked(list));
        expected[QStringLiteral("a quota")] = QStringLiteral("无法写入历史记录：超出磁盘配额");
    } else {
        skipped << *no;
    }

    if (const auto user = OrdinaryUser::get(&why)) {
        const QString parent = tmp.filePath(QStringLiteral("share"));
        ASSERT_TRUE(QDir().mkpath(parent));
        ASSERT_TRUE(OrdinaryUser::open(parent));
        ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), 0555), 0);
        int answer[2];
        ASSERT_EQ(pipe(answer), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(answer[0]);
            if (setgroups(0, nullptr) != 0 || setresgid(user->gid, user->gid, user->gid) != 0
                || setresuid(user->uid, user->uid, user->uid) != 0)
                _exit(2);
            HistoryStore store(parent + QStringLiteral("/ZELK Offload"));
            const QByteArray text = failure(store.saveChecked({})).toUtf8();
            _exit(write(answer[1], text.constData(), size_t(text.size())) == text.size() ? 0 : 1);
        }
        close(answer[1]);
        QByteArray text;
        char buf[512];
        for (ssize_t n; (n = read(answer[0], buf, sizeof buf)) > 0;)
            text.append(buf, n);
        close(answer[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        told[QStringLiteral("no permission for the folder")] = QString::fromUtf8(text);
        expected[QStringLiteral("no permission for the folder")] = QStringLiteral("无法写入历史记录：没有权限");
    } else {
        skipped << why;
    }

    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(told.value(it.key()), it.value()) << it.key().toStdString();
    if (expected.isEmpty())
        GTEST_SKIP() << skipped.join(QStringLiteral("; ")).toStdString();
    for (const QString &s : skipped)
        std::cout << "[ SKIPPED  ] part of the table: " << s.toStdString() << std::endl;
}

// The history on a drive of its own, mounted at the history's folder. While the drive is away
// (its empty mount point left behind, that mount point removed, or a tmpfs open to all mounted
// over it), nothing at the folder's path is made, written, removed or changed in mode: not by the
// store that has the history in hand (a save, the folder made again, the thumbnail folder asked
// for, a record's thumbnails removed), nor by a store made at the next start that awaits the drive.
TEST(HistoryStore, NothingIsMadeOrChangedWhereTheHistorysDriveIsNot)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    enum class Away { unplugged, mountPointRemoved, covered };
    const std::pair<const char *, Away> cases[] = {{"unplugged, its empty mount point left", Away::unplugged},
                                                   {"unplugged and its mount point removed", Away::mountPointRemoved},
                                                   {"covered by a tmpfs open to all", Away::covered}};
    for (const auto &[name, away] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(QStringLiteral("ZELK Offload"));
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
        LoopVolume drive(LoopVolume::Kind::ext4);
        ASSERT_TRUE(drive.ok() && drive.mount(dir)) << drive.error().toStdString();
        HistoryStore running(dir);
        ASSERT_FALSE(running.loadAtStart().driveMissing);
        CardRecord r = card("A001", "2024-05-01T10:00:00Z");
        r.files[0].clip = ClipInfo{};
        r.files[0].clip->thumbnail = QStringLiteral("0B0E3F6A-64F3-4C1B-9D8E-0A5C2E4F1B7D.jpg");
        ASSERT_TRUE(running.saveChecked({r}));
        ASSERT_TRUE(running.ownThumbsDir());
        const std::optional<HistoryStore::Drive> onDrive = running.drive();
        ASSERT_TRUE(onDrive);

        if (away != Away::covered) {
            ASSERT_TRUE(drive.unmount()) << drive.error().toStdString();
        }
        bool covered = false;
        const auto uncover = qScopeGuard([&] {
            if (covered)
                runTool(QStringLiteral("umount"), {dir});
        });
        if (away == Away::mountPointRemoved) {
            ASSERT_TRUE(QDir().rmdir(dir));
        }
        if (away == Away::covered) {
            ASSERT_EQ(runTool(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m,mode=1777", "zelk-cover", dir}).exitCode, 0);
            covered = true;
            // What the cover holds under the history's names is not the history's.
            writeFile(dir + QStringLiteral("/Thumbnails/") + *r.files[0].clip->thumbnail, "the cover's");
            ASSERT_EQ(::chmod(QFile::encodeName(dir + QStringLiteral("/Thumbnails")).constData(), 0755), 0);
        }
        const auto state = [&] {
            QStringList out = statModes({dir, dir + QStringLiteral("/Thumbnails")});
            out << entryNames(tmp.path()) << (QFileInfo::exists(dir) ? entryNames(dir) : QStringList{"-"});
            if (QFileInfo::exists(dir + QStringLiteral("/Thumbnails")))
                out << entryNames(dir + QStringLiteral("/Thumbnails"));
            return out;
        };
        const QStringList before = state();

        HistoryStore next(dir);
        next.expectDrive(onDrive, QDir::homePath());
        const HistoryStore::Loaded atStart = next.loadAtStart();
        EXPECT_TRUE(atStart.driveMissing);
        EXPECT_EQ(atStart.driveCovered, away == Away::covered);
        for (const HistoryStore *store : {&running, &next}) {
            SCOPED_TRACE(store == &running ? "the store in hand" : "the store of the next start");
            // Hidden under the cover the drive is still mounted: told as covered, also at a start.
            EXPECT_EQ(store->vanished(), away == Away::covered ? HistoryStore::Vanished::driveCovered
                                         : store == &running   ? HistoryStore::Vanished::driveGone
                                                               : HistoryStore::Vanished::driveMissing);
            const Result<void> saved = store->saveChecked({r, card("A002", "2024-05-01T11:00:00Z")});
            ASSERT_FALSE(saved);
            EXPECT_TRUE(saved.error().message.startsWith(QStringLiteral("历史记录所在的盘（"))) << saved.error().message.toStdString();
            EXPECT_FALSE(store->remakeFolder());
            EXPECT_EQ(store->ownThumbsDir(), std::nullopt);
            store->removeThumbnails(r);
            EXPECT_EQ(state(), before);
        }
    }
}

// A file another hand changed a known card in is kept whole before this store's save replaces
// it: as a copy of the user's alone, not a second name that keeps the other writer's mode.
TEST(HistoryStore, AFileKeptBeforeAMergeIsTheUsersAlone)
{
    const UmaskScope desktop(022);
    QTemporaryDir tmp;
    HistoryStore mine(tmp.path());
    CardRecord r = card("A001", "2024-05-01T10:00:00Z");
    ASSERT_TRUE(mine.saveChecked({r}));
    {
        HistoryStore other(tmp.path());
        std::vector<CardRecord> theirs = other.load();
        ASSERT_EQ(theirs.size(), 1u);
        theirs[0].destinations << QStringLiteral("/mnt/c");
        ASSERT_TRUE(other.saveChecked(theirs));
    }
    const QString file = tmp.filePath(QStringLiteral("history.json"));
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    const QByteArray theirText = readFile(file);

    r.cardName = QStringLiteral("A001 again");
    ASSERT_TRUE(mine.saveChecked({r}));
    const std::optional<HistoryStore::Merged> merged = mine.takeMerged();
    ASSERT_TRUE(merged && merged->keptAs);
    const QString kept = tmp.filePath(*merged->keptAs);
    EXPECT_EQ(readFile(kept), theirText);
    EXPECT_EQ(statModes({kept, file}), QStringList({"600", "600"}));
}
