/*
 * Loads the proxy page in a QML harness over a fake model and checks what it draws and which calls
 * it sends back. Each page test builds a batch as a nested QVariantMap, publishes it to the model,
 * loads the page and then looks items up by objectName. Later states are made by changing that map
 * and publishing it again, so the page has to follow the model without being reloaded. Time comes
 * from the model's fakeUptime, which keeps the expected clock texts exact. The last test loads the
 * countdown ring on a page of its own and needs no batch.
 */
#include "FakeModelParts.h"
#include "ProxySessions.h"
#include "QmlHarness.h"
#include "ViewRest.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace proxytest;

namespace {

const QString kID = QStringLiteral("5D1C0A4E-2F57-4C1B-9E43-8C0D2B6A7F10");

// A still standing in for a clip's thumbnail: a sky over a dark hill, tinted by `hue`.
void writeThumbnail(const QString &path, int hue)
{
    QImage image(320, 180, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 180);
    sky.setColorAt(0, QColor::fromHsv(hue, 140, 170));
    // The modulo keeps the second hue within 0 to 359, the range fromHsv accepts; the hues used
    // here are 40, 80, 120 and 200.
    sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 120, 230));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(28, 30, 36));
    p.setPen(Qt::NoPen);
    // The centre lies below the 180 pixel high image, so only the ellipse's top shows: from y =
    // 210 - 80 = 130 down to the lower edge.
    p.drawEllipse(QPointF(120, 210), 220, 80);
    // Painting has to end before the image is read back for saving.
    p.end();
    // ASSERT_TRUE returns from this helper only. After a failed save SetUp still runs on, but
    // gtest then skips the test body because of the fatal failure.
    ASSERT_TRUE(image.save(path, "JPG"));
}

// Holds the fake model's parts as a protected base and the harness as a member. A test calls
// publish() before load() when the page should find its batch at once; the lookups below work on
// whatever page was loaded last.
class ProxyViewTest : public ::testing::Test, protected FakeModelParts {
protected:
    void SetUp() override
    {
        // The model must exist before the harness, which is handed a raw pointer to it.
        makeModel();
        for (int i = 1; i <= 3; ++i)
            writeThumbnail(dir.filePath(QStringLiteral("a00%1.jpg").arg(i)), 40 * i);
        writeThumbnail(dir.filePath(QStringLiteral("b001.jpg")), 200);
        h = std::make_unique<QmlHarness>(model.get(), thumbnailsFromDir());
    }
    void TearDown() override
    {
        // The harness goes first, while the model it points to is still alive.
        h.reset();
    }

    // Card A001 with three clips, card B001 with one.
    QVariantMap a(int i) const
    {
        // Clip i names the thumbnail a00i.jpg. SetUp writes pictures for 1 to 3 only, so a higher
        // number names a picture that isn't there.
        return file(QStringLiteral("A"), QStringLiteral("CLIP/A001C00%1_241209.MOV").arg(i),
                    clip(3840, 2160, QStringLiteral("HEVC"), QStringLiteral("a00%1.jpg").arg(i)));
    }
    QVariantMap b1() const
    {
        return file(QStringLiteral("B"), QStringLiteral("PRIVATE/M4ROOT/CLIP/B001C001.MP4"),
                    clip(1920, 1080, QStringLiteral("H.264"), QStringLiteral("b001.jpg")));
    }
    QVariantMap running() const
    {
        // One file done, the second at 42 % and the third untouched. Each call builds a new map,
        // so a test may change its copy freely.
        QVariantMap s = session(kID, {job(QStringLiteral("A"), QStringLiteral("A001"), {a(1), a(2), a(3)})});
        // Counted back from the fake clock, so the elapsed time is 83 seconds until a test moves
        // fakeUptime.
        s[QStringLiteral("startedAt")] = model->fakeUptime - 83;
        addResult(s, a(1), result(QStringLiteral("generated")));
        s[QStringLiteral("current")] = progress(a(2), 0.42);
        return s;
    }
    // Replaces the model's whole set of batches with this one. The map is passed by value inside
    // the new set, so later changes to s stay unseen until it is published again.
    void publish(const QVariantMap &s) { model->setProxySessions({{kID, s}}); }
    QQuickItem *load(const QString &batch = kID)
    {
        return h->loadComponent(QStringLiteral("proxies/ProxyView.qml"), {{QStringLiteral("batch"), batch}});
    }
    QString rowStatus(const QString &relPath) const
    {
        // Looks for the row first and for the status inside it, since every row has an item named
        // proxyFileStatus.
        return h->item(h->item(QStringLiteral("proxyRow_") + relPath), QStringLiteral("proxyFileStatus"))->property("text").toString();
    }
    QString factValue(const char *fact) const
    {
        // The same two steps as rowStatus: factValue is a name shared by the facts, so the search
        // starts from the named fact.
        return h->item(h->item(QString::fromLatin1(fact)), QStringLiteral("factValue"))->property("text").toString();
    }

    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(ProxyViewTest, ProgressShowsTheBatchFiguresAndEveryFile)
{
    publish(running());
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(h->text(QStringLiteral("eyebrowEn")), QStringLiteral("PROXY"));
    EXPECT_EQ(h->text(QStringLiteral("eyebrowZh")), QStringLiteral("生成代理"));
    EXPECT_EQ(h->text(QStringLiteral("proxyPresetLabel")), QStringLiteral("H.264 1080p"));
    // With one file done and the second at 0.42, the batch stands at (1 + 0.42) / 3 = 0.473, shown
    // as 47.
    EXPECT_EQ(h->find(QStringLiteral("proxyPercentage"))->property("number").toString(), QStringLiteral("47"));
    // The file in work counts too: one result plus the current file makes 2 of 3.
    EXPECT_EQ(factValue("proxyFileCount"), QStringLiteral("2 / 3"));
    EXPECT_EQ(factValue("proxyElapsed"), QStringLiteral("00:01:23"));
    // The model has no estimate for this batch yet, so a dash stands in for the time.
    EXPECT_EQ(factValue("proxyRemaining"), QStringLiteral("—"));
    EXPECT_EQ(h->item(h->item(QStringLiteral("proxyRemaining")), QStringLiteral("factLabel"))->property("text").toString(),
              QStringLiteral("预计剩余"));
    EXPECT_EQ(rowStatus(a(1).value("relPath").toString()), QStringLiteral("已生成 ✓"));
    EXPECT_EQ(rowStatus(a(2).value("relPath").toString()), QStringLiteral("转码中 42%"));
    EXPECT_EQ(rowStatus(a(3).value("relPath").toString()), QStringLiteral("等待"));
    EXPECT_EQ(h->text(QStringLiteral("proxyCardCount")), QStringLiteral("3 个文件"));
    EXPECT_EQ(h->find(QStringLiteral("filmGate"))->property("file").toMap(), a(2));
    EXPECT_SOON(h->find(QStringLiteral("filmGateDrawing"))->property("hasPicture").toBool());

    // The estimate arrives with the next second.
    model->etas[kID] = 95.0;
    model->fakeUptime += 1;
    // The estimate and the clock are plain fields written directly, so the page has to pick them
    // up by itself. 95 seconds read as 00:01:35.
    EXPECT_SOON(factValue("proxyRemaining") == QStringLiteral("00:01:35"));
    EXPECT_TRUE(settle(h->window(), 900));   // every block risen
    h->saveScreen(QStringLiteral("proxy-progress"));
}

// As a page of the default window (below the menu, header and clapper bar: 633 high) and as
// the 960 × 620 sheet, the file list shows its heading and at least four whole rows.
TEST_F(ProxyViewTest, TheFileListKeepsFourRowsInTheDefaultWindowAndTheSheet)
{
    // Six files, so the list has more rows than the four it must show whole.
    QVariantMap s = session(kID, {job(QStringLiteral("A"), QStringLiteral("A001"), {a(1), a(2), a(3), a(4), a(5), a(6)})});
    s[QStringLiteral("startedAt")] = model->fakeUptime - 10;
    s[QStringLiteral("current")] = progress(a(1), 0.2);
    publish(s);
    const struct { const char *screen; int width, height; } frames[] = {{"proxy-progress-window", 1100, 633}, {"proxy-progress-sheet", 960, 620}};
    for (const auto &f : frames) {
        SCOPED_TRACE(f.screen);
        const QString page = QStringLiteral(R"(
import QtQuick
import "proxies"
Item { width: %1; height: %2; ProxyView { batch: "%3" } }
)").arg(f.width).arg(f.height).arg(QString(kID));
        // Each round loads a new page, so the items below are looked up again inside the loop and
        // not kept from the round before.
        ASSERT_NE(h->loadPage(page.toUtf8()), nullptr);
        EXPECT_TRUE(settle(h->window(), 900));   // every block risen
        QQuickItem *list = h->item(QStringLiteral("proxyFileListView"));
        QQuickItem *fourth = h->item(QStringLiteral("proxyRow_") + a(4).value("relPath").toString());
        const qreal listBottom = list->mapToScene({0, list->height()}).y();
        // Both lower edges are compared in scene coordinates, because the row and the list have
        // different parents. The half pixel allows for fractional layout positions.
        EXPECT_LE(fourth->mapToScene({0, fourth->height()}).y(), listBottom + 0.5);
        // Nothing below the list runs off the page.
        QQuickItem *leave = h->item(QStringLiteral("proxyBackgroundButton"));
        EXPECT_LE(leave->mapToScene({0, leave->height()}).y(), f.height + 0.5);
        h->saveScreen(QString::fromLatin1(f.screen));
    }
}

// Goes through the question twice, first keeping the batch and then cancelling it, so that one
// recorded call at the end proves that keeping sent none.
TEST_F(ProxyViewTest, CancellingAsksFirstAndCancelsTheBatchOnce)
{
    publish(running());
    ASSERT_NE(load(), nullptr);
    QObject *view = h->find(QStringLiteral("proxyView"));
    QObject *dialog = h->find(QStringLiteral("confirmProxyCancellation"));

    h->click(QStringLiteral("cancelProxyButton"));
    // The dialog must be up before one of its buttons can be clicked, hence the wait after each
    // click on the cancel button.
    EXPECT_SOON(dialog->property("opened").toBool());
    // cancelSession names the batch while the question is open; either answer empties it again.
    EXPECT_EQ(view->property("cancelSession").toString(), kID);
    h->click(QStringLiteral("keepProxyButton"));
    EXPECT_SOON(!dialog->property("visible").toBool());
    EXPECT_EQ(view->property("cancelSession").toString(), QString());
    EXPECT_TRUE(model->cancelledProxySessions.isEmpty());

    h->click(QStringLiteral("cancelProxyButton"));
    EXPECT_SOON(dialog->property("opened").toBool());
    EXPECT_EQ(h->text(QStringLiteral("confirmProxyCancellationTitle")), QStringLiteral("取消生成代理？"));
    EXPECT_EQ(h->text(QStringLiteral("confirmProxyCancellationText")), QStringLiteral("已生成的代理会保留。"));
    EXPECT_TRUE(settle(h->window(), 900));
    h->saveScreen(QStringLiteral("proxy-cancel"));
    h->click(QStringLiteral("cancelProxyConfirmButton"));
    EXPECT_SOON(!dialog->property("visible").toBool());
    // Compares the whole list: exactly one call, with this batch's id.
    EXPECT_EQ(model->cancelledProxySessions, QStringList{kID});
    EXPECT_EQ(view->property("cancelSession").toString(), QString());

    // The model marks the batch: the button waits, the gate gets no progress, the row says so.
    QVariantMap s = running();
    // The test sets the flag itself, standing in for the model's answer to the cancel call.
    s[QStringLiteral("cancelling")] = true;
    publish(s);
    EXPECT_SOON(h->text(QStringLiteral("cancelProxyButton")) == QStringLiteral("正在取消…"));
    EXPECT_FALSE(h->find(QStringLiteral("cancelProxyButton"))->property("enabled").toBool());
    EXPECT_TRUE(h->find(QStringLiteral("filmGate"))->property("progress").isNull());
    EXPECT_EQ(rowStatus(a(2).value("relPath").toString()), QStringLiteral("正在取消…"));
    // Drawing the cancelling state must not send a second call.
    EXPECT_EQ(model->cancelledProxySessions.size(), 1);
}

TEST_F(ProxyViewTest, LeavingForTheBackgroundGoesHome)
{
    publish(running());
    ASSERT_NE(load(), nullptr);
    h->click(QStringLiteral("proxyBackgroundButton"));
    ASSERT_EQ(model->leftProxy.size(), 1);
    // The recorded call holds the batch, the destination and a project name, which is empty when
    // going home.
    EXPECT_EQ(model->leftProxy.first(), (QStringList{kID, QStringLiteral("home"), QString()}));
}

TEST_F(ProxyViewTest, FinishingSwapsToTheResultsWithoutAClick)
{
    // Three cards, the last without files, so the page also has to cope with an empty card. The
    // four files end as one generated, one already there and two failed, which gives the 1, 1 and
    // 2 of the count line.
    QVariantMap s = session(kID, {job(QStringLiteral("A"), QStringLiteral("A001"), {a(1), a(2), a(3)}),
                                  job(QStringLiteral("B"), QStringLiteral("B001"), {b1()}),
                                  job(QStringLiteral("C"), QStringLiteral("C001"), {})});
    addResult(s, a(1), result(QStringLiteral("generated")));
    addResult(s, a(2), result(QStringLiteral("alreadyExists")));
    addResult(s, a(3), result(QStringLiteral("failed"), QStringLiteral("代理生成失败：磁盘已满")));
    s[QStringLiteral("current")] = progress(b1(), 0.8);
    publish(s);
    ASSERT_NE(load(), nullptr);
    EXPECT_TRUE(h->find(QStringLiteral("proxyProgressLoader"))->property("active").toBool());

    addResult(s, b1(), result(QStringLiteral("failed")));
    // A finished batch has no current file; an empty QVariant clears the entry but leaves the key
    // in the map.
    s[QStringLiteral("current")] = QVariant();
    s[QStringLiteral("finishedAt")] = model->fakeUptime;
    publish(s);
    EXPECT_SOON(h->find(QStringLiteral("proxyResultsLoader"))->property("active").toBool());
    // Checked without a wait: by the time the results are active, the progress page must already
    // be gone.
    EXPECT_FALSE(h->find(QStringLiteral("proxyProgressLoader"))->property("active").toBool());
    EXPECT_EQ(h->text(QStringLiteral("proxyCountLine")), QStringLiteral("1 个已生成，1 个跳过，2 个失败"));
    EXPECT_EQ(h->text(QStringLiteral("stampEn")), QStringLiteral("PROXIES READY"));
    EXPECT_EQ(h->text(QStringLiteral("stampZh")), QStringLiteral("代理已生成"));
    EXPECT_EQ(h->text(QStringLiteral("proxyResultsPreset")), QStringLiteral("H.264 1080p"));

    // Tiles: ready ones full, a failed one full with a red outline and its message.
    auto tile = [&](const QVariantMap &f) { return h->item(QStringLiteral("proxyTile_") + f.value("relPath").toString()); };
    EXPECT_EQ(h->item(tile(a(2)), QStringLiteral("proxyTileBox"))->opacity(), 1);
    QQuickItem *failedTile = tile(a(3));
    // border is a grouped property, an object of its own, so its width is read through a QObject
    // pointer.
    EXPECT_EQ(h->item(failedTile, QStringLiteral("proxyTileOutline"))->property("border").value<QObject *>()->property("width").toReal(), 1.5);
    EXPECT_EQ(failedTile->property("tip").toString(), a(3).value("relPath").toString() + QStringLiteral("\n代理生成失败：磁盘已满"));
    // This failure was added without a message, so the tip falls back to the text for an unknown
    // error.
    EXPECT_EQ(tile(b1())->property("tip").toString(), b1().value("relPath").toString() + QStringLiteral("\n失败：未知错误"));

    EXPECT_TRUE(settle(h->window(), 2000));   // the stamp lands, the sheet and its last button rise
    h->saveScreen(QStringLiteral("proxy-results"));

    // A ready tile's picture is round at all four corners: each very corner is far nearer the
    // ground than the picture is (a pixel there may still be partly covered).
    QQuickItem *box = h->item(tile(a(2)), QStringLiteral("proxyTileBox"));
    const QColor ink = QColor::fromRgbF(0.055, 0.055, 0.063);
    const qreal w = box->width(), ht = box->height();
    // The corner points lie just inside the box and the inner ones well within the picture. Lower
    // inner points stay 24 above the bottom edge, upper ones 8 below the top.
    const struct { QPointF corner, inside; } kCorners[] = {
        {{0.5, 0.5}, {8, 8}}, {{w - 1, 0.5}, {w - 8, 8}}, {{0.5, ht - 1}, {8, ht - 24}}, {{w - 1, ht - 1}, {w - 8, ht - 24}},
    };
    for (const auto &c : kCorners) {
        const int corner = colorDistance(h->pixel(box, c.corner), ink);
        const int picture = colorDistance(h->pixel(box, c.inside), ink);
        // Rules out a tile with no picture, where corner and inside would both match the ground
        // and the comparison below would say nothing.
        EXPECT_GT(picture, 60) << c.inside.x() << "," << c.inside.y();
        // A relative limit: if the picture is 200 away from the ground, the corner must be less
        // than 100 away, which leaves room for a partly covered pixel.
        EXPECT_LT(corner, picture / 2) << c.corner.x() << "," << c.corner.y();
    }
}

TEST_F(ProxyViewTest, TheProxyFolderOpensOnlyWhenItIsThere)
{
    QVariantMap s = session(kID, {job(QStringLiteral("A"), QStringLiteral("A001"), {a(1)}),
                                  job(QStringLiteral("B"), QStringLiteral("B001"), {b1()})});
    addResult(s, a(1), result(QStringLiteral("failed")));
    addResult(s, b1(), result(QStringLiteral("generated")));
    s[QStringLiteral("finishedAt")] = model->fakeUptime;
    publish(s);
    ASSERT_NE(load(), nullptr);

    // Both cards' buttons have the same objectName, so they are gathered by walking the item tree.
    // Parents come before children and siblings keep their order, which puts card A's button at 0
    // and card B's at 1.
    QList<QQuickItem *> buttons;
    // A std::function and not auto, because the lambda calls itself through the captured variable.
    std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
        if (item->objectName() == QLatin1String("openProxyFolderButton"))
            buttons << item;
        for (QQuickItem *child : item->childItems())
            collect(child);
    };
    collect(h->window()->contentItem());
    // Stops the test here if a button is missing, since at() must not be called past the end of
    // the list.
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_FALSE(buttons.at(0)->isEnabled());   // every file failed
    ASSERT_TRUE(buttons.at(1)->isEnabled());

    ASSERT_SOON(h->clickable(buttons.at(1)));   // risen in, where the click lands
    h->click(buttons.at(1));
    // The button is enabled by the card's results alone; whether the folder is there only shows at
    // the click, which then raises an alert and opens nothing.
    ASSERT_SOON(model->alert() == QStringLiteral("代理文件夹不可用。"));
    EXPECT_TRUE(fileManager->opened.isEmpty());
    model->dismissAlert();

    // Availability is keyed by batch id and card name, joined by a bar. The plus binds tighter
    // than the stream operator, so one string is added.
    model->availableOutputs << kID + QStringLiteral("|B");
    h->click(buttons.at(1));
    ASSERT_SOON(!fileManager->opened.isEmpty());
    EXPECT_EQ(fileManager->opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/media/zelk/B1/Proxy/B001"))});
    // The first alert was dismissed above, so an empty text means the second click raised none.
    EXPECT_EQ(model->alert(), QString());

    // Return leaves the results without a click, this time for the project, whose name is the
    // third entry.
    h->key(Qt::Key_Return);
    ASSERT_EQ(model->leftProxy.size(), 1);
    EXPECT_EQ(model->leftProxy.first(), (QStringList{kID, QStringLiteral("project"), QStringLiteral("TinLantern")}));
}

TEST_F(ProxyViewTest, AMissingBatchDrawsNothing)
{
    publish(running());
    // The model does hold a batch, but under another id, so the page must find its own and not
    // take whichever is there.
    ASSERT_NE(load(QStringLiteral("00000000-0000-0000-0000-000000000000")), nullptr);
    EXPECT_FALSE(h->find(QStringLiteral("proxyProgressLoader"))->property("active").toBool());
    EXPECT_FALSE(h->find(QStringLiteral("proxyResultsLoader"))->property("active").toBool());
    // The batch dropped from under a shown screen: nothing again.
    ASSERT_NE(load(), nullptr);
    // Shows that the page was drawn before the batch goes; without this the last check could pass
    // on a page that never showed anything.
    EXPECT_TRUE(h->find(QStringLiteral("proxyProgressLoader"))->property("active").toBool());
    model->setProxySessions({});
    EXPECT_SOON(!h->find(QStringLiteral("proxyProgressLoader"))->property("active").toBool());
}

TEST_F(ProxyViewTest, TheCurrentRowIsKeptInTheMiddle)
{
    QVariantList files;
    for (int i = 1; i <= 30; ++i)
        files << file(QStringLiteral("A"), QStringLiteral("CLIP/A001C%1.MOV").arg(i, 3, 10, QLatin1Char('0')));
    QVariantMap s = session(kID, {job(QStringLiteral("A"), QStringLiteral("A001"), files)});
    // Index 3 is the fourth file, near the top, so the first round below has to scroll a long way.
    s[QStringLiteral("current")] = progress(files.at(3).toMap(), 0.1);
    publish(s);
    ASSERT_NE(load(), nullptr);
    QQuickItem *list = h->item(QStringLiteral("proxyFileListView"));
    // Takes an index from 0, while file names count from 1: index 20 is row A001C021.MOV. Returns
    // false when the row has not been created, so that the caller can go on waiting.
    auto centredOn = [&](int i) {
        const QString name = QStringLiteral("proxyRow_CLIP/A001C%1.MOV").arg(i + 1, 3, 10, QLatin1Char('0'));
        QQuickItem *row = nullptr;
        // Searches the list's own content, where a ListView puts its rows. It creates them only in
        // and near the visible part, so a far row may be missing until the list has scrolled.
        for (QQuickItem *child : list->property("contentItem").value<QQuickItem *>()->childItems())
            if (child->objectName() == name)
                row = child;
        if (!row)
            return false;
        // The row's middle in the list's own coordinates, so the scroll position is already
        // counted in. Less than 2 pixels off the list's middle will do.
        const QPointF c = row->mapToItem(list, QPointF(0, row->height() / 2));
        return std::abs(c.y() - list->height() / 2) < 2;
    };
    // A jump forward, one to the last row and one back up, so the list has to follow in both
    // directions.
    for (int i : {20, 29, 12}) {
        SCOPED_TRACE(i);
        for (int done = 0; done < i; ++done)
            addResult(s, files.at(done).toMap(), result(QStringLiteral("generated")));
        // s keeps the results of earlier rounds. At 12 the files up to index 28 already have one,
        // the current file among them, and the list must still go by the current entry.
        s[QStringLiteral("current")] = progress(files.at(i).toMap(), 0.1);
        publish(s);
        if (i == 29) {
            // The last row can't rise to the middle: the list stops at its end.
            EXPECT_SOON(list->property("atYEnd").toBool());
            continue;
        }
        EXPECT_SOON(centredOn(i));
    }
}

TEST_F(ProxyViewTest, CountdownRingShowsTheWholeSecondsLeft)
{
    ASSERT_NE(h->loadPage(R"(
        import QtQuick
        import "qml/components"
        import "proxies"
        Item {
            Rectangle {
                x: 480; y: 300; width: 150; height: 40; radius: 20; color: Theme.amber
                ProxyCountdownRing { objectName: "running"; x: 10; y: 8 }
                Text { x: 44; y: 10; text: "生成代理"; color: Theme.cardInk; font: Theme.text(14, Font.Bold) }
            }
            Rectangle {
                x: 480; y: 360; width: 40; height: 40; radius: 20; color: Theme.amber
                ProxyCountdownRing { objectName: "paused"; x: 8; y: 8 }
            }
        })"), nullptr);
    QObject *runningRing = h->find(QStringLiteral("running"));
    // The deadline wins over remaining: 12.3 seconds are left, rounded up to 13, and not the 30
    // that remaining says.
    runningRing->setProperty("followUp", QVariantMap{{"duration", 30}, {"remaining", 30}, {"deadline", model->fakeUptime + 12.3}});
    QObject *pausedRing = h->find(QStringLiteral("paused"));
    // Without a deadline the ring shows the remaining time as it stands, 7.2 rounded up to 8.
    pausedRing->setProperty("followUp", QVariantMap{{"duration", 30}, {"remaining", 7.2}, {"deadline", QVariant()}});
    EXPECT_EQ(h->item(h->item(QStringLiteral("running")), QStringLiteral("ringNumber"))->property("text").toString(), QStringLiteral("13"));
    EXPECT_NEAR(runningRing->property("fraction").toDouble(), 13.0 / 30, 1e-9);   // reduce motion: whole seconds
    EXPECT_EQ(h->item(h->item(QStringLiteral("paused")), QStringLiteral("ringNumber"))->property("text").toString(), QStringLiteral("8"));
    // Paused: frozen, its timer stopped.
    EXPECT_FALSE(pausedRing->findChild<QObject *>(QStringLiteral("ringTimer"))->property("running").toBool());
    // The timer is no visual item, so it is found through the ring's QObject children.
    EXPECT_TRUE(runningRing->findChild<QObject *>(QStringLiteral("ringTimer"))->property("running").toBool());

    // Past the deadline: 0 and an empty ring.
    model->fakeUptime += 20;
    // The deadline now lies 20 - 12.3 = 7.7 seconds back; the number stops at 0 and doesn't turn
    // negative.
    EXPECT_SOON(runningRing->property("number").toInt() == 0);
    EXPECT_EQ(runningRing->property("fraction").toDouble(), 0);
    model->fakeUptime -= 20;
    // Sets the clock and the countdown back to their first state, so the saved picture shows a
    // running ring and not an empty one.
    runningRing->setProperty("followUp", QVariantMap{{"duration", 30}, {"remaining", 30}, {"deadline", model->fakeUptime + 12.3}});
    h->saveScreen(QStringLiteral("countdown-ring"));
}
