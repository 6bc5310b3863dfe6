// The set-up page's lists with motion on, as the window shows them: however rows arrive (a
// burst of drives, cards handed in one after another, a backup folder removed, a project
// switched, a drive plugged back, the page made again after a run), every row ends in its place,
// whole, beside the others and in the model's order, and the other-card menu closes on a choice.
//
// Built twice: SetupListsTest headless on the software scene graph, and SetupListsWindowTest on
// a virtual X server with Qt Quick's default scene graph, the window as a user sees it.
#include "SetupFakeModel.h"
#include "QmlHarness.h"
#include "PlacedRows.h"
#include "ViewRest.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "platform/SettingsStore.h"
#include "platform/VolumeProvider.h"
#include "setup/Sources.h"
#include "ui/Formatters.h"

#include <QDir>
#include <QGuiApplication>
#include <QSGRendererInterface>

#include <gtest/gtest.h>

namespace {

#ifdef ZELK_ON_A_WINDOW
const QString kShots = QStringLiteral("setup-lists-window-");
#else
const QString kShots = QStringLiteral("setup-lists-");
#endif

// The time between two events of a burst: the rows the first one set moving are still on
// their way when the next one comes. A real time on purpose: the burst is what is tested.
constexpr int kBetween = 100;

class SetupListsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef ZELK_ON_A_WINDOW
        if (qEnvironmentVariableIsSet("ZELK_NO_XVFB"))
            GTEST_SKIP() << "needs xvfb-run: the window is drawn on a virtual X server";
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the xcb platform (run under xvfb-run)";
        QmlHarness::drawOnTheDefaultBackend();
#endif
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("ZELK.json")));
        auth = std::make_unique<AuthStore>(*settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
        model = std::make_unique<SetupFakeModel>(auth.get(), std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("history"))), settings.get());
        // The real model where the test lists the drives itself.
        h = realModel() ? std::make_unique<QmlHarness>(AppServices{.volumes = realVolumes})
                        : std::make_unique<QmlHarness>(model.get());
        h->setMotion(true);
        load();
#ifdef ZELK_ON_A_WINDOW
        ASSERT_SOON(h->window()->rendererInterface()->graphicsApi() != QSGRendererInterface::Unknown);
        EXPECT_NE(h->window()->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
#endif
    }
    void TearDown() override { h.reset(); }

    // The set-up page; loaded again, it is the page made anew, as after a run.
    void load()
    {
        ASSERT_NE(h->loadPage("import QtQuick\nimport \"projects\"\nimport \"runs\"\nimport \"setup\"\n"
                              "SetupView {\n    projects: ProjectsForSetup {}\n    runs: RunsForSetup {}\n}\n"),
                  nullptr);
    }

    QString folder(const QString &name)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    QVariantMap volume(const QString &name, bool cardLike, qint64 free = 40'000'000'000)
    {
        return {{"url", folder(QStringLiteral("media/") + name)}, {"name", name}, {"total", qint64(64'000'000'000)},
                {"free", free}, {"removable", true}, {"readOnly", false}, {"cardLike", cardLike}};
    }
    QVariantList drives(const QString &prefix, int count)
    {
        QVariantList out;
        for (int i = 0; i < count; ++i)
            out << volume(QStringLiteral("%1%2").arg(prefix).arg(i, 2, 10, QLatin1Char('0')), false, 1'000'000'000LL * (i + 1));
        return out;
    }

    // A list of App.sources as the views read it.
    QVariantList rowsOf(const char *list) const
    {
        return h->app().property("sources").value<QObject *>()->property(list).value<QObject *>()->property("rows").toList();
    }

    // What is wrong with the two panes' lists as they stand: rows over rows, rows not whole,
    // rows out of the model's order or showing another row's values. Empty once all is well.
    QStringList problems() const
    {
        QStringList out;
        for (const char *name : {"destRows", "sourceRows", "sourceGrid"})
            if (QQuickItem *positioner = h->item(QString::fromLatin1(name)); positioner->isVisible())
                out += misplaced(positioner);
        // The columns' rows follow each other from the top, none left where a move began.
        out += unstacked(h->item(QStringLiteral("destRows")));
        out += unstacked(h->item(QStringLiteral("sourceRows")));
        const QList<QQuickItem *> placed = placedRows(h->item(QStringLiteral("destRows")));
        // Each kind of row in the model's order, each with its own row's texts.
        QStringList urls, suggested;
        for (QQuickItem *row : placed) {
            if (row->objectName().startsWith(QLatin1String("destRow")))
                urls << row->property("url").toString();
            const QVariantMap drive = row->property("row").toMap();
            if (!drive.isEmpty()) {
                suggested << drive.value(QStringLiteral("name")).toString();
                auto *name = row->findChild<QQuickItem *>(QStringLiteral("driveName"));
                auto *free = row->findChild<QQuickItem *>(QStringLiteral("driveFree"));
                const QString wantFree = QStringLiteral("可用 ") + formats.bytes(drive.value(QStringLiteral("free")).toLongLong());
                if (!name || !free)
                    out << QStringLiteral("the row of %1 is not made yet").arg(drive.value(QStringLiteral("name")).toString());
                else if (name->property("text") != drive.value(QStringLiteral("name")) || free->property("text").toString() != wantFree)
                    out << QStringLiteral("the row of %1 shows %2, %3").arg(drive.value(QStringLiteral("name")).toString(),
                                                                           name->property("text").toString(), free->property("text").toString());
            }
        }
        QStringList wantUrls, wantSuggested;
        for (const QVariant &d : rowsOf("destinations"))
            wantUrls << d.toString();
        for (const QVariant &v : rowsOf("driveSuggestions"))
            wantSuggested << v.toMap().value(QStringLiteral("name")).toString();
        if (urls != wantUrls)
            out << QStringLiteral("backups shown %1, not %2").arg(urls.join(u','), wantUrls.join(u','));
        if (suggested != wantSuggested)
            out << QStringLiteral("drives shown %1, not %2").arg(suggested.join(u','), wantSuggested.join(u','));
        QStringList cards, wantCards;
        for (QQuickItem *card : placedRows(h->item(QStringLiteral("sourceGrid"))))
            cards << card->property("item").toMap().value(QStringLiteral("cardName")).toString();
        for (const QVariant &s : rowsOf("items"))
            wantCards << s.toMap().value(QStringLiteral("cardName")).toString();
        if (cards != wantCards)
            out << QStringLiteral("cards shown %1, not %2").arg(cards.join(u','), wantCards.join(u','));
        return out;
    }
    // Waits for the lists to come to rest whole; says what was still wrong when they did not.
    void expectWhole(const char *after)
    {
        const bool whole = QTest::qWaitFor([&] { return problems().isEmpty(); }, 8000);
        EXPECT_TRUE(whole) << after << ":\n  " << problems().join(QStringLiteral("\n  ")).toStdString();
    }

    // A volume table the test sets, for the real model.
    struct Volumes : VolumeProvider {
        std::vector<VolumeInfo> list;
        std::vector<VolumeInfo> volumes() override { return list; }
        VolumeCapacity capacity(const QString &) override { return {int64_t(1) << 40, int64_t(1) << 41}; }
    };
    static bool realModel()
    {
        return QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()).contains(QLatin1String("RealModel"));
    }
    // The real model's drives: `count` backup drives named RAID00…, after the cards.
    void listDrives(const QStringList &cards, int count)
    {
        realVolumes->list.clear();
        for (const QString &card : cards)
            realVolumes->list.push_back({folder(QStringLiteral("media/") + card), card, 64'000'000'000, 40'000'000'000, true, false, true});
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("RAID%1").arg(i, 2, 10, QLatin1Char('0'));
            realVolumes->list.push_back({folder(QStringLiteral("media/") + name), name, 8'000'000'000'000, 1'000'000'000LL * (i + 1), false, false, false});
        }
        h->app().sources()->requestVolumes(false);
    }

    std::shared_ptr<Volumes> realVolumes = std::make_shared<Volumes>();
    Formatters formats;
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<SetupFakeModel> model;
    std::unique_ptr<QmlHarness> h;
};

} // namespace

// The events the window met, one after another, each while the rows of the one before may
// still be moving.
TEST_F(SetupListsTest, EveryRowEndsWholeInItsPlaceWhateverBringsIt)
{
    const QString backupA = folder(QStringLiteral("RAID/TinLantern")), backupB = folder(QStringLiteral("SSD/TinLantern"));
    const QString backupC = folder(QStringLiteral("T7/NightHarbour"));
    model->setProjectBook({QVariantMap{{"name", "TinLantern"}, {"drives", QVariantList{QVariantMap{{"volume", "Shuttle"}, {"folder", "TinLantern"}}}}},
                           QVariantMap{{"name", "NightHarbour"},
                                       {"drives", QVariantList{QVariantMap{{"volume", "Archive"}, {"folder", "NH"}},
                                                               QVariantMap{{"volume", "Vault"}, {"folder", ""}}}}}});
    model->settings()->setProjectName(QStringLiteral("TinLantern"));

    // Thirty drives come and go; four cards are handed in right after, with two backups.
    model->setVolumes(drives(QStringLiteral("RAID"), 30));
    QTest::qWait(kBetween * 4);
    model->setVolumes({});
    QTest::qWait(kBetween);
    const QVariantList cards{volume(QStringLiteral("A001"), true), volume(QStringLiteral("A002"), true),
                             volume(QStringLiteral("B001"), true), volume(QStringLiteral("C001"), true)};
    model->setVolumes(cards + drives(QStringLiteral("RAID"), 3));
    for (const QVariant &card : cards) {
        model->addSource(QUrl::fromLocalFile(card.toMap().value(QStringLiteral("url")).toString()));
        QTest::qWait(kBetween);
    }
    model->addDestination(QUrl::fromLocalFile(backupA));
    QTest::qWait(kBetween);
    model->addDestination(QUrl::fromLocalFile(backupB));
    expectWhole("four cards handed in after a burst of drives");
    EXPECT_EQ(placedRows(h->item(QStringLiteral("sourceGrid"))).size(), 4);
    h->saveScreen(kShots + QStringLiteral("cards-after-burst"));

    // A backup folder removed, the drives listed again meanwhile.
    model->removeDestination(QUrl::fromLocalFile(backupA));
    QTest::qWait(kBetween);
    model->setVolumes(cards + drives(QStringLiteral("RAID"), 4));
    expectWhole("a backup folder removed");

    // Another project: its drives that are not in, its own backups.
    model->settings()->setProjectName(QStringLiteral("NightHarbour"));
    QTest::qWait(kBetween);
    model->removeDestination(QUrl::fromLocalFile(backupB));
    model->addDestination(QUrl::fromLocalFile(backupC));
    QTest::qWait(kBetween);
    model->setVolumes(cards + drives(QStringLiteral("RAID"), 2) + QVariantList{volume(QStringLiteral("Archive"), false)});
    expectWhole("a project switched");

    // The first drive pulled and plugged back, with another free space.
    QVariantList pulled = cards + drives(QStringLiteral("RAID"), 2) + QVariantList{volume(QStringLiteral("Archive"), false)};
    QVariantList back = pulled;
    back[4] = volume(QStringLiteral("RAID00"), false, 123'000'000);
    pulled.removeAt(4);
    model->setVolumes(pulled);
    QTest::qWait(kBetween);
    model->setVolumes(back);
    expectWhole("a drive plugged back");
    h->saveScreen(kShots + QStringLiteral("replugged"));

    // The run's end: the page made anew, its cards ejected and its drives listed again.
    model->clearSources();
    load();
    model->setVolumes(drives(QStringLiteral("RAID"), 3));
    QTest::qWait(kBetween);
    model->addDestination(QUrl::fromLocalFile(backupA));
    expectWhole("back from a run");
    h->saveScreen(kShots + QStringLiteral("after-run"));
}

// A card chosen in "其他卡…" is added, and the menu is gone and stays gone, each time.
TEST_F(SetupListsTest, TheOtherCardMenuClosesOnAChoiceAndStaysClosed)
{
    model->setVolumes({volume(QStringLiteral("A001"), false), volume(QStringLiteral("B002"), false), volume(QStringLiteral("C003"), false)});
    QObject *menu = h->find(QStringLiteral("addMenu"));
    for (int added = 1; added <= 2; ++added) {
        ASSERT_SOON(h->clickable(h->item(QStringLiteral("addMenuButton"))));   // the page has risen in
        h->click(QStringLiteral("addMenuButton"));
        ASSERT_SOON(menu->property("opened").toBool());
        QQuickItem *entry = nullptr;
        ASSERT_SOON((entry = h->visibleItems(QStringLiteral("addMenuVolume0")).value(0)) && h->clickable(entry));
        const QString chosen = entry->property("text").toString();
        // The page itself springs to its new height for a while after a card came: the entry
        // is clicked where it stays.
        QPointF was;
        ASSERT_SOON(std::exchange(was, entry->mapToScene({0, 0})) == entry->mapToScene({0, 0}) || (frameDrawn(h->window()), false));
        h->click(entry);
        EXPECT_SOON(model->setupSourceList().size() == added);
        EXPECT_TRUE(chosen.startsWith(model->setupSourceList().back().toMap().value(QStringLiteral("cardName")).toString()))
            << chosen.toStdString();
        // The tile's growth and the button's move are over, and the menu never came back.
        expectWhole("a card chosen");
        EXPECT_FALSE(menu->property("visible").toBool()) << "after choice " << added;
        EXPECT_TRUE(h->visibleItems(QStringLiteral("addMenuPick")).isEmpty());
    }
    h->saveScreen(kShots + QStringLiteral("menu-closed"));
}

// On the real model: four cards handed in right after thirty drives came and went, two
// backups, and then one of the drives pulled and plugged back.
TEST_F(SetupListsTest, OnTheRealModelCardsHandedInAfterABurstOfDrivesAreAllDrawn)
{
    Sources &sources = *h->app().sources();
    const QStringList cards{QStringLiteral("A001"), QStringLiteral("A002"), QStringLiteral("B001"), QStringLiteral("C001")};
    listDrives({}, 30);
    ASSERT_SOON(rowsOf("driveSuggestions").size() == 30);
    QTest::qWait(kBetween);
    listDrives({}, 0);
    QTest::qWait(kBetween);
    listDrives(cards, 3);
    for (const QString &card : cards) {
        sources.addSource(QUrl::fromLocalFile(folder(QStringLiteral("media/") + card)));
        QTest::qWait(kBetween);
    }
    sources.addDestination(QUrl::fromLocalFile(folder(QStringLiteral("media/RAID00/TinLantern"))));
    QTest::qWait(kBetween);
    sources.addDestination(QUrl::fromLocalFile(folder(QStringLiteral("media/RAID01/TinLantern"))));
    ASSERT_SOON(rowsOf("items").size() == 4 && rowsOf("destinations").size() == 2);
    expectWhole("four cards handed in after a burst of drives");
    EXPECT_EQ(placedRows(h->item(QStringLiteral("sourceGrid"))).size(), 4);
    EXPECT_EQ(h->find(QStringLiteral("sourceCaption"))->property("zh").toString(), "4 张");
    h->saveScreen(kShots + QStringLiteral("real-cards-after-burst"));

    listDrives(cards, 2);
    QTest::qWait(kBetween);
    listDrives(cards, 3);
    expectWhole("a drive plugged back");
}
