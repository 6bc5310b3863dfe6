/*
 * Tests the logic behind the project picker without loading any QML. The rows, detail, badge and
 * join-code tests check plain functions, while the JoinPane tests drive an object through
 * setCode() and join() as a FakeProjectSync records the requests. No answer comes until the test
 * calls finish() or fail() on a recorded call, so a test decides which reply arrives late. A
 * preview has to arrive before join() does anything, and a join that succeeds emits joined with
 * the project's name.
 */
#include "ProjectPicker.h"
#include "projects/ProjectChoices.h"

#include "FakeProjectSync.h"
#include "QmlHarness.h"

#include <QDateTime>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

QStringList ids(const QVariantList &rows)
{
    QStringList out;
    for (const QVariant &r : rows)
        out << r.toMap().value(QStringLiteral("id")).toString();
    return out;
}

QVariantMap drives(const QStringList &volumes)
{
    QVariantList list;
    for (const QString &v : volumes)
        list << QVariantMap{{"volume", v}, {"folder", "Shoot"}};
    return {{"settings", QVariantMap{{"drives", list}}}};
}

} // namespace

TEST(PickerRows, ListsMatchesAndOffersToCreateOnlyNamesNotInTheBook)
{
    // The e and its accent are two code points here and one in the query, so a plain string
    // comparison would miss the match and offer to create the project a second time.
    const QString cafeDecomposed = QStringLiteral("Cafe\u0301");
    struct Case {
        const char *name;
        QStringList projects;
        QString query;
        QStringList ids;
    };
    // The create row, when there is one, comes first. It goes away when the trimmed query equals a
    // project's name without regard to case: "  ALP " is no project's name, so it gives +ALP and
    // then Alpha, while "Alpha " gives Alpha alone. Projects with an empty name get no row.
    const Case cases[] = {
        {"trimmed query, case-insensitive match", {"Alpha", "beta", ""}, "  ALP ", {"+ALP", "Alpha"}},
        {"a project's name in other case", {"Alpha", "beta", ""}, "alpha", {"Alpha"}},
        {"a project's name with a trailing space", {"Alpha", "beta", ""}, "Alpha ", {"Alpha"}},
        {"composed query, decomposed name", {cafeDecomposed}, QStringLiteral("caf\u00e9"), {cafeDecomposed}},
        {"no match", {"Alpha", "beta"}, "x", {"+x"}},
        {"empty query lists every named project", {"Alpha", "", "beta"}, "", {"Alpha", "beta"}},
        {"empty query, no projects", {}, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantList rows = PickerRows::rows(c.projects, c.query);
        EXPECT_EQ(ids(rows), c.ids);
        for (const QVariant &r : rows) {
            const QVariantMap m = r.toMap();
            const bool create = m["kind"] == "create";
            EXPECT_EQ(m["id"].toString(), (create ? "+" : "") + m["name"].toString());
        }
    }
    EXPECT_EQ(PickerRows::rows({"Alpha"}, "  ALP ").first().toMap()["name"], "ALP");
}

TEST(PickerRows, HighlightWrapsAtBothEnds)
{
    EXPECT_EQ(PickerRows::move(2, 3, +1), 0);
    EXPECT_EQ(PickerRows::move(0, 3, -1), 2);
    EXPECT_EQ(PickerRows::move(1, 3, +1), 2);
    // An empty list has no row to wrap to, and a remainder by its count would divide by zero; the
    // highlight stays at 0.
    EXPECT_EQ(PickerRows::move(0, 0, +1), 0);
    EXPECT_EQ(PickerRows::move(0, 0, -1), 0);
}

TEST(PickerRow, DetailCountsCopiesDatesAndFirstThreeDrives)
{
    TimeZoneScope tz("UTC");
    // The zone and the default locale are pinned so that the expected 3/7 doesn't depend on the
    // machine. The locale is global to the process, so the last line of the test puts the system's
    // back.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime march7 = QDateTime(QDate(2026, 3, 7), QTime(10, 0), Qt::UTC);
    const QVariantMap oneCloud{{"cards", QVariantList{}}, {"cloud", QVariantList{QVariantMap{{"id", "c"}}}}, {"lastStart", march7}};
    const QVariantMap twelve{{"cards", QVariantList(10, QVariantMap{})}, {"cloud", QVariantList(2, QVariantMap{})}, {"lastStart", march7}};
    const QVariantMap none{{"cards", QVariantList{}}, {"cloud", QVariantList{}}, {"lastStart", march7}};
    // Three records of which two are runs of one card into the same folders: two cards.
    const QVariantMap resumed{{"cards", QVariantList(3, QVariantMap{})}, {"cardCount", 2}, {"cloud", QVariantList(1, QVariantMap{})}, {"lastStart", march7}};
    const QString sp = QString(QChar(0x3000));
    struct Case {
        const char *name;
        QVariant summary, project;
        QString detail;
    };
    // The count adds cards and cloud records, 10 + 2 = 12, but cardCount replaces the length of
    // cards when it is given: 2 + 1 = 3 for the resumed card, not 4. With nothing copied the date
    // is left out even though lastStart is set. A part with no text takes its separator with it.
    const Case cases[] = {
        {"one cloud record, no cards", oneCloud, {}, "1 张卡" + sp + "3/7"},
        {"no copies, no date", none, drives({"A001"}), "还没拷过" + sp + "A001"},
        {"no summary", {}, {}, "还没拷过"},
        {"a card run again counts once", resumed, {}, "3 张卡" + sp + "3/7"},
        {"five drives show three", twelve, drives({"RAID-A", "SSD2", "T7", "X9", "Z"}),
         "12 张卡" + sp + "3/7" + sp + "RAID-A · SSD2 · T7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PickerRow::detail(c.summary, c.project), c.detail);
    }
    QLocale::setDefault(QLocale::system());
}

TEST(PickerRow, SharedBadgeShowsAtLeastOne)
{
    EXPECT_EQ(PickerRow::badgeCount(QVariantMap{{"members", QVariantList{}}}), 1);
    EXPECT_EQ(PickerRow::badgeCount(QVariantMap{{"members", QVariantList(3, QVariantMap{})}}), 3);
}

// What a copy leaves in its project is what the next copy into it takes; a copy stored without a
// proxy choice leaves the project's, and a structure of no case leaves the copy's own.
TEST(ProjectChoices, WhatACopyKeepsInTheProjectIsWhatTheNextCopyTakes)
{
    const ProxyChoice proRes{true, ProxyPreset::proRes422Proxy1080p};
    ProjectSettings settings;
    // Starts as the opposite choice with another preset, so the check below fails if keep() leaves
    // an old value in place.
    settings.proxy = ProjectSettings::Proxy{false, rawValue(ProxyPreset::h264720p)};
    ProjectChoices::keep(settings, true, rawValue(BackupFolderStructure::projectDate), proRes);
    EXPECT_EQ(settings.strict, std::optional(true));
    EXPECT_EQ(settings.structure, std::optional(rawValue(BackupFolderStructure::projectDate)));
    EXPECT_EQ(settings.proxy, std::optional(ProjectSettings::Proxy{true, rawValue(ProxyPreset::proRes422Proxy1080p)}));

    CopyPreferences next;
    ProjectChoices::of(settings).applyTo(next);
    EXPECT_TRUE(next.strict);
    EXPECT_EQ(next.folders, BackupFolderStructure::projectDate);
    EXPECT_EQ(next.proxy, proRes);

    ProjectChoices::keep(settings, false, QStringLiteral("no such structure"), std::nullopt);
    EXPECT_EQ(settings.proxy, std::optional(ProjectSettings::Proxy{true, rawValue(ProxyPreset::proRes422Proxy1080p)}));
    CopyPreferences own;
    // Both start unlike what a wrong result would leave: the stored false must turn strict off,
    // and folders would read projectDate had the first structure stayed in force.
    own.strict = true;
    own.folders = BackupFolderStructure::project;
    ProjectChoices::of(settings).applyTo(own);
    EXPECT_FALSE(own.strict);
    EXPECT_EQ(own.folders, BackupFolderStructure::project);
    EXPECT_EQ(own.proxy, proRes);
}

TEST(JoinCode, KeepsTheAlphabetUpperCasedTenAtMostWithAHyphenAfterFive)
{
    struct Case {
        const char *typed, *code;
    };
    // I, O, 0 and 1 are dropped, and so is é, rather than turned into a look-alike. Typed hyphens
    // and spaces don't count either; the hyphen is put in once a sixth character exists, which is
    // why "ABCDE-" gives "ABCDE" and "ABCDE-F" stays.
    const Case cases[] = {
        {"abcde fghjk", "ABCDE-FGHJK"}, {"abcde-fghjk", "ABCDE-FGHJK"}, {"IO01abc", "ABC"},
        {"ABCDE-FGHJKL", "ABCDE-FGHJK"}, {"ABCDEFGHJK", "ABCDE-FGHJK"}, {"ABCDE-", "ABCDE"},
        {"ABCDE-F", "ABCDE-F"}, {"abcdé", "ABCD"}, {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(JoinCode::reformat(QString::fromUtf8(c.typed)), QString::fromUtf8(c.code));
    }
}

// The pane as the field drives it: each keystroke hands over the field's whole text.
class JoinPaneTest : public ::testing::Test {
protected:
    void SetUp() override { pane.setSync(&sync); }
    qsizetype lookups() const { return sync.callsOf("preview").size(); }
    static QVariantMap preview(const char *name) { return {{"projectName", name}, {"ownerName", "Ann"}, {"memberCount", 2}}; }

    // Declared before the pane that is given its address, so it is destroyed after it.
    FakeProjectSync sync;
    JoinPane pane;
};

TEST_F(JoinPaneTest, EachEditThatLeavesACompleteCodeStartsOneLookup)
{
    pane.setCode("abcde fghjk");
    EXPECT_EQ(pane.code(), "ABCDE-FGHJK");
    ASSERT_EQ(lookups(), 1);
    EXPECT_EQ(sync.calls.last().args, QStringList{"ABCDE-FGHJK"});
    EXPECT_TRUE(pane.busy());

    pane.setCode("ABCDE-FGHJKL");   // an eleventh character: kept out, still a new lookup
    EXPECT_EQ(pane.code(), "ABCDE-FGHJK");
    EXPECT_EQ(lookups(), 2);
    pane.setCode("ABCDEFGHJK");     // the hyphen deleted comes back
    EXPECT_EQ(pane.code(), "ABCDE-FGHJK");
    EXPECT_EQ(lookups(), 3);
    pane.setCode("ABCDE-GHJK");     // the sixth character deleted
    EXPECT_EQ(pane.code(), "ABCDE-GHJK");
    EXPECT_EQ(lookups(), 3);
    pane.setCode("ABCDE-");
    EXPECT_EQ(pane.code(), "ABCDE");
}

TEST_F(JoinPaneTest, AReplyForAnEarlierCodeChangesNothing)
{
    pane.setCode("ABCDE-FGHJK");
    pane.setCode("ABCDE-FGHJ");
    pane.setCode("ABCDE-FGHJM");
    // The nine-character code in between asks nothing, so calls[0] belongs to the code ending in K
    // and calls[1] to the one ending in M.
    ASSERT_EQ(lookups(), 2);
    FakeProjectSync::finish(sync.calls[0], preview("Old"));
    EXPECT_FALSE(pane.preview().isValid());
    EXPECT_TRUE(pane.error().isEmpty());
    FakeProjectSync::fail(sync.calls[0], "late");
    EXPECT_TRUE(pane.error().isEmpty());

    FakeProjectSync::finish(sync.calls[1], preview("New"));
    EXPECT_EQ(pane.preview().toMap()["projectName"], "New");
    EXPECT_FALSE(pane.busy());
    EXPECT_TRUE(pane.canJoin());
}

TEST_F(JoinPaneTest, AFailedJoinDropsThePreviewAndShowsTheError)
{
    QSignalSpy joined(&pane, &JoinPane::joined);
    pane.join();   // no preview: nothing
    EXPECT_TRUE(sync.callsOf("join").isEmpty());
    pane.setCode("ABCDE-FGHJK");
    FakeProjectSync::finish(sync.calls.last(), preview("Night"));
    pane.join();
    pane.join();   // while joining: nothing
    ASSERT_EQ(sync.callsOf("join").size(), 1);
    EXPECT_FALSE(pane.canJoin());
    FakeProjectSync::fail(sync.callsOf("join").first(), "邀请码已失效");
    EXPECT_FALSE(pane.preview().isValid());
    EXPECT_EQ(pane.error(), "邀请码已失效");
    EXPECT_FALSE(pane.canJoin());
    EXPECT_EQ(joined.size(), 0);

    // The failed join took the preview with it. Deleting and retyping the last character is an
    // edit that completes the code again, so a fresh lookup brings the preview back.
    pane.setCode("ABCDE-FGHJ");
    pane.setCode("ABCDE-FGHJK");
    FakeProjectSync::finish(sync.calls.last(), preview("Night"));
    pane.join();
    FakeProjectSync::finish(sync.callsOf("join").last(), QStringLiteral("Night"));
    ASSERT_EQ(joined.size(), 1);
    EXPECT_EQ(joined.first().first().toString(), "Night");
    EXPECT_FALSE(pane.busy());
}

TEST(JoinPaneWithoutSync, EndsSilently)
{
    JoinPane pane;
    // A complete code with no synchroniser to ask: the pane must not stay busy waiting for an
    // answer.
    pane.setCode("ABCDE-FGHJK");
    EXPECT_FALSE(pane.busy());
    EXPECT_FALSE(pane.preview().isValid());
    EXPECT_TRUE(pane.error().isEmpty());
    EXPECT_FALSE(pane.canJoin());
}
