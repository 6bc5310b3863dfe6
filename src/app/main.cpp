#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSessionManager>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QtQml>

#include <memory>

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "model/AppModel.h"
#include "StartupSequencer.h"
#include "Updater.h"
#include "ViewTypes.h"
#include "FeedbackKit.h"
#include "model/QuitController.h"
#include "platform/DesktopMotion.h"
#include "platform/CompletionNotifications.h"
#include "platform/QtTranslations.h"
#include "platform/QuitSignals.h"
#include "platform/SettingsStore.h"
#include "ui/ViewTypes.h"
#include "ui/Thumbs.h"

#include <QDir>

namespace {
// What the window's start-up asks of the login state, the updater and the synchronisers.
class AppStartupServices : public StartupServices {
public:
    AppStartupServices(AuthStore &auth, Updater &updater, AppModel &model)
        : m_auth(auth), m_updater(updater), m_model(model) {}
    void refreshAccount(bool force) override { m_auth.refresh(force); }
    void refreshAccountThen(bool force, std::function<void()> answered) override
    {
        m_auth.refresh(force, std::move(answered));
    }
    void checkForUpdate() override { m_updater.check(m_auth.updateBase(), false); }
    void scheduleProjectSync() override
    {
        if (QObject *sync = m_model.projectSyncObject())
            QMetaObject::invokeMethod(sync, "schedule");
    }
    void scheduleCloudSync(int trigger) override
    {
        if (QObject *sync = m_model.cloudSyncObject())
            QMetaObject::invokeMethod(sync, "schedule", Q_ARG(int, trigger));
    }

private:
    AuthStore &m_auth;
    Updater &m_updater;
    AppModel &m_model;
};

std::optional<QString> testAction()
{
    if (!qEnvironmentVariableIsSet("ZELK_TEST_ACTION"))
        return std::nullopt;
    return qEnvironmentVariable("ZELK_TEST_ACTION");
}

// Runs once, on the main thread, after the window's first frame is on screen.
void afterFirstFrame(QQuickWindow *window, QObject *context, std::function<void()> step)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, context, [connection, step] {
        QObject::disconnect(*connection);
        step();
    }, Qt::QueuedConnection);
}
}

int main(int argc, char *argv[])
{
    // The feedback window's web view needs this before the application object exists.
    FeedbackKit::prepareWebEngine();
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("ZELK"));
    QGuiApplication::setOrganizationName(QStringLiteral("ZELK"));
    QGuiApplication::setDesktopFileName(QStringLiteral("zelk"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/images/app_icon.svg")));
    // Every way out goes through the quit check, closing the window included.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    installQtTranslations();

    CompletionNotifications::install();
    SettingsStore settings;
    AuthStore auth(settings);
    auto history = std::make_shared<HistoryStore>();
    AppModel model(&auth, history, &settings);
    model.holdSyncsUntilStarted();
    Thumbs::setFolder(QDir(history->dir()).filePath(QStringLiteral("Thumbnails")));
    qmlRegisterSingletonInstance("Zelk", 1, 0, "App", &model);
    registerViewTypes();
    Updater updater(Updater::runningConfig([&model] { return model.isRunning(); },
                                           [&model] { return model.hasProxyWork(); }));
    model.setUpdater(&updater);
    // Motion is reduced when ZELK_REDUCE_MOTION=1 says so or the desktop has animations off.
    const bool reduceForced = qEnvironmentVariable("ZELK_REDUCE_MOTION") == QLatin1String("1");
    DesktopMotion desktopMotion(QDBusConnection::sessionBus());
    QObject::connect(&desktopMotion, &DesktopMotion::animationsOffChanged, &model,
                     [&] { model.setReduceMotion(reduceForced || desktopMotion.animationsOff()); });
    desktopMotion.start();
    AppStartupServices startupServices(auth, updater, model);
    StartupSequencer::setDefaultServices(&startupServices);

    QuitController *quit = model.quitCheck();
    // exit(), not quit(): quit() first asks every window to close, and the window's close is
    // itself a quit request.
    QObject::connect(quit, &QuitController::quitApproved, &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::received, quit, [quit] { quit->request(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, quit, [quit](QSessionManager &session) {
        if (quit->request() == QuitController::Answer::cancel && session.allowsInteraction())
            session.cancel();
    });

    QQmlApplicationEngine engine;
    Thumbs::install(engine);
    model.setFeedbackOpener([] { FeedbackKit::showWindow(QStringLiteral("zelk")); });
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    afterFirstFrame(window, &model, [&model, quit] {
        quit->setWindowShown(true);
        model.start(QCoreApplication::arguments(), testAction());
    });
    return app.exec();
}
