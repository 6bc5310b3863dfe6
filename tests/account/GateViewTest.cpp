/*
 * Drives the sign-in gate and the account chip as loaded QML, with simulated clicks and keys,
 * against a running AccountServer and a real AuthStore. QmlHarness finds items by object name, and
 * the store is handed to the QML as a property. Results are checked on screen and also behind it,
 * in the store, the settings and the server's request log. State that changes through replies,
 * bindings or animations is awaited with the SOON macros, while plain checks cover what must
 * already hold.
 */
#include "account/AuthStore.h"
#include "platform/SettingsStore.h"

#include "AccountServer.h"
#include "QmlHarness.h"
#include "WaitFor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Expected colours of the error text, the online dot and the offline dot; the tests accept a
// colorDistance of up to 1.
const QColor kBad = QColor::fromRgbF(1, 0.36, 0.31);
const QColor kGood = QColor::fromRgbF(0.22, 0.78, 0.49);
const QColor kFaint = QColor::fromRgbF(0.95, 0.937, 0.9, 0.3);

// Stands in for the root view: the gate while no account is signed in.
const QByteArray kRoot = R"QML(
import QtQuick
import Zelk
import "account"
Item {
    id: page
    property AuthStore auth
    Loader {
        objectName: "gateLoader"
        anchors.fill: parent
        active: page.auth !== null && !page.auth.account
        sourceComponent: GateView { auth: page.auth; shown: true; hello: true }
    }
}
)QML";

class GateViewTest : public ::testing::Test {
protected:
    // A skip or fatal failure in here keeps the test body from running, so tests can rely on a
    // running server and a non-null store. TearDown() runs in either case.
    void SetUp() override
    {
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        // Unlike a missing prerequisite, which skips the test, a server that should start but does
        // not is a failure.
        ASSERT_TRUE(server.start()) << server.why().toStdString();
        qputenv("ZELK_SERVER", server.base().toString().toUtf8());
        // The store's clock stands still at 1, and the store is built only after ZELK_SERVER is
        // set.
        auth = std::make_unique<AuthStore>(settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
    }
    void TearDown() override
    {
        qunsetenv("ZELK_SERVER");
        qunsetenv("XDG_DATA_HOME");
    }
    // Counts login requests in the server's log, each match adding 1. This reveals a repeated
    // attempt even when the screen shows the same error as before.
    qsizetype logins()
    {
        qsizetype n = 0;
        for (const QJsonValue &r : server.requests())
            n += r.toObject().value(QLatin1String("path")).toString() == QStringLiteral("/api/review/account/login");
        return n;
    }
    // Wrapped as a QObject pointer so that it fits both setProperty() and the initial property
    // maps. The fixture keeps ownership; the harness is local to each test body and is gone before
    // the store is.
    QVariant authValue() { return QVariant::fromValue<QObject *>(auth.get()); }

    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(QStringLiteral("ZELK.json"))};
    AccountServer server;
    std::unique_ptr<AuthStore> auth;
};

} // namespace

TEST_F(GateViewTest, SignsInAndLeavesTheGate)
{
    ASSERT_TRUE(server.addUser(QStringLiteral("a@b.c"), QStringLiteral("小林"), QStringLiteral("password1")));
    QmlHarness h;
    QQuickItem *page = h.loadPage(kRoot);
    ASSERT_NE(page, nullptr);
    // The loader stays inactive while auth is null, so the gate is created only from here on.
    page->setProperty("auth", authValue());
    // Stops the test if no gate appears, since the lookups below are dereferenced without a check.
    ASSERT_SOON(h.item("gateLoader")->property("item").value<QObject *>() != nullptr);

    // Belongs to the loaded gate and disappears with it, so it must not be used after the
    // successful login.
    QQuickItem *submit = h.item("submitButton");
    EXPECT_EQ(h.text("submitButton"), QStringLiteral("登录"));
    // No address is remembered in these fresh settings, so typing starts in the email field.
    EXPECT_SOON(h.item("emailField")->hasActiveFocus());
    EXPECT_FALSE(submit->isEnabled());
    h.type(QStringLiteral("a@b.c"));
    // An address alone is not enough; the button waits for a password too.
    EXPECT_FALSE(submit->isEnabled());
    h.click("passwordField");
    h.type(QStringLiteral("wrong-one"));
    EXPECT_SOON(submit->isEnabled());
    EXPECT_FALSE(h.item("nameRow")->isVisible());
    EXPECT_FALSE(h.item("codeRow")->isVisible());
    EXPECT_EQ(h.text("gateNote"), QStringLiteral("ZELK 账号登录一次，这台电脑离线也能拷卡。"));
    h.saveScreen(QStringLiteral("gate-login"));

    h.click(submit);
    EXPECT_SOON(h.text("gateError") == QStringLiteral("邮箱或密码不对"));
    EXPECT_LE(colorDistance(h.color("gateError"), kBad), 1);
    EXPECT_EQ(h.text("passwordField"), QStringLiteral("wrong-one"));
    // The row fades in, so the screenshot has to wait for full opacity.
    EXPECT_SOON(h.item("gateErrorRow")->opacity() == 1);
    h.saveScreen(QStringLiteral("gate-error"));

    // Return tries again from the field that has the focus.
    EXPECT_EQ(logins(), 1);
    // The click on the button must not have left the focus there, or Return would not come from
    // the password field.
    EXPECT_TRUE(h.item("passwordField")->hasActiveFocus());
    h.key(Qt::Key_Return);
    // The password is still wrong and the error text would be the same, so only the request count
    // proves that Return submitted.
    EXPECT_SOON(logins() == 2);
    // A busy form cannot submit, so the next Return would be lost if it came before this reply.
    EXPECT_SOON(!h.find("gateForm")->property("busy").toBool());

    // The refused password is still in the field; selecting it makes the typed text replace it
    // instead of being appended.
    h.key(Qt::Key_A, Qt::ControlModifier);
    h.type(QStringLiteral("password1"));
    h.key(Qt::Key_Return);
    ASSERT_SOON(auth->account().has_value());
    EXPECT_EQ(auth->account()->name, QStringLiteral("小林"));
    // The signed-in account turns the loader's active binding false, which unloads the gate.
    EXPECT_SOON(h.item("gateLoader")->property("item").value<QObject *>() == nullptr);
    EXPECT_EQ(settings.stringValue(QStringLiteral("lastEmail")), QStringLiteral("a@b.c"));
}

TEST_F(GateViewTest, TheFooterLinkOpensRegistrationWithNameAndCode)
{
    QmlHarness h;
    // Loaded without the root page, so the store, the flags and the size that the loader would
    // provide are passed as initial properties.
    ASSERT_NE(h.loadComponent(QStringLiteral("account/GateView.qml"),
                              {{"auth", authValue()}, {"shown", true}, {"hello", true},
                               {"width", QmlHarness::kWidth}, {"height", QmlHarness::kHeight}}), nullptr);
    // The placeholders name ZELK's own account and nothing else.
    EXPECT_EQ(h.item("passwordField")->property("placeholderText").toString(), QStringLiteral("ZELK 账号的密码"));
    h.click("switchModeButton");
    EXPECT_SOON(h.item("nameRow")->isVisible() && h.item("codeRow")->isVisible());
    EXPECT_EQ(h.item("nameField")->property("placeholderText").toString(), QStringLiteral("报告里显示的名字"));
    EXPECT_EQ(h.text("submitButton"), QStringLiteral("注册并进入"));
    EXPECT_EQ(h.text("switchModeButton"), QStringLiteral("已经有账号，去登录"));
    // Switching moves the focus to the name field, which lets the test type the name below without
    // a click.
    EXPECT_TRUE(h.item("nameField")->hasActiveFocus());
    EXPECT_EQ(h.item("passwordField")->property("placeholderText").toString(), QStringLiteral("设一个密码"));
    EXPECT_EQ(h.text("sendCodeButton"), QStringLiteral("发送验证码"));

    h.type(QStringLiteral("小林"));
    h.click("codeField");
    h.type(QStringLiteral("12a3456789"));
    // Ten keys are typed, but the field must show the filtered code: the letter and everything
    // after the sixth digit are dropped.
    EXPECT_SOON(h.text("codeField") == QStringLiteral("123456"));
    h.click("emailField");
    h.type(QStringLiteral("new@set.example"));
    EXPECT_SOON(h.item("sendCodeButton")->isEnabled());
    // Both rows fade in, and the screenshot should show them fully opaque.
    EXPECT_SOON(h.item("nameRow")->opacity() == 1 && h.item("codeRow")->opacity() == 1);
    h.saveScreen(QStringLiteral("gate-register"));

    h.click("sendCodeButton");
    // The countdown begins after the server has accepted the request. The focus has then moved
    // from the clicked button to the code field.
    EXPECT_SOON(h.text("sendCodeButton") == QStringLiteral("60 秒后可重发"));
    EXPECT_FALSE(h.item("sendCodeButton")->isEnabled());
    EXPECT_TRUE(h.item("codeField")->hasActiveFocus());
}

TEST_F(GateViewTest, TheChipShowsAnOfflineLoginAndLogsOutOnlyOutsideARun)
{
    (void)settings.setData(QStringLiteral("account"),
                           QJsonDocument(QJsonObject{{"id", "1"}, {"email", "a@b.c"}, {"name", "小林"}}).toJson());
    // SetUp() built its store before the account was written to the settings, so a new one is
    // needed to pick it up. It is replaced before any QML is loaded, so no item refers to the old
    // store.
    auth = std::make_unique<AuthStore>(settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
    QmlHarness h;
    // The chip starts with a run in progress, which is what blocks logging out further down.
    QQuickItem *chip = h.loadComponent(QStringLiteral("account/AccountChip.qml"),
                                       {{"auth", authValue()}, {"account", auth->property("account")}, {"running", true}});
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(h.text("accountName"), QStringLiteral("小林"));
    EXPECT_LE(colorDistance(h.color("accountDot"), kGood), 1);
    EXPECT_EQ(h.tip("accountChip"), QStringLiteral("a@b.c"));

    // With the server gone the check fails, but the login is kept: only the dot and the tooltip
    // change.
    server.stop();
    auth->refresh(true);
    ASSERT_SOON(auth->offline());
    EXPECT_LE(colorDistance(h.color("accountDot"), kFaint), 1);
    EXPECT_EQ(h.tip("accountChip"), QStringLiteral("离线 · a@b.c"));

    h.click(chip);
    EXPECT_SOON(h.find("accountMenu")->property("opened").toBool());
    EXPECT_EQ(h.text("accountMenuEmail"), QStringLiteral("a@b.c"));
    EXPECT_TRUE(h.item("accountMenuOffline")->isVisible());
    EXPECT_EQ(h.text("accountMenuOffline"), QStringLiteral("现在离线：照常能拷卡，联网后自动确认登录"));
    // Disabled because of the run, not because of the lost connection: the item becomes enabled
    // below while the server is still stopped.
    EXPECT_FALSE(h.item("logoutMenuItem")->isEnabled());
    h.saveScreen(QStringLiteral("chip-menu"));

    // The menu stays open, so the item has to react to the property change itself.
    chip->setProperty("running", false);
    EXPECT_SOON(h.item("logoutMenuItem")->isEnabled());
    h.click("logoutMenuItem");
    // Logging out must clear the account even though no server can be reached.
    EXPECT_SOON(!auth->account().has_value());
}
