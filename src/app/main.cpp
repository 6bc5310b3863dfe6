#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSessionManager>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "AppShell.h"
#include "FeedbackKit.h"
#include "Updater.h"
#include "account/AccountAPI.h"
#include "model/AppModel.h"
#include "automation/AutomationHook.h"
#include "quit/QuitController.h"
#include "platform/CompletionNotifications.h"
#include "platform/MainThread.h"
#include "platform/PrivateCaches.h"
#include "platform/QtTranslations.h"
#include "platform/QuitSignals.h"
#include "platform/SettingsStore.h"
#include "platform/SingleInstance.h"
#include "UDisksDevices.h"
#include "HistoryStore.h"

namespace {

// A ZELK already runs but doesn't answer: the user is told in a window (a launch from a file
// manager or an automount has no terminal), with the cards: not handed to it, or handed to it
// and taken once it answers again (it took the request and is held up), and this launch ends
// when the window is closed.
int tellUnanswered(const QList<QUrl> &sources, bool delivered)
{
    QString text = QStringLiteral("ZELK 已在运行，但没有响应。");
    for (const QUrl &card : sources)
        text += (delivered ? QStringLiteral("\n已交给它、待它响应后加入的卡：") : QStringLiteral("\n没有交给它的卡："))
                + card.toLocalFile();
    qWarning().noquote() << text;

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
Window {
    id: notice
    required property string message
    title: "ZELK"
    width: 460
    height: layout.implicitHeight + 40
    minimumWidth: 320
    visible: true
    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16
        Text {
            objectName: "message"
            Layout.fillWidth: true
            text: notice.message
            wrapMode: Text.Wrap
            font.pixelSize: 14
        }
        Button {
            Layout.alignment: Qt.AlignRight
            text: "好"
            onClicked: notice.close()
        }
    }
}
)", QUrl(QStringLiteral("qrc:/zelk/UnansweredNotice.qml")));
    std::unique_ptr<QObject> window(component.createWithInitialProperties({{QStringLiteral("message"), text}}));
    auto *shown = qobject_cast<QQuickWindow *>(window.get());
    if (!shown) {
        qWarning().noquote() << component.errorString();
        return 1;
    }
    QObject::connect(shown, &QWindow::visibleChanged, qApp, [](bool visible) {
        if (!visible)
            QCoreApplication::exit(1);
    });
    // For the tests: the text as the window shows it once it is up; then it is closed, as
    // the user would.
    if (const QString log = qEnvironmentVariable("ZELK_TEST_NOTICE"); !log.isEmpty()) {
        auto *poll = new QTimer(shown);
        QObject::connect(poll, &QTimer::timeout, shown, [shown, log, poll] {
            const QObject *message = shown->findChild<QObject *>(QStringLiteral("message"));
            if (!shown->isVisible() || !message)
                return;
            poll->stop();
            QFile f(log);
            if (f.open(QIODevice::WriteOnly))
                f.write(message->property("text").toString().toUtf8());
            f.close();
            shown->close();
        });
        poll->start(50);
    }
    return QCoreApplication::exec();
}

int run(int argc, char *argv[])
{
    PrivateCaches::placeDriverCache();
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
    // Before the QML engine and the first frame make their caches with the umask's modes.
    PrivateCaches::prepare();
    // And what they write into them while running, as it comes.
    PrivateCaches::watch(&app);

    // One ZELK per user's history and settings: a second launch brings the first one forward
    // and hands it the cards it was started with.
    SingleInstance single(HistoryStore::defaultDir() + QLatin1Char('\n') + SettingsStore::defaultPath());
    const QList<QUrl> sources = commandLineSources(QCoreApplication::arguments());
    switch (single.claim(sources)) {
    case SingleInstance::Claim::first: break;
    case SingleInstance::Claim::forwarded: return 0;
    case SingleInstance::Claim::unanswered: return tellUnanswered(sources, false);
    case SingleInstance::Claim::delivered: return tellUnanswered(sources, true);
    }

    CompletionNotifications::install();
    // A FUSE drive's device, which the kernel keeps from the user, comes from UDisks2, so the
    // drive's copies are read back from the medium.
    UDisksDevices::install();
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

    // The page of the account server the app talks to, told which build asks.
    model.setFeedbackOpener([] {
        const Updater::Config running = Updater::runningConfig({}, {});
        FeedbackKit::showWindow(QStringLiteral("zelk"), AccountAPI::resolveBase(),
                                FeedbackKit::Facts::running(running.version, running.build));
    });
    QObject::connect(&shell.engine(), &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    QQuickWindow *window = shell.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (!window)
        return 1;
    // The window's QML is compiled and cached by now: made private off the window's thread.
    QThreadPool::globalInstance()->start([] { PrivateCaches::tighten(); });
    QObject::connect(&single, &SingleInstance::activationRequested, window, [window, &model](const QList<QUrl> &sources) {
        AppShell::bringForward(*window);
        model.handInSources(sources);
    });
    single.listen();
    const int code = app.exec();
    // What Qt cached during the run, made private before the next start would.
    PrivateCaches::tighten();
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    // The window, the model and the application are gone by now; a drive listing they left
    // behind on a silent drive ends before the statics it writes into are destroyed.
    return MainThread::settleLeftovers(run(argc, argv));
}
