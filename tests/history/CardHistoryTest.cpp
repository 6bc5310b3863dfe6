#include "history/CardHistory.h"

#include "ExternalTools.h"
#include "HistoryStore.h"
#include "DriveGuard.h"
#include "LoopVolume.h"
#include "platform/SettingsStore.h"
#include "ui/Window.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The history alone over a folder of its own; what it tells the rest of the application is
// written down in `told`, in order.
struct Fixture : Window, HistoryProxies {
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(QStringLiteral("ZELK/ZELK.json"))};
    QStringList told;
    QSet<QUuid> proxiesMade;
    Desktop desktop{Desktop::Places{}};
    std::unique_ptr<CardHistory> history;

    QString historyDir() const { return dir.filePath(QStringLiteral("history")); }

    void setAlert(const QString &text) override { told << QStringLiteral("alert ") + text; }
    void addAlert(const QString &text) override
    {
        if (!text.isEmpty())
            told << QStringLiteral("alert ") + text;
    }
    // What the window shows as its alert's lines, as the front keeps them.
    QStringList shown;
    void replaceAlertLine(const QString &old, const QString &text) override
    {
        told << QStringLiteral("state ") + text;
        const qsizetype at = old.isEmpty() ? -1 : shown.indexOf(old);
        if (at >= 0)
            shown[at] = text;
        else
            shown << text;
    }
    void modalOpened(const QString &) override {}
    void modalClosed(const QString &) override {}
    const QStringList &openModals() const override
    {
        static const QStringList none;
        return none;
    }
    bool quitting() const override { return false; }
    bool updaterWorking() const override { return false; }
    void cancelAutomaticStart() override {}
    void dismissRun() override {}
    bool proxiesBusy(const QUuid &card) const override { return proxiesMade.contains(card); }

    CardHistory &loaded()
    {
        std::shared_ptr<HistoryStore> store;
        {
            DriveTouch touch("the store the app makes at its start, before its window; here on the test's drive");
            store = std::make_shared<HistoryStore>(historyDir());
        }
        history = std::make_unique<CardHistory>(store, &settings, *this, desktop, *this);
        CardHistory *h = history.get();
        QObject::connect(h, &CardHistory::recordsFiled, h,
                         [this](const QSet<QUuid> &filed) { told << QStringLiteral("filed %1").arg(filed.size()); });
        QObject::connect(h, &CardHistory::savedAtLast, h, [this] { told << QStringLiteral("saved at last"); });
        QObject::connect(h, &CardHistory::recordDeleted, h,
                         [this](const QUuid &record) { told << QStringLiteral("deleted ") + nameOf(record); });
        QObject::connect(h, &CardHistory::recordLeftProject, h,
                         [this](const QString &project) { told << QStringLiteral("left ") + project; });
        QObject::connect(h, &CardHistory::reportShown, h,
                         [this](bool shown) { told << QStringLiteral("report %1").arg(shown); });
        bool in = false;
        history->load([&] { in = true; });
        EXPECT_TRUE(waitFor([&] { return in; }));
        return *history;
    }

    QStringList onDisk() const
    {
        QStringList cards;
        DriveTouch touch("the test reads what the history filed on its drive");
        for (const CardRecord &r : HistoryStore(historyDir()).load())
            cards << r.cardName;
        return cards;
    }

    QHash<QUuid, QString> names;
    QString nameOf(const QUuid &id) const { return names.value(id); }

    CardRecord record(const QString &project, const QString &card)
    {
        CardRecord r;
        r.id = QUuid::createUuid();
        r.projectName = project;
        r.cardName = card;
        r.sourcePath = QStringLiteral("/media/") + card;
        FileRecord f;
        f.relPath = QStringLiteral("C0001.MP4");
        f.status = FileStatus::verified;
        r.files.push_back(f);
        names.insert(r.id, card);
        return r;
    }
};

void makeUnwritable(const QString &folder)
{
    // A file stands where the folder was: every save fails.
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
}

// A copy of a drive's image on a loop device of its own: the same file system, UUID and all, as
// a clone made block by block. Everything it mounted is unmounted, and the device detached.
struct DriveCopy {
    QTemporaryDir dir;
    QString device;
    QStringList mounts;

    explicit DriveCopy(const QString &image)
    {
        const QString copy = dir.filePath(QStringLiteral("copy.img"));
        if (runTool(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), image, copy}).exitCode != 0)
            return;
        const ToolRun attached = runTool(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), copy});
        if (attached.exitCode == 0)
            device = QString::fromUtf8(attached.out).trimmed();
    }
    ~DriveCopy()
    {
        for (const QString &at : mounts)
            runTool(QStringLiteral("umount"), {QStringLiteral("-l"), at});
        if (!device.isEmpty())
            runTool(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
    }
    bool mount(const QString &at)
    {
        if (device.isEmpty() || runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("ext4"), device, at}).exitCode != 0)
            return false;
        mounts << at;
        return true;
    }
    bool unmount(const QString &at)
    {
        mounts.removeAll(at);
        return runTool(QStringLiteral("umount"), {at}).exitCode == 0;
    }
};

} // namespace

// Cards that finish while a save runs wait for that save only: the changes made meanwhile are
// made in order and filed together by the next save, each told once it is on disk; a failed
// save tells each of them.
TEST(CardHistory, ChangesMadeDuringASaveAreSavedTogetherByTheNextInOrder)
{
    Fixture f;
    CardHistory &h = f.loaded();
    const CardRecord a = f.record("Night", "A001");
    const CardRecord b = f.record("Night", "A002");
    const CardRecord c = f.record("Night", "A003");
    QStringList events;
    QStringList onDiskWhenSaved;   // the cards in the file as each change is told it is saved
    auto filed = [&](const char *name) {
        return [&, name] {
            events << QStringLiteral("saved ") + QLatin1String(name);
            onDiskWhenSaved << f.onDisk().join(u',');
        };
    };
    h.changeHistory([&](std::vector<CardRecord> &list) { events << "change 1"; list.push_back(a); }, filed("1"));
    h.changeHistory([&](std::vector<CardRecord> &list) { events << "change 2"; list.push_back(b); }, filed("2"));
    h.changeHistory([&](std::vector<CardRecord> &list) { events << "change 3"; list.push_back(c); }, filed("3"));
    h.changeHistory([&](std::vector<CardRecord> &list) { events << "change 4"; list[0].cardName = QStringLiteral("A001 re"); },
                    filed("4"));
    ASSERT_TRUE(waitFor([&] { return !h.savePending(); }));
    EXPECT_EQ(events, (QStringList{"change 1", "saved 1", "change 2", "change 3", "change 4", "saved 2", "saved 3", "saved 4"}));
    EXPECT_EQ(onDiskWhenSaved, (QStringList{"A001", "A001 re,A002,A003", "A001 re,A002,A003", "A001 re,A002,A003"}));

    makeUnwritable(f.historyDir());
    QStringList failed;
    auto failedAs = [&](const char *name) { return [&, name](const OffloadError &) { failed << QLatin1String(name); }; };
    h.changeHistory([](std::vector<CardRecord> &) {}, [] { ADD_FAILURE() << "reported as saved"; }, failedAs("5"));
    h.changeHistory([](std::vector<CardRecord> &) {}, [] { ADD_FAILURE() << "reported as saved"; }, failedAs("6"));
    h.changeHistory([](std::vector<CardRecord> &) {}, [] { ADD_FAILURE() << "reported as saved"; }, failedAs("7"));
    ASSERT_TRUE(waitFor([&] { return !h.savePending(); }));
    EXPECT_EQ(failed, (QStringList{"5", "6", "7"}));
}

// A record whose proxies are being made stays; any other leaves the list at once, and the
// account hears of it only once the file is saved without it. A failed save puts it back where
// it stood.
TEST(CardHistory, ADeletedRecordLeavesTheAccountOnlyOnceSavedWithoutIt)
{
    Fixture f;
    CardHistory &h = f.loaded();
    const CardRecord a = f.record("Night", "A001"), b = f.record("Day", "B001"), c = f.record("Night", "A002");
    bool saved = false;
    h.changeHistory([&](std::vector<CardRecord> &list) { list = {a, b, c}; }, [&] { saved = true; });
    ASSERT_TRUE(waitFor([&] { return saved; }));

    f.proxiesMade = {a.id};
    h.deleteRecord(QVariant(a.id.toString()));
    EXPECT_EQ(f.told, QStringList{QStringLiteral("alert 请等这张卡的代理任务结束后再删除记录。")});
    EXPECT_FALSE(h.savePending());
    EXPECT_EQ(h.records().size(), 3u);

    f.proxiesMade.clear();
    f.told.clear();
    h.deleteFromProject(QVariantMap{{QStringLiteral("id"), a.id.toString(QUuid::WithoutBraces).toUpper()}},
                        QStringLiteral("Night"));
    ASSERT_EQ(h.records().size(), 2u);
    EXPECT_TRUE(f.told.isEmpty());
    ASSERT_TRUE(waitFor([&] { return !h.savePending() && f.told.size() == 2; }));
    EXPECT_EQ(f.told, (QStringList{"left Night", "deleted A001"}));
    EXPECT_EQ(f.onDisk(), (QStringList{"B001", "A002"}));
    EXPECT_EQ(h.recordIds(QStringLiteral("Night")), QVariantList{c.id.toString(QUuid::WithoutBraces).toUpper()});

    makeUnwritable(f.historyDir());
    f.told.clear();
    h.deleteRecord(QVariant(b.id.toString()));
    ASSERT_TRUE(waitFor([&] { return !h.savePending(); }));
    // Told once as a failed delete; the folder's going is told beside it.
    ASSERT_GE(f.told.size(), 1);
    EXPECT_TRUE(f.told[0].startsWith(QStringLiteral("alert 删除记录失败："))) << f.told[0].toStdString();
    EXPECT_EQ(f.told.filter(QStringLiteral("删除记录失败")).size(), 1) << f.told.join(u'\n').toStdString();
    ASSERT_EQ(h.records().size(), 2u);
    EXPECT_EQ(h.records()[0].id, b.id);
    EXPECT_EQ(h.records()[1].id, c.id);
}

// The history's drive mounted on the history's folder itself, then unplugged (a lazy unmount, as
// a desktop does with a busy drive) or hidden under another mount while the history runs: told at
// once, the records wait in memory, nothing lands on what stands in the drive's place, and the
// save lands on the drive once the same file system is back, also under another device number.
TEST(CardHistory, WhileItsDriveIsAwayTheHistoryWaitsInMemoryAndSavesOnTheDriveOnceBack)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    struct Case {
        const char *name;
        bool covered;
        bool newDevice;
        const char *told;
    };
    const Case cases[] = {
        {"unplugged", false, false, "历史记录所在的盘（"},
        {"unplugged, then plugged into another port", false, true, "已被拔出"},
        {"covered by a tmpfs", true, false, "已被另一个挂载盖住"},
    };
    const auto everything = [](const QString &folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(QDir().mkpath(f.historyDir()));
        LoopVolume drive(LoopVolume::Kind::ext4);
        ASSERT_TRUE(drive.ok()) << drive.error().toStdString();
        ASSERT_TRUE(drive.mount(f.historyDir())) << drive.error().toStdString();
        CardHistory &h = f.loaded();
        const CardRecord a = f.record("Night", "A001"), b = f.record("Night", "A002");
        bool saved = false;
        h.changeHistory([&](std::vector<CardRecord> &list) { list.push_back(a); }, [&] { saved = true; });
        ASSERT_TRUE(waitFor([&] { return saved; }));

        if (c.covered)
            ASSERT_EQ(runTool("mount", {"-t", "tmpfs", "-o", "size=1m", "zelk-cover", f.historyDir()}).exitCode, 0);
        else
            ASSERT_TRUE(drive.unmount()) << drive.error().toStdString();
        const auto toldAway = [&] { return f.told.filter(QStringLiteral("历史记录所在的盘")); };
        ASSERT_TRUE(waitFor([&] { return !toldAway().isEmpty(); })) << "nothing told";
        EXPECT_TRUE(toldAway()[0].contains(QString::fromUtf8(c.told))) << toldAway()[0].toStdString();
        EXPECT_TRUE(toldAway()[0].contains(QStringLiteral("1 条拷卡记录都还在"))) << toldAway()[0].toStdString();

        // A card finished meanwhile: its save fails with the reason, and a quit names the card.
        QString failure;
        h.changeHistory([&](std::vector<CardRecord> &list) { list.push_back(b); }, [] { ADD_FAILURE() << "told as saved"; },
                        [&](const OffloadError &e) {
                            failure = e.message;
                            h.markUnsaved(b.id);
                        });
        ASSERT_TRUE(waitFor([&] { return !failure.isEmpty(); }));
        EXPECT_TRUE(failure.startsWith(QStringLiteral("历史记录所在的盘（"))) << failure.toStdString();
        EXPECT_EQ(h.unsavedCardNames(), QStringList{QStringLiteral("A002")});
        // The quit's advice names the drive as the alert does: no label, so its mount point's name.
        EXPECT_EQ(h.unsavedAdvice(), QStringLiteral("历史记录所在的盘（history）挂载到 %1 后 ZELK 会自动再保存。").arg(f.historyDir()));
        EXPECT_EQ(h.records().size(), 2u);
        EXPECT_EQ(everything(f.historyDir()), QStringList()) << "written where the drive was";
        EXPECT_EQ(toldAway().size(), 1) << toldAway().join(u'\n').toStdString();

        if (c.covered)
            ASSERT_EQ(runTool("umount", {f.historyDir()}).exitCode, 0);
        else
            ASSERT_TRUE(drive.mount(f.historyDir(), c.newDevice)) << drive.error().toStdString();
        ASSERT_TRUE(waitFor([&] { return h.unsavedCardNames().isEmpty() && !h.savePending(); })) << "never saved";
        EXPECT_EQ(f.onDisk(), (QStringList{QStringLiteral("A001"), QStringLiteral("A002")}));
        EXPECT_EQ(f.told.filter(QStringLiteral("2 条拷卡记录已保存到盘上")).size(), 1) << f.told.join(u'\n').toStdString();

        // The system's disk under the mount point holds nothing.
        f.history.reset();
        ASSERT_TRUE(drive.unmount()) << drive.error().toStdString();
        EXPECT_EQ(everything(f.historyDir()), QStringList());
    }
}

// The alert says the history drive's state as it is now, naming the drive by its label: each
// state's line replaces the one before, so a second pull after the drive came back is told (the
// same words as the first), and no line still claims a save once the drive is away again.
TEST(CardHistory, TheAlertFollowsTheHistoryDriveThroughASecondPull)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    Fixture f;
    ASSERT_TRUE(QDir().mkpath(f.historyDir()));
    LoopVolume drive(LoopVolume::Kind::ext4);
    ASSERT_TRUE(drive.ok()) << drive.error().toStdString();
    ASSERT_EQ(runTool("e2label", {drive.devicePath(), "HISTA"}).exitCode, 0);
    ASSERT_TRUE(drive.mount(f.historyDir())) << drive.error().toStdString();
    CardHistory &h = f.loaded();
    bool saved = false;
    h.changeHistory([&](std::vector<CardRecord> &list) { list.push_back(f.record("Night", "A001")); }, [&] { saved = true; });
    ASSERT_TRUE(waitFor([&] { return saved; }));

    const QString away = QStringLiteral("历史记录所在的盘（HISTA）已被拔出。内存中的 1 条拷卡记录都还在");
    const QString back = QStringLiteral("历史记录所在的盘（HISTA）又回到了 %1，内存中的 1 条拷卡记录已保存到盘上。").arg(f.historyDir());
    const auto shows = [&](const QString &begins) { return f.shown.size() == 1 && f.shown[0].startsWith(begins); };
    ASSERT_TRUE(drive.unmount()) << drive.error().toStdString();
    ASSERT_TRUE(waitFor([&] { return shows(away); })) << f.shown.join(u'\n').toStdString();
    ASSERT_TRUE(drive.mount(f.historyDir())) << drive.error().toStdString();
    ASSERT_TRUE(waitFor([&] { return shows(back); })) << f.shown.join(u'\n').toStdString();
    ASSERT_TRUE(drive.unmount()) << drive.error().toStdString();
    ASSERT_TRUE(waitFor([&] { return shows(away); })) << f.shown.join(u'\n').toStdString();
    EXPECT_EQ(f.told.filter(QStringLiteral("state ") + away).size(), 2) << f.told.join(u'\n').toStdString();

    // The next start with the drive there but hidden under a tmpfs: covered, not missing.
    ASSERT_TRUE(drive.mount(f.historyDir())) << drive.error().toStdString();
    ASSERT_TRUE(waitFor([&] { return shows(back); })) << f.shown.join(u'\n').toStdString();
    f.history.reset();
    f.shown.clear();
    ASSERT_EQ(runTool("mount", {"-t", "tmpfs", "-o", "size=1m", "zelk-cover", f.historyDir()}).exitCode, 0);
    const auto uncover = qScopeGuard([&] { runTool("umount", {f.historyDir()}); });
    f.loaded();
    EXPECT_TRUE(shows(QStringLiteral("历史记录所在的盘（HISTA）已被另一个挂载盖住。"))) << f.shown.join(u'\n').toStdString();
    f.history.reset();
}

// The history's drive unplugged, and a copy of it (the same UUID) that another ZELK filed a card on
// mounted in its place: the history on it is read before it is written, its card is merged into
// the list and stays through every later save; a card it changed that is known here can't be
// merged card by card, so the file is kept whole under another name before being replaced.
TEST(CardHistory, AHistoryDriveThatComesBackIsReadAndMergedBeforeItIsWritten)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    struct Case {
        const char *name;
        bool changedThere;   // the copy's other ZELK also changed A001
    };
    const Case cases[] = {{"a copy holding another card", false}, {"a copy that also changed a card known here", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(QDir().mkpath(f.historyDir()));
        LoopVolume drive(LoopVolume::Kind::ext4);
        ASSERT_TRUE(drive.ok()) << drive.error().toStdString();
        ASSERT_TRUE(drive.mount(f.historyDir())) << drive.error().toStdString();
        CardHistory &h = f.loaded();
        const CardRecord a1 = f.record("Night", "A001"), a2 = f.record("Night", "A002"), a3 = f.record("Night", "A003");
        bool saved = false;
        h.changeHistory([&](std::vector<CardRecord> &list) { list.push_back(a1); }, [&] { saved = true; });
        ASSERT_TRUE(waitFor([&] { return saved; }));
        ASSERT_TRUE(drive.unmount()) << drive.error().toStdString();
        ASSERT_TRUE(waitFor([&] { return !f.told.filter(QStringLiteral("已被拔出")).isEmpty(); }));

        // The copy, as another ZELK left it: B001 filed, and perhaps A001 re-copied to one more drive.
        DriveCopy copy(drive.imagePath());
        const QString elsewhere = f.dir.filePath(QStringLiteral("elsewhere"));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        ASSERT_TRUE(copy.mount(elsewhere)) << "the copy could not be mounted";
        CardRecord changed = a1;
        {
            DriveTouch touch("another ZELK's history, written on the copy of the drive");
            HistoryStore other(elsewhere);
            std::vector<CardRecord> list = other.load();
            ASSERT_EQ(list.size(), 1u);
            if (c.changedThere) {
                changed.destinations << QStringLiteral("/media/SHUTTLE/Night/A001");
                list[0] = changed;
            }
            list.push_back(f.record("Night", "B001"));
            ASSERT_TRUE(other.saveChecked(list).ok());
        }
        ASSERT_TRUE(copy.unmount(elsewhere));

        // A card finished meanwhile waits in memory.
        bool failed = false;
        h.changeHistory([&](std::vector<CardRecord> &list) { list.push_back(a2); }, {}, [&](const OffloadError &) {
            failed = true;
            h.markUnsaved(a2.id);
        });
        ASSERT_TRUE(waitFor([&] { return failed; }));

        ASSERT_TRUE(copy.mount(f.historyDir())) << "the copy could not be mounted in the drive's place";
        ASSERT_TRUE(waitFor([&] { return h.unsavedCardNames().isEmpty() && !h.savePending(); })) << "never saved";
        const auto names = [](const std::vector<CardRecord> &records) {
            QStringList out;
            for (const CardRecord &r : records)
                out << r.cardName;
            return out;
        };
        const QStringList three{QStringLiteral("A001"), QStringLiteral("A002"), QStringLiteral("B001")};
        EXPECT_EQ(names(h.records()), three);
        EXPECT_EQ(f.onDisk(), three);
        EXPECT_EQ(f.told.filter(QStringLiteral("另有 1 条拷卡记录，已与 ZELK 中的记录合并保存")).size(), 1)
            << f.told.join(u'\n').toStdString();
        // The records held in memory are counted apart from the drive's own.
        EXPECT_EQ(f.told.filter(QStringLiteral("内存中的 2 条拷卡记录已保存到盘上")).size(), 1) << f.told.join(u'\n').toStdString();

        // Every later save keeps B001.
        saved = false;
        h.changeHistory([&](std::vector<CardRecord> &list) { list.push_back(a3); }, [&] { saved = true; });
        ASSERT_TRUE(waitFor([&] { return saved; }));
        EXPECT_EQ(f.onDisk(), three + QStringList{QStringLiteral("A003")});

        // The copy's own form of A001 is kept whole, not lost.
        DriveTouch touch("the test reads what the history kept on its drive");
        const QStringList kept = QDir(f.historyDir()).entryList({QStringLiteral("history.before-merge-*.json")}, QDir::Files);
        if (c.changedThere) {
            ASSERT_EQ(kept.size(), 1) << f.told.join(u'\n').toStdString();
            std::vector<CardRecord> before;
            {
                QTemporaryDir look;
                ASSERT_TRUE(QFile::copy(f.historyDir() + u'/' + kept[0], look.filePath(QStringLiteral("history.json"))));
                before = HistoryStore(look.path()).load();
            }
            ASSERT_EQ(names(before), (QStringList{QStringLiteral("A001"), QStringLiteral("B001")}));
            EXPECT_EQ(before[0].destinations, changed.destinations);
            EXPECT_EQ(f.told.filter(QStringLiteral("原文件已原样保留为 ") + kept[0]).size(), 1) << f.told.join(u'\n').toStdString();
        } else {
            EXPECT_EQ(kept, QStringList());
        }
        f.history.reset();
    }
}
