/*
 * Exercises thumbnail loading at two levels: direct calls to the static Thumbs functions, and
 * requests through the "thumbs" image provider, made both from QML and by hand. Loaded pictures
 * stay in a cache that outlives a single test, so the fixture empties it before and after each
 * one. The tests write plain one-colour images or junk into a temporary folder, ask for them by
 * name, and judge the answer by cache key, pixel colour or width.
 */
#include "Thumbs.h"
#include "QmlHarness.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <gtest/gtest.h>

namespace {

// Saves PNG data whatever the extension, so "c001.jpg" holds a PNG and loads only if the reader
// goes by content. A failed ASSERT here leaves just this helper: the test is marked failed, but
// the caller runs on.
void writeImage(const QString &path, QColor color, QSize size = {64, 36})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(path, "PNG"));
}

class ThumbsTest : public ::testing::Test {
protected:
    void SetUp() override { Thumbs::clearCache(); }
    void TearDown() override { Thumbs::clearCache(); }
    // No test writes into other, so a picture found through it can only have come from the cache.
    QTemporaryDir dir, other;
};

} // namespace

TEST_F(ThumbsTest, ASecondCallIsServedFromMemoryEvenAfterTheFileIsGone)
{
    const QString path = dir.filePath(QStringLiteral("c001.jpg"));
    writeImage(path, Qt::red);
    const QImage first = Thumbs::image(QStringLiteral("c001.jpg"), dir.path());
    ASSERT_FALSE(first.isNull());
    ASSERT_TRUE(QFile::remove(path));
    const QImage second = Thumbs::image(QStringLiteral("c001.jpg"), dir.path());
    // Copies of a QImage that share their data have the same cacheKey, while a second decode of
    // the same file would get a new one.
    EXPECT_EQ(second.cacheKey(), first.cacheKey());
    // The key is the name alone: another folder gets the cached picture.
    EXPECT_EQ(Thumbs::image(QStringLiteral("c001.jpg"), other.path()).pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(ThumbsTest, AMissingFileGivesNothingUntilItExists)
{
    const QString name = QStringLiteral("c002.jpg");
    EXPECT_TRUE(Thumbs::image(name, dir.path()).isNull());
    // A failed load must leave no entry behind, or the good file written below under the same name
    // would stay hidden.
    EXPECT_TRUE(Thumbs::cached(name).isNull());
    QFile junk(dir.filePath(name));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image");
    junk.close();
    EXPECT_TRUE(Thumbs::image(name, dir.path()).isNull());
    writeImage(dir.filePath(name), Qt::green);
    EXPECT_EQ(Thumbs::image(name, dir.path()).pixelColor(0, 0), QColor(Qt::green));
    EXPECT_FALSE(Thumbs::cached(name).isNull());
}

TEST_F(ThumbsTest, NamesThatLeaveTheFolderAreRefused)
{
    QDir(dir.path()).mkdir(QStringLiteral("Thumbnails"));
    // This picture exists one level above the folder asked, so "../outside.png" would load if the
    // name were simply joined to the path.
    writeImage(dir.filePath(QStringLiteral("outside.png")), Qt::blue);
    const QString folder = dir.filePath(QStringLiteral("Thumbnails"));
    for (const char *name : {"../outside.png", ".", "..", "", "sub/x.png"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Thumbs::image(QString::fromLatin1(name), folder).isNull());
    }
}

TEST_F(ThumbsTest, TheCacheDropsTheLeastRecentlyUsedPastItsBound)
{
    // 2048 × 2048 × 4 bytes = 16 MiB each: 17 of them pass the 256 MiB bound.
    for (int i = 0; i < 17; ++i)
        writeImage(dir.filePath(QStringLiteral("big%1.png").arg(i)), Qt::gray, {2048, 2048});
    // Reading big0 after each load counts as a use, so when big16 brings the total to 17 × 16 =
    // 272 MiB, the entry unused for longest is big1 and not big0.
    for (int i = 0; i < 17; ++i) {
        ASSERT_FALSE(Thumbs::image(QStringLiteral("big%1.png").arg(i), dir.path()).isNull());
        // The first stays in use.
        ASSERT_FALSE(Thumbs::cached(QStringLiteral("big0.png")).isNull());
    }
    EXPECT_TRUE(Thumbs::cached(QStringLiteral("big1.png")).isNull());
    EXPECT_FALSE(Thumbs::cached(QStringLiteral("big16.png")).isNull());
}

TEST_F(ThumbsTest, ViewsLoadThumbnailsFromTheProvider)
{
    writeImage(dir.filePath(QStringLiteral("c003.png")), Qt::yellow);
    QmlHarness h(nullptr, dir.path());
    // cache: false keeps Qt Quick's own pixmap cache out of the way, so the requests reach the
    // provider.
    ASSERT_NE(h.loadPage(R"(
        import QtQuick
        Item {
            Image { objectName: "ok"; source: "image://thumbs/c003.png"; cache: false; asynchronous: true }
            Image { objectName: "missing"; source: "image://thumbs/none.png"; cache: false; asynchronous: true }
        })"), nullptr);
    EXPECT_SOON(h.find(QStringLiteral("ok"))->property("status").toInt() == 1);   // Image.Ready
    EXPECT_EQ(h.item(QStringLiteral("ok"))->implicitWidth(), 64);
    // A missing one is empty, and no warning.
    EXPECT_SOON(h.find(QStringLiteral("missing"))->property("status").toInt() == 1);
    EXPECT_EQ(h.item(QStringLiteral("missing"))->implicitWidth(), 0);
}

TEST_F(ThumbsTest, EveryRequestIsAnsweredOnceOnTheThreadThatAskedWhetherOrNotTheFileCanBeRead)
{
    writeImage(dir.filePath(QStringLiteral("c004.png")), Qt::cyan);
    QFile junk(dir.filePath(QStringLiteral("c005.jpg")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image");
    junk.close();
    const struct {
        const char *name;
        int width;   // of the image handed over; 0: the view's stand-in shows
    } cases[] = {{"c004.png", 64}, {"c005.jpg", 0}, {"none.png", 0}, {"..%2Fc004.png", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Thumbs::clearCache();
        auto engine = std::make_unique<QQmlEngine>();
        Thumbs::install(*engine, dir.path());
        // The engine owns the provider, so this pointer must not be used once the engine is reset
        // below.
        auto *provider = dynamic_cast<QQuickAsyncImageProvider *>(engine->imageProvider(QStringLiteral("thumbs")));
        ASSERT_NE(provider, nullptr);
        // Called by hand, the request hands the response to the caller, which therefore outlives
        // the engine here and can still be examined after the reset.
        std::unique_ptr<QQuickImageResponse> response(provider->requestImageResponse(QString::fromLatin1(c.name), {}));
        int answers = 0;
        bool elsewhere = false;
        // A direct connection runs the lambda on the thread that emits, which is what elsewhere
        // has to see; a queued one would move the call to the response's thread and hide the
        // difference. An answer given inside requestImageResponse() would come before this
        // connection and fail the wait below.
        QObject::connect(response.get(), &QQuickImageResponse::finished, response.get(), [&] {
            ++answers;
            elsewhere = elsewhere || QThread::currentThread() != response->thread();
        }, Qt::DirectConnection);
        ASSERT_TRUE(waitFor([&] { return answers > 0; }));
        // The provider goes with its engine once every decode has ended: nothing else may come.
        engine.reset();
        // Delivers a second finished() that may still be queued, so that the count below would
        // show it.
        QCoreApplication::processEvents();
        EXPECT_EQ(answers, 1);
        EXPECT_FALSE(elsewhere) << "finished() came on another thread than the response's";
        EXPECT_TRUE(response->errorString().isEmpty());
        std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
        // No texture factory and an empty image both count as width 0.
        EXPECT_EQ(texture ? texture->image().width() : 0, c.width);
    }
}
