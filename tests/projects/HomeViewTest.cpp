/*
 * Tests the home page's rules as plain functions, and the page itself as real QML over a fake
 * model and a fake updater. HomeViewTest builds settings, account store, model and harness in that
 * order. A test then fills the model, loads the page, clicks, hovers or changes the data, and
 * reads the items back. Items that move or are made late are polled or left to settle before they
 * are measured. FakeUpdater declares Q_OBJECT inside this source file, which is why the generated
 * moc file is included at the very end.
 */
#include <QPointer>
#include "FakeAppModel.h"
#include "HistoryStore.h"
#include "HomeRules.h"
#include "QmlHarness.h"
#include "ViewRest.h"
#include "AnimationClock.h"
#include "Thumbs.h"
#include "account/AuthStore.h"
#include "platform/SettingsStore.h"
#include "update/UpdateOffer.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The updater as the views see it: its published state, and the calls they make.
class FakeUpdater : public UpdateOffer {
    Q_OBJECT
public:
    // The getters return plain fields that a test sets directly. Setting a field emits nothing, so
    // bindings already made see the new value only after publish().
    bool hasAvailable() const override { return available; }
    QString availableVersion() const override { return version; }
    QString availableNotes() const override { return notes; }
    QString state() const override { return status; }
    bool working() const override { return installing; }
    bool checking() const override { return looking; }
    // Fixed, and the update row test expects this very number.
    QString currentVersion() const override { return QStringLiteral("2.3"); }
    QString rowStatus() const override { return rowText; }
    QString rowShortStatus() const override { return rowShortText; }
    bool rowFailed() const override { return false; }
    bool installsItself() const override { return true; }
    QString bannerDetail() const override
    {
        // The order matters: a status hides the notes, and the notes hide the default sentence. A
        // test that wants to see notes has to clear the status first.
        return !status.isEmpty() ? status : !notes.isEmpty() ? notes : QStringLiteral("更新后会自动重新打开。");
    }
    // Only records the request; the second value tells whether the check was forced.
    void check(const QUrl &base, bool force) override { checks << qMakePair(base, force); }
    void install(const QUrl &base) override { installs << base; }
    // Tells the views that everything may have changed.
    void publish()
    {
        // The six signals share one type, so they can be walked as member pointers.
        // canInstallChanged is among them because canInstall() is worked out from other state and
        // has no setter to announce it.
        for (auto signal : {&UpdateOffer::availableChanged, &UpdateOffer::stateChanged, &UpdateOffer::workingChanged,
                            &UpdateOffer::canInstallChanged, &UpdateOffer::checkingChanged, &UpdateOffer::statusChanged})
            Q_EMIT(this->*signal)();
    }
    // As the updater decides it, from the copy and the proxy work the model shows; told of
    // their changes like the updater is.
    bool canInstall() const override
    {
        // Without a model only an install in progress blocks; with one, a running copy or pending
        // proxy work blocks too.
        return !installing && !(model && (model->runsFake->isRunning() || model->proxiesFake->hasWork()));
    }
    void watch(FakeAppModel *appModel)
    {
        // The model is borrowed, not owned. It is set before the connections, so a publish() they
        // cause already finds it in canInstall().
        model = appModel;
        connect(appModel->runsFake, &Runs::runChanged, this, &FakeUpdater::publish);
        connect(appModel->proxiesFake, &FakeProxyBatches::hasWorkChanged, this, &FakeUpdater::publish);
    }
    FakeAppModel *model = nullptr;

    bool available = false, installing = false, looking = false;
    QString version, notes, status, rowText, rowShortText;
    QList<QPair<QUrl, bool>> checks;
    QList<QUrl> installs;
};

// Builds one card's record with a clip for each given thumbnail. The text file at the end has no
// clip, so each record also checks that such files yield no frame.
QVariantMap record(const QStringList &thumbnails)
{
    QVariantList files;
    for (const QString &t : thumbnails)
        files << QVariantMap{{"relPath", t + ".MOV"}, {"clip", QVariantMap{{"thumbnail", t}}}};
    files << QVariantMap{{"relPath", "NOTES.TXT"}};
    return {{"files", files}};
}

void writeThumbnail(const QString &path, int hue)
{
    // Drawn in code so that no picture files are needed. RGB32 has no alpha channel, and neither
    // has JPEG.
    QImage image(320, 180, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 180);
    sky.setColorAt(0, QColor::fromHsv(hue, 150, 160));
    // Hues run from 0 to 359, so the second colour wraps: a hue of 350 gives 20.
    sky.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 110, 230));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(26, 28, 34));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(200, 210), 230, 80);
    // The painter has to let go of the image before it is saved.
    p.end();
    // ASSERT_TRUE needs a function returning void and leaves only this one; the caller carries on
    // after a failed save.
    ASSERT_TRUE(image.save(path, "JPG"));
}

} // namespace

TEST(HomeRules, FramesTakeTheFirstOfEveryCardBeforeTheSecondOfAny)
{
    // One frame per card and round, until three are taken: round one gives a1 and b1, round two
    // gives a2, and a3 is no longer needed.
    EXPECT_EQ(HomeRules::frames({record({"a1", "a2", "a3"}), record({"b1"})}), (QStringList{"a1", "b1", "a2"}));
    // A card without thumbnails takes no place, so the next card fills the places left.
    EXPECT_EQ(HomeRules::frames({record({}), record({"b1", "b2"})}), (QStringList{"b1", "b2"}));
    EXPECT_EQ(HomeRules::frames({record({"a1", "a2", "a3", "a4", "a5"}), record({"b1"})}), (QStringList{"a1", "b1", "a2"}));
    // With four cards the first round already gives three frames, and the fourth card is left out.
    EXPECT_EQ(HomeRules::frames({record({"a1"}), record({"b1"}), record({"c1"}), record({"d1"})}), (QStringList{"a1", "b1", "c1"}));
    EXPECT_TRUE(HomeRules::frames({}).isEmpty());
}

TEST(HomeRules, TileDateHasMonthDayAndTimeButNoYear)
{
    // POSIX zone strings count westwards, so "CST-8" is eight hours ahead of UTC. It has to be set
    // before the dates below are made, as they take the system's zone.
    const TimeZoneScope zone("CST-8");
    const QDateTime afternoon(QDate(2026, 12, 9), QTime(14, 5), QTimeZone::systemTimeZone());
    const QString us = HomeRules::tileDate(afternoon, QLocale(QLocale::English, QLocale::UnitedStates));
    // The parts are looked for one by one, because the separators between them, such as the kind
    // of space before PM, depend on the locale data.
    EXPECT_TRUE(us.contains(QStringLiteral("Dec 9"))) << us.toStdString();
    EXPECT_TRUE(us.contains(QStringLiteral("2:05"))) << us.toStdString();
    EXPECT_TRUE(us.contains(QStringLiteral("PM"))) << us.toStdString();
    EXPECT_FALSE(us.contains(QStringLiteral("2026"))) << us.toStdString();
    // A 24-hour locale has no day period.
    const QString de = HomeRules::tileDate(afternoon, QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(de.contains(QStringLiteral("14:05"))) << de.toStdString();
    EXPECT_FALSE(de.contains(QStringLiteral("2026"))) << de.toStdString();
    // The user's time zone decides the day.
    const QDateTime lateUtc(QDate(2026, 12, 9), QTime(20, 0), QTimeZone::utc());
    // 20:00 UTC is 04:00 the next morning at UTC+8, so the tile has to say the 10th.
    EXPECT_TRUE(HomeRules::tileDate(lateUtc, QLocale(QLocale::English, QLocale::UnitedStates)).contains(QStringLiteral("Dec 10")));
}

// The format is made ahead on another thread and shared: threads asking for two locales at
// once each get their own locale's text.
TEST(HomeRules, TileDatesMadeAheadServeEveryThreadInItsLocale)
{
    const TimeZoneScope zone("CST-8");
    const QDateTime afternoon(QDate(2026, 12, 9), QTime(14, 5), QTimeZone::systemTimeZone());
    const QLocale us(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
    // Only the American format is prepared, and by a thread that has ended before the first use;
    // the German one is first asked for here.
    std::thread ahead([&] { HomeRules::prepareTileDates(us); });
    ahead.join();
    const QString usText = HomeRules::tileDate(afternoon, us);
    const QString deText = HomeRules::tileDate(afternoon, de);
    // If both texts were the same, a mix-up between the locales could not show below.
    ASSERT_NE(usText, deText);
    // Both threads add to it, hence atomic. The mismatches are counted there and judged once,
    // after the join.
    std::atomic<int> wrong = 0;
    std::vector<std::thread> askers;
    // The loop variable refers to a list that ends with the loop, while the threads may run
    // longer, so each lambda takes its locale by value.
    for (const QLocale &locale : {us, de})
        askers.emplace_back([&, locale] {
            const QString expected = locale == us ? usText : deText;
            for (int i = 0; i < 25; ++i)
                wrong += HomeRules::tileDate(afternoon, locale) != expected ? 1 : 0;
        });
    for (std::thread &t : askers)
        t.join();
    EXPECT_EQ(wrong, 0);
}

TEST(HomeRules, CaptionsAndRiseDelays)
{
    EXPECT_EQ(HomeRules::insertedCaption(1), QStringLiteral("检测到素材卡"));
    EXPECT_EQ(HomeRules::insertedCaption(3), QStringLiteral("检测到 3 张素材卡"));
    EXPECT_EQ(HomeRules::productionsCaption({}), QStringLiteral("还没有项目"));
    const QVariantList projects{QVariantMap{{"cards", QVariantList{1, 2, 3}}, {"cloud", QVariantList{4}}},
                                QVariantMap{{"cards", QVariantList{1, 2, 3, 4, 5, 6, 7}}},
                                QVariantMap{{"cloud", QVariantList{1}}}};
    // Local and cloud cards are added up: 3 + 1, then 7, then 1 make 12. A project lacking either
    // list counts it as empty.
    EXPECT_EQ(HomeRules::productionsCaption(projects), QStringLiteral("3 个项目 · 12 张卡"));
    // Each tile waits 0.06 s longer than the one before, starting from 0.1: tile 7 gets 0.1 + 7 ×
    // 0.06 = 0.52. From tile 8 on the delay stays at 0.58, so a long list doesn't rise ever later.
    EXPECT_DOUBLE_EQ(HomeRules::tileDelay(0), 0.1);
    EXPECT_DOUBLE_EQ(HomeRules::tileDelay(7), 0.52);
    EXPECT_DOUBLE_EQ(HomeRules::tileDelay(8), 0.58);
    EXPECT_DOUBLE_EQ(HomeRules::tileDelay(20), 0.58);
}

namespace {

class HomeViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The account is written into the settings before the AuthStore is built on them.
        // Everything lives in the test's own temporary folder.
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("ZELK.json")));
        (void)settings->setData(AuthStore::kAccountKey, R"({"id":"u1","email":"lin@example.com","name":"小林"})");
        auth = std::make_unique<AuthStore>(*settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
        // The model gets bare pointers to the account store, the settings and the updater, so
        // these have to outlive it; the order of the members below sees to that.
        model = std::make_unique<FakeAppModel>(auth.get(), std::make_shared<HistoryStore>(dir.path()), settings.get(),
                                               &updater);
        updater.watch(model.get());
        // The cache is shared by the whole process, and tests write different folders with the
        // same file names, so leftovers of an earlier test are dropped.
        Thumbs::clearCache();
        h = std::make_unique<QmlHarness>(model.get(), dir.path());
    }
    // The QML goes first, while the model, updater and stores its bindings read are still there.
    void TearDown() override { h.reset(); }
    void fill()
    {
        // Four pictures with hues 60, 110, 160 and 210. A project below also names missing.jpg,
        // which is left unwritten, so the page meets a frame without a file.
        const QString names[] = {"a1", "a2", "b1", "c1"};
        int hue = 10;
        for (const QString &n : names)
            writeThumbnail(dir.filePath(n + ".jpg"), hue += 50);
        // A card copied before: its row says so, as the model's rows do.
        model->duplicates["file:///media/lin/A002"] = QVariantMap{{"badgeDate", "12/8"}, {"shortDate", "12月8日"}, {"projectName", "TinLantern"}, {"end", QDateTime(QDate(2026, 12, 8), QTime(10, 0))}};
        // Used space is total minus free, so A002 has 256 - 131.4 = 124.6 GB on it. Only A002 has
        // an entry among the duplicates; B001 is the card without a badge.
        model->setDetectedCards({QVariantMap{{"url", "file:///media/lin/A002"}, {"name", "A002"},
                                             {"total", qint64(256'000'000'000)}, {"free", qint64(131'400'000'000)}},
                                 QVariantMap{{"url", "file:///media/lin/B001"}, {"name", "B001"},
                                             {"total", qint64(128'000'000'000)}, {"free", qint64(96'000'000'000)}}});
        // Unlike record(), the thumbnails here are real file names with .jpg, to be found in the
        // test's folder.
        auto withThumbs = [](const QStringList &names) {
            QVariantList files;
            for (const QString &n : names)
                files << QVariantMap{{"relPath", n + ".MOV"}, {"clip", QVariantMap{{"thumbnail", n + ".jpg"}}}};
            return QVariantMap{{"files", files}};
        };
        const QDateTime base(QDate(2026, 12, 9), QTime(14, 5), QTimeZone::systemTimeZone());
        model->setProjects({QVariantMap{{"name", "TinLantern"}, {"cards", QVariantList{withThumbs({"a1", "a2"}), withThumbs({"b1"}), QVariantMap{}}},
                                        {"cloud", QVariantList{1, 2}}, {"totalBytes", qint64(1'843'200'000'000)}, {"failedCount", 0},
                                        {"lastStart", base}, {"frames", QStringList{"a1.jpg", "b1.jpg", "a2.jpg"}}},
                            QVariantMap{{"name", "雾港 Fog Harbour"}, {"cards", QVariantList{withThumbs({"c1", "missing"}), QVariantMap{}, QVariantMap{}, QVariantMap{}, QVariantMap{}}},
                                        {"cloud", QVariantList{}}, {"totalBytes", qint64(640'000'000'000)}, {"failedCount", 2},
                                        {"lastStart", base.addDays(-3)}, {"frames", QStringList{"c1.jpg", "missing.jpg"}}},
                            QVariantMap{{"name", ""}, {"cards", QVariantList{QVariantMap{}, QVariantMap{}}},
                                        {"cloud", QVariantList{}}, {"totalBytes", qint64(0)}, {"failedCount", 0},
                                        {"lastStart", base.addDays(-20)}}});
    }
    void offer()
    {
        // Works before load(), when the page reads the fields as it is built, and after it, when
        // publish() brings the change.
        updater.available = true;
        updater.version = QStringLiteral("2.4");
        updater.publish();
    }
    bool shown(const QString &name) const
    {
        // A missing item simply gives false, so this can also prove that something is absent. The
        // walk follows the visual tree and stops at the first item of that name.
        std::function<QQuickItem *(QQuickItem *)> findIn = [&](QQuickItem *within) -> QQuickItem * {
            if (within->objectName() == name)
                return within;
            for (QQuickItem *child : within->childItems())
                if (QQuickItem *found = findIn(child))
                    return found;
            return nullptr;
        };
        QQuickItem *item = findIn(h->window()->contentItem());
        // An item folded to zero height can still count as visible, so the height is checked as
        // well.
        return item && item->isVisible() && item->height() > 0;
    }
    // Shown whole where a click at its centre lands, with the tiles made and given their height.
    bool ready(const QString &name) const
    {
        // Meant to be polled before a click: while tiles still rise or change height, the target
        // moves and a click could land elsewhere. The page must have a projectGrid. shown() is
        // asked first, so the item is looked up only once it exists.
        const QObject *grid = h->find(QStringLiteral("projectGrid"));
        return shown(name) && h->clickable(h->item(name)) && grid->property("tileHeight") == grid->property("madeHeight");
    }
    // Tests fill the model before this, so the page is built with its data in place.
    QQuickItem *load() { return h->loadComponent(QStringLiteral("projects/HomeView.qml")); }

    // Members are destroyed in reverse order: harness, model, account store, settings, updater and
    // last the folder. Each goes before the things it points to, so keep this order when adding
    // one.
    QTemporaryDir dir;
    FakeUpdater updater;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<FakeAppModel> model;
    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(HomeViewTest, WithNothingYetTheEmptyStateAndNoPanel)
{
    ASSERT_NE(load(), nullptr);
    // More than one heading on the page has an eyebrowZh, so the text is looked up within its own
    // heading.
    EXPECT_EQ(h->item(h->item(QStringLiteral("productionsEyebrow")), QStringLiteral("eyebrowZh"))->property("text").toString(),
              QStringLiteral("还没有项目"));
    EXPECT_TRUE(shown(QStringLiteral("homeEmptyTitle")));
    EXPECT_EQ(h->text(QStringLiteral("homeEmptyTitle")), QStringLiteral("第一张卡拷完后，项目会出现在这里"));
    EXPECT_EQ(h->text(QStringLiteral("homeEmptyDetail")), QStringLiteral("每个项目收着它的每一张卡、校验结果和报告。"));
    EXPECT_FALSE(shown(QStringLiteral("detectedCardsPanel")));
    EXPECT_FALSE(shown(QStringLiteral("updateBanner")));
    EXPECT_FALSE(shown(QStringLiteral("projectGrid")));
    // Waits for the page to come to rest, or the picture would catch it in mid-animation.
    EXPECT_TRUE(settle(h->window(), 1000));
    h->saveScreen(QStringLiteral("home-empty"));
}

TEST_F(HomeViewTest, CardsProjectsAndTheBannerTogether)
{
    fill();
    offer();
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(h->item(h->item(QStringLiteral("insertedEyebrow")), QStringLiteral("eyebrowZh"))->property("text").toString(),
              QStringLiteral("检测到 2 张素材卡"));
    EXPECT_TRUE(shown(QStringLiteral("copyAllButton")));
    // Looked up card by card, since each card has a note item and only the copied one shows it.
    EXPECT_TRUE(h->item(h->item(QStringLiteral("detectedCard_A002")), QStringLiteral("duplicateCardNote"))->isVisible());
    EXPECT_FALSE(h->item(h->item(QStringLiteral("detectedCard_B001")), QStringLiteral("duplicateCardNote"))->isVisible());
    EXPECT_EQ(h->item(h->item(QStringLiteral("productionsEyebrow")), QStringLiteral("eyebrowZh"))->property("text").toString(),
              QStringLiteral("3 个项目 · 12 张卡"));
    // The badge follows failedCount: 0 reads as all verified, 2 as two cards not passed.
    EXPECT_EQ(h->item(h->item(QStringLiteral("projectTile_TinLantern")), QStringLiteral("projectBadgeText"))->property("text").toString(),
              QStringLiteral("全部已校验"));
    EXPECT_EQ(h->item(h->item(QStringLiteral("projectTile_雾港 Fog Harbour")), QStringLiteral("projectBadgeText"))->property("text").toString(),
              QStringLiteral("2 张未通过"));
    EXPECT_EQ(h->item(h->item(QStringLiteral("projectTile_")), QStringLiteral("projectName"))->property("text").toString(),
              QStringLiteral("未命名项目"));
    EXPECT_FALSE(shown(QStringLiteral("homeEmptyTitle")));
    EXPECT_EQ(h->text(QStringLiteral("updateBannerTitle")), QStringLiteral("ZELK 2.4 可以更新了"));
    // offer() sets neither status nor notes, so the default sentence appears.
    EXPECT_EQ(h->text(QStringLiteral("updateBannerDetail")), QStringLiteral("更新后会自动重新打开。"));
    EXPECT_TRUE(settle(h->window(), 1400));
    h->saveScreen(QStringLiteral("home-full"));

    // A tile's top corners are round over its pictures: the page's ground shows at the very
    // corner, the picture a little further in.
    const QColor ink = QColor::fromRgbF(0.055, 0.055, 0.063);
    // The names hold Chinese text, hence fromUtf8. The corners are sampled one point in from the
    // edge, and the same limit of 12 separates ground from picture.
    for (const char *name : {"projectTile_TinLantern", "projectTile_雾港 Fog Harbour"}) {
        SCOPED_TRACE(name);
        QQuickItem *tile = h->item(QString::fromUtf8(name));
        const qreal w = tile->width();
        for (const QPointF &corner : {QPointF(1, 1), QPointF(w - 2, 1)})
            EXPECT_LT(colorDistance(h->pixel(tile, corner), ink), 12) << corner.x();
        EXPECT_GT(colorDistance(h->pixel(tile, {12, 12}), ink), 12);
    }
}

TEST_F(HomeViewTest, CopyActionsCancelTheAutomaticStartThenOpenThePicker)
{
    fill();
    ASSERT_NE(load(), nullptr);
    // Both buttons are awaited at once, because the page is clicked twice without waiting again.
    ASSERT_SOON(ready(QStringLiteral("copyAllButton")) && ready(QStringLiteral("detectedCardButton_B001")));
    auto cards = [&] { return model->projects()->projectPickerValue().toMap().value("cards").toList(); };

    h->click(QStringLiteral("copyAllButton"));
    EXPECT_EQ(model->cancelAutomaticStartCalls, 1);
    // All detected cards are handed over, in the order the model lists them.
    EXPECT_EQ(cards(), (QVariantList{QUrl("file:///media/lin/A002"), QUrl("file:///media/lin/B001")}));
    EXPECT_FALSE(model->projects()->projectPickerValue().toMap().value("switching").toBool());

    // Empties the picker, so that the next check can't pass on the value left by the last click.
    // The call counter is not reset and goes on to 2 and 3.
    model->projects()->setProjectPicker(std::nullopt);
    h->click(QStringLiteral("detectedCardButton_B001"));
    EXPECT_EQ(model->cancelAutomaticStartCalls, 2);
    EXPECT_EQ(cards(), QVariantList{QUrl("file:///media/lin/B001")});

    model->projects()->setProjectPicker(std::nullopt);
    h->key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(model->cancelAutomaticStartCalls, 3);
    // An unopened picker would give an empty card list too, so both checks are needed: the
    // shortcut opens the picker, and it does so without cards.
    EXPECT_TRUE(model->projects()->projectPickerValue().isValid());
    EXPECT_TRUE(cards().isEmpty());
}

// The caption's arrow keeps its place after "拷这张" and only shifts 3 right while hovered,
// however often the pointer comes and goes; a copied card's size is read whole beside its badge.
TEST_F(HomeViewTest, TheCardArrowShiftsBesideItsCaptionAndTheSizeIsReadWhole)
{
    fill();
    ASSERT_NE(load(), nullptr);
    ASSERT_SOON(ready(QStringLiteral("detectedCardButton_A002")));
    QQuickItem *card = h->item(QStringLiteral("detectedCard_A002"));
    QQuickItem *arrow = h->item(card, QStringLiteral("detectedCardArrow"));
    // The label is taken by position, as the first child beside the arrow; putting another item
    // before it would change what is measured.
    QQuickItem *label = arrow->parentItem()->childItems().first();
    // From the label's right edge to the arrow's left edge in scene coordinates, so a card still
    // moving doesn't disturb it.
    auto gap = [&] { return arrow->mapToScene({0, 0}).x() - label->mapToScene({label->width(), 0}).x(); };
    EXPECT_NEAR(gap(), 5, 0.5);
    // The second round shows whether shifts add up: an arrow that didn't come all the way back
    // would not rest at 5 and stop at 8 again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        h->hover(h->item(QStringLiteral("detectedCardButton_A002")));
        EXPECT_SOON(std::abs(gap() - 8) < 0.1);
        if (round == 0)
            h->saveScreen(QStringLiteral("home-card-hover"));
        h->hover(h->item(QStringLiteral("productionsEyebrow")));
        EXPECT_SOON(std::abs(gap() - 5) < 0.1);
    }

    QQuickItem *used = h->item(card, QStringLiteral("detectedCardUsed"));
    EXPECT_EQ(used->property("text").toString(), QStringLiteral("124.60 GB"));
    // Read whole means that the text needs no more width than it has; the next line confirms that
    // it isn't elided.
    EXPECT_GE(used->width(), used->property("contentWidth").toDouble());
    EXPECT_EQ(used->property("truncated").toBool(), false);
    QQuickItem *note = h->item(card, QStringLiteral("duplicateCardNote"));
    // The size has to end before the badge begins, both measured in the scene.
    EXPECT_LE(used->mapToScene({used->width(), 0}).x(), note->mapToScene({0, 0}).x());
    // The badge keeps its rounded ends inside the card, and its date.
    EXPECT_LE(note->mapToScene({note->width(), 0}).x(), card->mapToScene({176 - 14 + 0.5, 0}).x());
    EXPECT_TRUE(h->item(note, QStringLiteral("duplicateDate"))->isVisible());
}

// With motion on, "全部拷"'s arrow eases its 3 pt on the pointer's coming and going over
// 0.18 s, frame by frame, instead of jumping; under reduce motion it just shifts.
TEST_F(HomeViewTest, TheCopyAllArrowEasesItsThreePointsOnHover)
{
    fill();
    ASSERT_NE(load(), nullptr);
    QQuickItem *arrow = h->item(QStringLiteral("copyAllArrow"));
    QQuickItem *button = h->item(QStringLiteral("copyAllButton"));
    QQuickItem *away = h->item(QStringLiteral("productionsEyebrow"));
    // Within the button, which itself may still be rising into place.
    const qreal rest = arrow->mapToItem(button, {0, 0}).x();
    // Counted from the resting place, so 0 is at rest and 3 is fully shifted.
    const auto shift = [&] { return arrow->mapToItem(button, {0, 0}).x() - rest; };
    for (const bool motion : {true, false}) {
        SCOPED_TRACE(motion ? "motion" : "reduce motion");
        h->setMotion(motion);
        // A new clock for each round, made after the motion setting. Time then moves only by the
        // steps given, which makes the halfway values repeatable.
        AnimationClock clock;
        // The pointer comes first and then leaves, so the second pass starts from 3 and runs back
        // to 0.
        for (const auto &[target, to] : {std::pair{button, 3.0}, std::pair{away, 0.0}}) {
            const qreal from = shift();
            h->hover(target);
            clock.step(48);
            // After 48 of 180 ms an even pace would have covered only 3 × 48 / 180 = 0.8, so
            // passing 1.5 needs a fast start, and staying under 2.8 shows that it hasn't jumped.
            if (motion) {
                // Part of the way, and more than half of it: an ease-out.
                EXPECT_GT(std::abs(shift() - from), 1.5);
                EXPECT_LT(std::abs(shift() - from), 2.8);
            } else {
                EXPECT_NEAR(shift(), to, 0.01);
            }
            // 48 + 144 = 192 ms is past the 180 ms of the animation, so the arrow must have
            // arrived.
            clock.step(144);
            EXPECT_NEAR(shift(), to, 0.01);
            if (motion && target == button)
                h->saveScreen(QStringLiteral("home-copy-all-hover"));
        }
    }
}

// Two cards copied before, with the same room: each badge keeps its ideal size and its date,
// and each size is read whole beside it.
TEST_F(HomeViewTest, EveryCopiedCardsBadgeKeepsItsDate)
{
    fill();
    // Both cards share these sizes, so they differ only in their name and the length of their
    // date. Each copy is changed on its own below.
    const QVariantMap big{{"total", qint64(256'000'000'000)}, {"free", qint64(131'400'000'000)}};
    QVariantMap first = big, second = big;
    first["url"] = "file:///media/lin/A002";
    first["name"] = "A002";
    second["url"] = "file:///media/lin/A003";
    second["name"] = "A003";
    // Replaces the entry fill() made for A002 with a longer date; "12/15" needs more room than
    // "12/8".
    model->duplicates["file:///media/lin/A002"] = QVariantMap{{"badgeDate", "12/15"}, {"shortDate", "12月15日"}, {"projectName", "TinLantern"}, {"end", QDateTime(QDate(2026, 12, 15), QTime(10, 0))}};
    model->duplicates["file:///media/lin/A003"] = QVariantMap{{"badgeDate", "12/8"}, {"shortDate", "12月8日"}, {"projectName", "TinLantern"}, {"end", QDateTime(QDate(2026, 12, 8), QTime(10, 0))}};
    model->setDetectedCards({first, second});
    ASSERT_NE(load(), nullptr);
    EXPECT_TRUE(settle(h->window(), 900));
    for (const auto &[name, date] : {std::pair{"A002", "12/15"}, std::pair{"A003", "12/8"}}) {
        SCOPED_TRACE(name);
        QQuickItem *card = h->item(QStringLiteral("detectedCard_") + name);
        QQuickItem *note = h->item(card, QStringLiteral("duplicateCardNote"));
        QQuickItem *dateText = h->item(note, QStringLiteral("duplicateDate"));
        EXPECT_TRUE(dateText->isVisible());
        EXPECT_EQ(dateText->property("text").toString(), QString::fromUtf8(date));
        // At its implicit width the badge has been neither squeezed nor stretched by the row.
        EXPECT_DOUBLE_EQ(note->width(), note->implicitWidth());
        // The date has to end at least 7 points before the badge's right edge, with half a point
        // allowed for rounding.
        EXPECT_GE(note->width(), dateText->mapRectToItem(note, dateText->boundingRect()).right() + 7 - 0.5);
        EXPECT_LE(note->mapToScene({note->width(), 0}).x(), card->mapToScene({176 - 14 + 0.5, 0}).x());
        QQuickItem *used = h->item(card, QStringLiteral("detectedCardUsed"));
        EXPECT_FALSE(used->property("truncated").toBool());
        EXPECT_GE(used->width() + 0.5, used->property("contentWidth").toDouble());
        EXPECT_LE(used->mapToScene({used->width(), 0}).x(), note->mapToScene({0, 0}).x());
    }
    h->saveScreen(QStringLiteral("home-cards-copied-before"));
}

TEST_F(HomeViewTest, ATileOpensItsProjectAndLateTilesRiseTogether)
{
    fill();
    // Three projects from fill() and eight more make eleven, enough to pass the tile where the
    // delay stops growing.
    QVariantList many = model->summaries();
    for (int i = 0; i < 8; ++i)
        many << QVariantMap{{"name", QStringLiteral("P%1").arg(i)}, {"lastStart", QDateTime::currentDateTime()}};
    model->setProjects(many);
    ASSERT_NE(load(), nullptr);
    // The project with the empty name is the one clicked, so its button's name ends at the
    // underscore.
    ASSERT_SOON(ready(QStringLiteral("projectTileButton_")));
    h->click(QStringLiteral("projectTileButton_"));
    EXPECT_EQ(model->screenName(), QStringLiteral("project"));
    // An empty name is a real choice here, so the screen's name has to be checked as well to tell
    // it from no project opened.
    EXPECT_EQ(model->screenProject(), QString());
    // These are the values of HomeRules::tileDelay, read from the page, so the binding to the
    // tile's index is covered too.
    EXPECT_DOUBLE_EQ(h->find(QStringLiteral("projectRise_7"))->property("delay").toDouble(), 0.52);
    EXPECT_DOUBLE_EQ(h->find(QStringLiteral("projectRise_8"))->property("delay").toDouble(), 0.58);
    EXPECT_DOUBLE_EQ(h->find(QStringLiteral("projectRise_9"))->property("delay").toDouble(), 0.58);
}

// A history change gives a new project list: the tiles already made stay and follow their
// entries (nothing is built again nor rises again); one project more makes the tiles anew.
TEST_F(HomeViewTest, TilesFollowAChangedListWithoutBeingMadeAgain)
{
    auto list = [](const QString &first, const QString &second) {
        return QVariantList{QVariantMap{{"name", first}, {"lastStart", QDateTime::currentDateTime()}},
                            QVariantMap{{"name", second}, {"lastStart", QDateTime::currentDateTime().addDays(-1)}}};
    };
    model->setProjects(list("P1", "P2"));
    ASSERT_NE(load(), nullptr);
    ASSERT_SOON(shown(QStringLiteral("projectTile_P1")) && shown(QStringLiteral("projectTile_P2")));
    // A QPointer turns null when its item is destroyed, so a tile made anew fails the comparison
    // below instead of leaving a dangling pointer.
    QPointer<QQuickItem> first = h->item(QStringLiteral("projectTile_P1"));

    model->setProjects(list("P3", "P1"));   // P3 copied to last: it comes first
    EXPECT_SOON(shown(QStringLiteral("projectTile_P3")));
    // The object name follows the entry: the tile that was P1 now answers to P3, and the same item
    // proves that it was kept.
    EXPECT_EQ(h->item(QStringLiteral("projectTile_P3")), first.data()) << "the first tile follows the first entry";
    EXPECT_EQ(h->item(h->item(QStringLiteral("projectTile_P3")), QStringLiteral("projectName"))->property("text").toString(),
              QStringLiteral("P3"));
    EXPECT_TRUE(shown(QStringLiteral("projectTile_P1")));

    // A longer list makes new tiles, so only their presence is checked here and not their
    // identity.
    QVariantList three = list("P3", "P1");
    three << QVariantMap{{"name", "P2"}, {"lastStart", QDateTime::currentDateTime().addDays(-2)}};
    model->setProjects(three);
    EXPECT_SOON(shown(QStringLiteral("projectTile_P2")));
    EXPECT_TRUE(shown(QStringLiteral("projectTile_P3")) && shown(QStringLiteral("projectTile_P1")));
}

// A long list of projects opens with only the tiles near view made; scrolling makes the rest.
TEST_F(HomeViewTest, OnlyTheTilesNearViewAreMade)
{
    QVariantList many;
    for (int i = 0; i < 120; ++i)
        many << QVariantMap{{"name", QStringLiteral("P%1").arg(i)}, {"lastStart", QDateTime::currentDateTime()}};
    model->setProjects(many);
    ASSERT_NE(load(), nullptr);
    // Counts the loaders that hold a tile; a loader without one only keeps the place.
    auto made = [&] {
        int n = 0;
        for (QQuickItem *loader : h->visibleItems(QStringLiteral("projectTileLoader")))
            n += loader->property("item").value<QObject *>() ? 1 : 0;
        return n;
    };
    EXPECT_SOON(made() > 0);
    // A loose limit, half of the 120, because the exact number depends on the window and tile
    // sizes.
    EXPECT_LT(made(), 60);
    EXPECT_TRUE(shown(QStringLiteral("projectTile_P0")));
    EXPECT_FALSE(shown(QStringLiteral("projectTile_P119")));
    QObject *page = h->find(QStringLiteral("homeScroll"));
    // Content height minus view height is the furthest scroll position. The page has to be as tall
    // as all 120 tiles need, though few are made.
    page->setProperty("contentY", page->property("contentHeight").toReal() - page->property("height").toReal());
    EXPECT_SOON(shown(QStringLiteral("projectTile_P119")));
    EXPECT_FALSE(shown(QStringLiteral("projectTile_P0")));
    // The tiles left behind must not pile up, so the limit holds after scrolling as well.
    EXPECT_LT(made(), 60);
}

TEST_F(HomeViewTest, TheBannerFollowsTheUpdater)
{
    offer();
    ASSERT_NE(load(), nullptr);
    // The same button is read throughout, so its text and state have to change in place.
    QObject *install = h->find(QStringLiteral("updateInstallButton"));
    EXPECT_EQ(install->property("text").toString(), QStringLiteral("更新并重新打开"));
    h->click(QStringLiteral("updateInstallButton"));
    EXPECT_EQ(updater.installs.size(), 1);

    // No publish() is needed here: watch() connected the model's proxy work to it.
    model->setHasProxyWork(true);
    EXPECT_EQ(install->property("text").toString(), QStringLiteral("等待代理任务结束"));
    EXPECT_FALSE(install->property("enabled").toBool());
    model->setHasProxyWork(false);

    // Set together before one publish(), so the page never sees an install without its status.
    updater.installing = true;
    updater.status = QStringLiteral("正在下载更新…");
    updater.publish();
    EXPECT_EQ(install->property("text").toString(), QStringLiteral("正在更新…"));
    EXPECT_FALSE(install->property("enabled").toBool());
    EXPECT_TRUE(shown(QStringLiteral("updateBannerSpinner")));
    EXPECT_EQ(h->text(QStringLiteral("updateBannerDetail")), QStringLiteral("正在下载更新…"));

    // The status has to be cleared as well, or bannerDetail() would go on returning it and not the
    // notes.
    updater.installing = false;
    updater.status.clear();
    updater.notes = QStringLiteral("一、更快的校验\n二、新的报告\n三、项目共享\n四、代理格式\n五、修正若干问题");
    updater.publish();
    // Five lines of notes are cut to two, which keeps the banner's height bounded.
    EXPECT_EQ(h->find(QStringLiteral("updateBannerDetail"))->property("lineCount").toInt(), 2);
}

TEST_F(HomeViewTest, TheRowChecksOnRequestAndWaitsWhileChecking)
{
    // The row is loaded on a small page of its own, with App.updater leading to the fake through
    // the model.
    ASSERT_NE(h->loadPage(R"(
        import QtQuick
        import Zelk
        import "update"
        UpdateRow { x: 56; y: 40; width: 600; updater: App.updater })"), nullptr);
    EXPECT_EQ(h->text(QStringLiteral("updateRowVersion")), QStringLiteral("版本 2.3"));
    h->click(QStringLiteral("updateCheckButton"));
    ASSERT_EQ(updater.checks.size(), 1);
    // A check asked for by hand is a forced one, and its address comes from the account store.
    EXPECT_TRUE(updater.checks.first().second);
    EXPECT_EQ(updater.checks.first().first, auth->updateBase());
    updater.looking = true;
    updater.publish();
    // While a check runs the button stays but is disabled, so a second click can't start another
    // one.
    EXPECT_FALSE(h->find(QStringLiteral("updateCheckButton"))->property("enabled").toBool());
    EXPECT_TRUE(shown(QStringLiteral("updateRowSpinner")));
    updater.looking = false;
    updater.available = true;
    updater.rowShortText = QStringLiteral("有新版本 2.4");
    updater.publish();
    // Once a version is found, installing takes the place of checking.
    EXPECT_FALSE(shown(QStringLiteral("updateCheckButton")));
    EXPECT_TRUE(shown(QStringLiteral("updateInstallButton")));
}

#include "HomeViewTest.moc"
