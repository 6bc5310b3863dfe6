#include "Thumbs.h"
#include "QmlHarness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(second.cacheKey(), first.cacheKey());
    // The key is the name alone: another folder gets the cached picture.
    EXPECT_EQ(Thumbs::image(QStringLiteral("c001.jpg"), other.path()).pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(ThumbsTest, AMissingFileGivesNothingUntilItExists)
{
    const QString name = QStringLiteral("c002.jpg");
    EXPECT_TRUE(Thumbs::image(name, dir.path()).isNull());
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
