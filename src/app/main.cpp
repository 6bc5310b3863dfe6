#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSessionManager>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "AppShell.h"
#include "FeedbackKit.h"
#include "model/AppModel.h"
#include "model/AutomationHook.h"
#include "model/QuitController.h"
#include "platform/CompletionNotifications.h"
#include "platform/QtTranslations.h"
#include "platform/QuitSignals.h"
#include "platform/SettingsStore.h"
#include "platform/SingleInstance.h"
#include "HistoryStore.h"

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

    // One ZELK per user's history and settings: a second launch brings the first one forward
    // and hands it the cards it was started with.
    SingleInstance single(HistoryStore::defaultDir() + QLatin1Char('\n') + SettingsStore::defaultPath());
    switch (single.claim(commandLineSources(QCoreApplication::arguments()))) {
    case SingleInstance::Claim::first: break;
    case SingleInstance::Claim::forwarded: return 0;
    case SingleInstance::Claim::unanswered:
        qWarning().noquote() << "ZELK 已在运行，但没有响应。";
        return 1;
    }

    CompletionNotifications::install();
    AppShell shell;
    AppModel &model = shell.model();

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

    model.setFeedbackOpener([] { FeedbackKit::showWindow(QStringLiteral("zelk")); });
    QObject::connect(&shell.engine(), &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    QQuickWindow *window = shell.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (!window)
        return 1;
    QObject::connect(&single, &SingleInstance::activationRequested, window, [window, &model](const QList<QUrl> &sources) {
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->requestActivate();
        for (const QUrl &folder : sources)
            model.handInSource(folder);
    });
    return app.exec();
}
