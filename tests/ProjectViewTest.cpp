/*
 * Drives the QML project page over a fake model and checks both what it shows and which calls come
 * back. A test puts project "A" into the model, loads the page through the harness and looks items
 * up by object name among the visible ones. Clicks then pass through the page to the model, which
 * records the calls for comparison. The page must also follow a project that is replaced after
 * loading. Popups and row changes take time to settle, so those checks poll.
 */
#include "FakeModelParts.h"
#include "QmlHarness.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "platform/SettingsStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Harness time (UTC+8).
QDateTime at(int y, int m, int d, int h) { return QDateTime(QDate(y, m, d), QTime(h, 0)); }

QVariantMap local(const char *id, const char *card, const QDateTime &start)
{
    return {{"id", id}, {"projectName", "A"}, {"cardName", card}, {"start", start}, {"success", true}};
}

// startedAt is a number of milliseconds here, while a local record's start is a QDateTime. With a
// null account the accountName key is left out altogether, and the page then shows the machine
// instead.
QVariantMap cloud(const char *id, const char *roll, const QDateTime &start, const char *account)
{
    QVariantMap c{{"id", id}, {"roll", roll}, {"startedAt", start.toMSecsSinceEpoch()}, {"success", true},
                  {"totalBytes", qint64(64) << 30}, {"fileCount", 212}, {"elapsedSec", 754.0}, {"copies", 2},
                  {"machine", "DIT-Cart"}};
    if (account)
        c["accountName"] = account;
    return c;
}

// SSD2 alone has a mountedURL; the other five carry an empty one. Six drives are more than the
// four pills the page is expected to show.
QVariantList sixDrives()
{
    QVariantList out;
    for (const char *v : {"RAID-A", "SSD2", "T7", "X9", "Y1", "Z2"})
        out << QVariantMap{{"volume", v}, {"folder", "A"}, {"label", QString(v) + " / A"},
                           {"mountedURL", QString(v) == "SSD2" ? "file:///media/SSD2/A" : ""}};
    return out;
}

class ProjectViewTest : public ::testing::Test, protected FakeModelParts {
protected:
    void SetUp() override
    {
        // Set before the model is made, so that data kept under this directory lands in the
        // temporary one from the start.
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        makeModel();
        h = std::make_unique<QmlHarness>(model.get());
    }
    void TearDown() override
    {
        // The harness was given a pointer to the model, so it goes while the model and the
        // variable are still in place.
        h.reset();
        qunsetenv("XDG_DATA_HOME");
    }
    // The totals are fixed numbers and not sums over the given cards, so they stay the same
    // whatever a test passes in. With failedCount at 1 the failed fact is expected on the page.
    void setProject(const QVariantList &cards, const QVariantList &clouds)
    {
        model->setProjects({QVariantMap{{"name", "A"}, {"cards", cards}, {"cloud", clouds}, {"totalBytes", qint64(300) << 30},
                                        {"fileCount", 640}, {"failedCount", 1}}});
    }
    // Walks the item tree depth first, parents before children. A hidden item ends its branch, so
    // nothing below it is found. Several items may share a name; they come back in child order,
    // which need not be their order on screen.
    QList<QQuickItem *> visible(const QString &name) const
    {
        QList<QQuickItem *> out;
        // A std::function, because the lambda has to call itself by name.
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *i) {
            if (!i->isVisible())
                return;
            if (i->objectName() == name)
                out << i;
            for (QQuickItem *c : i->childItems())
                walk(c);
        };
        walk(h->window()->contentItem());
        return out;
    }
    // The first local row's context menu, opened, and one of its items.
    QObject *openMenu()
    {
        // value(0) gives null when no local row is visible, where indexing an empty list would be
        // invalid. clickMenu turns that null into a test failure.
        QQuickItem *area = visible("localRowMenuArea").value(0);
        if (!area)
            return nullptr;
        h->click(area, Qt::RightButton);
        QObject *menu = area->parentItem()->findChild<QObject *>("recordMenu");
        EXPECT_SOON(menu && menu->property("opened").toBool());
        return menu;
    }
    void clickMenu(QObject *menu, const char *item)
    {
        ASSERT_NE(menu, nullptr);
        auto *i = menu->findChild<QQuickItem *>(QString::fromLatin1(item));
        ASSERT_NE(i, nullptr) << item;
        h->click(i);
    }
    QStringList texts(const QString &name) const
    {
        QStringList out;
        for (QQuickItem *i : visible(name))
            out << i->property("text").toString();
        return out;
    }

    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(ProjectViewTest, ShowsDaysAcrossTwoYearsDrivesSharingAndItsActions)
{
    const QVariantList cards{local("L1", "A001", at(2025, 12, 31, 10)), local("L2", "A002", at(2026, 12, 9, 9))};
    // C1 starts at the same instant as L2, and C2 has no account. A day counts local and cloud
    // cards together: 9 December holds L2, C1 and C2, which makes 3, and 31 December holds L1.
    setProject(cards, {cloud("C1", "B001", at(2026, 12, 9, 9), "Bo"), cloud("C2", "C001", at(2026, 12, 9, 14), nullptr)});
    model->setProjectBook({QVariantMap{{"id", "P1"}, {"name", "A"}, {"shared", true}, {"members", QVariantList{}},
                                       {"settings", QVariantMap{{"drives", sixDrives()}}}}});
    h->loadComponent(QStringLiteral("project/ProjectView.qml"), {{"name", "A"}});

    EXPECT_SOON(texts("dayTitle").size() == 2);
    EXPECT_EQ(texts("dayTitle"), (QStringList{"2025年12月31日", "2026年12月9日"}));
    EXPECT_EQ(texts("dayDetail"), (QStringList{"周三 · 1 张", "周三 · 3 张"}));
    const QList<QQuickItem *> headings = visible("dayHeading");
    // The first heading has no day above it to be set apart from, so it gets no top padding.
    EXPECT_EQ(headings[0]->property("topPadding").toReal(), 0);
    EXPECT_EQ(headings[1]->property("topPadding").toReal(), 14);
    EXPECT_EQ(visible("drivePill").size(), 4);
    // The member list is empty, yet the button counts one person.
    EXPECT_EQ(h->text("shareButton"), "1 人");
    EXPECT_EQ(h->text("projectTitle"), "A");
    EXPECT_TRUE(h->item("failedFact")->isVisible());
    // Same instant: the local record first.
    const QList<QQuickItem *> rows = visible("cardResultRow");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_LT(rows[1]->mapToScene({0, 0}).y(), visible("cloudCardRow")[0]->mapToScene({0, 0}).y());
    // The cloud row without an account shows the machine.
    EXPECT_EQ(texts("cloudMachineName"), QStringList{"DIT-Cart"});
    EXPECT_TRUE(h->item("projectFootnote")->isVisible());
    QTest::qWait(900);
    h->saveScreen("project");
    // Who copied a cloud card shows on hover.
    for (const auto &[row, tip] : {std::pair{"cloudAccount", "Bo 在 DIT-Cart 上拷的"}, std::pair{"cloudMachine", "在另一台电脑上拷的"}}) {
        h->hover(visible(row)[0]);
        EXPECT_SOON(h->shownTip() == QString::fromUtf8(tip)) << row;
    }

    h->click("exportReportButton");
    ASSERT_EQ(model->exported.size(), 1);
    EXPECT_EQ(model->exported[0].first, "A");
    // The report gets the local records; the two cloud summaries are not passed along.
    EXPECT_EQ(model->exported[0].second, cards);
    h->click("newCardButton");
    ASSERT_EQ(model->chosen.size(), 1);
    EXPECT_EQ(model->chosen[0], (std::pair<QString, QVariantList>{"A", {}}));

    // The share button presents the sheet for the book's project; "完成" clears it.
    h->click("shareButton");
    // opened turns true once the popup has finished its enter transition, and visible turns false
    // after its exit transition, so both are polled.
    EXPECT_SOON(h->find("shareSheetPopup")->property("opened").toBool());
    EXPECT_EQ(h->find("projectView")->property("sharing").toString(), "P1");
    h->click("shareDoneButton");
    EXPECT_SOON(!h->find("shareSheetPopup")->property("visible").toBool());
    EXPECT_EQ(h->find("projectView")->property("sharing").toString(), "");
}

TEST_F(ProjectViewTest, DeletingTheLastRecordGoesHomeOnlyWithoutCloudRecords)
{
    setProject({local("L1", "A001", at(2026, 12, 9, 9))}, {cloud("C1", "B001", at(2026, 12, 9, 10), "Bo")});
    h->loadComponent(QStringLiteral("project/ProjectView.qml"), {{"name", "A"}});
    EXPECT_FALSE(h->item("shareButton")->isVisible());   // not in the book
    ASSERT_SOON(!visible("localRowMenuArea").isEmpty());
    clickMenu(openMenu(), "deleteRecordItem");
    EXPECT_SOON(h->find("deleteConfirm")->property("opened").toBool());
    EXPECT_EQ(h->text("deleteConfirmTitle"), "删除这条拷卡记录？");
    QTest::qWait(300);
    h->saveScreen("project-delete");
    h->click("deleteConfirmButton");
    EXPECT_EQ(model->deleted, QStringList{"L1"});
    EXPECT_EQ(model->goBackCalls, 0);   // the cloud record keeps the page
    EXPECT_SOON(visible("cardResultRow").isEmpty());
    // The export needs local records, so its button goes with the last of them although a cloud
    // row is still there.
    EXPECT_FALSE(h->item("exportReportButton")->isVisible());
    EXPECT_FALSE(h->item("projectFootnote")->isVisible());

    // No cloud record this time, so deleting the one local record leaves the project without
    // cards.
    setProject({local("L2", "A002", at(2026, 12, 9, 9))}, {});
    ASSERT_SOON(!visible("localRowMenuArea").isEmpty());
    clickMenu(openMenu(), "exportOneItem");
    ASSERT_EQ(model->exported.size(), 1);
    // The report of a single record is named after the project and the card.
    EXPECT_EQ(model->exported[0].first, "A_A002");
    clickMenu(openMenu(), "deleteRecordItem");
    EXPECT_SOON(h->find("deleteConfirm")->property("opened").toBool());
    h->click("deleteConfirmButton");
    // The count was still 0 after the first deletion, so this call comes from the second.
    EXPECT_EQ(model->goBackCalls, 1);
}

// No project is set at all, so the page's lookup finds nothing, and the empty name is shown as a
// placeholder title.
TEST_F(ProjectViewTest, AnUnknownNameShowsAnEmptyPage)
{
    h->loadComponent(QStringLiteral("project/ProjectView.qml"), {{"name", ""}});
    EXPECT_EQ(h->text("projectTitle"), "未命名项目");
    EXPECT_FALSE(h->item("exportReportButton")->isVisible());
    EXPECT_FALSE(h->item("shareButton")->isVisible());
    EXPECT_FALSE(h->item("failedFact")->isVisible());
    EXPECT_TRUE(visible("dayHeading").isEmpty());
}
