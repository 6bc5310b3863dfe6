/*
 * Checks how copy records become what the views show: project summaries with totals and tile
 * pictures, single records by id, and the history's list of rows. Most tests write records through
 * the card history, wait until they are saved, add book projects and cloud or member summaries
 * where needed, and then read the result back both as C++ structs and as the maps QML gets. The
 * row tests watch the model's signals, or hand a list rows made ahead of time. Times are offsets
 * from one fixed instant, so the expected order and the newest run follow from the small numbers
 * in each test.
 */
#include "model/AppModel.h"
#include "history/CardHistory.h"
#include "history/HistoryModel.h"
#include "projects/HomeRules.h"
#include "projects/ProjectBook.h"

#include "HistoryStore.h"
#include "platform/SettingsStore.h"

#include "WaitFor.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Seconds from a fixed instant in UTC, so no result depends on the clock or the time zone; a
// negative offset lies before the cards at 0.
QDateTime at(qint64 secs) { return QDateTime::fromSecsSinceEpoch(1'765'000'000 + secs, Qt::UTC); }

// One finished copy with three files and 100 bytes. With failedFile only the first file, F0,
// fails, so such a card adds exactly 1 to a failed count. It has no fingerprint, so two of these
// are never taken for runs of one card.
CardRecord card(const QString &project, qint64 start, bool failedFile = false)
{
    CardRecord r;
    r.id = QUuid::createUuid();
    r.projectName = project;
    r.cardName = QStringLiteral("A001");
    r.start = at(start);
    r.end = at(start + 10);
    r.destinations = {QStringLiteral("/mnt/X/A001")};
    r.mhlFiles = {QStringLiteral("x.mhl")};
    r.totalBytes = 100;
    for (int i = 0; i < 3; ++i) {
        FileRecord f;
        f.relPath = QStringLiteral("F%1").arg(i);
        f.status = failedFile && i == 0 ? FileStatus::failed : FileStatus::verified;
        r.files.push_back(f);
    }
    return r;
}

// 1000 bytes and 7 files, unlike the 100 and 3 of card(), so a total shows which of the two was
// counted. The default id is made anew at each call; pass a record's id to get the summary of that
// same copy.
CloudOffload summary(const QString &project, qint64 start, const QUuid &id = QUuid::createUuid())
{
    CloudOffload s;
    s.id = id, s.project = project, s.roll = QStringLiteral("B001");
    s.startedAt = at(start).toMSecsSinceEpoch();
    s.totalBytes = 1000, s.fileCount = 7, s.success = true;
    return s;
}

class ProjectSummaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The model gets the settings as a raw pointer. They are made first and declared first, so
        // they are also destroyed after it.
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.json")));
        model = std::make_unique<AppModel>(nullptr, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("h"))),
                                           settings.get());
    }
    // Replaces the whole history and waits for the callback that reports it saved. A failed ASSERT
    // here returns only from this helper, not from the test that called it, so a test that can't
    // go on has to ask HasFatalFailure().
    void setHistory(std::vector<CardRecord> records)
    {
        bool saved = false;
        model->cardHistory()->changeHistory([&](std::vector<CardRecord> &h) { h = records; }, [&] { saved = true; });
        ASSERT_TRUE(waitFor([&] { return saved; }));
    }
    // Exact, case-sensitive match, or null. The pointer leads into the list passed in, so the
    // caller keeps that list in a variable for as long as it uses the result; the temporary from
    // summaries() would be gone at the end of the statement.
    const ProjectSummary *find(const std::vector<ProjectSummary> &list, const QString &name)
    {
        for (const ProjectSummary &p : list)
            if (p.name == name)
                return &p;
        return nullptr;
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AppModel> model;
};

} // namespace

TEST_F(ProjectSummaryTest, RecordsAreListedUnderTheBookNameOrTheirOwn)
{
    const QDateTime touched = at(-500);
    model->projects()->setBookProjects({{QStringLiteral("My Film"), QUuid::createUuid(), std::nullopt, touched},
                            {QStringLiteral("Empty"), QUuid::createUuid(), std::nullopt, at(-900)}});
    // Differs from the book's "My Film" by case and by the spaces around it, and still has to be
    // listed there.
    CardRecord local = card(QStringLiteral(" my film "), 0, true);
    setHistory({local, card(QStringLiteral("Unknown"), 5), card(QString(), 6)});
    // The same card as a summary is not counted twice; another computer's card is.
    model->projects()->setCloudRecords({summary(QStringLiteral("MY FILM"), 1, local.id), summary(QStringLiteral("my film"), 20)});

    const std::vector<ProjectSummary> list = model->projects()->summaries();
    const ProjectSummary *film = find(list, QStringLiteral("My Film"));
    ASSERT_TRUE(film);
    // One card here plus one summary from elsewhere: 100 + 1000 = 1100 bytes and 3 + 7 = 10 files.
    // The summary with the local card's id would have made it 2100 and 17. The last start is the
    // summary's, as 20 is later than the card's 0.
    EXPECT_EQ(film->cards.size(), 1u);
    EXPECT_EQ(film->cloud.size(), 1u);
    EXPECT_EQ(film->totalBytes(), 1100);
    EXPECT_EQ(film->fileCount(), 10);
    EXPECT_EQ(film->failedCount(), 1);
    EXPECT_EQ(film->lastStart(), at(20));
    EXPECT_EQ(film->touched, touched);
    EXPECT_TRUE(find(list, QStringLiteral("Unknown")));
    EXPECT_TRUE(find(list, QString()));

    // With neither cards nor summaries the totals are zero, and the last start falls back to the
    // time the book entry was touched.
    const ProjectSummary *empty = find(list, QStringLiteral("Empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->totalBytes(), 0);
    EXPECT_EQ(empty->fileCount(), 0);
    EXPECT_EQ(empty->failedCount(), 0);
    EXPECT_EQ(empty->lastStart(), at(-900));

    // Latest start first: My Film at 20, the unnamed project at 6, Unknown at 5, Empty at -900.
    QStringList order;
    for (const ProjectSummary &p : list)
        order << p.name;
    EXPECT_EQ(order, (QStringList{QStringLiteral("My Film"), QString(), QStringLiteral("Unknown"),
                                  QStringLiteral("Empty")}));
}

TEST_F(ProjectSummaryTest, AMemberSummaryIsListedOnceUnderTheFirstProjectThatCarriesIt)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    model->projects()->setBookProjects({{QStringLiteral("Alpha"), a, 1, at(0)}, {QStringLiteral("Beta"), b, 1, at(0)}});
    const CloudOffload own = summary(QStringLiteral("Alpha"), 3);
    const CloudOffload shared = summary(QStringLiteral("Alpha"), 4);
    // own arrives twice, from the account and from Alpha's members, and shared arrives under both
    // projects. Matched by id, Alpha ends up with two summaries, the account's own first, and Beta
    // with none, even though it was sent one.
    model->projects()->setCloudRecords({own});
    model->projects()->setMemberOffloads({{a, {own, shared}}, {b, {shared}}});
    const std::vector<ProjectSummary> list = model->projects()->summaries();
    const ProjectSummary *alpha = find(list, QStringLiteral("Alpha"));
    const ProjectSummary *beta = find(list, QStringLiteral("Beta"));
    ASSERT_TRUE(alpha && beta);
    ASSERT_EQ(alpha->cloud.size(), 2u);
    EXPECT_EQ(alpha->cloud[0].id, own.id);
    EXPECT_EQ(alpha->cloud[1].id, shared.id);
    EXPECT_TRUE(beta->cloud.empty());
}

// All four cards start at 0, so the name alone decides: U+007A, U+00E9, U+FF5A, U+1F3AC. In UTF-16
// the last one begins with 0xD83C and would come before U+FF5A; left decomposed, the second would
// begin with a plain "e" and come before "z". Composing serves the comparison only, as the name
// comes back the way it was written.
TEST_F(ProjectSummaryTest, EqualStartsAreOrderedByNameCodePoints)
{
    // "é" decomposed composes to U+00E9, which sorts after "z"; an emoji (above U+FFFF) sorts
    // after U+FF21 "Ａ" by code point, though not by UTF-16 unit.
    setHistory({card(QStringLiteral("ｚ"), 0), card(QStringLiteral("e\u0301"), 0), card(QStringLiteral("z"), 0),
                card(QStringLiteral("\U0001F3AC"), 0)});
    QStringList order;
    for (const ProjectSummary &p : model->projects()->summaries())
        order << p.name;
    EXPECT_EQ(order, (QStringList{QStringLiteral("z"), QStringLiteral("e\u0301"), QStringLiteral("ｚ"),
                                  QStringLiteral("\U0001F3AC")}));
}

// What the home page, the project page and the sheets read: a project's record ids and tile
// thumbnails, the members' summaries in their wire form, and one record by its id with its
// first six thumbnails.
TEST_F(ProjectSummaryTest, TheViewsReadProjectsAsIdsAndOneRecordById)
{
    // The three plain files of card(), the first of them failed, and nine clips below make 12
    // files.
    CardRecord local = card(QStringLiteral("Film"), 0, true);
    for (int i = 0; i < 9; ++i) {
        FileRecord f;
        f.relPath = QStringLiteral("CLIP/C%1.MXF").arg(i);
        f.status = FileStatus::verified;
        // The second clip has no clip data at all, so the readers of thumbnails must step over it
        // without stopping.
        if (i != 1) {
            ClipInfo clip;
            clip.thumbnail = QStringLiteral("t%1.jpg").arg(i);
            f.clip = clip;
        }
        local.files.push_back(f);
    }
    setHistory({local});
    const CloudOffload other = summary(QStringLiteral("Film"), 20);
    model->projects()->setCloudRecords({other});

    // The form in which the views get ids: no braces, upper case.
    const QString id = local.id.toString(QUuid::WithoutBraces).toUpper();
    auto *shown = model->projects()->property("summaries").value<MapListModel *>();
    ASSERT_NE(shown, nullptr);
    const QVariantList projects = shown->rows();
    ASSERT_EQ(projects.size(), 1);
    const QVariantMap film = projects[0].toMap();
    // Each key a role of its row; one project found by its name.
    EXPECT_EQ(shown->data(shown->index(0), shown->roleNames().key("cards")).toList(), QVariantList{id});
    EXPECT_EQ(model->projects()->summary("Film").toMap(), film);
    // Looking a project up takes its exact name, unlike the sorting of records into projects,
    // which ignores case.
    EXPECT_FALSE(model->projects()->summary("film").isValid());
    EXPECT_EQ(film.value("cards").toList(), QVariantList{id});
    // A tile takes three pictures at most; t1 doesn't exist, so t3 moves up.
    EXPECT_EQ(film.value("frames").toStringList(), (QStringList{"t0.jpg", "t2.jpg", "t3.jpg"}));
    EXPECT_EQ(film.value("failedCount").toLongLong(), 1);

    const QVariantMap c = model->cardHistory()->record(id).toMap();
    EXPECT_EQ(c.value("id").toString(), id);
    // The count covers all 12 files, although the list of files below is cut short at 10.
    EXPECT_EQ(c.value("fileCount").toLongLong(), 12);
    // Three plain files, then clips up to the sixth thumbnail: t0, (none), t2 … t6.
    const QVariantList files = c.value("files").toList();
    ASSERT_EQ(files.size(), 3 + 7);
    // Index 3 is the first clip, so index 4 is the one without clip data; it is still listed, with
    // a null clip.
    EXPECT_TRUE(files[4].toMap().value("clip").isNull());
    EXPECT_EQ(files.last().toMap().value("clip").toMap().value("thumbnail").toString(), "t6.jpg");
    EXPECT_EQ(c.value("failedFiles").toList().size(), 1);
    // An unknown id gives null, not an empty record.
    EXPECT_TRUE(model->cardHistory()->record(QUuid::createUuid().toString()).isNull());
    EXPECT_EQ(model->cardHistory()->recordIds(QStringLiteral("Film")), QVariantList{id});

    const QVariantList cloud = film.value("cloud").toList();
    ASSERT_EQ(cloud.size(), 1);
    EXPECT_EQ(cloud[0].toMap().value("roll").toString(), "B001");
    EXPECT_EQ(cloud[0].toMap().value("startedAt").toLongLong(), other.startedAt);
}

// A tile's pictures: the first of each card, oldest card first, before the second of any;
// cards without a thumbnail give none, and the cards after three that gave one are not read.
TEST_F(ProjectSummaryTest, TileFramesTakeTheFirstOfEachCardBeforeTheSecondOfAny)
{
    // The three files that come with card() carry no clip, so only the names given here can turn
    // up as pictures. With no names the card has files but no thumbnail.
    auto withThumbnails = [](qint64 start, const QStringList &names) {
        CardRecord r = card(QStringLiteral("Film"), start);
        for (const QString &name : names) {
            FileRecord f;
            f.relPath = name;
            f.status = FileStatus::verified;
            ClipInfo clip;
            clip.thumbnail = name;
            f.clip = clip;
            r.files.push_back(f);
        }
        return r;
    };
    struct Case {
        const char *name;
        std::vector<QStringList> cards;   // oldest first
        QStringList frames;
    };
    // Pictures are taken in rounds over the cards until there are three. Two cards with a1, a2, a3
    // and b1 give a1 and b1 in the first round, then a2 in the second. With a1, c1, d1 the first
    // round is already full, so neither d2 nor e1 is reached.
    const Case cases[] = {
        {"one card", {{"a1", "a2", "a3", "a4"}}, {"a1", "a2", "a3"}},
        {"two cards", {{"a1", "a2", "a3"}, {"b1"}}, {"a1", "b1", "a2"}},
        {"cards without thumbnails between", {{}, {"b1", "b2"}, {}, {"d1"}}, {"b1", "d1", "b2"}},
        {"more cards than pictures", {{"a1"}, {}, {"c1"}, {"d1", "d2"}, {"e1"}}, {"a1", "c1", "d1"}},
        {"no thumbnails", {{}, {}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CardRecord> history;
        // The starts grow with the index, 0, 100, 200 and so on, which makes the first entry of a
        // case its oldest card.
        for (size_t i = 0; i < c.cards.size(); ++i)
            history.push_back(withThumbnails(qint64(i) * 100, c.cards[i]));
        // Newest first in the file: the list goes by start.
        std::reverse(history.begin(), history.end());
        setHistory(history);
        const QVariantList projects = model->projects()->property("summaries").value<MapListModel *>()->rows();
        ASSERT_EQ(projects.size(), 1);
        EXPECT_EQ(projects[0].toMap().value("frames").toStringList(), c.frames);
    }
}

// The views' list of the history: a row per record with the record's own values, and a
// change announces the rows it touched and no others.
TEST_F(ProjectSummaryTest, TheHistoryListAnnouncesOnlyTheRowsAChangeTouched)
{
    std::vector<CardRecord> records;
    for (int i = 0; i < 5; ++i)
        records.push_back(card(QStringLiteral("Film"), i * 100));
    setHistory(records);
    // Fetched once and kept: the same list object has to follow the later changes, and its signals
    // are what the test listens to.
    HistoryModel *list = model->cardHistory()->rows();
    // Checks the model's signals and indexes against Qt's rules while the test runs. In this mode
    // a breach is logged as a warning and doesn't fail the test by itself.
    QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(list->rowCount(), 5);
    const QHash<int, QByteArray> roles = list->roleNames();
    // roleNames() maps number to name; this goes the other way, as a view does when it asks for a
    // role by name.
    auto role = [&](const char *name) { return roles.key(name); };
    for (int i = 0; i < 5; ++i) {
        const QModelIndex row = list->index(i);
        EXPECT_EQ(row.data(role("id")).toString(), records[size_t(i)].id.toString(QUuid::WithoutBraces).toUpper());
        EXPECT_EQ(row.data(role("start")).toDateTime(), records[size_t(i)].start);
        EXPECT_EQ(row.data(role("record")).toMap(), model->cardHistory()->record(row.data(role("id")).toString()).toMap());
    }

    // Row ranges as the signals give them, with both ends included, so {2, 2} means row 2 alone.
    struct Announced {
        QList<std::pair<int, int>> changed, inserted, removed;
        int resets = 0;
    } seen;
    QObject::connect(list, &QAbstractItemModel::dataChanged, [&](const QModelIndex &a, const QModelIndex &b) { seen.changed.append({a.row(), b.row()}); });
    QObject::connect(list, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int a, int b) { seen.inserted.append({a, b}); });
    QObject::connect(list, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex &, int a, int b) { seen.removed.append({a, b}); });
    QObject::connect(list, &QAbstractItemModel::modelReset, [&] { ++seen.resets; });

    struct Case {
        const char *name;
        std::function<void(std::vector<CardRecord> &)> change;
        QList<std::pair<int, int>> changed, inserted, removed;
    };
    const CardRecord added = card(QStringLiteral("Film"), 900);
    // The changes build on one another, so their order matters. The copy makes the five rows six,
    // with the new one at index 5; deleting index 1 makes them five again and moves the card with
    // proxies from row 2 to row 1. The three lists of a case are its changed, inserted and removed
    // ranges. A new host name is saved, but must not send any signal.
    const Case cases[] = {
        {"proxies added to one card",
         [](std::vector<CardRecord> &h) { h[2].proxies = std::vector<ProxyRecord>{ProxyRecord{QStringLiteral("CLIP/C1.MXF"), {}, ProxyPreset::h2641080p, ProxyRecord::Status::failed, {}}}; },
         {{2, 2}}, {}, {}},
        {"a failed file on one card", [](std::vector<CardRecord> &h) { h[4].files[1].status = FileStatus::failed; }, {{4, 4}}, {}, {}},
        {"a card copied", [added](std::vector<CardRecord> &h) { h.push_back(added); }, {}, {{5, 5}}, {}},
        {"a record deleted", [](std::vector<CardRecord> &h) { h.erase(h.begin() + 1); }, {}, {}, {{1, 1}}},
        {"nothing that shows", [](std::vector<CardRecord> &h) { h[0].hostName = QStringLiteral("other"); }, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case announced, so each case is compared with its own signals
        // alone.
        seen = {};
        bool saved = false;
        model->cardHistory()->changeHistory(c.change, [&] { saved = true; });
        ASSERT_TRUE(waitFor([&] { return saved; }));
        EXPECT_EQ(seen.changed, c.changed);
        EXPECT_EQ(seen.inserted, c.inserted);
        EXPECT_EQ(seen.removed, c.removed);
        // A reset would leave the right rows behind too, but a view would have to build all of
        // them again.
        EXPECT_EQ(seen.resets, 0);
        ASSERT_EQ(size_t(list->rowCount()), model->cardHistory()->records().size());
        for (int i = 0; i < list->rowCount(); ++i)
            EXPECT_EQ(list->index(i).data(role("id")).toString(),
                      model->cardHistory()->records()[size_t(i)].id.toString(QUuid::WithoutBraces).toUpper());
    }
    // The proxies set in the first case, now at row 1, are still there after the later changes.
    EXPECT_EQ(list->index(1).data(role("record")).toMap().value("proxies").toList().size(), 1);
}

// The rows the history's reader made ahead are taken by the sync that takes that history in,
// and only by it: rows made of other records, or of a list one card longer or shorter, are
// made again from the history itself. Whether a record is on disk is the model's to say.
TEST(HistoryRows, RowsMadeAheadServeOnlyTheHistoryTheyWereMadeOf)
{
    const std::vector<CardRecord> read{card(QStringLiteral("Film"), 0, true), card(QStringLiteral("Film"), 100),
                                       card(QStringLiteral("Show"), 200)};
    // As many records as were read, but with new ids and no files. If their rows were taken by
    // mistake, the ids wouldn't be found and the failed file of the first card would be missing.
    std::vector<CardRecord> others = read;
    for (CardRecord &r : others) {
        r.id = QUuid::createUuid();
        r.files.clear();
    }
    const QUuid unsaved = read[1].id;
    struct Case {
        const char *name;
        std::vector<CardRecord> madeOf;
    };
    const Case cases[] = {
        {"made of the records read", read},
        {"made of other records", others},
        {"made of one card less", {read[0], read[1]}},
        {"made of one card more", {read[0], read[1], read[2], others[0]}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CardRecord> history;
        const QString why = QStringLiteral("拷卡记录还没写入磁盘：历史记录所在的盘（/media/u/HOME）已被拔出；接回并挂载到原处后会自动再保存");
        // Set for one record only: the callback gives the reason a record isn't on disk, or
        // nothing when it is.
        HistoryModel list(history, [&](const QUuid &id) { return id != unsaved ? std::nullopt : std::optional(why); });
        // The order matters: the rows are handed over while the history is still empty, then the
        // history is filled, and sync() decides whether they fit. The list sees the new records
        // without being given them again, because it refers to the history variable, which
        // therefore is declared before it.
        list.prepare(HistoryModel::rowsOf(c.madeOf, HistoryModel::Walk::thisThread));
        history = read;
        list.sync();
        ASSERT_EQ(list.rowCount(), 3);
        for (const CardRecord &r : read) {
            // Looked up by the ids of the records read, so rows left over from other records can't
            // pass.
            const HistoryRowFacts *facts = list.factsOf(r.id);
            ASSERT_NE(facts, nullptr);
            // Built straight from the record, as the reference. of() is told only whether the
            // record is saved, so the reason has to be filled in by hand for the unsaved one.
            HistoryRowFacts expected = HistoryRowFacts::of(r, r.id != unsaved);
            if (r.id == unsaved)
                expected.unsavedWhy = why;   // as the row says it
            EXPECT_EQ(*facts, expected);
        }
        EXPECT_EQ(list.factsOf(read[0].id)->failed.size(), 1u);
    }
    // Walked side by side or by one thread, the same rows.
    const std::vector<HistoryRow> alone = HistoryModel::rowsOf(read, HistoryModel::Walk::thisThread);
    const std::vector<HistoryRow> shared = HistoryModel::rowsOf(read, HistoryModel::Walk::sideBySide);
    // Compared index by index: the walk on several threads has to keep the order of the records as
    // well as their contents. The sizes are asserted first, since the loop reads both lists up to
    // the length of one.
    ASSERT_EQ(alone.size(), shared.size());
    for (size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(alone[i].key, shared[i].key);
        EXPECT_EQ(alone[i].facts, shared[i].facts);
    }
}

// A card copied again into the same backup folders (a resume, a re-run after a full drive)
// counts once in the project's totals, by its newest run; the history keeps both runs. A copy
// into other folders, another card, and records that can't tell (no fingerprint) count apart.
TEST_F(ProjectSummaryTest, ACardRunAgainIntoTheSameFoldersCountsOnceByItsNewestRun)
{
    // All runs share one fingerprint, so what tells them apart in a case is the start, the folder,
    // the card name, or the fingerprint being left out.
    const CardFingerprint print{QUuid::createUuid(), 3, 100, QStringLiteral("0123456789abcdef")};
    const auto run = [&](qint64 start, bool failedFile, const char *folder = "/mnt/X/A001", bool fingerprint = true) {
        CardRecord r = card(QStringLiteral("Film"), start, failedFile);
        r.destinations = {QString::fromLatin1(folder)};
        if (fingerprint)
            r.fingerprint = print;
        return r;
    };
    // Same fingerprint and same folder as the other runs; the name alone has to make it another
    // card.
    CardRecord otherCard = run(50, false);
    otherCard.cardName = QStringLiteral("B002");
    struct Case {
        const char *name;
        std::vector<CardRecord> history;
        qint64 cards, bytes, files, failed;
    };
    // Expected are cards, bytes, files and failed files, at 100 bytes and 3 files a card. A failed
    // run at 0 and a good one at 100 give 1, 100, 3, 0, because the newer run replaces the older;
    // the other way round the failure stands. The three runs are out of order on purpose of the
    // check: the start decides, not the position. Into another folder both count, so the old
    // failure stays: 2, 200, 6, 1.
    const Case cases[] = {
        {"a failed run resumed", {run(0, true), run(100, false)}, 1, 100, 3, 0},
        {"a good run re-run and failed", {run(0, false), run(100, true)}, 1, 100, 3, 1},
        {"three runs, the newest good", {run(200, false), run(0, true), run(100, true)}, 1, 100, 3, 0},
        {"copies into other folders", {run(0, true), run(100, false, "/mnt/Y/A001")}, 2, 200, 6, 1},
        {"another card beside it", {run(0, true), otherCard, run(100, false)}, 2, 200, 6, 0},
        {"runs without a fingerprint", {run(0, true, "/mnt/X/A001", false), run(100, false, "/mnt/X/A001", false)}, 2, 200, 6, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setHistory(c.history);
        // Without this the case would go on with the history of the one before.
        if (HasFatalFailure())
            return;
        const std::vector<ProjectSummary> list = model->projects()->summaries();
        const ProjectSummary *film = find(list, QStringLiteral("Film"));
        ASSERT_TRUE(film);
        // cards holds each run, while countedCards() has just the newest of each card; the totals
        // below rest on the second.
        EXPECT_EQ(film->cards.size(), c.history.size());
        EXPECT_EQ(qint64(film->countedCards().size()), c.cards);
        EXPECT_EQ(film->totalBytes(), c.bytes);
        EXPECT_EQ(film->fileCount(), c.files);
        EXPECT_EQ(film->failedCount(), c.failed);
        // What the home page, the tile and the project page read.
        const QVariantMap shown = model->projects()->summary(QStringLiteral("Film")).toMap();
        EXPECT_EQ(shown.value("cards").toList().size(), qsizetype(c.history.size()));
        // The views count through the map they were given, so it has to carry enough to tell runs
        // from cards: its "cards" list still names all the runs.
        EXPECT_EQ(model->projects()->cardCount(shown), c.cards);
        EXPECT_EQ(shown.value("totalBytes").toLongLong(), c.bytes);
        EXPECT_EQ(shown.value("fileCount").toLongLong(), c.files);
        EXPECT_EQ(shown.value("failedCount").toLongLong(), c.failed);
        EXPECT_EQ(HomeRules::productionsCaption({shown}), QStringLiteral("1 个项目 · %1 张卡").arg(c.cards));
    }
}

// A failed run (a drive filled), its resume, a copy once more of the resumed card and a teammate's
// resume into the same folders on another computer: one card, on both sides, whatever order the
// summaries come in. The account's own summary of a card links its folders here to the drives'
// names a teammate's summary uses; a copy once more adds a backup, never a run.
TEST_F(ProjectSummaryTest, OneCopyCountsOnceAcrossThisComputerItsSummariesAndTheTeam)
{
    const CardFingerprint print{QUuid::createUuid(), 3, 100, QStringLiteral("0123456789abcdef")};
    const QUuid project = QUuid::createUuid();
    // The same two drives, mounted at different paths on two computers. No path is common to both
    // lists, so the folders can only be matched through the drives below, which are in the same
    // order: SHUTTLE, then RAID.
    const QStringList owners{QStringLiteral("/media/ann/SHUTTLE/Film/A001"), QStringLiteral("/media/ann/RAID/Film/A001")};
    const QStringList teammates{QStringLiteral("/run/media/bo/SHUTTLE/Film/A001"), QStringLiteral("/run/media/bo/RAID/Film/A001")};
    const QList<CloudOffload::BackupFolder> drives{{QStringLiteral("UUID-S"), QStringLiteral("Film/A001")},
                                                   {QStringLiteral("UUID-R"), QStringLiteral("Film/A001")}};
    // full stands for a drive that ran out of space: it goes to card() as the failed file, and
    // that file gets an error text as well.
    const auto run = [&](qint64 start, bool full, const QStringList &folders) {
        CardRecord r = card(QStringLiteral("Film"), start, full);
        r.destinations = folders;
        r.mhlFiles = {folders[0] + QStringLiteral("/a.mhl"), folders[1] + QStringLiteral("/a.mhl")};
        r.fingerprint = print;
        if (full)
            r.files[0].error = folders[0] + QStringLiteral("/F0：写入失败（磁盘空间不足）");
        return r;
    };
    // What the server keeps of a record: its summary, folders named by their drives.
    const auto summaryOf = [&](const CardRecord &r) {
        // The folders are the two drives whichever record is passed in, so the owner's runs and
        // the teammate's agree on them, and the resume's extra backup isn't among them.
        CloudOffload s = CloudOffload::head(r);
        s.folders = drives;
        s.machine = QStringLiteral("Cart");
        return s;
    };
    const CardRecord failed = run(0, true, owners);
    CardRecord resumed = run(100, false, owners);
    const CardRecord teammate = run(200, false, teammates);
    // The copy once more, as the history files it.
    resumed.destinations << QStringLiteral("/media/ann/EXTRA/A001");
    resumed.mhlFiles << QStringLiteral("/media/ann/EXTRA/A001/a.mhl");
    resumed.addedBackups = QStringList{QStringLiteral("/media/ann/EXTRA/A001")};
    // Goes into the same folders but has its own name and layout, so its failure at 300 must
    // neither replace the good runs nor be hidden by them.
    CardRecord otherCard = run(300, true, owners);
    otherCard.cardName = QStringLiteral("B002");
    otherCard.fingerprint->layoutHash = QStringLiteral("fedcba9876543210");

    struct Case {
        const char *name;
        std::vector<CardRecord> history;
        std::vector<CloudOffload> own, members;
        qint64 cards, failed;
    };
    // Runs at 0 (failed), 100 and 200 (good) are one card, so the newest good one gives 1 card and
    // 0 failed, also when the failed run comes last in the list. A record and its own summary must
    // not count twice either. With the other card it is 2 cards, 200 bytes, 6 files and 1 failed.
    const Case cases[] = {
        {"the owner: a failed run and its resume", {failed, resumed}, {}, {}, 1, 0},
        {"the owner, the resume copied once more", {failed, resumed}, {summaryOf(failed), summaryOf(resumed)}, {}, 1, 0},
        {"the owner with the teammate's resume", {failed, resumed}, {summaryOf(failed), summaryOf(resumed)}, {summaryOf(teammate)}, 1, 0},
        {"the teammate with the owner's runs", {teammate}, {summaryOf(teammate)}, {summaryOf(failed), summaryOf(resumed)}, 1, 0},
        {"the teammate, the owner's failed run last", {teammate}, {summaryOf(teammate)}, {summaryOf(resumed), summaryOf(failed)}, 1, 0},
        {"another card beside it counts on its own", {failed, resumed, otherCard},
         {summaryOf(failed), summaryOf(resumed)}, {summaryOf(teammate)}, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setHistory(c.history);
        if (HasFatalFailure())
            return;
        // The model lives through the whole loop, so each case sets all its inputs again,
        // including the empty lists; otherwise summaries of the previous case could be counted.
        model->projects()->setBookProjects({{QStringLiteral("Film"), project, 6, at(-50)}});
        model->projects()->setCloudRecords(c.own);
        model->projects()->setMemberOffloads({{project, c.members}});
        const ProjectSummary *film = nullptr;
        const std::vector<ProjectSummary> list = model->projects()->summaries();
        film = find(list, QStringLiteral("Film"));
        ASSERT_TRUE(film);
        // The totals grow with the number of cards alone: three runs known from both sides still
        // give 100 bytes and 3 files.
        EXPECT_EQ(film->totalBytes(), 100 * c.cards);
        EXPECT_EQ(film->fileCount(), 3 * c.cards);
        EXPECT_EQ(film->failedCount(), c.failed);
        // What the tile, the project page and the picker read.
        const QVariantMap shown = model->projects()->summary(QStringLiteral("Film")).toMap();
        EXPECT_EQ(model->projects()->cardCount(shown), c.cards);
        EXPECT_EQ(shown.value("totalBytes").toLongLong(), 100 * c.cards);
        EXPECT_EQ(shown.value("fileCount").toLongLong(), 3 * c.cards);
        EXPECT_EQ(shown.value("failedCount").toLongLong(), c.failed);
        // The caption is made from the same map as the tile, so both must arrive at the same
        // number of cards.
        EXPECT_EQ(HomeRules::productionsCaption({shown}), QStringLiteral("1 个项目 · %1 张卡").arg(c.cards));
    }
}
