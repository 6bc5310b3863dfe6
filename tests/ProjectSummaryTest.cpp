/*
 * Checks how AppModel merges local card records, cloud summaries and book projects into one
 * project list. The builders make cards with fixed sizes and file counts, timed as offsets from
 * one base instant, so a total shows which cards went into it. The fixture runs a real model over
 * stores in a temporary directory. A test fills the sources, with history changes awaited before
 * going on, then reads the list through projects() or as the maps that QML gets.
 */
#include "model/AppModel.h"

#include "HistoryStore.h"
#include "platform/SettingsStore.h"

#include "WaitFor.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QDateTime at(qint64 secs) { return QDateTime::fromSecsSinceEpoch(1'765'000'000 + secs, Qt::UTC); }

// Ids are random, so two calls describe different cards. With failedFile set, F0 fails and the
// other two files stay verified.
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

// The default id is made anew at each call, so a summary is a separate card unless the test passes
// the id of a local record.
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
        // The model gets a raw pointer to this store, so the store is made first. Being declared
        // before the model, it is also destroyed after it.
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.json")));
        model = std::make_unique<AppModel>(nullptr, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("h"))),
                                           settings.get());
    }
    void setHistory(std::vector<CardRecord> records)
    {
        // The second callback reports that the change is done. Waiting for it makes sure the test
        // reads the model with the new history in place.
        bool saved = false;
        model->changeHistory([&](std::vector<CardRecord> &h) { h = records; }, [&] { saved = true; });
        ASSERT_TRUE(waitFor([&] { return saved; }));
    }
    // The pointer leads into the caller's list, so that list must outlive it. Null means that no
    // project has exactly this name, case included.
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
    // Both touched times lie before all the cards' starts, so they can't be mistaken for the start
    // of a card.
    model->setBookProjects({{QStringLiteral("My Film"), QUuid::createUuid(), std::nullopt, touched},
                            {QStringLiteral("Empty"), QUuid::createUuid(), std::nullopt, at(-900)}});
    // Differs from the book's name in case and outer spaces, yet has to land in that project.
    CardRecord local = card(QStringLiteral(" my film "), 0, true);
    setHistory({local, card(QStringLiteral("Unknown"), 5), card(QString(), 6)});
    // The same card as a summary is not counted twice; another computer's card is.
    model->setCloudRecords({summary(QStringLiteral("MY FILM"), 1, local.id), summary(QStringLiteral("my film"), 20)});

    const std::vector<ProjectSummary> list = model->projects();
    const ProjectSummary *film = find(list, QStringLiteral("My Film"));
    ASSERT_TRUE(film);
    EXPECT_EQ(film->cards.size(), 1u);
    EXPECT_EQ(film->cloud.size(), 1u);
    // One local card and one summary give 100 + 1000 bytes and 3 + 7 files. Counting the duplicate
    // summary as well would give 2100 and 17.
    EXPECT_EQ(film->totalBytes(), 1100);
    EXPECT_EQ(film->fileCount(), 10);
    EXPECT_EQ(film->failedCount(), 1);
    EXPECT_EQ(film->lastStart(), at(20));
    EXPECT_EQ(film->touched, touched);
    EXPECT_TRUE(find(list, QStringLiteral("Unknown")));
    EXPECT_TRUE(find(list, QString()));

    const ProjectSummary *empty = find(list, QStringLiteral("Empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->totalBytes(), 0);
    EXPECT_EQ(empty->fileCount(), 0);
    EXPECT_EQ(empty->failedCount(), 0);
    // Without cards the touched time stands in for the last start, which also places the project
    // in the list.
    EXPECT_EQ(empty->lastStart(), at(-900));

    QStringList order;
    for (const ProjectSummary &p : list)
        order << p.name;
    // Latest start first: 20, 6, 5, then -900.
    EXPECT_EQ(order, (QStringList{QStringLiteral("My Film"), QString(), QStringLiteral("Unknown"),
                                  QStringLiteral("Empty")}));
}

TEST_F(ProjectSummaryTest, AMemberSummaryIsListedOnceUnderTheFirstProjectThatCarriesIt)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    model->setBookProjects({{QStringLiteral("Alpha"), a, 1, at(0)}, {QStringLiteral("Beta"), b, 1, at(0)}});
    const CloudOffload own = summary(QStringLiteral("Alpha"), 3);
    const CloudOffload shared = summary(QStringLiteral("Alpha"), 4);
    // own reaches the model twice, as a cloud record and as a member's offload, and shared arrives
    // under both projects. Alpha must list two summaries, not three, and Beta none.
    model->setCloudRecords({own});
    model->setMemberOffloads({{a, {own, shared}}, {b, {shared}}});
    const std::vector<ProjectSummary> list = model->projects();
    const ProjectSummary *alpha = find(list, QStringLiteral("Alpha"));
    const ProjectSummary *beta = find(list, QStringLiteral("Beta"));
    ASSERT_TRUE(alpha && beta);
    ASSERT_EQ(alpha->cloud.size(), 2u);
    EXPECT_EQ(alpha->cloud[0].id, own.id);
    EXPECT_EQ(alpha->cloud[1].id, shared.id);
    EXPECT_TRUE(beta->cloud.empty());
}

TEST_F(ProjectSummaryTest, EqualStartsAreOrderedByNameCodePoints)
{
    // "é" decomposed composes to U+00E9, which sorts after "z"; an emoji (above U+FFFF) sorts
    // after U+FF21 "Ａ" by code point, though not by UTF-16 unit.
    setHistory({card(QStringLiteral("ｚ"), 0), card(QStringLiteral("e\u0301"), 0), card(QStringLiteral("z"), 0),
                card(QStringLiteral("\U0001F3AC"), 0)});
    QStringList order;
    for (const ProjectSummary &p : model->projects())
        order << p.name;
    // The name keeps its decomposed spelling in the list; composing matters for the order alone.
    // By code point that is U+007A, U+00E9, U+FF5A, U+1F3AC. The emoji's first UTF-16 unit is
    // U+D83C, which would put it before U+FF5A.
    EXPECT_EQ(order, (QStringList{QStringLiteral("z"), QStringLiteral("e\u0301"), QStringLiteral("ｚ"),
                                  QStringLiteral("\U0001F3AC")}));
}

// What the home page, the project page and the sheets read: the project's cards with their
// first six thumbnails, the members' summaries in their wire form, and the whole history.
TEST_F(ProjectSummaryTest, TheViewsReadCardsCloudAndHistoryAsMaps)
{
    CardRecord local = card(QStringLiteral("Film"), 0, true);
    for (int i = 0; i < 9; ++i) {
        FileRecord f;
        f.relPath = QStringLiteral("CLIP/C%1.MXF").arg(i);
        f.status = FileStatus::verified;
        // One file without a thumbnail shows that the cut-off counts thumbnails and not files.
        if (i != 1) {
            ClipInfo clip;
            clip.thumbnail = QStringLiteral("t%1.jpg").arg(i);
            f.clip = clip;
        }
        local.files.push_back(f);
    }
    setHistory({local});
    const CloudOffload other = summary(QStringLiteral("Film"), 20);
    model->setCloudRecords({other});

    // Read through the property system, the way QML sees the model.
    const QVariantList projects = model->property("projects").toList();
    ASSERT_EQ(projects.size(), 1);
    const QVariantMap film = projects[0].toMap();
    const QVariantList cards = film.value("cards").toList();
    ASSERT_EQ(cards.size(), 1);
    const QVariantMap c = cards[0].toMap();
    EXPECT_EQ(c.value("id").toString(), local.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(c.value("fileCount").toLongLong(), 12);
    // Three plain files, then clips up to the sixth thumbnail: t0, (none), t2 … t6.
    const QVariantList files = c.value("files").toList();
    ASSERT_EQ(files.size(), 3 + 7);
    // Index 4 is the second clip, after the three plain files: the one made without clip data.
    EXPECT_TRUE(files[4].toMap().value("clip").isNull());
    EXPECT_EQ(files.last().toMap().value("clip").toMap().value("thumbnail").toString(), "t6.jpg");
    EXPECT_EQ(c.value("failedFiles").toList().size(), 1);

    const QVariantList cloud = film.value("cloud").toList();
    ASSERT_EQ(cloud.size(), 1);
    EXPECT_EQ(cloud[0].toMap().value("roll").toString(), "B001");
    EXPECT_EQ(cloud[0].toMap().value("startedAt").toLongLong(), other.startedAt);

    const QVariantList history = model->property("history").toList();
    ASSERT_EQ(history.size(), 1);
    // The history and the project use the same map for a card, shortened file list included.
    EXPECT_EQ(history[0].toMap(), c);
}
