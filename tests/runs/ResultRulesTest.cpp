/*
 * Pins the wording and numbers behind the result screen: titles, eject choices, error notes,
 * animation delays, check mark geometry and report captions. Most cases call ResultText with plain
 * values and compare the answer, while ResultRules is tried with the variant maps and URLs that
 * views pass. The error tests fill in a CardRecord and follow it through cardError, which also has
 * to agree with manifestError. Expected texts are written out in full, so a change of wording has
 * to be made here too.
 */
#include "ResultRules.h"
#include "MHL.h"
#include "QtTestValues.h"
#include "PlatformFiles.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

TEST(ResultRules, TitleAndSubtitleByRunKindVerdictAndCardCount)
{
    const QString copied = QStringLiteral("每个文件都已从目的地回读，并和源卡的 xxHash64 比对一致。");
    struct Case {
        bool redistribution, allGood;
        int cards;
        QString title, subtitle;
    };
    // The card count matters just for the title of a good ordinary run, where 1 gives the singular
    // and 0 reads as a batch. The subtitle is not given the count at all.
    const Case cases[] = {
        {false, true, 1, QStringLiteral("这张卡可以安全交还了"), copied},
        {false, true, 0, QStringLiteral("这批卡可以安全交还了"), copied},
        {false, true, 2, QStringLiteral("这批卡可以安全交还了"), copied},
        {false, false, 1, QStringLiteral("先别格式化素材卡"), QStringLiteral("有素材卡未完成校验。处理下面的问题后，备份到同一文件夹可以续拷。")},
        {true, true, 1, QStringLiteral("新备份已通过校验"), QStringLiteral("新备份的文件已回读，xxHash64 均与原记录一致。")},
        {true, false, 3, QStringLiteral("再拷一份未完成"), QStringLiteral("请查看下方原因。处理后可选同一位置重试。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString() + " " + std::to_string(c.cards));
        EXPECT_EQ(ResultText::title(c.redistribution, c.allGood, c.cards), c.title);
        EXPECT_EQ(ResultText::subtitle(c.redistribution, c.allGood), c.subtitle);
    }
}

TEST(ResultRules, EjectableKeepsMountedSourcesOfSuccessfulRecordsInOrderAndNoneAfterACopyOfABackup)
{
    const std::vector<ResultText::EjectCandidate> records{
        {QStringLiteral("/media/u/B002"), true},
        {QStringLiteral("/media/u/A001"), true},
        {QStringLiteral("/media/u/C003"), false},   // failed: stays in the camera's hands
        {QStringLiteral("/media/u/D004"), true},    // already unmounted
    };
    // Stands in for the volume check: every path counts as mounted except the one ending in D004.
    const auto mounted = [](const QString &path) { return !path.endsWith(QLatin1String("D004")); };
    // B002 stays ahead of A001, so the records' order is kept and not sorted.
    EXPECT_EQ(ResultText::ejectable(false, records, mounted), (QStringList{"/media/u/B002", "/media/u/A001"}));
    // The same records that gave two cards above give none once the run is a copy of a backup.
    EXPECT_TRUE(ResultText::ejectable(true, records, mounted).isEmpty());
    EXPECT_TRUE(ResultText::ejectable(false, {}, mounted).isEmpty());

    // Records as the views hand them in: the volume test is asked by URL; without one nothing
    // counts as mounted.
    const QVariantList rows{QVariantMap{{"sourcePath", "/media/u/A001"}, {"success", true}},
                            QVariantMap{{"sourcePath", "/media/u/D004"}, {"success", true}}};
    const auto mountedURL = [&](const QUrl &url) { return mounted(url.toLocalFile()); };
    // The view's side gets file URLs back, though the rows hold plain paths.
    EXPECT_EQ(ResultRules().ejectable(false, rows, mountedURL), QStringList{"file:///media/u/A001"});
    EXPECT_TRUE(ResultRules().ejectable(false, rows, {}).isEmpty());
}

TEST(ResultRules, EjectLabelNamesOneCardOrCountsThem)
{
    EXPECT_EQ(ResultText::ejectLabel(0), QString());
    EXPECT_EQ(ResultText::ejectLabel(1), QStringLiteral("弹出素材卡"));
    EXPECT_EQ(ResultText::ejectLabel(2), QStringLiteral("弹出 2 张卡"));
    EXPECT_EQ(ResultText::ejectLabel(12), QStringLiteral("弹出 12 张卡"));
}

// A card whose copies could not be read back from a drive says so, naming each drive as a
// teammate's row of the card names it.
TEST(ResultRules, NotReadBackNamesTheCardAndEveryDrive)
{
    CardRecord r;
    r.cardName = QStringLiteral("A001");
    r.destinations = {QStringLiteral("/media/u/X/Day1/A001"), QStringLiteral("/media/u/Y/Day1/A001")};
    // One manifest for each destination keeps the missing-manifest message out of the way; the
    // next test leaves this list empty to get that message.
    r.mhlFiles = {r.destinations[0] + QStringLiteral("/a.mhl"), r.destinations[1] + QStringLiteral("/a.mhl")};
    EXPECT_EQ(ResultText::cardError(r), std::nullopt);
    // Each entry is the folder, a full-width colon and a reason. The note is expected to keep just
    // the drive names X and Y, and to drop both the reasons and the rest of the path.
    r.notReadBack = QStringList{r.destinations[0] + QStringLiteral("：甲"), r.destinations[1] + QStringLiteral("：乙")};
    EXPECT_EQ(ResultText::cardError(r), QStringLiteral("A001：未回读：X、Y。"));
}

// The card's banner names what kept a manifest off a drive, as each folder's row does; free
// space is the advice only when every folder lacked it, or when an older record does not say.
TEST(ResultRules, AMissingManifestNamesWhatStoppedItAndSpaceOnlyWhenSpaceDid)
{
    // A refusal the engine really makes: a card name the drive can't take as a file name.
    QTemporaryDir dir;
    CardRecord record;
    // 300 letters exceed the 255 bytes that common Linux file systems allow for one name, so a
    // real write is refused without a fake drive.
    record.cardName = QString(300, u'A');
    record.end = QDateTime::fromSecsSinceEpoch(1714556430, Qt::UTC);
    record.destinations = {dir.path()};
    const auto refused = MHL::write(record, dir.path());
    // The lines below read the error, which exists only when the write failed, so the test has to
    // stop here if it succeeded.
    ASSERT_FALSE(refused);
    const QString tooLong = dir.path() + QStringLiteral("：") + refused.error().message;
    EXPECT_EQ(refused.error().message, QStringLiteral("无法创建哈希清单：文件名或路径太长"));

    const QString space = QStringLiteral("A001：哈希清单 (MHL) 没能写入所有目的地，请检查硬盘剩余空间。");
    // The reasons come from errno values, so the expected text follows the system's own wording.
    // manifestError is handed strings, not codes, and must tell a full drive from the rest by
    // those words.
    const QString busy = QStringLiteral("/m/a/A001：无法写入哈希清单：") + systemErrorText(ETXTBSY);
    const QString full = QStringLiteral("/m/b/A001：无法写入哈希清单：") + systemErrorText(ENOSPC);
    // A quota is no full drive: the drive may have room to spare.
    const QString quota = QStringLiteral("/m/c/A001：无法写入哈希清单：") + systemErrorText(EDQUOT);
    struct Case {
        const char *name;
        std::optional<QStringList> errors;
        QString text;
    };
    // A single reason other than a full drive is enough to switch from the space advice to the
    // list. With busy and full together both are named, joined by a full-width semicolon, and the
    // advice is gone.
    const Case cases[] = {
        {"a record from before the reasons were kept", std::nullopt, space},
        {"every drive full", QStringList{full, full}, space},
        {"a busy file", QStringList{busy}, QStringLiteral("A001：哈希清单 (MHL) 没能写入所有目的地：") + busy + QStringLiteral("。")},
        {"a busy file and a full drive", QStringList{busy, full},
         QStringLiteral("A001：哈希清单 (MHL) 没能写入所有目的地：") + busy + QStringLiteral("；") + full + QStringLiteral("。")},
        {"a quota", QStringList{quota}, QStringLiteral("A001：哈希清单 (MHL) 没能写入所有目的地：") + quota + QStringLiteral("。")},
        {"a quota and a full drive", QStringList{quota, full},
         QStringLiteral("A001：哈希清单 (MHL) 没能写入所有目的地：") + quota + QStringLiteral("；") + full + QStringLiteral("。")},
        {"a name too long", QStringList{tooLong}, QStringLiteral("A001：哈希清单 (MHL) 没能写入所有目的地：") + tooLong + QStringLiteral("。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResultText::manifestError(QStringLiteral("A001"), c.errors), c.text);
        // The note the result screen shows of such a card says the same.
        CardRecord r;
        r.cardName = QStringLiteral("A001");
        // Two destinations and no manifest files make cardError report the manifests, so it must
        // give the same text as the direct call above.
        r.destinations = {QStringLiteral("/m/a/A001"), QStringLiteral("/m/b/A001")};
        r.manifestErrors = c.errors;
        EXPECT_EQ(ResultText::cardError(r), c.text);
    }
}

TEST(ResultRules, RowsRiseByAFixedStepUpToTheSeventh)
{
    // The delay is 0.45 + 0.07 × i up to i = 6, which gives 0.87; later rows share that value, so
    // a long list does not keep its last rows waiting.
    const double expected[] = {0.45, 0.52, 0.59, 0.66, 0.73, 0.80, 0.87, 0.87, 0.87};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(ResultText::rowDelay(i), expected[i], 1e-9) << i;
}

TEST(ResultRules, CheckMarkRunsFromTheLeftDownToTheBottomThenUpToTheTopRight)
{
    // The offset and unequal sides catch a mix-up of origin, width and height. The start lies 55%
    // down the left edge (y = 42), the corner 37% along the bottom (x = 29.98), and the end in the
    // top right corner.
    const auto p = ResultText::checkMark(QRectF(10, 20, 54, 40));
    EXPECT_EQ(p[0], QPointF(10, 20 + 0.55 * 40));
    EXPECT_EQ(p[1], QPointF(10 + 0.37 * 54, 60));
    EXPECT_EQ(p[2], QPointF(64, 20));

    // Trimmed: nothing but the start, then the short stroke, then all of it.
    const QRectF r(0, 0, 100, 100);
    // The strokes are about 58.26 and 118.19 long, so the corner lies at about 0.33 of the whole.
    // The trim is a share of length, not of the number of points.
    const double first = std::hypot(37, 45), second = std::hypot(63, 100), total = first + second;
    EXPECT_EQ(ResultText::checkMarkTrimmed(r, 0), (std::vector<QPointF>{{0, 55}}));
    const auto half = ResultText::checkMarkTrimmed(r, first / 2 / total);
    ASSERT_EQ(half.size(), 2u);
    // Half of the first stroke ends midway between (0, 55) and (37, 100).
    EXPECT_NEAR(half[1].x(), 18.5, 1e-9);
    EXPECT_NEAR(half[1].y(), 77.5, 1e-9);
    const auto corner = ResultText::checkMarkTrimmed(r, first / total);
    // Just the last point is read, so the test does not fix how many points are given when the
    // trim falls right on the corner.
    EXPECT_NEAR(corner.back().x(), 37, 1e-9);
    EXPECT_NEAR(corner.back().y(), 100, 1e-9);
    EXPECT_EQ(ResultText::checkMarkTrimmed(r, 1), (std::vector<QPointF>{{0, 55}, {37, 100}, {100, 0}}));
    // A share above 1 is held at 1, so an animation that overshoots still draws the plain mark.
    EXPECT_EQ(ResultText::checkMarkTrimmed(r, 7), ResultText::checkMarkTrimmed(r, 1));
}

TEST(ResultRules, ReportBarsAreATitleThenEightRowsOfABlockAndTwoLines)
{
    const auto bars = ResultText::reportBars();
    // One title bar and 8 rows of 3 make 25. The indexing below relies on this size, hence the
    // assertion.
    ASSERT_EQ(bars.size(), 25u);
    EXPECT_DOUBLE_EQ(bars[0].fraction, 0.62);
    EXPECT_DOUBLE_EQ(bars[0].height, 9);
    EXPECT_EQ(bars[0].index, 0);
    EXPECT_DOUBLE_EQ(bars[0].opacity, 0.75);
    // Row i: the block, the first line (0.7 on multiples of 3, else 0.92), the second (0.62 odd, 0.5 even).
    const double firstLine[] = {0.92, 0.92, 0.7, 0.92, 0.92, 0.7, 0.92, 0.92};
    const double secondLine[] = {0.62, 0.5, 0.62, 0.5, 0.62, 0.5, 0.62, 0.5};
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        // Bar 0 is the title, so row i starts at 1 + 3 × (i - 1): row 1 takes bars 1 to 3 and row
        // 8 takes bars 22 to 24.
        const auto &block = bars[size_t(1 + 3 * (i - 1))], &a = bars[size_t(2 + 3 * (i - 1))], &b = bars[size_t(3 + 3 * (i - 1))];
        EXPECT_DOUBLE_EQ(block.fraction, 1.0);
        EXPECT_DOUBLE_EQ(block.height, 22);
        EXPECT_DOUBLE_EQ(block.opacity, 0.16);
        EXPECT_DOUBLE_EQ(a.fraction, firstLine[i - 1]);
        EXPECT_DOUBLE_EQ(a.height, 4);
        EXPECT_DOUBLE_EQ(a.opacity, 0.42);
        EXPECT_DOUBLE_EQ(b.fraction, secondLine[i - 1]);
        EXPECT_DOUBLE_EQ(b.opacity, 0.20);
        // The three bars of a row share one index, so a delay taken from the index brings them in
        // together.
        EXPECT_EQ(block.index, i);
        EXPECT_EQ(a.index, i);
        EXPECT_EQ(b.index, i);
    }
    EXPECT_NEAR(ResultText::reportBarDelay(0), 0.3, 1e-9);
    // From 0.3 to 1.18 over eight rows is 0.11 a row.
    EXPECT_NEAR(ResultText::reportBarDelay(8), 1.18, 1e-9);
}

TEST(ResultRules, ReportCaptionTitleAndCounts)
{
    EXPECT_EQ(ResultText::reportCaption(false), QStringLiteral("正在生成报告…"));
    EXPECT_EQ(ResultText::reportCaption(true), QStringLiteral("已生成，正在打开"));
    // A project without a name gets a placeholder, so the report's title is not blank.
    EXPECT_EQ(ResultText::reportTitle(QString()), QStringLiteral("未命名项目"));
    EXPECT_EQ(ResultText::reportTitle(QStringLiteral("夏日")), QStringLiteral("夏日"));
    EXPECT_EQ(ResultText::reportCounts(1, 0), QStringLiteral("1 张卡 · 0 个文件"));
    // Large counts are written without a thousands separator.
    EXPECT_EQ(ResultText::reportCounts(12, 34567), QStringLiteral("12 张卡 · 34567 个文件"));
}

TEST(ResultRules, ASplashPlaysOncePerRun)
{
    const QString id = QStringLiteral("5b0c2d8e-0000-4000-8000-000000000001");
    EXPECT_TRUE(ResultText::claimSplash(id));
    // The first claim is remembered beyond its call, so asking again with the same id is refused.
    EXPECT_FALSE(ResultText::claimSplash(id));
    // An empty id is refused even on its first claim, so a run that has no id to give shows no
    // splash.
    EXPECT_FALSE(ResultText::claimSplash(QString()));
}
