#include "AppShell.h"
#include "model/AppModel.h"
#include "runs/Runs.h"
#include "history/CardHistory.h"
#include "account/AuthStore.h"
#include "quit/QuitController.h"
#include "HistoryStore.h"
#include "platform/SettingsStore.h"

#include <QTemporaryDir>
#include "AccountServer.h"
#include "ChildProcess.h"
#include "QmlHarness.h"
#include "ViewTypes.h"
#include "ui/UiTypes.h"
#include "WaitFor.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml>

#include <gtest/gtest.h>

#include <csignal>

// Debian ships the QML modules in separate packages: a missing one only shows when the
// window is loaded, so the test loads it.
TEST(AppShell, OpensTheZelkWindowAtItsSizes)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QTemporaryDir home;
    SettingsStore settings(home.filePath(QStringLiteral("ZELK.json")));
    AppModel model(nullptr, std::make_shared<HistoryStore>(home.path()), &settings);
    qmlRegisterSingletonInstance("Zelk", 1, 0, "App", &model);
    registerLook([&model] { return model.look(); });
    registerViewTypes();

    QQmlApplicationEngine engine;
    QStringList errors;
    QObject::connect(&engine, &QQmlApplicationEngine::warnings, [&](const QList<QQmlError> &list) {
        for (const QQmlError &e : list)
            errors << e.toString();
    });
    engine.load(QUrl::fromLocalFile(QStringLiteral(ZELK_APP_DIR "/qml/Main.qml")));
    ASSERT_EQ(engine.rootObjects().size(), 1) << errors.join(QLatin1Char('\n')).toStdString();

    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("ZELK"));
    EXPECT_EQ(window->width(), 1100);
    EXPECT_EQ(window->height(), 740);
    EXPECT_EQ(window->minimumWidth(), 980);
    EXPECT_EQ(window->minimumHeight(), 680);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

namespace {

// A whole program's data and settings in a folder of the test's, and a server that never answers;
// the environment is put back as it was at the end.
struct ShellHome {
    QTemporaryDir dir;
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME"), configHome = qgetenv("XDG_CONFIG_HOME");
    ShellHome()
    {
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("ZELK_SERVER", "http://127.0.0.1:9");
    }
    ~ShellHome()
    {
        qunsetenv("ZELK_SERVER");
        qputenv("XDG_DATA_HOME", dataHome);
        qputenv("XDG_CONFIG_HOME", configHome);
    }
};

} // namespace

// The model starts once, after the first frame, however many frames were swapped before the
// program saw the first: a second start would read the history again over a change made since.
TEST(AppShell, TheModelStartsOnceWhateverFramesComeFirst)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    const ShellHome home;
    {
        AppShell shell;
        int started = 0;
        QObject::connect(&shell.model(), &AppModel::started, [&] { ++started; });
        QQuickWindow *window = shell.load(QUrl::fromLocalFile(QStringLiteral(ZELK_APP_DIR "/qml/Main.qml")));
        ASSERT_NE(window, nullptr);
        Q_EMIT window->frameSwapped();
        Q_EMIT window->frameSwapped();
        EXPECT_TRUE(waitFor([&] { return started > 0; }));
        QTest::qWait(300);   // stays: a second start must not follow, and there is nothing to wait for but time
        EXPECT_EQ(started, 1);
    }
}

// The program ends while a project's page is still being made (it and its rows' clip strips are
// made across frames): what is being made is finished before the engine goes, which says
// nothing of objects cut off halfway.
TEST(AppShell, EndingWhileAProjectPageIsBeingMadeLeavesNothingHalfMade)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    const ShellHome home;
    std::vector<CardRecord> cards;
    for (int i = 0; i < 300; ++i) {
        CardRecord card;
        card.id = QUuid::createUuid();
        card.projectName = QStringLiteral("Night");
        card.cardName = QStringLiteral("A%1").arg(i, 3, 10, QChar(u'0'));
        card.sourcePath = QStringLiteral("/media/dit/") + card.cardName;
        card.destinations = {QStringLiteral("/mnt/RAID/Night/") + card.cardName};
        card.start = QDateTime(QDate(2026, 12, 9), QTime(8, 0), Qt::UTC).addSecs(i * 3600);
        card.end = card.start.addSecs(600);
        // Clips with thumbnails: their strips are made asynchronously too.
        for (int f = 0; f < 3; ++f) {
            FileRecord file;
            file.relPath = QStringLiteral("CLIP/C%1.MXF").arg(f);
            file.size = 1000 + f;
            file.hash = QStringLiteral("00112233aabbccd%1").arg(f);
            file.status = FileStatus::verified;
            file.kind = MediaKinds::classify(file.relPath);
            ClipInfo clip;
            clip.thumbnail = card.id.toString(QUuid::WithoutBraces) + QStringLiteral("-%1.jpg").arg(f);
            file.clip = clip;
            card.files.push_back(file);
        }
        cards.push_back(card);
    }
    ASSERT_TRUE(HistoryStore().saveChecked(cards).ok());
    {
        // Signed in, past the guide: the pages show.
        SettingsStore settings;
        ASSERT_TRUE(settings.setData(AuthStore::kAccountKey, R"({"id":"u1","email":"dit@example.com","name":"Dit"})"));
        ASSERT_TRUE(settings.setBool(QStringLiteral("onboardingDone"), true));
        ASSERT_TRUE(settings.setBool(QStringLiteral("introOn"), false));
    }

    static QStringList halfMade;
    halfMade.clear();
    {
        auto shell = std::make_unique<AppShell>();
        QQuickWindow *window = shell->load(QUrl::fromLocalFile(QStringLiteral(ZELK_APP_DIR "/qml/Main.qml")));
        ASSERT_NE(window, nullptr);
        window->show();
        AppModel &model = shell->model();
        ASSERT_TRUE(waitFor([&] { return model.isStarted() && model.cardHistory()->records().size() == cards.size(); }));
        model.showProject(QStringLiteral("Night"));
        QQmlIncubationController *incubator = shell->engine().incubationController();
        ASSERT_NE(incubator, nullptr);
        // The page, then the clip strips of its rows, many at once; some are made.
        int most = 0;
        ASSERT_TRUE(waitFor([&] {
            most = std::max(most, incubator->incubatingObjectCount());
            return most > 8 && incubator->incubatingObjectCount() < most - 4;
        }));
        const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            if (text.contains(QLatin1String("in the process of being created")))
                halfMade << text;
        });
        shell.reset();
        qInstallMessageHandler(before);
    }
    EXPECT_TRUE(halfMade.isEmpty()) << halfMade.join(u'\n').toStdString();
}

// An update that could put neither version back in place starts the previous one from beside
// it: that ZELK says where it runs from and where it belongs, and hands neither on.
TEST(AppShell, AStartFromBesideAFailedUpdateSaysWhereItRunsFrom)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    const ShellHome home;
    qputenv("ZELK_UPDATE_STRANDED", "/opt/.zelk-update-AbC123/previous.app");
    qputenv("ZELK_UPDATE_PLACE", "/opt/ZELK");
    {
        AppShell shell;
        EXPECT_FALSE(qEnvironmentVariableIsSet("ZELK_UPDATE_STRANDED"));
        EXPECT_FALSE(qEnvironmentVariableIsSet("ZELK_UPDATE_PLACE"));
        bool started = false;
        QObject::connect(&shell.model(), &AppModel::started, [&] { started = true; });
        QQuickWindow *window = shell.load(QUrl::fromLocalFile(QStringLiteral(ZELK_APP_DIR "/qml/Main.qml")));
        ASSERT_NE(window, nullptr);
        Q_EMIT window->frameSwapped();
        EXPECT_TRUE(waitFor([&] { return started; }));
        EXPECT_EQ(shell.model().alert(),
                  QStringLiteral("更新没有完成：新旧两个版本都没能放回 “/opt/ZELK”。现在运行的是原来的版本，它在 "
                                 "“/opt/.zelk-update-AbC123/previous.app”，新版本在它旁边的 new.app。"
                                 "请把原来的版本移回 “/opt/ZELK” 后再打开 ZELK。"));
    }
}

TEST(AppShell, QuitRequestShowsTheAlertOfTheWorkUnderWay)
{
    struct Case {
        const char *screen;
        bool copying, proxies;
        const char *title, *keep, *quit;
    };
    const Case cases[] = {
        {"quit-copying", true, false, "正在拷卡，确定要退出吗？", "继续拷卡", "取消拷卡并退出"},
        {"quit-copying-proxies", true, true, "正在拷卡和生成代理，确定要退出吗？", "继续工作", "取消任务并退出"},
        {"quit-proxies", false, true, "正在生成代理，确定要退出吗？", "继续工作", "取消任务并退出"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        QmlHarness h;
        QuitController *quit = h.app().quitCheck();
        int cancels = 0;
        quit->setWork({[&] { return c.copying; }, [&] { return c.proxies; }, [] { return false; }, [&] { ++cancels; }, {}, {}});
        quit->setWindowShown(true);
        ASSERT_NE(h.loadMain(), nullptr);

        h.key(Qt::Key_Q, Qt::ControlModifier);
        ASSERT_SOON(h.find("quitDialog")->property("opened").toBool());
        EXPECT_EQ(h.find("quitDialog")->property("title").toString(), QString::fromUtf8(c.title));
        EXPECT_EQ(h.text("quitInformative"), quit->informativeText());
        EXPECT_EQ(h.text("quitKeepButton"), QString::fromUtf8(c.keep));
        EXPECT_EQ(h.text("quitConfirmButton"), QString::fromUtf8(c.quit));
        h.saveScreen(QString::fromUtf8(c.screen));

        h.click("quitKeepButton");
        EXPECT_SOON(!h.find("quitDialog")->property("visible").toBool());
        EXPECT_EQ(cancels, 0);
    }
}

// Shown again and again, the quit check keeps one order: the destructive button in red on the
// left, the one that keeps working on the right, both 44 high; Return keeps working.
TEST(AppShell, TheQuitCheckKeepsOneOrderAndMarksItsDestructiveButton)
{
    QmlHarness h;
    QuitController *quit = h.app().quitCheck();
    int cancels = 0;
    quit->setWork({[] { return true; }, [] { return false; }, [] { return false; }, [&] { ++cancels; }, {}, {}});
    quit->setWindowShown(true);
    ASSERT_NE(h.loadMain(), nullptr);
    const QColor bad = QColor::fromRgbF(1, 0.36, 0.31);
    for (int showing = 0; showing < 3; ++showing) {
        SCOPED_TRACE(showing);
        h.key(Qt::Key_Q, Qt::ControlModifier);
        ASSERT_SOON(h.find("quitDialog")->property("opened").toBool());
        QQuickItem *keep = h.item("quitKeepButton");
        QQuickItem *leave = h.item("quitConfirmButton");
        EXPECT_SOON(keep->mapToScene({0, 0}).x() > leave->mapToScene({leave->width(), 0}).x());
        EXPECT_EQ(keep->height(), 44);
        EXPECT_EQ(leave->height(), 44);
        EXPECT_NEAR(keep->mapToScene({0, 0}).y(), leave->mapToScene({0, 0}).y(), 0.5);
        EXPECT_EQ(leave->property("tint").value<QColor>().name(), bad.name());
        if (showing == 1)
            h.saveScreen(QStringLiteral("quit-again"));
        if (showing < 2)
            h.click(keep);
        else
            h.key(Qt::Key_Return);
        EXPECT_SOON(!h.find("quitDialog")->property("visible").toBool());
    }
    EXPECT_EQ(cancels, 0);
}

// A card handed over from a second launch brings the window forward as it was: out of the
// task bar when minimised, and still maximised or full-screen.
TEST(AppShell, AHandOverBringsTheWindowForwardInTheStateItWasIn)
{
    struct Case {
        const char *name;
        Qt::WindowStates before, after;
    };
    const Case cases[] = {
        {"maximised", Qt::WindowMaximized, Qt::WindowMaximized},
        {"full-screen", Qt::WindowFullScreen, Qt::WindowFullScreen},
        {"maximised, then minimised", Qt::WindowMaximized | Qt::WindowMinimized, Qt::WindowMaximized},
        {"minimised", Qt::WindowMinimized, Qt::WindowNoState},
        {"normal", Qt::WindowNoState, Qt::WindowNoState},
    };
    QmlHarness h;
    QQuickWindow *window = h.loadMain();
    ASSERT_NE(window, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window->setWindowStates(c.before);
        AppShell::bringForward(*window);
        EXPECT_EQ(window->windowStates(), c.after);
        EXPECT_TRUE(window->isVisible());
    }
    window->setWindowStates(Qt::WindowNoState);
}

TEST(AppShell, SettingsEntryWaitsForTheRunToBeDismissed)
{
    QmlHarness h;
    ASSERT_NE(h.loadMain(), nullptr);
    EXPECT_EQ(h.text("feedbackMenuItem"), h.app().feedbackTitle());

    h.app().runs()->setRun(RunState{});
    EXPECT_FALSE(h.find("settingsMenuItem")->property("enabled").toBool());
    h.key(Qt::Key_Comma, Qt::ControlModifier);
    QTest::qWait(100);   // stays: the shortcut must bring no page, which only time can show
    EXPECT_EQ(h.app().screenName(), QStringLiteral("home"));

    h.app().runs()->setRun(std::nullopt);
    EXPECT_TRUE(h.find("settingsMenuItem")->property("enabled").toBool());
    EXPECT_EQ(h.text("settingsMenuItem"), QStringLiteral("设置…"));
    h.key(Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_SOON(h.app().screenName() == QStringLiteral("settings"));
}

// The program as a user starts it: it signs in with ZELK_TEST_LOGIN against the account server
// it is pointed at, and SIGTERM goes through the quit check, which lets an idle program end.
TEST(AppShell, ProgramSignsInAndEndsCleanlyOnSigterm)
{
    if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    AccountServer server;
    ASSERT_TRUE(server.start()) << server.why().toStdString();
    ASSERT_TRUE(server.addUser(QStringLiteral("dit@example.org"), QStringLiteral("DIT"), QStringLiteral("secret pass")));

    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("ZELK_SERVER", server.base().toString().toUtf8());
    qputenv("ZELK_TEST_LOGIN", "dit@example.org:secret pass");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ChildProcess app;
    app.setStdout(ChildProcess::Output::discard);
    app.setStderr(ChildProcess::Output::forward);
    ASSERT_TRUE(app.start(QStringLiteral(ZELK_APP_BIN), {})) << app.errorString().toStdString();

    const auto signedIn = [&] {
        for (const QJsonValue &r : server.requests())
            if (r[QStringLiteral("method")] == QStringLiteral("POST")
                && r[QStringLiteral("path")].toString().endsWith(QStringLiteral("/account/login")))
                return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return signedIn() || !app.running(); }, 15000));
    ASSERT_TRUE(app.running()) << "exit code " << app.exitCode();
    EXPECT_TRUE(signedIn());

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(2000)) << "still running 2 s after SIGTERM";
    EXPECT_FALSE(app.crashed());
    EXPECT_EQ(app.exitCode(), 0);
}
