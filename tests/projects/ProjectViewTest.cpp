#include "FakeModelParts.h"
#include "QmlHarness.h"
#include "ViewRest.h"

#include "ExternalTools.h"
#include "HistoryStore.h"
#include "ReportGenerator.h"
#include "Verdicts.h"
#include "account/AuthStore.h"
#include "history/RecordValue.h"
#include "runs/ResultRules.h"
#include "runs/RunState.h"
#include "platform/SettingsStore.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Harness time (UTC+8).
QDateTime at(int y, int m, int d, int h) { return QDateTime(QDate(y, m, d), QTime(h, 0)); }

// Record ids as the views carry them: upper-case UUID text.
QUuid idNumber(int n) { return QUuid(uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }
QString idText(int n) { return idNumber(n).toString(QUuid::WithoutBraces).toUpper(); }

// A record of this computer in project A; a failed one has a backup without its manifest.
CardRecord local(int id, const char *card, const QDateTime &start, bool success = true)
{
    CardRecord r;
    r.id = idNumber(id);
    r.projectName = QStringLiteral("A");
    r.cardName = QString::fromUtf8(card);
    r.start = start;
    r.end = start.addSecs(600);
    r.totalBytes = qint64(100) << 30;
    if (!success)
        r.destinations = {QStringLiteral("/media/RAID/A/") + r.cardName};
    return r;
}

CloudOffload cloud(int id, const char *roll, const QDateTime &start, const char *account)
{
    CloudOffload c;
    c.id = idNumber(id);
    c.project = QStringLiteral("A");
    c.roll = QString::fromUtf8(roll);
    c.startedAt = start.toMSecsSinceEpoch();
    c.success = true;
    c.totalBytes = qint64(64) << 30;
    c.fileCount = 212;
    c.elapsedSec = 754;
    c.copies = 2;
    c.machine = QStringLiteral("DIT-Cart");
    if (account)
        c.accountName = QString::fromUtf8(account);
    return c;
}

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
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        makeModel();
        h = std::make_unique<QmlHarness>(model.get());
    }
    void TearDown() override
    {
        h.reset();
        qunsetenv("XDG_DATA_HOME");
    }
    // The project's records in the model's history, its other summaries from the account.
    void setProject(std::vector<CardRecord> cards, std::vector<CloudOffload> clouds)
    {
        bool saved = false;
        model->cardHistory()->changeHistory([&](std::vector<CardRecord> &history) { history = std::move(cards); }, [&] { saved = true; });
        ASSERT_SOON(saved);
        model->realProjects()->setCloudRecords(std::move(clouds));
    }
    QList<QQuickItem *> visible(const QString &name) const
    {
        QList<QQuickItem *> out;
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
    // The page over my card and the teammate's summary of it: each row's reasons button reads
    // `label` ▾, and the two rows open to the same reasons in the same order, which `opened` gets.
    void openBothRows(const CardRecord &mine, const CloudOffload &theirs, const QString &label, QStringList *opened = nullptr)
    {
        setProject({mine}, {theirs});
        h.reset();
        h = std::make_unique<QmlHarness>(model.get());
        h->loadComponent(QStringLiteral("projects/ProjectView.qml"), {{"name", "A"}});
        ASSERT_SOON(visible("cardResultRow").size() == 1 && visible("cloudCardRow").size() == 1);
        QStringList said[2];
        for (int side : {0, 1}) {
            QQuickItem *row = visible(side == 0 ? "cardResultRow" : "cloudCardRow")[0];
            QQuickItem *button = h->item(row, side == 0 ? "failedFilesButton" : "cloudReasonsButton");
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->property("text").toString(), label + QStringLiteral(" ▾")) << side;
            h->click(button);
            ASSERT_SOON(!visible("reasonWhy").isEmpty() || !visible("failedFileError").isEmpty());
            for (const char *name : {"failedFilePath", "failedFileError", "reasonWhere", "reasonWhy"})
                for (QQuickItem *i : visible(QString::fromLatin1(name)))
                    if (row->isAncestorOf(i))
                        said[side] << QString::fromLatin1(name) + u'=' + i->property("text").toString();
        }
        EXPECT_EQ(said[1], said[0]);
        if (opened)
            *opened = said[0];
    }

    std::unique_ptr<QmlHarness> h;
};

} // namespace

// A card whose backup on one drive was not read back from it, copied here and by a teammate:
// neither row passes, each says which backup, and this computer's row opens to why and what to do.
TEST_F(ProjectViewTest, ACopyNotReadBackFromADriveFailsOnThePageAndSaysWhy)
{
    CardRecord mine = local(1, "A001", at(2026, 12, 9, 9));
    mine.destinations = {QStringLiteral("/media/RAID/A/A001"), QStringLiteral("/media/dit/Shuttle/A/A001")};
    for (const QString &d : mine.destinations)
        mine.mhlFiles << d + QStringLiteral("/A001.mhl");
    FileRecord f;
    f.relPath = QStringLiteral("CLIP/C1.MOV"), f.status = FileStatus::compared, f.kind = MediaKind::video;
    mine.files = {f};
    const QString why = notReadBackText(QStringLiteral("/dev/sdb1"));
    mine.unreadDestinations = QStringList{mine.destinations[1]};
    mine.notReadBack = QStringList{mine.destinations[1] + QStringLiteral("：") + why};
    CardRecord theirs = mine;
    theirs.id = idNumber(11), theirs.cardName = QStringLiteral("B001");
    theirs.start = theirs.start.addSecs(3600), theirs.end = theirs.start.addSecs(600);
    CloudOffload summary = CloudOffload::make(theirs, [](const QString &) { return QString(); }, QStringLiteral("DIT-Cart"));
    setProject({mine}, {summary});
    h->loadComponent(QStringLiteral("projects/ProjectView.qml"), {{"name", "A"}});

    EXPECT_SOON(visible("cardResultRow").size() == 1 && visible("cloudCardRow").size() == 1);
    EXPECT_EQ(h->item(h->item("failedFact"), "factValue")->property("text").toString(), "2");
    EXPECT_TRUE(visible("verifiedMark").isEmpty());
    EXPECT_EQ(texts("cloudNotReadBack"), QStringList{"未回读：Shuttle"});
    EXPECT_EQ(texts("failedFilesButton"), QStringList{"未回读 ▾"});
    h->click(visible("failedFilesButton")[0]);
    EXPECT_SOON(texts("reasonWhere") == QStringList{mine.destinations[1]});
    EXPECT_EQ(texts("reasonWhy"), QStringList{why});
    EXPECT_TRUE(settle(h->window(), 900));
    h->saveScreen("project-not-read-back");
}

TEST_F(ProjectViewTest, ShowsDaysAcrossTwoYearsDrivesSharingAndItsActions)
{
    setProject({local(1, "A001", at(2025, 12, 31, 10), false), local(2, "A002", at(2026, 12, 9, 9))},
               {cloud(11, "B001", at(2026, 12, 9, 9), "Bo"), cloud(12, "C001", at(2026, 12, 9, 14), nullptr)});
    model->setProjectBook({QVariantMap{{"id", "P1"}, {"name", "A"}, {"shared", true}, {"members", QVariantList{}},
                                       {"settings", QVariantMap{{"drives", sixDrives()}}}}});
    h->loadComponent(QStringLiteral("projects/ProjectView.qml"), {{"name", "A"}});

    EXPECT_SOON(texts("dayTitle").size() == 2);
    EXPECT_EQ(texts("dayTitle"), (QStringList{"2025年12月31日", "2026年12月9日"}));
    EXPECT_EQ(texts("dayDetail"), (QStringList{"周三 · 1 张", "周三 · 3 张"}));
    const QList<QQuickItem *> headings = visible("dayHeading");
    EXPECT_EQ(headings[0]->property("topPadding").toReal(), 0);
    EXPECT_EQ(headings[1]->property("topPadding").toReal(), 14);
    EXPECT_EQ(visible("drivePill").size(), 4);
    EXPECT_EQ(h->text("shareButton"), "1 人");
    EXPECT_EQ(h->text("projectTitle"), "A");
    EXPECT_TRUE(h->item("failedFact")->isVisible());
    EXPECT_EQ(h->item(h->item("cardsFact"), "factValue")->property("text").toString(), "4");
    // Each local row shows its own record; the same instant lists the local record first.
    EXPECT_EQ(texts("cardNameText"), (QStringList{"A001", "A002"}));
    const QList<QQuickItem *> rows = visible("cardResultRow");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_LT(rows[1]->mapToScene({0, 0}).y(), visible("cloudCardRow")[0]->mapToScene({0, 0}).y());
    // The cloud row without an account shows the machine.
    EXPECT_EQ(texts("cloudMachineName"), QStringList{"DIT-Cart"});
    EXPECT_TRUE(h->item("projectFootnote")->isVisible());
    EXPECT_TRUE(settle(h->window(), 900));
    h->saveScreen("project");
    // Who copied a cloud card shows on hover.
    for (const auto &[row, tip] : {std::pair{"cloudAccount", "Bo 在 DIT-Cart 上拷的"}, std::pair{"cloudMachine", "在另一台电脑上拷的"}}) {
        h->hover(visible(row)[0]);
        EXPECT_SOON(h->shownTip() == QString::fromUtf8(tip)) << row;
    }

    // The report covers this computer's records only, by id.
    h->click("exportReportButton");
    ASSERT_EQ(model->exported.size(), 1);
    EXPECT_EQ(model->exported[0].first, "A");
    EXPECT_EQ(model->exported[0].second, (QVariantList{idText(1), idText(2)}));
    h->click("newCardButton");
    ASSERT_EQ(model->chosen.size(), 1);
    EXPECT_EQ(model->chosen[0], (std::pair<QString, QVariantList>{"A", {}}));

    // The share button presents the sheet for the book's project; "完成" clears it.
    h->click("shareButton");
    EXPECT_SOON(h->find("shareSheetPopup")->property("opened").toBool());
    EXPECT_EQ(h->find("projectView")->property("sharing").toString(), "P1");
    // The sheet is rounded and outlined: its corner shows the dimmed page, its edge the outline.
    {
        QQuickItem *sheet = h->item("projectShareSheet");
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(settle(h->window(), 400));
        const QColor ground = h->pixel(sheet, {sheet->width() / 2, 20});
        const QColor corner = h->pixel(sheet, {1, 1});
        const QColor edge = h->pixel(sheet, {sheet->width() / 2, 0.5});
        EXPECT_GE(std::abs(corner.red() - ground.red()) + std::abs(corner.blue() - ground.blue()), 8)
            << corner.name().toStdString() << " on " << ground.name().toStdString();
        EXPECT_GE(edge.red() - ground.red(), 10) << edge.name().toStdString() << " on " << ground.name().toStdString();
        h->saveScreen("project-share-sheet");
    }
    h->click("shareDoneButton");
    EXPECT_SOON(!h->find("shareSheetPopup")->property("visible").toBool());
    EXPECT_EQ(h->find("projectView")->property("sharing").toString(), "");
}

// Entries are made only near the visible part of the page, and follow the history row by row.
TEST_F(ProjectViewTest, HundredsOfCardsOpenWithTheRowsInViewAndFollowTheHistory)
{
    std::vector<CardRecord> cards;
    for (int i = 0; i < 300; ++i)
        cards.push_back(local(i + 1, QStringLiteral("A%1").arg(i, 3, 10, QChar(u'0')).toUtf8().constData(),
                              at(2026, 12, 9, 0).addSecs(60 * i)));
    setProject(cards, {});
    h->loadComponent(QStringLiteral("projects/ProjectView.qml"), {{"name", "A"}});
    ASSERT_SOON(!visible("cardResultRow").isEmpty());
    const qsizetype made = visible("cardResultRow").size();
    EXPECT_GT(made, 0);
    EXPECT_LT(made, 60);
    EXPECT_EQ(texts("cardNameText").value(0), "A000");
    QQuickItem *first = visible("cardResultRow").value(0);

    // A card copied once more changes its row in place; the other rows stay as they were.
    bool saved = false;
    model->cardHistory()->changeHistory([](std::vector<CardRecord> &history) { history[0].cardName = QStringLiteral("A000R"); },
                         [&] { saved = true; });
    ASSERT_SOON(saved);
    EXPECT_SOON(texts("cardNameText").value(0) == "A000R");
    EXPECT_EQ(visible("cardResultRow").value(0), first);
}

TEST_F(ProjectViewTest, DeletingTheLastRecordGoesHomeOnlyWithoutCloudRecords)
{
    setProject({local(1, "A001", at(2026, 12, 9, 9))}, {cloud(11, "B001", at(2026, 12, 9, 10), "Bo")});
    model->showProject("A");
    h->loadComponent(QStringLiteral("projects/ProjectView.qml"), {{"name", "A"}});
    EXPECT_FALSE(h->item("shareButton")->isVisible());   // not in the book
    ASSERT_SOON(!visible("localRowMenuArea").isEmpty());
    clickMenu(openMenu(), "deleteRecordItem");
    EXPECT_SOON(h->find("deleteConfirm")->property("opened").toBool());
    EXPECT_EQ(h->text("deleteConfirmTitle"), "删除这条拷卡记录？");
    EXPECT_TRUE(settle(h->window(), 300));
    h->saveScreen("project-delete");
    h->click("deleteConfirmButton");
    EXPECT_SOON(model->cardHistory()->records().empty());
    EXPECT_SOON(visible("cardResultRow").isEmpty());
    QTest::qWait(100);   // stays: the page must not go home, which only time can show
    EXPECT_EQ(model->screenName(), "project");   // the cloud record keeps the page
    EXPECT_FALSE(h->item("exportReportButton")->isVisible());
    EXPECT_FALSE(h->item("projectFootnote")->isVisible());

    setProject({local(2, "A002", at(2026, 12, 9, 9))}, {});
    ASSERT_SOON(!visible("localRowMenuArea").isEmpty());
    clickMenu(openMenu(), "exportOneItem");
    ASSERT_EQ(model->exported.size(), 1);
    EXPECT_EQ(model->exported[0].first, "A_A002");
    EXPECT_EQ(model->exported[0].second, QVariantList{idText(2)});
    clickMenu(openMenu(), "deleteRecordItem");
    EXPECT_SOON(h->find("deleteConfirm")->property("opened").toBool());
    h->click("deleteConfirmButton");
    EXPECT_SOON(model->screenName() == "home");
}

// The delete waits for the save under way before it is applied; the page still gives way.
TEST_F(ProjectViewTest, DeletingTheLastRecordWhileASaveIsUnderWayStillGoesHome)
{
    setProject({local(1, "A001", at(2026, 12, 9, 9))}, {});
    model->showProject("A");
    QObject *page = h->loadComponent(QStringLiteral("projects/ProjectView.qml"), {{"name", "A"}});
    ASSERT_SOON(!visible("cardResultRow").isEmpty());
    // A save is under way while the user confirms: nothing may touch the events in between.
    model->cardHistory()->changeHistory([](std::vector<CardRecord> &) {});
    ASSERT_TRUE(model->cardHistory()->savePending());
    page->setProperty("pendingDelete", model->cardHistory()->record(idText(1)));
    QMetaObject::invokeMethod(page, "confirmDelete");
    EXPECT_EQ(model->cardHistory()->records().size(), 1u);   // waiting for the save
    EXPECT_SOON(model->cardHistory()->records().empty());
    EXPECT_SOON(model->screenName() == "home");
}

TEST_F(ProjectViewTest, AnUnknownNameShowsAnEmptyPage)
{
    h->loadComponent(QStringLiteral("projects/ProjectView.qml"), {{"name", ""}});
    EXPECT_EQ(h->text("projectTitle"), "未命名项目");
    EXPECT_FALSE(h->item("exportReportButton")->isVisible());
    EXPECT_FALSE(h->item("shareButton")->isVisible());
    EXPECT_FALSE(h->item("failedFact")->isVisible());
    EXPECT_TRUE(visible("dayHeading").isEmpty());
}

// A card's time as measured stays after a restart: the history's dates hold whole seconds, so a
// card of 0.6 s from 10:00:00.2 to 10:00:00.8 must not read 00:00:00 once the history is reloaded.
TEST_F(ProjectViewTest, ACardsTimeReadsTheSameAfterARestart)
{
    CardRecord r = local(1, "A001", at(2026, 12, 9, 10).addMSecs(200));
    r.end = r.start.addMSecs(600);
    r.elapsedSeconds = 0.6;
    setProject({r}, {});
    h->loadComponent(QStringLiteral("projects/ProjectView.qml"), {{"name", "A"}});
    ASSERT_SOON(visible("durationFact").size() == 1);
    auto shown = [&] { return h->item(visible("durationFact")[0], "rowFactValue")->property("text").toString(); };
    EXPECT_EQ(shown(), "00:00:01");

    // The restart: a new model over the same folder loads the saved history.
    h.reset();
    model.reset();
    auth.reset();
    settings.reset();
    makeModel();
    bool loaded = false;
    model->cardHistory()->load([&] { loaded = true; });
    ASSERT_SOON(loaded);
    ASSERT_EQ(model->cardHistory()->records().size(), 1u);
    h = std::make_unique<QmlHarness>(model.get());
    h->loadComponent(QStringLiteral("projects/ProjectView.qml"), {{"name", "A"}});
    ASSERT_SOON(visible("durationFact").size() == 1);
    EXPECT_EQ(shown(), "00:00:01");
}

// Each reason a card is not done reads one sentence wherever it is shown: this computer's row and
// what it opens to, a teammate's row of the same card, the report, and the engine's own reasons.
TEST_F(ProjectViewTest, EachVerdictReadsTheSameSentenceInEveryPlaceThatShowsIt)
{
    using Verdicts::Reason;
    const QString shuttle = QStringLiteral("/media/dit/Shuttle/A"), raid = QStringLiteral("/media/dit/RAID/A");
    // A card to RAID and Shuttle, every file proven and both manifests written; each case spoils it.
    auto card = [&](int n, const char *name) {
        CardRecord r = local(n, name, at(2026, 12, 9, 9 + n));
        r.sourcePath = QStringLiteral("/media/dit/") + r.cardName;
        r.destinations = {raid + u'/' + r.cardName, shuttle + u'/' + r.cardName};
        for (const QString &d : r.destinations)
            r.mhlFiles << d + QStringLiteral("/x.mhl");
        for (int i = 0; i < 3; ++i) {
            FileRecord f;
            f.relPath = QStringLiteral("CLIP/C%1.MOV").arg(i), f.size = 100, f.status = FileStatus::verified;
            f.hash = QStringLiteral("0123456789abcdef"), f.kind = MediaKind::video;
            r.files.push_back(f);
        }
        r.totalBytes = 300;
        r.hostName = QStringLiteral("cart");
        return r;
    };
    struct Case {
        Reason reason;
        QString label;   // the button that opens a row to its reasons
        std::function<void(CardRecord &)> spoil;
    };
    const std::vector<Case> cases = {
        {Reason::notReadBack, QStringLiteral("未回读"), [&](CardRecord &r) {
             r.unreadDestinations = QStringList{r.destinations[1]};
             r.notReadBack = QStringList{r.destinations[1] + QStringLiteral("：") + notReadBackText(QStringLiteral("/dev/sdb1"))};
         }},
        {Reason::notReadAgain, QStringLiteral("卡未重读"), [&](CardRecord &r) {
             r.notReadBack = QStringList{r.sourcePath + QStringLiteral("：") + notReadAgainText(QStringLiteral("/dev/sdc1"))};
         }},
        {Reason::filesFailed, QStringLiteral("2 个失败"), [&](CardRecord &r) {
             for (int i : {1, 2})
                 r.files[size_t(i)].status = FileStatus::failed, r.files[size_t(i)].error = QStringLiteral("Shuttle：磁盘已满");
             r.mhlFiles.removeLast();
         }},
        {Reason::manifestNotWritten, QStringLiteral("清单未写入"), [&](CardRecord &r) { r.mhlFiles.removeLast(); }},
    };
    std::vector<CardRecord> all;
    for (const Case &c : cases) {
        SCOPED_TRACE(Verdicts::label(c.reason, 2).toStdString());
        CardRecord mine = card(int(all.size()) + 1, "A001");
        c.spoil(mine);
        all.push_back(mine);
        const QString sentence = Verdicts::sentence(c.reason, 2);
        CloudOffload theirs = CloudOffload::make(mine, [](const QString &) { return QString(); }, QStringLiteral("DIT-Cart"));
        theirs.id = idNumber(100 + int(all.size()));
        theirs.accountName = QStringLiteral("Bo");

        // What each row opens to, in order, and the teammate's row reads the same.
        QStringList opened;
        ASSERT_NO_FATAL_FAILURE(openBothRows(mine, theirs, c.label, &opened));
        const QString said = opened.join(u'\n');
        if (c.reason == Reason::filesFailed)
            EXPECT_EQ(opened.filter(QStringLiteral("failedFileError=")).size(), 2);
        else
            EXPECT_TRUE(said.contains(QStringLiteral("reasonWhy=") + sentence)) << said.toStdString();
        if (c.reason == Reason::notReadBack) {
            EXPECT_EQ(texts("cloudNotReadBack"), QStringList{QStringLiteral("未回读：Shuttle")});
            EXPECT_EQ(h->item("cloudNotReadBack")->property("tip").toString(), QStringLiteral("这些盘上的备份") + sentence);
        }
    }

    // The report says each card's verdict in the same words.
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("report.pdf"));
    ASSERT_TRUE(ReportGenerator(QStringLiteral("A"), all).write(pdf).ok());
    const QString report = toolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")})
                               .remove(QRegularExpression(QStringLiteral("\\s+")));
    for (const Case &c : cases)
        EXPECT_TRUE(report.contains(QStringLiteral("✕") + QString(Verdicts::sentence(c.reason, 2)).remove(QRegularExpression(QStringLiteral("\\s+")))))
            << Verdicts::label(c.reason, 2).toStdString();

    // A record not yet saved: its row's mark, its reason and the result screen say the same.
    const QString unsaved = Verdicts::sentence(Reason::recordNotSaved);
    const std::vector<CardReason> reasons = cardReasons(all.back(), false);
    ASSERT_FALSE(reasons.empty());
    EXPECT_EQ(reasons.back().why, unsaved);
    EXPECT_TRUE(ResultText::subtitle(false, false, true).contains(unsaved));
}

// One card with two reasons: the owner's row, the teammate's row, the result note, the report
// and the notification name them in one order (failed files, a full drive, the manifest, copies
// not read back) and one wording, and both rows name the disk not read back.
TEST_F(ProjectViewTest, EachPairOfReasonsIsNamedInOneOrderEverywhere)
{
    const QString shuttle = QStringLiteral("/media/dit/Shuttle/A"), raid = QStringLiteral("/media/dit/RAID/A");
    auto card = [&](int n) {
        CardRecord r = local(n, "A001", at(2026, 12, 9, 9 + n));
        r.sourcePath = QStringLiteral("/media/dit/A001");
        r.destinations = {raid + QStringLiteral("/A001"), shuttle + QStringLiteral("/A001")};
        for (const QString &d : r.destinations)
            r.mhlFiles << d + QStringLiteral("/x.mhl");
        for (int i = 0; i < 3; ++i) {
            FileRecord f;
            f.relPath = QStringLiteral("CLIP/C%1.MOV").arg(i), f.size = 100, f.status = FileStatus::verified;
            f.hash = QStringLiteral("0123456789abcdef"), f.kind = MediaKind::video;
            r.files.push_back(f);
        }
        r.totalBytes = 300;
        r.hostName = QStringLiteral("cart");
        return r;
    };
    const auto failed = [](CardRecord &r) {
        for (int i : {1, 2})
            r.files[size_t(i)].status = FileStatus::failed, r.files[size_t(i)].error = QStringLiteral("回读校验不一致");
    };
    const auto full = [](CardRecord &r) {
        for (int i : {1, 2})
            r.files[size_t(i)].status = FileStatus::failed,
                r.files[size_t(i)].error = r.destinations[1] + QStringLiteral("/CLIP/C%1.MOV：写入失败（磁盘空间不足）").arg(i);
    };
    const auto manifest = [](CardRecord &r) { r.mhlFiles.removeFirst(); };   // RAID's
    const auto unread = [](CardRecord &r) {
        r.unreadDestinations = QStringList{r.destinations[1]};   // Shuttle's
        r.notReadBack = QStringList{r.destinations[1] + QStringLiteral("：") + notReadBackText(QStringLiteral("/dev/sdb1"))};
    };
    using Spoil = std::function<void(CardRecord &)>;
    struct Case {
        const char *name;
        std::vector<Spoil> spoils;
        QString label;    // the button that opens either row
        QString note;     // the result screen's note, after "A001："
        QString verdict;  // the report's verdict line: the note, with the whole sentence for a disk not read back
    };
    const Case cases[] = {
        {"failed files and a full drive", {full}, "2 个失败", "2 个文件未通过校验；目的地磁盘已满，请检查硬盘剩余空间。",
         "✕ 2 个文件未通过校验；目的地磁盘已满，请检查硬盘剩余空间"},
        {"failed files and a manifest", {failed, manifest}, "2 个失败",
         "2 个文件未通过校验；哈希清单 (MHL) 没能写入所有目的地，请检查硬盘剩余空间。",
         "✕ 2 个文件未通过校验；哈希清单 (MHL) 没能写入所有目的地，请检查硬盘剩余空间"},
        {"failed files and not read back", {failed, unread}, "2 个失败", "2 个文件未通过校验；未回读：Shuttle。",
         "✕ 2 个文件未通过校验；已写入并比对，但没能从盘上回读：Shuttle"},
        {"a full drive and a manifest", {full, manifest}, "2 个失败",
         "2 个文件未通过校验；目的地磁盘已满，请检查硬盘剩余空间；哈希清单 (MHL) 没能写入所有目的地。",
         "✕ 2 个文件未通过校验；目的地磁盘已满，请检查硬盘剩余空间；哈希清单 (MHL) 没能写入所有目的地"},
        {"a full drive and not read back", {full, unread}, "2 个失败",
         "2 个文件未通过校验；目的地磁盘已满，请检查硬盘剩余空间；未回读：Shuttle。",
         "✕ 2 个文件未通过校验；目的地磁盘已满，请检查硬盘剩余空间；已写入并比对，但没能从盘上回读：Shuttle"},
        {"a manifest and not read back", {manifest, unread}, "清单未写入",
         "哈希清单 (MHL) 没能写入所有目的地，请检查硬盘剩余空间；未回读：Shuttle。",
         "✕ 哈希清单 (MHL) 没能写入所有目的地，请检查硬盘剩余空间；已写入并比对，但没能从盘上回读：Shuttle"},
    };
    const auto squeezed = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s+"))); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CardRecord mine = card(1);
        for (const Spoil &spoil : c.spoils)
            spoil(mine);
        const bool notReadBack = mine.unreadDestinations.has_value();
        CloudOffload theirs = CloudOffload::make(mine, [](const QString &) { return QString(); }, QStringLiteral("DIT-Cart"));
        theirs.id = idNumber(200);
        theirs.accountName = QStringLiteral("Bo");

        // Both rows: the same button, the same reasons in the same order, the same disk named.
        ASSERT_NO_FATAL_FAILURE(openBothRows(mine, theirs, c.label));
        EXPECT_EQ(texts("unreadDisksMark"), notReadBack ? QStringList{QStringLiteral("未回读：Shuttle")} : QStringList());
        EXPECT_EQ(texts("cloudNotReadBack"), texts("unreadDisksMark"));

        // The result screen's note and the notification that ends the run.
        EXPECT_EQ(ResultText::cardError(mine), QStringLiteral("A001：") + c.note);
        RunState run;
        CardRunState state;
        state.cardName = QStringLiteral("A001");
        state.status = CardRunState::Status::failed;
        state.record = std::make_shared<const CardRecord>(mine);
        state.error = ResultText::cardError(mine);
        run.cards.push_back(state);
        run.finished = true;
        EXPECT_EQ(ResultText::notificationBody(run, QStringLiteral("A")),
                  QStringLiteral("A · 1 张卡 · ") + Fmt::bytes(run.totalBytes()) + QStringLiteral("\nA001：") + c.note);

        // The report, as pdftotext reads it.
        QTemporaryDir out;
        const QString pdf = out.filePath(QStringLiteral("report.pdf"));
        ASSERT_TRUE(ReportGenerator(QStringLiteral("A"), {mine}).write(pdf).ok());
        const QString report = squeezed(toolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")}));
        // pdftotext reads the card page's value before its label.
        EXPECT_TRUE(report.contains(QStringLiteral("OFFLOADSUMMARY") + squeezed(c.verdict) + QStringLiteral("校验结果"))) << report.toStdString();
    }
}
