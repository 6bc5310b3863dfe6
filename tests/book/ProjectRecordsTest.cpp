/*
 * Checks the project book from its stored JSON up to what the views, the set-up page and a copy
 * get from it. The first tests work on decoded records alone. The later ones write a settings file
 * and a history into a Fixture, start a whole AppModel on them, and compare the model's book with
 * the one stored. Tests of drive folders mount loop images, which needs root, and skip where that
 * can't be done. The model looks at drives asynchronously, so those tests pump events through
 * waitFor until the expected state shows, and call on a result only after that.
 */
#include "book/ProjectRecords.h"

#include "HistoryStore.h"
#include "PlatformFiles.h"
#include "DriveGuard.h"
#include "LoopVolume.h"
#include "TestFiles.h"
#include "model/AppModel.h"
#include "projects/ProjectBook.h"
#include "runs/Runs.h"
#include "setup/Sources.h"
#include "platform/MountMonitor.h"
#include "platform/SettingsStore.h"
#include "proxies/ProxyBatches.h"
#include "settings/CopySettings.h"
#include "TestFiles.h"
#include "WaitFor.h"

#include <QSignalSpy>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <unistd.h>

namespace {
QUrl dirUrl(const QString &path) { return QUrl::fromLocalFile(path); }

// True only when the program ran to its end within 20 seconds and returned 0. A program that isn't
// installed gives false as well, as there is nothing to wait for, so callers can treat a missing
// tool and a failed one alike.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A model over its own settings file and history, started as the program starts it.
struct Fixture {
    // Declared first and so destroyed last: the settings file and the history live in this
    // directory, and the model and its store have to be gone before it is removed. For the same
    // reason the model comes after the settings it points to.
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AppModel> model;
    MountMonitor *monitor = nullptr;   // for the next start(); the model then owns it

    QString settingsFile() const { return dir.filePath("ZELK.json"); }
    SettingsStore stored() const { return SettingsStore(settingsFile()); }
    void storeBook(const QByteArray &json) { SettingsStore(settingsFile()).setData("zelkProjects", json); }
    // The assertion leaves only this helper when it fails, not the test that called it. The test
    // is marked failed but runs on to its next line.
    void storeHistory(const std::vector<CardRecord> &records)
    {
        ASSERT_TRUE(HistoryStore(dir.filePath("history")).saveChecked(records).ok());
    }
    // Can be called again in one test to play a restart over the same files: a new store and a new
    // model are built, and what they know can come only from the directory. References got from an
    // earlier call are dead after it.
    AppModel &started()
    {
        // The old model goes first because it holds a plain pointer to the settings store, which
        // the next line replaces.
        model.reset();
        settings = std::make_unique<SettingsStore>(settingsFile());
        // The exchange hands the monitor over and leaves null behind, so a second start doesn't
        // give the new model a monitor that the first one owned and took with it.
        model = std::make_unique<AppModel>(nullptr, std::make_shared<HistoryStore>(dir.filePath("history")),
                                           settings.get(), nullptr, AppServices{.mounts = std::exchange(monitor, nullptr)});
        model->start({"zelk"}, std::nullopt);
        QElapsedTimer t;
        t.start();
        // Starting finishes through the event loop, so events have to be run here. The wait ends
        // after 5 seconds at the latest, and the check below then reports a start that never
        // finished.
        while (!model->isStarted() && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and
        // can't stand in a function that returns a reference.
        EXPECT_TRUE(model->isStarted());
        return *model;
    }
    // Reads the book back through a store of its own, not through the model, so that comparing it
    // with projectBook() shows that memory and storage agree. It also fails the test if what was
    // stored doesn't decode whole.
    std::vector<ZelkProject> storedBook() const
    {
        const DecodedBook b = decodeProjectBook(stored().dataValue("zelkProjects").value_or(QByteArray()));
        EXPECT_TRUE(b.whole);
        return b.projects;
    }
};

// Everything but the project name and the start is the same in each record, so tests can tell
// records apart only by these two. The name is taken as given, blanks included, since several
// tests are about how names are trimmed and matched.
CardRecord record(const QString &project, const QString &start)
{
    CardRecord r;
    r.id = QUuid::createUuid();
    r.projectName = project;
    r.cardName = "A001";
    r.sourcePath = "/media/A001";
    r.start = QDateTime::fromString(start, Qt::ISODate);
    r.end = r.start.addSecs(60);
    return r;
}

// The id is fixed by the caller and the time is always the same, so two projects made here differ
// only where a test makes them differ. The quarter second is exact both in binary and in
// milliseconds, so the time comes back equal after being written and read.
ZelkProject projectNamed(const QString &name, const QString &id)
{
    ZelkProject p;
    p.id = QUuid(id);
    p.name = name;
    p.updatedAt = fromReferenceSeconds(800000000.25);
    return p;
}

QByteArray bookJson(const std::vector<ZelkProject> &projects) { return encodeProjectBook(projects); }

// The macro ends in an open statement that the caller's semicolon closes. GTEST_SKIP returns from
// the function it stands in, so this belongs directly in a test's body: in a helper it would leave
// only the helper.
#define NEED_ROOT()                                                                                \
    if (::geteuid() != 0)                                                                          \
    GTEST_SKIP() << "needs root to mount volumes"

// Drives for one test: ext4 loop images mounted at <tmp>/<n>/<name>, so the mount point's last
// component is the drive's name.
struct Drives {
    // Declared before the volumes so that it is destroyed after them: the images are mounted below
    // this directory, and they have to be let go before it is removed.
    QTemporaryDir dir;
    std::vector<std::unique_ptr<LoopVolume>> volumes;
    int next = 0;
    // Returns null when the image, the UUID change or the mount fails, and callers have to check
    // for it. The pointer belongs to this struct and stays good when more drives are added,
    // because the vector moves only the unique_ptrs, not the volumes.
    LoopVolume *add(const QString &name, bool clearUuid = false)
    {
        auto v = std::make_unique<LoopVolume>(LoopVolume::Kind::ext4);
        if (!v->ok())
            return nullptr;
        // Done between making the image and mounting it, while no file system is in use on the
        // device. A drive without a UUID can be known only by its name, which is the case some
        // tests need.
        if (clearUuid && !run("tune2fs", {"-f", "-U", "clear", v->devicePath()}))
            return nullptr;
        // The running number gives each drive a parent of its own, so two drives can share a name:
        // the first BACKUP is mounted at 0/BACKUP and the second at 1/BACKUP.
        const QString at = dir.filePath(QString::number(next++) + "/" + name);
        QDir().mkpath(at);
        if (!v->mount(at))
            return nullptr;
        volumes.push_back(std::move(v));
        return volumes.back().get();
    }
};

// Camera-card drives for one test: exFAT images through FUSE, labelled, mounted at
// <tmp>/<n>/<label>.
struct FuseDrives {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<LoopVolume>> volumes;
    int next = 0;
    LoopVolume *add(const QString &label)
    {
        auto v = std::make_unique<LoopVolume>(LoopVolume::Kind::exfat);
        // An exFAT drive carries its name as a label in the file system, so it is written before
        // mounting. The directory name below repeats it, which makes the label and the mount
        // point's last component agree.
        if (!v->ok() || !run("exfatlabel", {v->devicePath(), label}))
            return nullptr;
        const QString at = dir.filePath(QString::number(next++) + "/" + label);
        QDir().mkpath(at);
        if (!v->mount(at))
            return nullptr;
        volumes.push_back(std::move(v));
        return volumes.back().get();
    }
};

// A label no other test's drive has while this one runs (exFAT labels are at most 11 long).
QString shuttleLabel() { return QStringLiteral("SHUT%1").arg(::getpid() % 1000000); }

// Looks at the list the model holds now and asks for no new one. The list is filled in the
// background, so tests poll this in waitFor after a mount, an unmount or a start.
bool listedAt(AppModel &m, const QString &mountPoint)
{
    const auto &v = m.sources()->volumes();
    return std::any_of(v.begin(), v.end(), [&](const VolumeInfo &i) { return i.url == mountPoint; });
}

// Root is checked first, so without it the skip names that reason and the file system isn't
// probed. The if statement's own variable keeps the reason text out of the test's scope.
#define NEED_EXFAT()                                                                               \
    NEED_ROOT();                                                                                   \
    if (QString why; !LoopVolume::available(LoopVolume::Kind::exfat, &why))                       \
    GTEST_SKIP() << why.toStdString()

#define NEED_EXT4()                                                                                \
    NEED_ROOT();                                                                                   \
    if (QString why; !LoopVolume::available(LoopVolume::Kind::ext4, &why))                        \
    GTEST_SKIP() << why.toStdString()
}

// ---- Records ----

TEST(ZelkProject, StoredFormReadsAndWritesBackUnchanged)
{
    // The first entry fills the optional fields, while the second leaves out version, role,
    // ownerName and invite and has empty lists. Writing back has to keep that difference: a field
    // that was absent must not come back as null or empty.
    const QByteArray stored = R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Alpha",
        "settings":{"drives":[{"uuid":"0B1C2D3E-0000-4000-8000-000000000001","volume":"SHUTTLE_A","folder":"Jobs/Film"},
                              {"volume":"BACKUP","folder":""}],
                    "structure":"projectDate","strict":true,"proxy":{"on":true,"preset":"h264720p"}},
        "updatedAt":787654321.5,"version":7,"role":"owner","ownerName":"Lin",
        "members":[{"id":"u1","name":"Lin","role":"owner","joinedAt":"2025-01-02T03:04:05Z"},{"id":"u2","name":"Mo","role":"member"}],
        "invite":{"code":"ABCD-1234","expiresAt":"2025-02-01T00:00:00Z"},"dirty":false},
        {"id":"00000000-0000-4000-8000-0000000000AB","name":"b","settings":{"drives":[]},"updatedAt":0,"members":[],"dirty":true}])";
    const DecodedBook book = decodeProjectBook(stored);
    ASSERT_TRUE(book.whole);
    ASSERT_EQ(book.projects.size(), 2u);
    // Compared as parsed documents, so the order of keys and the white space don't count, but each
    // key and value does.
    EXPECT_EQ(QJsonDocument::fromJson(encodeProjectBook(book.projects)), QJsonDocument::fromJson(stored));
    const ZelkProject &alpha = book.projects[0];
    // Stored times count seconds from the start of 2001 in UTC. 787654321.5 seconds are 9116 days
    // and 31921.5 seconds, which gives 17 December 2025, 08:52:01.5.
    EXPECT_EQ(alpha.updatedAt, QDateTime(QDate(2025, 12, 17), QTime(8, 52, 1, 500), Qt::UTC));
    // A label is the drive's name and the folder joined by " / ". For a drive's root, whose folder
    // is empty, it is the name alone, with no separator left hanging.
    EXPECT_EQ(alpha.settings.drives[0].label(), "SHUTTLE_A / Jobs/Film");
    EXPECT_EQ(alpha.settings.drives[1].label(), "BACKUP");
    EXPECT_TRUE(alpha.shared());
}

// A write cut short or a spoilt byte costs only the entries it hit: the reader finds each entry
// by its brackets, never fooled by brackets, commas or quotes inside a name.
TEST(ZelkProject, ABookCutShortOrSpoiltInPlacesKeepsEveryEntryThatReads)
{
    // The name holds a closing quote, brackets and a comma in the very order that separates two
    // entries. A reader that merely searched for "},{" would cut this entry in two.
    std::vector<ZelkProject> book{projectNamed(R"(A "},{" \ ])", "00000000-0000-4000-8000-000000000001"),
                                  projectNamed("B", "00000000-0000-4000-8000-000000000002"),
                                  projectNamed("C", "00000000-0000-4000-8000-000000000003")};
    book[1].settings.drives = {{QString("UUID-B"), "Shuttle", "B [1]"}};
    const QByteArray whole = bookJson(book);
    // Where the second and third entries begin in "[first,second,third]".
    const auto length = [](const ZelkProject &p) { return QJsonDocument(toJson(p)).toJson(QJsonDocument::Compact).size(); };
    // The opening bracket is at 0, so the first entry starts at 1 and its comma is at 1 + length.
    // The second entry begins one further on, and the third follows from it by the same sum.
    const qsizetype second = 1 + length(book[0]) + 1, third = second + length(book[1]) + 1;
    // Proves the offsets before they are used: two back from an entry's start must be the end of
    // the one before, then the comma. If the encoder began to write spaces, this would fail here
    // and not in the cases below.
    ASSERT_EQ(whole.mid(second - 2, 3), "},{");
    ASSERT_EQ(whole.mid(third - 2, 3), "},{");
    QByteArray spoilt = whole;
    // Compact JSON writes its keys in sorted order, so an entry starts with {"dirty": and the
    // colon is the ninth byte, at offset 8. Losing it spoils this one object and leaves the
    // brackets that mark its end.
    spoilt[second + 8] = '#';   // the colon after the first key
    struct Case { const char *name; QByteArray stored; std::vector<size_t> kept; int dropped; };
    // An entry counts as dropped when some of it was there but couldn't be read. Cutting right
    // after a comma therefore drops none, as nothing of the third entry is left to count, and text
    // that is no array has no entries to lose.
    const Case cases[] = {
        {"cut inside the last entry", whole.left(third + 30), {0, 1}, 1},
        {"cut right after a comma", whole.left(third), {0, 1}, 0},
        {"cut inside the first entry", whole.left(12), {}, 1},
        {"a spoilt byte in the second entry", spoilt, {0, 2}, 1},
        {"no array at all", "{\"id\":", {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedBook b = decodeProjectBook(c.stored);
        // The decoder must say that the book isn't whole even when it dropped no entry, as in the
        // cut after a comma. The model relies on this to keep the raw value before writing the
        // book anew.
        EXPECT_FALSE(b.whole);
        std::vector<ZelkProject> want;
        for (size_t i : c.kept)
            want.push_back(book[i]);
        EXPECT_EQ(b.projects, want);
        EXPECT_EQ(b.dropped, c.dropped);
    }
}

TEST(ZelkProject, SharedAndClearingTheCloudFields)
{
    ZelkProject p = projectNamed("P", "00000000-0000-4000-8000-000000000001");
    // An owner who is the only member doesn't make a project shared. It takes a second member or,
    // as two lines further on, an open invite.
    p.members = {{"u1", "Lin", "owner", std::nullopt}};
    p.role = "owner";
    EXPECT_FALSE(p.shared());
    p.invite = ProjectInvite{"CODE", "2025-01-01"};
    EXPECT_TRUE(p.shared());

    struct Case { std::optional<QString> role; bool newId; };
    // Only a project held as a member gets a new id, since the old one belongs to somebody else's
    // project. An owner's project and one without a role keep theirs.
    for (const Case &c : {Case{QString("member"), true}, Case{QString("owner"), false}, Case{std::nullopt, false}}) {
        SCOPED_TRACE(c.role.value_or("none").toStdString());
        ZelkProject q = p;
        q.role = c.role;
        q.version = 4;
        q.dirty = true;
        q.clearCloudFields();
        EXPECT_EQ(q.id != p.id, c.newId);
        EXPECT_FALSE(q.dirty);
        // Each of these is an optional, so the test is that no value is left, not that the value
        // is false or zero.
        EXPECT_FALSE(q.role || q.version || q.invite || q.ownerName);
        EXPECT_TRUE(q.members.empty());
        // The name and the time are the user's own data and not the cloud's, so clearing leaves
        // them, and the time isn't moved to now.
        EXPECT_EQ(q.name, p.name);
        EXPECT_EQ(q.updatedAt, p.updatedAt);
        EXPECT_FALSE(q.shared());
    }
}

// ---- The book ----

TEST(ProjectBook, LoadingMergesNamesAndAddsTheHistorysProjects)
{
    // Names are matched without regard to case or surrounding blanks, so "Alpha" and " alpha" are
    // one project and must become one entry.
    ZelkProject shared = projectNamed("Alpha", "00000000-0000-4000-8000-000000000001");
    shared.version = 3;
    shared.members = {{"u1", "Lin", "owner", std::nullopt}, {"u2", "Mo", "member", std::nullopt}};
    shared.settings.drives = {{QString("UUID-A"), "A", "Film"}};
    ZelkProject local = projectNamed(" alpha", "00000000-0000-4000-8000-000000000002");
    local.dirty = true;
    // One of these folders is on a drive the shared project already has, the other on a new one.
    // Merging goes by drive: A / Other is left out because UUID-A is known, and only B / x is
    // added.
    local.settings.drives = {{QString("UUID-A"), "A", "Other"}, {std::nullopt, "B", "x"}};
    ZelkProject localOnSameDrive = local;
    localOnSameDrive.settings.drives = {{QString("UUID-A"), "A", "Other"}};
    // These two are equal but for id and spelling, and both carry the same time, so nothing but
    // their order in the book can decide. The first one stays.
    ZelkProject earlier = projectNamed("Tie", "00000000-0000-4000-8000-000000000003");
    ZelkProject later = projectNamed("TIE", "00000000-0000-4000-8000-000000000004");

    {
        SCOPED_TRACE("the shared one wins and gains the drive it did not know");
        Fixture f;
        // The local project is stored ahead of the shared one, so the result shows that being
        // shared counts for more than coming first.
        f.storeBook(bookJson({local, shared, earlier, later}));
        AppModel &m = f.started();
        ASSERT_EQ(m.projects()->projectBook().size(), 2u);
        ZelkProject want = shared;
        want.settings.drives.push_back({std::nullopt, "B", "x"});
        // Gaining a drive is a change the server doesn't have yet, so the merged project is marked
        // to be sent. In the next block nothing is gained and the mark stays off.
        want.dirty = true;
        EXPECT_EQ(m.projects()->projectBook()[0], want);
        EXPECT_EQ(m.projects()->projectBook()[1], earlier);
        EXPECT_EQ(f.storedBook(), m.projects()->projectBook());
        // Merging duplicates is no damage: the book read whole, so no raw copy is put aside.
        EXPECT_FALSE(f.stored().contains("zelkProjects.unreadable"));
    }
    {
        SCOPED_TRACE("no new drive: the shared one as stored");
        Fixture f;
        f.storeBook(bookJson({shared, localOnSameDrive}));
        EXPECT_EQ(f.started().projects()->projectBook(), std::vector<ZelkProject>{shared});
    }
    {
        SCOPED_TRACE("no book: the history's names, oldest spelling first, one per key");
        Fixture f;
        // The newer record comes first in the list, so the spelling is chosen by start time: "day"
        // of 1 March wins over "DAY" of 2 March. The blank name is the oldest of all and must
        // still make no project.
        f.storeHistory({record("DAY", "2025-03-02T10:00:00Z"), record("day", "2025-03-01T10:00:00Z"),
                        record("  ", "2025-02-01T10:00:00Z")});
        AppModel &m = f.started();
        ASSERT_EQ(m.projects()->projectBook().size(), 1u);
        EXPECT_EQ(m.projects()->projectBook()[0].name, "day");
        EXPECT_TRUE(m.projects()->projectBook()[0].dirty);
        EXPECT_TRUE(m.projects()->projectBook()[0].settings.drives.empty());
        // The setting is an optional, so this says that nothing was chosen, not that strict is
        // off. The history alone doesn't tell which choices a copy was made with.
        EXPECT_FALSE(m.projects()->projectBook()[0].settings.strict);
        EXPECT_EQ(f.storedBook(), m.projects()->projectBook());
    }
}

TEST(ProjectBook, HistoryProjectsTakeTheirRememberedCopysChoices)
{
    Fixture f;
    // The remembered choices are keyed by the trimmed name, while the record below has blanks
    // around it. The project gets them only if the name is trimmed before the look-up.
    SettingsStore(f.settingsFile()).setData("projectLastCopy", R"({"Night":{"destinations":[],"strict":true,
        "hashes":"md5","manifest":"ascMHL","folderStructure":"projectDateCamera"}})");
    f.storeHistory({record(" Night ", "2025-03-01T10:00:00Z")});
    AppModel &m = f.started();
    ASSERT_EQ(m.projects()->projectBook().size(), 1u);
    const ProjectSettings &s = m.projects()->projectBook()[0].settings;
    EXPECT_EQ(s.strict, true);
    EXPECT_EQ(s.structure, "projectDateCamera");
    // The remembered copy says nothing about proxies, so the project's choice stays unset and
    // isn't stored as off.
    EXPECT_FALSE(s.proxy);
}

TEST(ProjectBook, OneUnreadableEntryLeavesTheOthersAndKeepsTheRawValue)
{
    Fixture f;
    QJsonArray entries = QJsonDocument::fromJson(bookJson({projectNamed("Kept", "00000000-0000-4000-8000-000000000001"),
                                                           projectNamed("Broken", "00000000-0000-4000-8000-000000000002")}))
                             .array();
    QJsonObject broken = entries[1].toObject();
    broken.remove("id");   // without its identity an entry can't be taken
    entries[1] = broken;
    // Indented, unlike the compact form the book is written in. Comparing the kept value with
    // these bytes shows that it was put aside as it stood and not encoded again.
    const QByteArray raw = QJsonDocument(entries).toJson();
    f.storeBook(raw);
    f.storeHistory({record("Day", "2025-03-01T10:00:00Z")});
    AppModel &m = f.started();
    // One entry was read and one comes from the history, added after it. The broken entry is not
    // taken in under its name, although the name itself would have read.
    ASSERT_EQ(m.projects()->projectBook().size(), 2u);
    EXPECT_EQ(m.projects()->projectBook()[0].name, "Kept");
    EXPECT_EQ(m.projects()->projectBook()[1].name, "Day");
    EXPECT_EQ(f.stored().dataValue("zelkProjects.unreadable"), raw);
    EXPECT_EQ(f.storedBook(), m.projects()->projectBook());
    EXPECT_TRUE(m.projects()->projectBook()[1].salvaged);   // perhaps the lost one: not sent as it is
    // The text names the entries that came through untouched, gives only a count for the one that
    // couldn't be read, and names the one rebuilt from the history. It then says that these won't
    // be uploaded over the account's projects and that the raw list was kept.
    EXPECT_EQ(m.alert(), "项目列表损坏，项目“Kept”已完整保留（设置和备份盘文件夹不变）；项目列表中有 1 个项目无法读取，已略过；"
                         "项目“Day”不在读出的项目列表中，已按拷卡记录重新建立；"
                         "这些项目不会上传覆盖账号上的项目：登录后以账号上的同名项目为准；原始项目列表已原样另存。");
}

// A project whose identity reads is mended in place: its id, server version, role, members and
// drive folders stay, and only the values that don't read take their defaults.
TEST(ProjectBook, AnEntryWithBadValuesIsMendedKeepingItsLinks)
{
    // Alpha has a version, a role and members, so it is known to the server, while Beta has none
    // of these. Both lose their dirty mark below, and the missing mark is filled in differently
    // for each.
    ZelkProject shared = projectNamed("Alpha", "00000000-0000-4000-8000-000000000001");
    shared.version = 7;
    shared.role = "owner";
    shared.ownerName = "Lin";
    shared.members = {{"u1", "Lin", "owner", std::nullopt}, {"u2", "Mo", "member", QString("2025-01-01")}};
    shared.settings.drives = {{QString("UUID-A"), "A", "Film"}, {std::nullopt, "B", ""}};
    shared.settings.structure = "projectDateCamera";
    shared.settings.strict = true;
    ZelkProject local = projectNamed("Beta", "00000000-0000-4000-8000-000000000002");
    local.dirty = true;
    const ZelkProject good = projectNamed("Gamma", "00000000-0000-4000-8000-000000000003");

    QJsonArray entries = QJsonDocument::fromJson(bookJson({shared, local, good})).array();
    QJsonObject a = entries[0].toObject();
    QJsonObject settings = a["settings"].toObject();
    settings["strict"] = "yes";                       // a bad value
    QJsonArray drives = settings["drives"].toArray();
    drives.append(QJsonObject{{"volume", 3}});        // a bad drive folder among good ones
    settings["drives"] = drives;
    a["settings"] = settings;
    QJsonArray members = a["members"].toArray();
    // A string where an object belongs. Only this element is dropped: the two members before it
    // stay, and so the project still counts as shared.
    members.append("not a member");
    a["members"] = members;
    a.remove("dirty");
    entries[0] = a;
    QJsonObject b = entries[1].toObject();
    b["updatedAt"] = "yesterday";
    b.remove("dirty");
    // The whole settings value is unusable, not just a part of it. All of its fields take their
    // defaults, which is what projectNamed gave Beta, so the expected project needs no change
    // there.
    b["settings"] = 5;
    entries[1] = b;
    const QByteArray raw = QJsonDocument(entries).toJson();

    Fixture f;
    f.storeBook(raw);
    // Both names are already in the book, one in another case. No project is rebuilt from the
    // history, so the count stays at three and the alert speaks of none.
    f.storeHistory({record("alpha", "2025-03-01T10:00:00Z"), record("Beta", "2025-03-01T11:00:00Z")});
    AppModel &m = f.started();
    ASSERT_EQ(m.projects()->projectBook().size(), 3u);
    ZelkProject wantShared = shared;
    wantShared.settings.strict.reset();
    wantShared.dirty = false;   // on the server: its copy there is taken, not defaults pushed over it
    wantShared.salvaged = true;
    EXPECT_EQ(m.projects()->projectBook()[0], wantShared);
    EXPECT_TRUE(m.projects()->projectBook()[0].shared());
    ZelkProject wantLocal = local;
    // A time that doesn't read becomes the zero of the stored scale, the oldest value it normally
    // holds, and not the present, so the mended entry doesn't look newer than any real change.
    wantLocal.updatedAt = fromReferenceSeconds(0);
    wantLocal.dirty = true;     // never on the server: sent once the server's list shows no such project
    wantLocal.salvaged = true;
    EXPECT_EQ(m.projects()->projectBook()[1], wantLocal);
    EXPECT_EQ(m.projects()->projectBook()[2], good);
    EXPECT_EQ(f.stored().dataValue("zelkProjects.unreadable"), raw);
    EXPECT_EQ(f.storedBook(), m.projects()->projectBook());
    EXPECT_EQ(m.alert(), "项目列表损坏，项目“Gamma”已完整保留（设置和备份盘文件夹不变）；"
                         "项目“Alpha”、“Beta”的部分设置无法读取，项目、成员和备份盘文件夹均已保留，"
                         "无法读取的设置已恢复为默认值；这些项目不会上传覆盖账号上的项目：登录后以账号上的同名项目为准；"
                         "原始项目列表已原样另存。");

    // Stored mended, the next start reads it whole and says nothing.
    const std::vector<ZelkProject> mended = m.projects()->projectBook();
    // The copy above was taken first, as the book goes with its model. The new start has only the
    // stored form to go on.
    f.model.reset();
    EXPECT_EQ(f.started().projects()->projectBook(), mended);
    EXPECT_TRUE(f.model->alert().isEmpty());
}

// Every stored form that can't be read whole is kept, exactly as stored, before the book is
// written again; one already kept is never replaced by the next.
TEST(ProjectBook, AValueThatCantBeReadWholeIsKeptAsStoredBeforeTheBookIsWritten)
{
    const QByteArray book = bookJson({projectNamed("Kept", "00000000-0000-4000-8000-000000000001")});
    struct Case { const char *name; QJsonValue stored; };
    // The store wraps binary data in an object as base64 under "data". The cases break this at
    // each level: a bad character in the base64, no wrapper at all, another type, and sound base64
    // around half a book. The array and the string hold a readable book, yet are not taken as one.
    const Case cases[] = {
        {"base64 with one bad character", QJsonObject{{"data", QString::fromLatin1(book.toBase64()).insert(4, u'!')}}},
        {"a plain JSON array", QJsonDocument::fromJson(book).array()},
        {"a bare string", QString::fromUtf8(book)},
        {"base64 that decodes to no book", QJsonObject{{"data", QString::fromLatin1(QByteArray("[{\"id\":").toBase64())}}},
        {"a number", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The file itself, once the model's store has written what it holds.
        const auto storeRaw = [&](const QJsonValue &value) {
            // A change the store still holds could be written later over the value put in here, so
            // it is flushed first. Before the first start there is no store and nothing to flush.
            if (f.settings) {
                ASSERT_TRUE(f.settings->flush());
            }
            // Only the one key is replaced. The rest of the file, the values kept under other keys
            // among them, has to survive for the second and third starts.
            QJsonObject file = QJsonDocument::fromJson(readFile(f.settingsFile())).object();
            file.insert("zelkProjects", value);
            writeFile(f.settingsFile(), QJsonDocument(file).toJson());
        };
        const auto fileValue = [&](const QString &key) {
            if (f.settings) {
                EXPECT_TRUE(f.settings->flush());
            }
            return QJsonDocument::fromJson(readFile(f.settingsFile())).object().value(key);
        };
        storeRaw(c.stored);
        f.storeHistory({record("Day", "2025-03-01T10:00:00Z")});
        AppModel &m = f.started();
        ASSERT_EQ(m.projects()->projectBook().size(), 1u);
        EXPECT_EQ(m.projects()->projectBook()[0].name, "Day");
        EXPECT_EQ(fileValue("zelkProjects.unreadable"), c.stored);
        EXPECT_EQ(f.storedBook(), m.projects()->projectBook());

        // Another unreadable value later: kept beside the first, which stays as it was.
        f.model.reset();
        // Different from each of the cases, so the start has to keep it as a second value. It gets
        // a key of its own with a suffix, found below by the prefix "zelkProjects.unreadable-".
        storeRaw(QJsonArray{1, 2});
        f.started();
        EXPECT_EQ(fileValue("zelkProjects.unreadable"), c.stored);
        QStringList later;
        for (const QString &key : f.stored().keys())
            if (key.startsWith("zelkProjects.unreadable-")) {
                EXPECT_EQ(fileValue(key), (QJsonArray{1, 2}));
                later << key;
            }
        EXPECT_EQ(later.size(), 1) << later.join(' ').toStdString();
        // The same value at a third start is not kept once more.
        f.model.reset();
        storeRaw(QJsonArray{1, 2});
        f.started();
        // The filter matches both the plain key and the suffixed one, so two means one first value
        // and one later value. A third would show that the same content was put aside twice.
        EXPECT_EQ(f.stored().keys().filter("zelkProjects.unreadable").size(), 2);
    }
}

TEST(ProjectBook, EnsureUpdateAndRecordStoreOnlyRealChanges)
{
    Fixture f;
    ZelkProject night = projectNamed("night SHOOT", "00000000-0000-4000-8000-000000000001");
    f.storeBook(bookJson({night}));
    AppModel &m = f.started();
    // The raw bytes and not the decoded book: any rewrite that touched a time or a mark would
    // show, even where the projects looked alike.
    const QByteArray before = *f.stored().dataValue("zelkProjects");

    // An existing project is found by its trimmed name without regard to case and comes back with
    // its own spelling. A blank name gives no project.
    EXPECT_EQ(m.projects()->ensureProject(" Night shoot \n"), night);
    EXPECT_FALSE(m.projects()->ensureProject(" \n"));
    EXPECT_EQ(*f.stored().dataValue("zelkProjects"), before);

    // The function runs but leaves the project equal to what it was, so neither the time nor the
    // dirty mark moves. The next call names an id that isn't in the book and must not add one.
    m.projects()->updateProject(night.id, [](ZelkProject &p) { p.name = "night SHOOT"; });
    m.projects()->updateProject(QUuid::createUuid(), [](ZelkProject &p) { p.name = "x"; });
    EXPECT_EQ(m.projects()->projectBook(), std::vector<ZelkProject>{night});
    EXPECT_EQ(*f.stored().dataValue("zelkProjects"), before);

    CopyPreferences prefs;
    prefs.strict = true;
    prefs.folders = BackupFolderStructure::project;
    prefs.proxy = {true, ProxyPreset::proRes422Proxy1080p};
    prefs.hashes = AdditionalHashes::sha1;
    // A run writes its choices into the project of that name in the form they are stored in, enum
    // values as text. The project's spelling stays, and because something changed, it is stamped
    // and marked to be sent.
    m.projects()->recordProjectRun("NIGHT shoot", prefs);
    const ZelkProject recorded = m.projects()->projectBook().at(0);
    EXPECT_TRUE(recorded.dirty);
    EXPECT_GT(recorded.updatedAt, night.updatedAt);
    EXPECT_EQ(recorded.settings.strict, true);
    EXPECT_EQ(recorded.settings.structure, "project");
    EXPECT_EQ(recorded.settings.proxy, (ProjectSettings::Proxy{true, "proRes422Proxy1080p"}));
    const QByteArray afterRun = *f.stored().dataValue("zelkProjects");
    // The same choices again are no change. Without that rule each copy would move the time and
    // send the project once more.
    m.projects()->recordProjectRun("night shoot", prefs);
    EXPECT_EQ(m.projects()->projectBook().at(0), recorded);
    EXPECT_EQ(*f.stored().dataValue("zelkProjects"), afterRun);

    // A new name takes the current settings.
    m.settings()->setStrict(false);
    m.settings()->setBackupFolderStructure(BackupFolderStructure::projectDate);
    m.settings()->setProxyOn(true);
    m.settings()->setProxyPreset(ProxyPreset::h264720p);
    // Only a name that is new takes these settings. Unlike a project made from the history, its
    // strict setting has a value, false, because it was read from the current choice.
    const auto made = m.projects()->ensureProject("  Day 2 ");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, "Day 2");
    EXPECT_TRUE(made->dirty);
    EXPECT_EQ(made->settings, (ProjectSettings{{}, QString("projectDate"), false, ProjectSettings::Proxy{true, "h264720p"}}));
    EXPECT_EQ(f.storedBook(), m.projects()->projectBook());
}

TEST(ProjectBook, ViewsSeeTheProjectsAndOneByName)
{
    Fixture f;
    ZelkProject p = projectNamed("Film", "00000000-0000-4000-8000-0000000000AB");
    p.settings.drives = {{std::nullopt, "A", "Jobs/Film"}};
    f.storeBook(bookJson({p}));
    AppModel &m = f.started();
    // The book as the views hold it: a list model keyed by id, each key a role.
    auto *book = m.projects()->property("book").value<MapListModel *>();
    ASSERT_NE(book, nullptr);
    ASSERT_EQ(book->rowCount(), 1);
    const QModelIndex row = book->index(0);
    EXPECT_EQ(book->data(row, book->roleNames().key("name")).toString(), "Film");
    // Ids are given to the views without braces and in upper case, and the look-up by id below
    // takes that same form.
    EXPECT_EQ(book->data(row, book->roleNames().key("id")).toString(), "00000000-0000-4000-8000-0000000000AB");
    EXPECT_EQ(m.projects()->projectWithID("00000000-0000-4000-8000-0000000000AB").toMap().value("name"), "Film");
    EXPECT_FALSE(m.projects()->projectWithID("00000000-0000-4000-8000-0000000000AC").isValid());
    const QVariantMap film = m.projects()->projectNamed(" film");
    EXPECT_EQ(film.value("name"), "Film");
    EXPECT_EQ(film.value("id"), "00000000-0000-4000-8000-0000000000AB");
    EXPECT_EQ(film.value("drives").toList().at(0).toMap().value("label"), "A / Jobs/Film");
    EXPECT_EQ(m.projects()->missingDriveLabels("Film"), QStringList{"A / Jobs/Film"});
    EXPECT_TRUE(m.projects()->projectNamed("other").isEmpty());
    // A book set again as it was still tells the views: the drive folders they show are looked
    // for again after every book change.
    QSignalSpy told(book, &MapListModel::changed);
    m.projects()->setProjectBook(std::vector<ZelkProject>(m.projects()->projectBook()));
    EXPECT_EQ(told.count(), 1);
}

// ---- Drive folders ----

TEST(DriveFolders, AreFoundOnTheirDriveWhereverItIsMounted)
{
    NEED_EXT4();
    DriveTouch touch("the drive-folder functions under test, which the app calls on a worker, called here on the test's own drive");
    Drives drives;
    LoopVolume *a = drives.add("A");
    ASSERT_TRUE(a);
    const QString film = a->mountPoint() + "/Jobs/Film";
    ASSERT_TRUE(QDir().mkpath(film));

    // Splits a path into the drive and the folder on it. The name is what the mount point is
    // called, the folder is relative to the mount point, and the UUID is kept in upper case, so it
    // is compared with blkid's text in upper case.
    const auto folder = DriveFolder::fromUrl(dirUrl(film));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->folder, "Jobs/Film");
    EXPECT_EQ(folder->volume, "A");
    EXPECT_EQ(folder->uuid, a->blkidUuid().toUpper());
    EXPECT_EQ(folder->label(), "A / Jobs/Film");
    const auto root = DriveFolder::fromUrl(dirUrl(a->mountPoint()));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->folder, "");
    EXPECT_EQ(root->label(), "A");
    EXPECT_EQ(folder->mountedURL(), dirUrl(film));

    // Unplugged, then plugged in somewhere else.
    ASSERT_TRUE(a->unmount());
    EXPECT_FALSE(folder->mountedURL());
    const QString elsewhere = drives.dir.filePath("elsewhere/A");
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(a->mount(elsewhere, true));
    // The UUID finds the drive and the folder is joined to wherever that drive is mounted now.
    // Nothing of the first mount point is kept in the record.
    EXPECT_EQ(folder->mountedURL(), dirUrl(elsewhere + "/Jobs/Film"));

    // Names from outside never leave the drive.
    ASSERT_TRUE(QDir().mkpath(elsewhere + "/x"));
    ASSERT_EQ(::symlink("/tmp", QFile::encodeName(elsewhere + "/out").constData()), 0);
    // Several of these would lead to a folder that exists, such as ./x and Jobs//Film, so they are
    // refused for their form and not because nothing is there. The last is a plain name, but its
    // link leads to /tmp.
    for (const char *bad : {"../x", "a/../../x", "/x", "./x", "Jobs//Film", "out"}) {
        SCOPED_TRACE(bad);
        DriveFolder d = *folder;
        d.folder = QString::fromLatin1(bad);
        EXPECT_FALSE(d.mountedURL());
    }
    DriveFolder otherUuid = *folder;
    // With a UUID on record the name doesn't count: drive A is mounted and has the folder, yet it
    // isn't taken for another drive A.
    otherUuid.uuid = "00000000-0000-4000-8000-000000000009";
    EXPECT_FALSE(otherUuid.mountedURL());
    // Kept by name alone (by an earlier version): found on the one drive of that name (other
    // tests may have drives named A mounted meanwhile: the drives are given here).
    DriveFolder noUuid = *folder;
    noUuid.uuid.reset();
    EXPECT_EQ(noUuid.mountedURL({{elsewhere, folder->uuid, "A"}}), dirUrl(elsewhere + "/Jobs/Film"));
}

// The views are told where a drive folder is mounted as of the last volume change: each
// project folder made here, and each unplug and plug the monitor tells of, shows at their next
// read.
TEST(DriveFolders, TheViewsFollowAFolderMadeAndItsDriveUnpluggedAndPluggedBack)
{
    NEED_EXT4();
    Drives drives;
    LoopVolume *a = drives.add("A");
    ASSERT_TRUE(a);
    const QString at = a->mountPoint();
    Fixture f;
    ZelkProject p = projectNamed("Film", "00000000-0000-4000-8000-000000000001");
    p.settings.drives = {DriveFolder{a->blkidUuid().toUpper(), "A", "Film"}};
    f.storeBook(bookJson({p}));
    // The test keeps this pointer to send signals in the monitor's name, although the model owns
    // the object once started. It may be used only while that model lives.
    auto *monitor = new MountMonitor;
    f.monitor = monitor;
    AppModel &m = f.started();
    m.settings()->setProjectName("Film");

    // {mountedURL of the drive, labels of the missing drives}, as each view asks.
    const auto shown = [&] {
        // Gives the folder's path, or "none", then the labels of missing drives, then whether each
        // is plugged in. A found folder has no missing entry, so the list is then the path alone.
        QVariant project;
        QVariantList missing;
        EXPECT_TRUE(QMetaObject::invokeMethod(m.projects(), "project", Q_RETURN_ARG(QVariant, project), Q_ARG(QVariant, QString("Film"))));
        EXPECT_TRUE(QMetaObject::invokeMethod(m.projects(), "missingDrives", Q_RETURN_ARG(QVariantList, missing),
                                              Q_ARG(QVariant, project)));
        const QVariantList driveMaps = project.toMap().value("settings").toMap().value("drives").toList();
        EXPECT_EQ(driveMaps.size(), 1);
        const QVariant url = driveMaps.value(0).toMap().value("mountedURL");
        QStringList labels, plugged;
        for (const QVariant &d : missing) {
            labels << d.toMap().value("label").toString();
            plugged << (d.toMap().value("plugged").toBool() ? "plugged" : "unplugged");
            // The project's map and the missing list must give the same answer on whether the
            // drive is plugged in, or two parts of one page would contradict each other.
            EXPECT_EQ(d.toMap().value("plugged"), driveMaps.value(0).toMap().value("plugged"));
        }
        EXPECT_EQ(m.projects()->missingDriveLabels("Film"), labels);
        return QStringList{url.isNull() ? "none" : url.toUrl().toLocalFile()} + labels + plugged;
    };
    // Takes the signal as a member pointer, so one helper serves both plugging and unplugging. The
    // mount itself is done before the call, since the model looks at the real drives once it is
    // told.
    const auto tell = [&](void (MountMonitor::*signal)(const QString &)) {
        Q_EMIT (monitor->*signal)(at);
        QCoreApplication::processEvents();   // the model hears its monitor queued
    };
    // A drive away and a folder gone from a drive that is in are told apart.
    const QStringList away{"none", "A / Film", "unplugged"};
    const QStringList gone{"none", "A / Film", "plugged"};
    const QStringList here{at + "/Film"};
    // Plugged in, but the folder is not there yet.
    EXPECT_TRUE(waitFor([&] { return shown() == gone; })) << shown().join(QLatin1Char('|')).toStdString();

    // The very folder the book names: the book stays as it was.
    m.projects()->addProjectFolder(dirUrl(at));
    // Waits for either outcome, so a failure ends the wait at once and the next line shows its
    // message, where waiting for success alone would only run out of time.
    ASSERT_TRUE(waitFor([&] { return !m.sources()->destinations().empty() || !m.alert().isEmpty(); }));
    ASSERT_TRUE(m.alert().isEmpty()) << m.alert().toStdString();
    ASSERT_EQ(m.projects()->projectBook().at(0).settings.drives, p.settings.drives);
    EXPECT_TRUE(waitFor([&] { return shown() == here; })) << shown().join(QLatin1Char('|')).toStdString();

    // The drives are listed again off the main thread once the mount events settle.
    ASSERT_TRUE(a->unmount());
    tell(&MountMonitor::unmounted);
    EXPECT_TRUE(waitFor([&] { return shown() == away; })) << shown().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(a->mount(at)) << a->error().toStdString();
    tell(&MountMonitor::mounted);
    EXPECT_TRUE(waitFor([&] { return shown() == here; })) << shown().join(QLatin1Char('|')).toStdString();

    // The folder deleted while its drive stays in: the set-up page's look at its backups finds
    // it gone, and the views say so at once, not at the next drive that comes or goes.
    m.sources()->setDestinations({dirUrl(at + "/Film")});
    QSignalSpy asked(m.projects(), &ProjectBook::drivesShownChanged);
    {
        DriveTouch touch("the test deletes the project folder on its own drive");
        ASSERT_TRUE(QDir(at + "/Film").removeRecursively());
    }
    m.sources()->watchRoom(true);
    EXPECT_TRUE(waitFor([&] { return shown() == gone; })) << shown().join(QLatin1Char('|')).toStdString();
    EXPECT_GE(asked.count(), 1);
    // The room look and the book's look come back each in their own time.
    EXPECT_TRUE(waitFor([&] { return m.sources()->destinations().empty(); }));
    m.sources()->watchRoom(false);
}

TEST(DriveFolders, TwoDrivesWithoutUuidOfOneNameAreNeitherTaken)
{
    NEED_EXT4();
    Drives drives;
    LoopVolume *one = drives.add("BACKUP", true);
    // The second drive is tried only if the first could be made, so a single check covers both,
    // and a tune2fs that can't clear the UUID leads to a skip and not to a failure.
    LoopVolume *two = one ? drives.add("BACKUP", true) : nullptr;
    if (!two)
        GTEST_SKIP() << "tune2fs can't clear an ext4 UUID here";
    std::optional<DriveFolder> folder;
    {
        // The guard is held in a block of its own around the test's direct use of the drives, and
        // is gone before the model starts, so it doesn't cover what the model itself does on them.
        DriveTouch touch("the test's own folders on its drives, and the drive-folder functions the app calls on a worker");
        ASSERT_TRUE(QDir().mkpath(one->mountPoint() + "/Film"));
        ASSERT_TRUE(QDir().mkpath(two->mountPoint() + "/Film"));
        folder = DriveFolder::fromUrl(dirUrl(one->mountPoint() + "/Film"));
        ASSERT_TRUE(folder);
        EXPECT_FALSE(folder->uuid);
        // The record has only the name BACKUP to go by, and two drives answer to it. Taking either
        // could send a project's footage to the wrong drive, so neither is taken.
        EXPECT_FALSE(folder->mountedURL());
    }

    Fixture f;
    ZelkProject p = projectNamed("Film", "00000000-0000-4000-8000-000000000001");
    p.settings.drives = {*folder};
    f.storeBook(bookJson({p}));
    AppModel &m = f.started();
    // Until both drives are listed, one of them could look like the only BACKUP, and the checks
    // below would answer for that state.
    ASSERT_TRUE(waitFor([&] { return listedAt(m, one->mountPoint()) && listedAt(m, two->mountPoint()); }));
    EXPECT_EQ(m.projects()->missingDrives(p), std::vector<DriveFolder>{*folder});
    const std::vector<QUrl> dest{dirUrl(two->mountPoint() + "/Film")};
    // Asked the other way round, the given folder has the drive name and folder of the project's
    // record. The plan therefore takes it as the project's own and writes straight into it, with
    // no Film/Film below.
    const auto plan = m.projects()->copyPlan(dest, "Film", BackupFolderStructure::project);
    EXPECT_EQ(plan.destinations, dest);
    EXPECT_FALSE(plan.includeProject);
}

// {mountedURL of each drive folder, as the project page shows it} + the missing labels.
QStringList shownDrives(AppModel &m, const QString &name)
{
    // Gives one entry for each of the project's drive folders, then one for each missing label. A
    // folder that isn't found shows up twice, as "none" and as a label with its suffix.
    QVariant project;
    EXPECT_TRUE(QMetaObject::invokeMethod(m.projects(), "project", Q_RETURN_ARG(QVariant, project), Q_ARG(QVariant, name)));
    QStringList out;
    for (const QVariant &d : project.toMap().value("settings").toMap().value("drives").toList()) {
        const QVariant url = d.toMap().value("mountedURL");
        out << (url.isNull() ? "none" : url.toUrl().toLocalFile());
    }
    for (const QString &label : m.projects()->missingDriveLabels(name))
        out << label + QStringLiteral("（文件夹不在）");
    return out;
}

// Two camera drives through FUSE with one label, each with the project's folder: the one the
// book remembers is the project's by its UUID, and the other is no project folder.
TEST(DriveFolders, TwoFuseDrivesOfOneLabelAreToldApartByUuid)
{
    NEED_EXFAT();
    FuseDrives drives;
    // The same label goes on both drives, so only the UUID can part them. It is SHUT and up to six
    // digits of the process id, ten characters at most, which fits exFAT's limit of 11.
    const QString label = shuttleLabel();
    LoopVolume *a = drives.add(label);
    LoopVolume *b = a ? drives.add(label) : nullptr;
    ASSERT_TRUE(a && b);
    const QString onA = a->mountPoint() + "/TinLantern", onB = b->mountPoint() + "/TinLantern";
    std::optional<DriveFolder> folder;
    {
        DriveTouch touch("the test's own folders on its drives, and the drive-folder functions the app calls on a worker");
        ASSERT_TRUE(QDir().mkpath(onA) && QDir().mkpath(onB));
        folder = DriveFolder::fromUrl(dirUrl(onA));
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->volume, label);
        EXPECT_EQ(folder->folder, "TinLantern");
        // The UUID the engine knows the drive by, made from the exFAT serial.
        const auto engines = volumeUUIDFromText("exfat", a->blkidUuid());
        ASSERT_TRUE(engines);
        EXPECT_EQ(folder->uuid, engines->toString(QUuid::WithoutBraces).toUpper());
        EXPECT_NE(DriveFolder::fromUrl(dirUrl(onB))->uuid, folder->uuid);
    }

    Fixture f;
    ZelkProject p = projectNamed("TinLantern", "00000000-0000-4000-8000-000000000001");
    p.settings.drives = {*folder};
    f.storeBook(bookJson({p}));
    AppModel &m = f.started();
    EXPECT_TRUE(waitFor([&] { return shownDrives(m, "TinLantern") == QStringList{onA}; }))
        << shownDrives(m, "TinLantern").join('|').toStdString();
    EXPECT_TRUE(m.projects()->missingDrives(p).empty());
    // Choosing the project sets its folders that are mounted as destinations. Only the folder on
    // the first drive may appear, though the second has one of the same name.
    m.projects()->chooseProject("TinLantern", {});
    EXPECT_EQ(m.sources()->destinations(), std::vector<QUrl>{dirUrl(onA)});
    // The other drive's folder is a folder like any other: the copy adds the project's level.
    const auto plan = m.projects()->copyPlan({dirUrl(onA), dirUrl(onB)}, "TinLantern", BackupFolderStructure::project);
    EXPECT_EQ(plan.destinations, (std::vector<QUrl>{dirUrl(onA), dirUrl(onB + "/TinLantern")}));
    EXPECT_FALSE(plan.includeProject);
    // A folder made there now stays the project's folder on that drive, not on the other.
    m.settings()->setProjectName("TinLantern");
    // This drive has another UUID than the one on record, so its folder is added as a second
    // entry. Had it been taken for the same drive, the new folder would have replaced the old.
    m.projects()->addExistingProjectFolder(dirUrl(onB));
    EXPECT_TRUE(waitFor([&] { return m.projects()->project("TinLantern")->settings.drives.size() == 2u; }));
    ASSERT_EQ(m.projects()->project("TinLantern")->settings.drives.size(), 2u);
    EXPECT_TRUE(waitFor([&] { return shownDrives(m, "TinLantern") == QStringList{onA, onB}; }))
        << shownDrives(m, "TinLantern").join('|').toStdString();
}

// A book of an earlier version knows a FUSE drive by its label alone: the folder is found on
// the one drive of that label, which then gives it its UUID; with two drives of that label
// plugged in, neither is taken and nothing is written.
TEST(DriveFolders, AFolderKeptByLabelAloneTakesItsDrivesUuid)
{
    NEED_EXFAT();
    FuseDrives drives;
    const QString label = shuttleLabel();
    LoopVolume *a = drives.add(label);
    ASSERT_TRUE(a);
    const QString onA = a->mountPoint() + "/TinLantern";
    const DriveFolder legacy{std::nullopt, label, "TinLantern"};
    QString uuidA;
    {
        DriveTouch touch("the test's own folders on its drives, and the drive-folder functions the app calls on a worker");
        ASSERT_TRUE(QDir().mkpath(onA));
        uuidA = DriveFolder::fromUrl(dirUrl(onA))->uuid.value_or(QString());
        ASSERT_FALSE(uuidA.isEmpty());
        // The drives are passed in here, so the rule for a label without a UUID is tried without
        // mounting a second one: with one match the folder is found, with two it isn't, although
        // the first would fit.
        const std::vector<DriveVolume> one{{a->mountPoint(), uuidA, label}};
        EXPECT_EQ(legacy.mountedURL(one), dirUrl(onA));
        const std::vector<DriveVolume> two{one[0], {"/elsewhere/" + label, "00000000-0000-4000-8000-000000000009", label}};
        EXPECT_FALSE(legacy.mountedURL(two));
    }

    Fixture f;
    ZelkProject p = projectNamed("TinLantern", "00000000-0000-4000-8000-000000000001");
    p.settings.drives = {legacy};
    f.storeBook(bookJson({p}));
    AppModel &m = f.started();
    // Reads storage afresh at each call, so waiting on it shows that the UUID was written and not
    // merely known to the model. An empty book gives an empty list, as front() may not be called
    // on one.
    const auto storedDrives = [&] {
        const auto book = f.storedBook();
        return book.empty() ? std::vector<DriveFolder>{} : book.front().settings.drives;
    };
    EXPECT_TRUE(waitFor([&] { return storedDrives() == std::vector<DriveFolder>{{uuidA, label, "TinLantern"}}; }));
    EXPECT_TRUE(waitFor([&] { return shownDrives(m, "TinLantern") == QStringList{onA}; }))
        << shownDrives(m, "TinLantern").join('|').toStdString();

    // Now a second drive of that label with a folder of that name: the project keeps its own.
    LoopVolume *b = drives.add(label);
    ASSERT_TRUE(b);
    {
        DriveTouch touch("the test's own folder on its second drive");
        ASSERT_TRUE(QDir().mkpath(b->mountPoint() + "/TinLantern"));
    }
    // No monitor tells this model of the new drive, so the list is asked for directly. The next
    // line waits until the drive is in it, or the check after that could pass simply because the
    // drive hadn't been seen.
    m.sources()->requestVolumes(false);
    EXPECT_TRUE(waitFor([&] { return listedAt(m, b->mountPoint()); }));
    EXPECT_TRUE(waitFor([&] { return shownDrives(m, "TinLantern") == QStringList{onA}; }))
        << shownDrives(m, "TinLantern").join('|').toStdString();

    // An earlier book's folder while both are plugged in: neither drive is taken, nothing written.
    f.model.reset();
    // A second fixture, because the first one's stored book has its UUID by now. The project
    // variable still holds the record by label alone, so this book starts from the earlier form.
    Fixture g;
    g.storeBook(bookJson({p}));
    AppModel &n = g.started();
    EXPECT_TRUE(waitFor([&] { return listedAt(n, a->mountPoint()) && listedAt(n, b->mountPoint()); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(shownDrives(n, "TinLantern"), QStringList({"none", label + " / TinLantern（文件夹不在）"}));
    EXPECT_EQ(g.storedBook().front().settings.drives, std::vector<DriveFolder>{legacy});
}

TEST(DriveFolders, RememberingAddingAndReturningProjectFolders)
{
    NEED_EXT4();
    Drives drives;
    LoopVolume *a = drives.add("A");
    LoopVolume *b = drives.add("B");
    ASSERT_TRUE(a && b);
    Fixture f;
    AppModel &m = f.started();
    ASSERT_TRUE(waitFor([&] { return listedAt(m, a->mountPoint()) && listedAt(m, b->mountPoint()); }));
    const ZelkProject p = *m.projects()->ensureProject("a/b:c");
    m.settings()->setProjectName("a/b:c");
    // Drives are listed again, and the book's folders looked at, off the window's thread.
    const auto relist = [&] { m.sources()->requestVolumes(false); };
    // Counts the current project's folders that are mounted as the model knows it. It changes only
    // after a new look at the drives, so the steps below wait on it before they go on.
    const auto folders = [&] { return m.projects()->currentProjectFolders().size(); };

    {
        DriveTouch touch("projectFolderExists, which only the test calls, on the test's own drive");
        EXPECT_FALSE(m.projects()->projectFolderExists(dirUrl(a->mountPoint())));
    }
    m.projects()->addProjectFolder(dirUrl(a->mountPoint()));
    EXPECT_TRUE(waitFor([&] { return !m.sources()->destinations().empty() || !m.alert().isEmpty(); }));
    EXPECT_TRUE(m.alert().isEmpty()) << m.alert().toStdString();
    // Both the slash and the colon in the name become hyphens, as the name has to be one path
    // component. The project itself keeps its name as typed.
    const QString made = a->mountPoint() + "/a-b-c";
    {
        DriveTouch touch("reading back the folder the app made, and projectFolderExists, which only the test calls, on the test's own drive");
        EXPECT_TRUE(QFileInfo(made).isDir());
        EXPECT_TRUE(m.projects()->projectFolderExists(dirUrl(a->mountPoint())));
    }
    EXPECT_EQ(m.sources()->destinations(), std::vector<QUrl>{dirUrl(made)});

    // One folder per drive, the latest last.
    {
        DriveTouch touch("the test's own folders on its drives");
        ASSERT_TRUE(QDir().mkpath(b->mountPoint() + "/Jobs"));
        ASSERT_TRUE(QDir().mkpath(a->mountPoint() + "/Other"));
    }
    // Each added once the one before it is answered: answers from two drives may come in either order.
    m.projects()->addExistingProjectFolder(dirUrl(b->mountPoint() + "/Jobs"));
    EXPECT_TRUE(waitFor([&] { return m.sources()->destinations().size() == 2u; }));
    m.projects()->addExistingProjectFolder(dirUrl(a->mountPoint() + "/Other"));
    EXPECT_TRUE(waitFor([&] { return m.sources()->destinations().size() == 3u; }));
    m.projects()->addExistingProjectFolder(dirUrl(b->mountPoint()));   // a drive's root is not remembered
    // The root of B does become the fourth destination. It just isn't taken into the project,
    // where it would have replaced Jobs as B's folder.
    EXPECT_TRUE(waitFor([&] { return m.sources()->destinations().size() == 4u; }));
    std::vector<QString> labels;
    const ZelkProject remembered = *m.projects()->project("a/b:c");
    for (const DriveFolder &d : remembered.settings.drives)
        labels.push_back(d.label());
    EXPECT_EQ(labels, (std::vector<QString>{"B / Jobs", "A / Other"}));
    EXPECT_EQ(m.sources()->destinations().size(), 4u);

    // A removed project folder stays away on replug until a project is chosen again.
    ASSERT_TRUE(waitFor([&] { return folders() == 2u; }));
    m.projects()->chooseProject("A/B:C", {});
    EXPECT_EQ(m.currentScreen(), Screen::setup());
    const QString aPoint = a->mountPoint();
    const std::vector<QUrl> both{dirUrl(b->mountPoint() + "/Jobs"), dirUrl(aPoint + "/Other")};
    EXPECT_EQ(m.sources()->destinations(), both);
    // Removing through this call is what marks the folder as unwanted. Further down the same
    // folder leaves by setDestinations instead, and then it does come back.
    m.sources()->removeDestination(both[1]);
    ASSERT_TRUE(a->unmount());
    relist();
    // Both conditions are needed: the list of drives and the look at the project's folders are
    // refreshed one after the other, and restoring reads the second.
    ASSERT_TRUE(waitFor([&] { return !listedAt(m, aPoint) && folders() == 1u; }));
    m.projects()->restoreReturnedProjectFolders();
    ASSERT_TRUE(a->mount(aPoint)) << a->error().toStdString();
    relist();
    ASSERT_TRUE(waitFor([&] { return listedAt(m, aPoint) && folders() == 2u; }));
    // The drive is back and its folder is known again, so only the removal remembered from before
    // can keep it out. Choosing the project afterwards forgets that removal.
    m.projects()->restoreReturnedProjectFolders();
    EXPECT_EQ(m.sources()->destinations(), std::vector<QUrl>{both[0]});
    m.projects()->chooseProject("a/b:c", {});
    EXPECT_EQ(m.sources()->destinations(), both);
    // Not removed by the user: back by itself when its drive returns.
    ASSERT_TRUE(a->unmount());
    m.sources()->setDestinations({both[0]});   // an unplugged destination leaves the list
    relist();
    ASSERT_TRUE(waitFor([&] { return !listedAt(m, aPoint) && folders() == 1u; }));
    ASSERT_TRUE(a->mount(aPoint)) << a->error().toStdString();
    relist();
    EXPECT_TRUE(waitFor([&] { return m.sources()->destinations() == both; }));
    // By now the folder has come back by itself. Restoring once more must find it in the list and
    // not add it a second time.
    m.projects()->restoreReturnedProjectFolders();
    EXPECT_EQ(m.sources()->destinations(), both);
    EXPECT_EQ(m.projects()->project("a/b:c")->id, p.id);

    // Unsafe project names are never joined to a path.
    m.projects()->ensureProject("..");
    m.settings()->setProjectName("..");
    {
        DriveTouch touch("projectFolderExists, which only the test calls, on the test's own drive");
        EXPECT_FALSE(m.projects()->projectFolderExists(dirUrl(a->mountPoint())));
    }
    m.projects()->addProjectFolder(dirUrl(a->mountPoint()));
    EXPECT_TRUE(waitFor([&] { return !m.alert().isEmpty(); }));
    // Only the fixed parts of the message are compared, its start and its middle, because the
    // drive's name and the reason stand in between and after.
    EXPECT_TRUE(m.alert().startsWith(QStringLiteral("无法在 “")));
    EXPECT_TRUE(m.alert().contains(QStringLiteral("” 上新建文件夹：")));
}

TEST(CopyPlan, WritesIntoTheProjectFolderAndDropsTheProjectLevel)
{
    NEED_EXT4();
    Drives drives;
    LoopVolume *a = drives.add("A");
    LoopVolume *b = drives.add("B");
    LoopVolume *c = drives.add("C");
    ASSERT_TRUE(a && b && c);
    const QString film = a->mountPoint() + "/Jobs/Film";
    Fixture f;
    ZelkProject p = projectNamed("Film", "00000000-0000-4000-8000-000000000001");
    ZelkProject dots = projectNamed("..", "00000000-0000-4000-8000-000000000002");
    {
        DriveTouch touch("the test's own folders on its drives, and the drive-folder functions the app calls on a worker");
        ASSERT_TRUE(QDir().mkpath(film));
        p.settings.drives = {*DriveFolder::fromUrl(dirUrl(film))};
        // This project's folder is the drive's root, so there is a destination that belongs to it.
        // The case with this name can then show what happens when the name itself can't be used as
        // a folder.
        dots.settings.drives = {*DriveFolder::fromUrl(dirUrl(a->mountPoint()))};
    }
    f.storeBook(bookJson({p, dots}));
    AppModel &m = f.started();
    ASSERT_TRUE(waitFor([&] {
        return listedAt(m, a->mountPoint()) && listedAt(m, b->mountPoint()) && listedAt(m, c->mountPoint());
    }));

    const std::vector<QUrl> dest{dirUrl(film), dirUrl(b->mountPoint())};
    struct Case { const char *name; QString project; BackupFolderStructure structure; std::vector<QUrl> want; bool include; };
    // With a folder of the project among the destinations, the others get its name appended and
    // the flag goes off. A structure without a project level appends nothing. An unknown project,
    // or a name that can't be a folder, leaves the paths alone and the flag on.
    const Case cases[] = {
        {"projectDate", "Film", BackupFolderStructure::projectDate, {dirUrl(film), dirUrl(b->mountPoint() + "/Film")}, false},
        {"roll", "film", BackupFolderStructure::roll, dest, false},
        {"no such project", "Other", BackupFolderStructure::projectDate, dest, true},
        {"project named ..", "..", BackupFolderStructure::project, {dirUrl(a->mountPoint())}, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<QUrl> in = k.project == ".." ? std::vector<QUrl>{dirUrl(a->mountPoint())} : dest;
        const auto plan = m.projects()->copyPlan(in, k.project, k.structure);
        EXPECT_EQ(plan.destinations, k.want);
        EXPECT_EQ(plan.includeProject, k.include);
    }
    // Read while the drive is still mounted, because the wait below needs the old mount point
    // after the unmount.
    const QString aPoint = a->mountPoint();
    ASSERT_TRUE(a->unmount());
    m.sources()->requestVolumes(false);
    ASSERT_TRUE(waitFor([&] { return !listedAt(m, aPoint); }));
    const std::vector<QUrl> others{dirUrl(b->mountPoint()), dirUrl(c->mountPoint())};
    // Film's own drive is away, so neither destination is its folder. The paths stay as given and
    // the copy makes the project level itself, the same on both.
    const auto plan = m.projects()->copyPlan(others, "Film", BackupFolderStructure::projectDate);
    EXPECT_EQ(plan.destinations, others);
    EXPECT_TRUE(plan.includeProject);
}

TEST(CopyPlan, ACopyRefusedForAnyReasonMakesNoProjectFolderAndLeavesTheProjectAlone)
{
    NEED_EXT4();
    Drives drives;
    LoopVolume *a = drives.add("A");
    LoopVolume *b = drives.add("B");
    ASSERT_TRUE(a && b);
    const QString film = a->mountPoint() + "/Film";
    Fixture f;
    ZelkProject p = projectNamed("Film", "00000000-0000-4000-8000-000000000001");
    {
        DriveTouch touch("the test's own folders on its drives, and the drive-folder functions the app calls on a worker");
        ASSERT_TRUE(QDir().mkpath(film));
        p.settings.drives = {*DriveFolder::fromUrl(dirUrl(film))};
    }
    f.storeBook(bookJson({p}));
    AppModel &m = f.started();
    ASSERT_TRUE(waitFor([&] { return listedAt(m, a->mountPoint()) && listedAt(m, b->mountPoint()); }));
    // Taken from the running model and not from the record stored above, so the comparison at the
    // end covers only what the refused copy might have done.
    const ZelkProject before = *m.projects()->project("Film");
    const QString card = f.dir.filePath("cards/A001");
    writeFile(card + "/CLIP/C0001.MXF", randomBytes(1000, 1));
    const std::vector<SourceItem> sources{{QUuid::createUuid(), dirUrl(card), "A001"}};
    CopyPreferences prefs;
    prefs.folders = BackupFolderStructure::project;
    const std::vector<QUrl> dest{dirUrl(film), dirUrl(b->mountPoint())};
    // The plan writes into B/Film, which does not exist yet.
    ASSERT_EQ(m.projects()->copyPlan(dest, "Film", prefs.folders).destinations[1], dirUrl(b->mountPoint() + "/Film"));

    // A proxy batch writing into that folder refuses the copy: nothing is made or changed.
    m.proxies()->setOutput(b->mountPoint() + "/Film");
    m.runs()->startNewCopy(sources, dest, "Film", prefs, QDateTime::currentDateTime());
    EXPECT_TRUE(waitFor([&] { return !m.alert().isEmpty(); }));
    // No run may be left behind either: the refusal comes before a run is set, and the alert is
    // all that remains of the attempt.
    EXPECT_FALSE(m.runs()->run());
    EXPECT_EQ(m.alert(), QStringLiteral("素材卡或备份文件夹与正在生成的代理目录重叠。"));
    {
        DriveTouch touch("the test looks for a folder on its own drive");
        EXPECT_FALSE(QFileInfo::exists(b->mountPoint() + "/Film"));
    }
    EXPECT_EQ(*m.projects()->project("Film"), before);
}

TEST(ChooseProject, SetsUpTheCopyAsThePickerAsked)
{
    QTemporaryDir dir;
    const QString online = dir.filePath("online"), offline = dir.filePath("offline");
    ASSERT_TRUE(QDir().mkpath(online) && QDir().mkpath(offline));
    // Made while both folders exist, and one is deleted right after. The remembered copy therefore
    // names a folder that was there once, as after a drive is unplugged.
    const auto copy = RememberedCopy::make({dirUrl(online), dirUrl(offline)}, CopyPreferences{});
    ASSERT_TRUE(copy);
    ASSERT_TRUE(QDir().rmdir(offline));

    Fixture f;
    ZelkProject p = projectNamed("Film", "00000000-0000-4000-8000-000000000001");
    p.settings.drives = {{QString("00000000-0000-4000-8000-00000000DEAD"), "GONE", "Film"}};
    p.settings.strict = true;
    p.settings.structure = "projectDat";   // misspelt: left alone
    p.settings.proxy = ProjectSettings::Proxy{true, "h264720p"};
    f.storeBook(bookJson({p}));
    AppModel &m = f.started();
    m.settings()->setRememberedCopies({{"Film", *copy}});
    const SourceItem card{QUuid::createUuid(), dirUrl(dir.filePath("A001")), "A001"};

    {
        SCOPED_TRACE("switching: sources and screen stay");
        m.sources()->setSources({card});
        m.showProject("Other");
        // A destination that does exist is set first, so that the empty list checked below shows
        // that choosing the project took it away.
        m.sources()->setDestinations({dirUrl(online)});
        // The second argument decides what choosing does later: true switches the project and
        // keeps the sources and the screen, false starts a fresh copy.
        m.projects()->openProjectPicker({}, true);
        m.projects()->chooseProject(" film", {});
        EXPECT_FALSE(m.projects()->projectPicker());
        EXPECT_EQ(m.sources()->items().size(), 1u);
        EXPECT_EQ(m.currentScreen(), Screen::project("Other"));
        EXPECT_EQ(m.settings()->projectName(), "Film");
        EXPECT_TRUE(m.settings()->strict());
        // The misspelt structure is skipped by itself. The strict and proxy settings stored beside
        // it are still applied.
        EXPECT_EQ(m.settings()->backupFolderStructure(), BackupFolderStructure::roll);
        EXPECT_EQ(m.settings()->setupProxy(), (ProxyChoice{true, ProxyPreset::h264720p}));
        // The project's drive is unplugged and one remembered folder is gone: no destinations.
        EXPECT_TRUE(m.sources()->destinations().empty());
    }
    {
        SCOPED_TRACE("a fresh copy: sources emptied, set-up shown");
        // Turned off again by hand, or the check at the end would pass on the value left from the
        // block above.
        m.settings()->setStrict(false);
        m.setScreen(Screen::home());
        m.projects()->openProjectPicker({}, false);
        m.projects()->chooseProject("Film", {});
        EXPECT_TRUE(m.sources()->items().empty());
        EXPECT_EQ(m.currentScreen(), Screen::setup());
        EXPECT_TRUE(m.settings()->strict());
    }
    {
        SCOPED_TRACE("during a run only the picker closes");
        RunState run;
        m.runs()->setRun(run);
        m.projects()->openProjectPicker({}, false);
        m.projects()->chooseProject("New", {});
        EXPECT_FALSE(m.projects()->projectPicker());
        EXPECT_FALSE(m.projects()->project("New"));
        EXPECT_EQ(m.settings()->projectName(), "Film");
        m.runs()->setRun(std::nullopt);
        m.projects()->openProjectPicker({}, false);
        // A blank name closes the picker like any other, but no project is made of it, so the book
        // still has its one entry.
        m.projects()->chooseProject("  ", {});
        EXPECT_FALSE(m.projects()->projectPicker());
        EXPECT_EQ(m.projects()->projectBook().size(), 1u);
    }
}

// What the set-up page's drive rows ask, as the views ask it: the current project's unplugged
// drives from a project map, and whether its folder is on a volume, answered after the call.
TEST(DriveFolders, TheViewsAskForMissingDrivesAndTheProjectFolder)
{
    Fixture f;
    ZelkProject p = projectNamed("Film", "00000000-0000-4000-8000-000000000001");
    // Neither drive exists, so no mounting and no root is needed. One is recorded with a UUID and
    // the other by name alone, and both have to be reported as missing.
    p.settings.drives = {DriveFolder{QStringLiteral("11111111-2222-4333-8444-555555555555"), "RAID-A", "Jobs/Film"},
                         DriveFolder{std::nullopt, "SHUTTLE", ""}};
    f.storeBook(bookJson({p}));
    AppModel &m = f.started();

    const auto missing = [&](const QVariant &project) {
        QVariantList out;
        EXPECT_TRUE(QMetaObject::invokeMethod(m.projects(), "missingDrives", Q_RETURN_ARG(QVariantList, out),
                                              Q_ARG(QVariant, project)));
        return out;
    };
    // The map passed in holds nothing but a name in other letters, so the drives come from the
    // book and not from the argument. A name that isn't in the book, or no map at all, gives an
    // empty list and no error.
    EXPECT_EQ(missing(QVariantMap{{"name", "film"}}),
              (QVariantList{QVariantMap{{"label", "RAID-A / Jobs/Film"}, {"volume", "RAID-A"}, {"folder", "Jobs/Film"}, {"plugged", false}, {"answering", true}, {"sameLabel", 0}, {"silentDrive", ""}},
                            QVariantMap{{"label", "SHUTTLE"}, {"volume", "SHUTTLE"}, {"folder", ""}, {"plugged", false}, {"answering", true}, {"sameLabel", 0}, {"silentDrive", ""}}}));
    EXPECT_EQ(missing(QVariantMap{{"name", "Other"}}), QVariantList());
    EXPECT_EQ(missing(QVariant()), QVariantList());

    const auto named = [&](const QString &name) {
        QVariant out;
        EXPECT_TRUE(QMetaObject::invokeMethod(m.projects(), "project", Q_RETURN_ARG(QVariant, out), Q_ARG(QVariant, name)));
        return out;
    };
    const QVariantMap film = named(" FILM").toMap();
    EXPECT_EQ(film.value("name"), "Film");
    EXPECT_EQ(film.value("shared"), false);
    EXPECT_EQ(film.value("members"), QVariantList());
    const QVariantList drives = film.value("settings").toMap().value("drives").toList();
    ASSERT_EQ(drives.size(), 2);
    EXPECT_EQ(drives[0].toMap().value("label"), "RAID-A / Jobs/Film");
    EXPECT_TRUE(drives[0].toMap().value("mountedURL").isNull());   // not plugged in
    EXPECT_FALSE(named("Other").isValid());

    QTemporaryDir volume;
    const QUrl url = dirUrl(volume.path());
    QList<std::pair<QUrl, bool>> answers;
    QObject::connect(m.projects(), &ProjectBook::projectFolderChecked, [&](const QUrl &u, bool exists) { answers.append({u, exists}); });
    // Clears the old answers, asks, and waits for exactly one answer that carries the URL asked
    // about, so that a view with several drive rows can tell which of them it is for.
    const auto check = [&] {
        answers.clear();
        EXPECT_TRUE(QMetaObject::invokeMethod(m.projects(), "checkProjectFolder", Q_ARG(QUrl, url)));
        EXPECT_TRUE(answers.isEmpty());   // never from within the call
        EXPECT_TRUE(waitFor([&] { return !answers.isEmpty(); }));
        EXPECT_EQ(answers.size(), 1);
        EXPECT_EQ(answers.value(0).first, url);
        return answers.value(0).second;
    };
    // With no current project the question is still answered, and with false, so a view waiting
    // for the signal doesn't wait for good.
    EXPECT_FALSE(check());   // no current project
    m.settings()->setProjectName(QStringLiteral("Film"));
    EXPECT_FALSE(check());
    ASSERT_TRUE(QDir(volume.path()).mkdir("Film"));
    EXPECT_TRUE(check());
}
