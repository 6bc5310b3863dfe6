/*
 * Checks the film gate in two layers. The static functions that make the captions, project
 * positions, scale the film and decide whether it moves are called with plain numbers and maps.
 * Then the QML item is loaded over a model, given its file and progress as properties, and read
 * back through the drawing's hasPicture, moving and phase. Whether the film moves depends on
 * comparing the progress map's last argument with the current uptime, so the tests place that
 * value before or after now.
 */
#include "FilmGate.h"
#include "ModelParts.h"
#include "ProxySessions.h"
#include "QmlHarness.h"
#include "proxies/ProxyBatches.h"

#include <QLinearGradient>
#include <QPainter>

#include <gtest/gtest.h>

using namespace proxytest;

TEST(FilmGate, CaptionsNameTheSourceAndTheProxySize)
{
    struct Case {
        const char *name;
        QVariantMap clip;
        const char *preset, *original, *proxy;
    };
    // The proxy heights fit the nearest even number, with ties going down: 2160 × 1920 / 4096 =
    // 1012.5 gives 1012, 2160 × 1280 / 4096 = 675 gives 674, and 3 × 1920 / 4000 = 1.44 gives 2. A
    // height of 1 comes to 0, so that caption names the preset's 1080p instead of a size. A clip
    // smaller than the preset keeps its width.
    const Case cases[] = {
        {"UHD at 1080p", clip(3840, 2160, QStringLiteral("HEVC")), "h2641080p", "3840×2160 · HEVC", "1920×1080 · H.264"},
        {"UHD at 720p", clip(3840, 2160, QStringLiteral("HEVC")), "h264720p", "3840×2160 · HEVC", "1280×720 · H.264"},
        {"UHD as ProRes", clip(3840, 2160, QStringLiteral("HEVC")), "proRes422Proxy1080p", "3840×2160 · HEVC",
         "1920×1080 · ProRes Proxy"},
        {"DCI 4K at 1080p", clip(4096, 2160, {}), "h2641080p", "4096×2160", "1920×1012 · H.264"},
        {"DCI 4K at 720p", clip(4096, 2160, {}), "h264720p", "4096×2160", "1280×674 · H.264"},
        {"never enlarged", clip(1280, 720, QStringLiteral("H.264")), "h2641080p", "1280×720 · H.264", "1280×720 · H.264"},
        {"made even", clip(1000, 563, {}), "h264720p", "1000×563", "1000×562 · H.264"},
        {"width only", clip(1920, 0, {}), "h2641080p", "—", "1080p · H.264"},
        {"width only at 720p", clip(1920, 0, {}), "h264720p", "—", "720p · H.264"},
        {"a sliver", clip(1920, 1, QStringLiteral("ProRes")), "h2641080p", "1920×1 · ProRes", "1080p · H.264"},
        {"tall and thin", clip(4000, 3, {}), "h2641080p", "4000×3", "1920×2 · H.264"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap f = file(QStringLiteral("A"), QStringLiteral("A.MOV"), c.clip);
        EXPECT_EQ(FilmGate::originalSpec(f), QString::fromUtf8(c.original));
        EXPECT_EQ(FilmGate::proxySpec(f, QString::fromLatin1(c.preset)), QString::fromUtf8(c.proxy));
    }
    EXPECT_EQ(FilmGate::originalSpec({}), QStringLiteral("—"));
    EXPECT_EQ(FilmGate::proxySpec({}, QStringLiteral("proRes422Proxy1080p")), QStringLiteral("1080p · ProRes Proxy"));
}

TEST(FilmGate, ProjectionAndScaleAroundTheGate)
{
    const double g = 400;
    // A point at the gate itself stays there whatever the taper, which keeps the two halves of the
    // film joined.
    for (double taper : {0.0, 0.45, 0.8})
        EXPECT_NEAR(FilmGate::project(0, g, taper), g, 1e-9);
    // Far left: a constant shift of 20.25 × taper; far right: 1 − taper of the speed.
    for (double x : {-108.0, -300.0, -2000.0})
        EXPECT_NEAR(FilmGate::project(x, g) - x, 20.25 * 0.45 + g, 1e-9);
    // With the taper left out it is 0.45, so 100 units of travel well past the gate cover 100 ×
    // 0.55 = 55.
    EXPECT_NEAR(FilmGate::project(400, g) - FilmGate::project(300, g), 55, 1e-9);
    EXPECT_NEAR(FilmGate::project(2000, g) - FilmGate::project(1999, g), 0.55, 1e-9);
    // The scale falls from 1 to 0.55 between 84 left and 84 right of the gate, and is halfway,
    // 0.775, at the gate itself.
    EXPECT_DOUBLE_EQ(FilmGate::scaleAt(g - 84, g), 1);
    EXPECT_DOUBLE_EQ(FilmGate::scaleAt(g + 84, g), 0.55);
    EXPECT_DOUBLE_EQ(FilmGate::scaleAt(g, g), 1 - 0.45 / 2);

    // The strip: 126 high at the source edge, 126 × 0.55 at the proxy edge.
    const QRectF left = FilmGate::filmBand(800, 80, g).boundingRect();
    EXPECT_NEAR(left.height(), 126, 1e-9);
    const QPainterPath band = FilmGate::filmBand(800, 80, g);
    EXPECT_EQ(band.elementCount(), 67);   // 33 points along each edge, and the close
    // Element 32 is the last of the first edge's 33 points. Half the strip is 63 high at the
    // source, so here the edge lies 34.65 above the centre line at 80.
    EXPECT_NEAR(band.elementAt(32).y, 80 - 63 * 0.55, 1e-9);
}

TEST(FilmGate, FilmMovesOnlyOnFreshProgressWithARate)
{
    const QVariantMap f = file(QStringLiteral("A"), QStringLiteral("A.MOV"));
    // Progress counts as fresh while its last argument, 12, is later than the time passed to
    // moving(), 10.
    EXPECT_TRUE(FilmGate::moving(progress(f, 0.3, 0.05, 12), 10));
    EXPECT_FALSE(FilmGate::moving(progress(f, 0.3, 0.05, 9), 10));   // stale
    EXPECT_FALSE(FilmGate::moving(progress(f, 0.3, 0, 12), 10));     // no rate measured
    EXPECT_FALSE(FilmGate::moving(progress(f, 1, 0.05, 12), 10));    // file complete
    EXPECT_FALSE(FilmGate::moving({}, 10));
}

namespace {

// A frame grab standing in for a clip's thumbnail.
void writeThumbnail(const QString &path)
{
    QImage image(320, 180, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 180);
    sky.setColorAt(0, QColor(40, 90, 160));
    sky.setColorAt(1, QColor(230, 150, 80));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(30, 30, 40));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(160, 200), 200, 70);
    // The painter has to finish before the image is saved and before the image goes out of scope.
    p.end();
    // A failure returns from this helper alone: SetUp goes on, and the test would then fail
    // waiting for its picture.
    ASSERT_TRUE(image.save(path, "JPG"));
}

// Each test gets a new model, a thumbnail on disk and a harness over both. A test loads the gate
// first and then finds its parts by object name.
class FilmGateView : public ::testing::Test, protected ModelParts {
protected:
    void SetUp() override
    {
        makeModel();
        writeThumbnail(dir.filePath(QStringLiteral("a001c003.jpg")));
        h = std::make_unique<QmlHarness>(model.get(), thumbnailsFromDir());
    }
    void TearDown() override
    {
        // The harness was given a raw pointer to the model, so it goes while the model is still
        // alive.
        h.reset();
    }
    QQuickItem *loadGate()
    {
        return h->loadPage(QByteArray(R"(
            import QtQuick
            import "proxies"
            Item {
                property alias gate: gate
                FilmGate { id: gate; objectName: "gate"; x: 60; y: 200; width: 900; height: 164 }
            })"));
    }
    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(FilmGateView, FramesShowTheThumbnailAndCaptionsTheSizes)
{
    ASSERT_NE(loadGate(), nullptr);
    QObject *gate = h->find(QStringLiteral("gate"));
    const QVariantMap f = file(QStringLiteral("A"), QStringLiteral("CLIP/A001C003.MOV"),
                               clip(3840, 2160, QStringLiteral("HEVC"), QStringLiteral("a001c003.jpg")));
    gate->setProperty("file", f);
    // A limit of 1e9 lies far beyond the uptime, so this progress stays fresh however long the
    // test takes.
    gate->setProperty("progress", progress(f, 0.4, 0.05, 1e9));
    QObject *drawing = h->find(QStringLiteral("filmGateDrawing"));
    // The picture arrives some time after the file is set, so this check waits for it. The
    // captions are read directly.
    EXPECT_SOON(drawing->property("hasPicture").toBool());
    EXPECT_EQ(h->text(QStringLiteral("originalSpec")), QStringLiteral("3840×2160 · HEVC"));
    EXPECT_EQ(h->text(QStringLiteral("proxySpec")), QStringLiteral("1920×1080 · H.264"));
    EXPECT_TRUE(drawing->property("moving").toBool());
    // Under reduce motion the film stands at offset 0 whatever the progress.
    h->saveScreen(QStringLiteral("film-gate"));

    // The picture came through the cache: it stays when the file is gone.
    QFile::remove(dir.filePath(QStringLiteral("a001c003.jpg")));
    EXPECT_FALSE(Thumbs::cached(QStringLiteral("a001c003.jpg")).isNull());
}

TEST_F(FilmGateView, WithoutAFileTheFramesWaitAndTheFilmStandsDimmed)
{
    ASSERT_NE(loadGate(), nullptr);
    QObject *drawing = h->find(QStringLiteral("filmGateDrawing"));
    EXPECT_FALSE(drawing->property("moving").toBool());
    EXPECT_EQ(h->text(QStringLiteral("originalSpec")), QStringLiteral("—"));
    // With neither file nor size to go by, the caption is the preset's name alone, here the gate's
    // own default.
    EXPECT_EQ(h->text(QStringLiteral("proxySpec")), QStringLiteral("1080p · H.264"));
    h->saveScreen(QStringLiteral("film-gate-empty"));
}

TEST_F(FilmGateView, FilmRunsWithFreshProgressAndFreezesWhereItStood)
{
    // With reduce motion on, the film would stay at offset 0 and the phase could never pass 20.
    model->setReduceMotion(false);
    ASSERT_NE(loadGate(), nullptr);
    QObject *gate = h->find(QStringLiteral("gate"));
    QObject *drawing = h->find(QStringLiteral("filmGateDrawing"));
    const QVariantMap f = file(QStringLiteral("A"), QStringLiteral("A001C001.MOV"));
    gate->setProperty("file", f);
    // The limit is set 100 s ahead of the model's own uptime, and later 1 s behind it, to switch
    // the film between running and stale without waiting.
    gate->setProperty("progress", progress(f, 0.2, 0.25, model->proxies()->uptime() + 100));
    EXPECT_SOON(drawing->property("phase").toDouble() > 20);
    // Stale progress: the film stops where it stands, and picks up from there.
    gate->setProperty("progress", progress(f, 0.2, 0.25, model->proxies()->uptime() - 1));
    EXPECT_SOON(!drawing->property("moving").toBool());
    // Read only once moving is false, since a frame drawn before that could still push the phase
    // on.
    const double frozen = drawing->property("phase").toDouble();
    QTest::qWait(150);   // stays: a stopped film draws no frame to wait for, so only time can show it keeps still
    EXPECT_EQ(drawing->property("phase").toDouble(), frozen);
    gate->setProperty("progress", progress(f, 0.3, 0.25, model->proxies()->uptime() + 100));
    EXPECT_SOON(drawing->property("phase").toDouble() > frozen);
}
