/*
 * Opens the preview sheet on card folders built from real clips and checks what can be read there:
 * totals, tile facts, stills, footer and failure texts. The fixture makes its clips with ffmpeg,
 * card() copies some of them into a folder, open() loads the QML sheet on that folder, and tile()
 * and fact() read single tiles back. Listing and decoding go on in the background, so expectations
 * that depend on them poll until they hold. The last three tests leave QML out and drive
 * SourcePreview directly, to cover cancelling and the summary text.
 */
#include "MediaTools.h"
#include "QmlHarness.h"
#include "QtTestValues.h"
#include "MediaInspector.h"
#include "preview/SourcePreview.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

using MediaTools::ffmpeg;

// Decoding a UHD still takes its time on a loaded machine.
#define EXPECT_WITHIN_30S(cond) EXPECT_TRUE(QTest::qWaitFor([&] { return bool(cond); }, 30000)) << #cond

namespace {

// Shared by both clips: ultrafast keeps the UHD encode short, and yuv420p pins the pixel format
// whatever the source filter delivers.
const QStringList kX264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

// Cards made of real clips: two one-second clips (UHD at 25, HD at 23.976), a damaged .mov
// and a text file.
class SourcePreviewSheetTest : public MediaTools::ClipsTest {
protected:
    static void SetUpTestSuite() { setUpClips(QStringLiteral(__FILE__ __DATE__ __TIME__), makeClips); }
    static void makeClips(const QString &d)
    {
        ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=25"} + kX264 + QStringList{"-t", "1", d + "/A001C001.mov"});
        // 24000/1001 is the exact NTSC film rate, 23.976…, so the tile has to round it to three
        // decimals.
        ffmpeg(QStringList{"-f", "lavfi", "-i", "smptebars=size=1920x1080:rate=24000/1001"} + kX264 +
               QStringList{"-t", "1", d + "/A001C002.mp4"});
        // Only the first 600 bytes are kept, and any moov or mdat box name among them is
        // overwritten. The result still ends in .mov and so counts as a clip, but has no index or
        // media data to find. If the whole clip can't be opened, no damaged file is made and
        // card() fails on copying it.
        QFile whole(d + "/A001C001.mov");
        QFile broken(d + "/A001C003.mov");
        if (whole.open(QIODevice::ReadOnly) && broken.open(QIODevice::WriteOnly))
            broken.write(whole.read(600).replace("moov", "xxxx").replace("mdat", "xxxx"));
    }

    void TearDown() override
    {
        // The sheet goes first, so that nothing can start new work while the two waits below drain
        // the global pool and the loader's own workers. Without the waits, work of one test could
        // run on into the next.
        h.reset();
        QThreadPool::globalInstance()->waitForDone();
        PreviewLoader::waitForWorkers();
    }

    // A card folder under the work folder holding the named files of the fixture and texts.
    QString card(const QString &name, const QStringList &clips, const QStringList &texts = {})
    {
        const QString root = work(name);
        EXPECT_TRUE(QDir().mkpath(root));
        // QFile::copy refuses to overwrite, so a folder name that already holds the clip fails
        // here; each test uses a name of its own.
        for (const QString &c : clips)
            EXPECT_TRUE(QFile::copy(path(c), root + "/" + c)) << qPrintable(c);
        for (const QString &t : texts) {
            QFile f(root + "/" + t);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("take notes\n");
        }
        return root;
    }
    QQuickItem *open(const QString &root, const QString &cardName)
    {
        // The old harness is destroyed before the new one is built; assigning alone would have
        // both alive for a moment. Items from an earlier open() are dangling after this.
        h.reset();
        h = std::make_unique<QmlHarness>();
        QVariantMap source{{"url", QUrl::fromLocalFile(root)}, {"cardName", cardName}};
        return h->loadComponent(QStringLiteral("preview/SourcePreviewSheet.qml"), {{"source", source}});
    }
    QString subtitle() const { return h->text(QStringLiteral("previewSubtitle")); }
    bool shown(const QString &name) const { return h->item(name)->isVisible(); }
    // The tile showing a file, by its name.
    QQuickItem *tile(const QString &fileName) const
    {
        // A std::function because the lambda calls itself. It walks childItems(), the visual tree,
        // depth first, and matches a tile by its name text, since the object name only has to
        // begin with "previewTile". A tile with another text is searched further down like any
        // other item.
        std::function<QQuickItem *(QQuickItem *)> search = [&](QQuickItem *at) -> QQuickItem * {
            if (at->objectName().startsWith(QStringLiteral("previewTile"))) {
                for (QQuickItem *name : at->findChildren<QQuickItem *>(QStringLiteral("tileName")))
                    if (name->property("text").toString() == fileName)
                        return at;
            }
            for (QQuickItem *child : at->childItems())
                if (QQuickItem *found = search(child))
                    return found;
            return nullptr;
        };
        QQuickItem *found = search(h->window()->contentItem());
        // Records a failure but still returns null, so callers must check the result before
        // reading facts from it.
        EXPECT_NE(found, nullptr) << "no tile for " << qPrintable(fileName);
        return found;
    }
    QString fact(QQuickItem *tile, const char *name) const
    {
        return h->item(tile, QString::fromLatin1(name))->property("text").toString();
    }

    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(SourcePreviewSheetTest, ShowsEveryClipWithItsFactsTheTotalAndTheOtherFiles)
{
    const QString root = card(QStringLiteral("A001"), {"A001C001.mov", "A001C002.mp4", "A001C003.mov"}, {"notes.txt"});
    ASSERT_NE(open(root, QStringLiteral("A001_0412")), nullptr);
    EXPECT_EQ(h->text(QStringLiteral("eyebrowEn")), "ROLL");
    EXPECT_EQ(h->text(QStringLiteral("eyebrowZh")), "预览素材");
    EXPECT_EQ(h->text(QStringLiteral("previewCardName")), "A001_0412");
    // Two clips of about one second add up to 00:00:02; the damaged one counts as a clip but adds
    // no time and is named in the brackets instead.
    EXPECT_WITHIN_30S(subtitle() == "3 个片段 · 总时长 00:00:02（1 个片段时长未知）");
    EXPECT_EQ(h->text(QStringLiteral("previewFooter")), "另有 1 个其他文件");

    QQuickItem *uhd = tile(QStringLiteral("A001C001.mov"));
    QQuickItem *hd = tile(QStringLiteral("A001C002.mp4"));
    QQuickItem *broken = tile(QStringLiteral("A001C003.mov"));
    ASSERT_TRUE(uhd && hd && broken);
    // 692 points of row: three columns of at least 200, 12 apart.
    for (QQuickItem *t : {uhd, hd, broken}) {
        // The tile's parent is what the grid places, so row and column are read from the parent
        // and the width from the tile.
        EXPECT_EQ(t->parentItem()->y(), uhd->parentItem()->y());
        EXPECT_GE(t->width(), 200);
    }
    // Three columns get (692 - 2 × 12) / 3, about 222.7 each; a fourth would leave (692 - 3 × 12)
    // / 4 = 164, under the minimum of 200.
    EXPECT_DOUBLE_EQ(hd->parentItem()->x() - uhd->parentItem()->x(), uhd->width() + 12);
    EXPECT_WITHIN_30S(fact(uhd, "tileFormat") == "3840×2160 · 25 FPS");
    EXPECT_EQ(fact(uhd, "tileDuration"), "00:00:01");
    // The expected name comes from the inspector's own table, so rewording a codec name there
    // doesn't break this test.
    EXPECT_EQ(fact(uhd, "tileCodec"), MediaInspector::codecNames().at(QStringLiteral("avc1")));
    EXPECT_WITHIN_30S(fact(hd, "tileFormat") == "1920×1080 · 23.976 FPS");
    // A damaged clip keeps its tile: it says it can't be previewed and shows a dash for each fact.
    EXPECT_WITHIN_30S(h->item(broken, QStringLiteral("tileUnavailable"))->isVisible());
    EXPECT_EQ(fact(broken, "tileUnavailableText"), "无法预览");
    for (const char *f : {"tileDuration", "tileFormat", "tileCodec"})
        EXPECT_EQ(fact(broken, f), "—") << f;
    EXPECT_EQ(h->item(broken, QStringLiteral("tileName"))->property("tip").toString(), "A001C003.mov");

    // The still is drawn: the middle of the UHD tile's picture is not the bare ink ground.
    EXPECT_WITHIN_30S(h->item(uhd, QStringLiteral("tileImage"))->property("status").toInt() == 1);   // Image.Ready
    QQuickItem *picture = h->item(uhd, QStringLiteral("tilePicture"));
    EXPECT_GT(colorDistance(h->pixel(picture, {picture->width() / 2, picture->height() / 2}), QColor::fromRgbF(0.07, 0.07, 0.08)), 10);
    h->saveScreen(QStringLiteral("preview-grid"));
    // The still is round at the tile's top corners: each very corner is far nearer the sheet's
    // ground than the still is.
    const QColor ink = QColor::fromRgbF(0.055, 0.055, 0.063);
    const qreal w = picture->width();
    // Half a point in from the edge is the corner pixel itself; 8 points in and down is past the
    // rounding. The same is tried at the left and the right corner.
    for (const auto &[corner, inside] : {std::pair{QPointF(0.5, 0.5), QPointF(8, 8)}, std::pair{QPointF(w - 1, 0.5), QPointF(w - 8, 8)}}) {
        const int atCorner = colorDistance(h->pixel(picture, corner), ink);
        const int still = colorDistance(h->pixel(picture, inside), ink);
        // Guards the next comparison: if the still were itself close to the ground, half of its
        // distance would prove little. With a distance of 61 the corner must stay under 30.
        EXPECT_GT(still, 60);
        EXPECT_LT(atCorner, still / 2) << corner.x();
    }
}

TEST_F(SourcePreviewSheetTest, ACardWithoutVideoOrEmptyShowsTheOtherFiles)
{
    struct Case {
        const char *name;
        QStringList texts;
        const char *footer;
    };
    const Case cases[] = {
        {"no-video", {"notes.txt", "report.pdf"}, "另有 2 个其他文件"},
        {"empty", {}, "另有 0 个其他文件"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(open(card(QString::fromLatin1(c.name), {}, c.texts), QStringLiteral("B002")), nullptr);
        // With no clips the total is a plain zero, without the note on unknown running times.
        EXPECT_SOON(subtitle() == "0 个片段 · 总时长 00:00:00");
        EXPECT_TRUE(shown(QStringLiteral("previewNoVideo")));
        EXPECT_EQ(h->text(QStringLiteral("previewNoVideo")), "这张卡没有视频片段");
        EXPECT_EQ(h->text(QStringLiteral("previewFooter")), QString::fromUtf8(c.footer));
        EXPECT_FALSE(shown(QStringLiteral("previewGrid")));
        if (c.texts.size())
            h->saveScreen(QStringLiteral("preview-no-video"));
    }
}

TEST_F(SourcePreviewSheetTest, ACardFolderGoneBeforeOpeningFailsWithoutFooter)
{
    // The folder is made and then removed, so the path is well formed but gone by the time the
    // sheet lists it.
    const QString root = card(QStringLiteral("gone"), {}, {"notes.txt"});
    ASSERT_TRUE(QDir(root).removeRecursively());
    ASSERT_NE(open(root, QString()), nullptr);
    EXPECT_EQ(h->text(QStringLiteral("previewCardName")), "gone");   // the folder's name stands in
    EXPECT_SOON(subtitle() == "扫描失败");
    EXPECT_TRUE(shown(QStringLiteral("previewFailed")));
    EXPECT_EQ(h->text(QStringLiteral("previewFailed")), "无法读取这张素材卡");
    EXPECT_FALSE(shown(QStringLiteral("previewFooter")));
    EXPECT_FALSE(shown(QStringLiteral("previewScanning")));
    h->saveScreen(QStringLiteral("preview-failed"));
}

TEST_F(SourcePreviewSheetTest, EscapeOrDoneCloses)
{
    const QString root = card(QStringLiteral("close"), {}, {});
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey);
        QQuickItem *sheet = open(root, QStringLiteral("C003"));
        ASSERT_NE(sheet, nullptr);
        // The signal is declared in QML and QQuickItem has no such member, so the spy needs the
        // string form of SIGNAL.
        QSignalSpy dismissed(sheet, SIGNAL(dismiss()));
        if (byKey)
            h->key(Qt::Key_Escape);
        else
            h->click(QStringLiteral("previewDone"));
        EXPECT_EQ(dismissed.size(), 1);
    }
}

TEST_F(SourcePreviewSheetTest, ClosingWhileTwoRealInspectionsRunTouchesNothingFreed)
{
    const QString root = card(QStringLiteral("busy"), {"A001C001.mov", "A001C002.mp4", "A001C003.mov"});
    auto preview = std::make_unique<SourcePreview>();
    preview->setRoot(QUrl::fromLocalFile(root));
    preview->load();
    ASSERT_SOON(preview->listed());
    // Two tiles' inspections start, then the sheet closes and goes while they run.
    std::vector<PreviewLoader::ResultPtr> results(2);
    // The callbacks write into results by reference, so the vector must outlive any delivery. Its
    // entries start out null, which lets a late result show.
    for (int i = 0; i < 2; ++i)
        preview->loader()->preview(preview->clipPath(preview->videos()[i]), PreviewLoader::newToken(),
                                   [&results, i](PreviewLoader::ResultPtr r) { results[i] = r; });
    // Proves that both inspections are under way; otherwise the cancel below would have nothing to
    // interrupt.
    EXPECT_EQ(preview->loader()->active(), 2);
    preview->cancel();
    preview.reset();
    // Waiting lets the workers finish after their owner is gone, and processEvents() then runs
    // whatever they queued for this thread. Without both steps a late delivery would go unnoticed.
    PreviewLoader::waitForWorkers();
    QCoreApplication::processEvents();
    EXPECT_EQ(results[0], nullptr);
    EXPECT_EQ(results[1], nullptr);
}

TEST(SourcePreview, ClosingDuringTheListingChangesNothingAfterwards)
{
    // Starts at zero, so the listing blocks in acquire() until the test releases it. That puts
    // cancel() before the listing's answer on every run.
    QSemaphore go;
    auto slowListing = [&go](const QString &, const std::function<bool()> &) -> std::optional<std::pair<QStringList, qint64>> {
        go.acquire();
        return std::nullopt;   // as a failed walk would answer once cancelled
    };
    SourcePreview preview(slowListing, mediaClipInspector());
    preview.setRoot(QUrl::fromLocalFile(QStringLiteral("/nonexistent")));
    // Attached after setRoot(), so only signals from load() onwards are counted.
    QSignalSpy changed(&preview, &SourcePreview::changed);
    preview.load();
    preview.cancel();
    go.release();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(preview.failed());
    EXPECT_FALSE(preview.listed());
    EXPECT_EQ(changed.size(), 0);
    // The cancelled listing's failure is dropped, so the subtitle still reads as scanning and not
    // as failed.
    EXPECT_EQ(preview.subtitle(), "正在扫描素材…");
}

TEST(SourcePreview, SummaryOfTheRunningTimes)
{
    struct Case {
        std::vector<std::optional<double>> durations;
        const char *summary;
    };
    // Fractions are summed before they are cut: 60.4 + 59.7 = 120.1 gives two minutes, where
    // cutting each first would give 119 seconds. All unknown reads as unknown, while no clips at
    // all reads as zero.
    const Case cases[] = {
        {{60.4, 59.7, std::nullopt}, "00:02:00（1 个片段时长未知）"},
        {{std::nullopt, std::nullopt}, "未知"},
        {{3600.0, 0.4}, "01:00:00"},
        {{}, "00:00:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(SourcePreview::summaryText(c.durations), QString::fromUtf8(c.summary));
    }
}
