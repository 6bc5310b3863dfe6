/*
 * Opens the project share sheet's QML in a test window and drives it by keys and clicks, the way a
 * user would. Two inputs feed the sheet: the project book, which a test replaces to play a change
 * of state, and the fake synchroniser, which records the calls the sheet makes and holds them
 * until the test finishes or fails them. A typical test sets the book, opens the sheet, acts,
 * checks the recorded call, then ends that call and waits for the sheet to follow. The book has to
 * be set before the sheet opens, since the first checks read it at once.
 */
#include "FakeModelParts.h"
#include "FakeProjectSync.h"
#include "QmlHarness.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "platform/SettingsStore.h"

#include <QElapsedTimer>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlProperty>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The colour of the error text. It is given in fractions, and 0.36 * 255 = 91.8 is not a whole
// 8-bit step, so it is compared with a distance of up to 1 rather than for equality.
const QColor kBad = QColor::fromRgbF(1, 0.36, 0.31);

QVariantMap member(const char *id, const char *name, const char *role) { return {{"id", id}, {"name", name}, {"role", role}}; }

// A shared project as the book holds it, seen by `role`.
QVariantMap project(const char *role, bool withInvite, bool withVersion = true)
{
    // The role moves the ownership between Ann and Bo, so there is exactly one owner either way,
    // and 陈小 stays a plain member.
    QVariantMap p{{"id", "P1"}, {"name", "Night Shoot"}, {"role", role}, {"shared", true},
                  {"members", QVariantList{member("u1", "Ann", role == QLatin1String("owner") ? "owner" : "member"),
                                           member("u0", "Bo", role == QLatin1String("owner") ? "member" : "owner"),
                                           member("u2", "陈小", "member")}}};
    // Without a version the key is left out altogether, not set to 0; such a project counts as
    // never sent to the server, which keeps the footer hidden.
    if (withVersion)
        p["version"] = 3;
    if (withInvite)
        p["invite"] = QVariantMap{{"code", "ABCDE-FGHJK"}, {"expiresAt", "2026-03-05T16:30:00.000Z"}};
    return p;
}

// The sheet over a fake model signed in as u1 (Ann), with the test's synchroniser.
class ProjectShareSheetTest : public ::testing::Test, protected FakeModelParts {
protected:
    void SetUp() override
    {
        // Set before the model is made, so a data folder looked up through XDG while it is built
        // already lies in the temporary directory.
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        makeModel(R"({"id":"u1","email":"ann@example.com","name":"Ann"})");
        model->setProjectSync(&sync);
        h = std::make_unique<QmlHarness>(model.get());
    }
    void TearDown() override
    {
        // The harness goes while the model it was given by raw pointer still exists and the data
        // folder still points to the temporary directory.
        h.reset();
        qunsetenv("XDG_DATA_HOME");
    }
    // The id has to match the one in project(). A failed load is only an EXPECT here, because
    // ASSERT needs a function that returns void; the caller then gets a null pointer.
    QQuickItem *openSheet()
    {
        QQuickItem *sheet = h->loadComponent(QStringLiteral("projects/ProjectShareSheet.qml"), {{"projectID", "P1"}});
        EXPECT_NE(sheet, nullptr);
        return sheet;
    }
    // The visible items of a name under the member list.
    QList<QQuickItem *> visible(const QString &name) const
    {
        QList<QQuickItem *> out;
        // Depth first from the window's root, leaving out the whole subtree of a hidden item. Rows
        // therefore come in child order, which lets a test pick the second remove button by index.
        // It is a std::function because the lambda calls itself.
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
    static QString spoken(QObject *item)
    {
        // "Accessible" is an attached property, so its name can only be resolved with the QML
        // context of the item.
        return QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString();
    }

    FakeProjectSync sync;
    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(ProjectShareSheetTest, WithoutAnInviteReturnGeneratesOneAndTheSheetShowsIt)
{
    // A purely local project: no version, no invite, no members.
    QVariantMap p = project("owner", false, false);
    p["members"] = QVariantList{};
    p["shared"] = false;
    model->setProjectBook({p});
    openSheet();
    EXPECT_EQ(h->text("shareTitle"), "Night Shoot");
    EXPECT_TRUE(h->item("noInviteBlock")->isVisible());
    EXPECT_EQ(h->text("generateCodeButton"), "生成邀请码");
    EXPECT_FALSE(h->item("shareFooter")->isVisible());
    EXPECT_FALSE(h->item("memberBlock")->isVisible());
    h->saveScreen("share-no-invite");

    h->key(Qt::Key_Return);
    ASSERT_EQ(sync.callsOf("share").size(), 1);
    EXPECT_EQ(sync.calls[0].args, QStringList{"P1"});
    EXPECT_TRUE(h->item("generateSpinner")->isVisible());
    EXPECT_FALSE(h->item("generateCodeButton")->isEnabled());
    // The first call is still open, so a second Return must not ask for another code.
    h->key(Qt::Key_Return);
    EXPECT_EQ(sync.callsOf("share").size(), 1);

    // The book gets the invite before the call is finished, so the code is already there when the
    // sheet hears of the success.
    p["invite"] = QVariantMap{{"code", "ABCDE-FGHJK"}, {"expiresAt", "2026-03-05T16:30:00Z"}};
    p["shared"] = true;
    model->setProjectBook({p});
    FakeProjectSync::finish(sync.calls[0]);
    EXPECT_SOON(h->item("inviteBlock")->isVisible());
    EXPECT_EQ(h->text("inviteCode"), "ABCDE-FGHJK");
    EXPECT_EQ(spoken(h->item("inviteCode")), "邀请码 A B C D E - F G H J K");
    // The harness's time zone is UTC+8: 16:30 UTC is already March 6.
    EXPECT_EQ(h->text("inviteHint"), "把码发给别的 DIT，在 ZELK 里输入就能加入 · 3月6日前有效");
    EXPECT_FALSE(h->item("shareFooter")->isVisible());   // never sent to the server
}

TEST_F(ProjectShareSheetTest, CopyMarksItCopiedForOnePointSixSeconds)
{
    model->setProjectBook({project("owner", true)});
    openSheet();
    h->click("copyCodeButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ABCDE-FGHJK");
    EXPECT_EQ(h->text("copyCodeButton"), "已复制");
    // Followed until it turns back: the last time it was still marked is at least 1 s on.
    QElapsedTimer since;
    since.start();
    qint64 stillMarked = 0;
    // The comma expression notes the time at each poll that still finds the mark and yields false,
    // so the wait goes on. Only a lower bound is checked afterwards, as a slow machine may poll
    // late.
    EXPECT_SOON(h->text("copyCodeButton") == "复制" || (stillMarked = since.elapsed(), false));
    EXPECT_GE(stillMarked, 1000);
}

TEST_F(ProjectShareSheetTest, TheOwnerRemovesOthersAndAMemberRemovesNobody)
{
    model->setProjectBook({project("owner", true)});
    openSheet();
    EXPECT_EQ(visible("memberMe").size(), 1);
    EXPECT_EQ(visible("memberOwner").size(), 1);
    // Three members less Ann herself leaves two buttons: Bo's, then 陈小's at index 1.
    const QList<QQuickItem *> removes = visible("removeMemberButton");
    ASSERT_EQ(removes.size(), 2);
    EXPECT_EQ(spoken(removes[1]), "把 陈小 移出项目");
    EXPECT_EQ(h->text("leaveButton"), "删除项目的共享…");
    EXPECT_SOON(h->item("inviteBlock")->isVisible());
    h->saveScreen("share-owner");

    h->click(removes[1]);
    ASSERT_EQ(sync.callsOf("removeMember").size(), 1);
    EXPECT_EQ(sync.calls.last().args, (QStringList{"u2", "P1"}));
    FakeProjectSync::fail(sync.calls.last(), "服务器返回 500");
    EXPECT_SOON(h->item("shareError")->isVisible());
    EXPECT_EQ(h->text("shareError"), "服务器返回 500");
    EXPECT_LE(colorDistance(h->color("shareError"), kBad), 1);

    // The role changes under the open sheet, which must drop the remove buttons without being
    // opened again.
    model->setProjectBook({project("member", true)});
    EXPECT_SOON(visible("removeMemberButton").isEmpty());
    EXPECT_EQ(visible("memberMe").size(), 1);
    EXPECT_EQ(visible("memberOwner").size(), 1);
    EXPECT_EQ(h->text("leaveButton"), "退出这个项目…");
}

TEST_F(ProjectShareSheetTest, AMemberWhoLeavesSeesAnEmptySheetThatCannotShare)
{
    model->setProjectBook({project("member", false)});
    openSheet();
    h->click("leaveButton");
    // The confirmation has to be open before its button can be clicked; the leave call is checked
    // after that second click.
    EXPECT_SOON(h->find("leaveConfirm")->property("opened").toBool());
    EXPECT_EQ(h->text("leaveConfirmTitle"), "退出后看不到别人拷的卡，本机的拷卡记录不受影响。");
    EXPECT_EQ(h->text("leaveConfirmButton"), "退出");
    h->click("leaveConfirmButton");
    ASSERT_EQ(sync.callsOf("leave").size(), 1);

    // Leaving gives the local project a new id: nothing in the book is P1 any more.
    QVariantMap local = project("member", false);
    local["id"] = "P2";
    model->setProjectBook({local});
    FakeProjectSync::finish(sync.calls.last());
    EXPECT_SOON(h->text("shareTitle").isEmpty());
    EXPECT_FALSE(h->item("memberBlock")->isVisible());
    EXPECT_FALSE(h->item("shareFooter")->isVisible());
    h->click("generateCodeButton");
    FakeProjectSync::fail(sync.calls.last(), "本机找不到这个项目");
    EXPECT_SOON(h->text("shareError") == "本机找不到这个项目");

    h->key(Qt::Key_Escape);   // "完成"
}

TEST_F(ProjectShareSheetTest, EscapeCallsClose)
{
    model->setProjectBook({project("owner", true)});
    QQuickItem *sheet = openSheet();
    int closes = 0;
    // close() is declared in QML and has no C++ member pointer, hence the string form of connect.
    // The signal is seen through the sheet's destruction, and deleteLater waits for the event
    // loop, so the count is awaited, not read at once.
    QObject::connect(sheet, SIGNAL(close()), sheet, SLOT(deleteLater()));
    QObject::connect(sheet, &QObject::destroyed, [&] { ++closes; });
    h->key(Qt::Key_Escape);
    EXPECT_SOON(closes == 1);
}
