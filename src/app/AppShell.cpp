#include "AppShell.h"

#include "HistoryStore.h"
#include "StartupSequencer.h"
#include "Updater.h"
#include "account/AuthStore.h"
#include "proxies/ProxyBatches.h"
#include "runs/Runs.h"
#include "account/CloudSync.h"
#include "projects/ProjectSync.h"
#include "model/AppModel.h"
#include "quit/QuitController.h"
#include "model/ViewTypes.h"
#include "platform/DesktopMotion.h"
#include "platform/SettingsStore.h"
#include "projects/HomeRules.h"
#include "setup/Sources.h"
#include "ui/FrameIncubator.h"
#include "ui/UiTypes.h"
#include "ui/Thumbs.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSaveFile>
#include <QThreadPool>
#include <QtQml>

#include <utility>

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
        if (ProjectSync *sync = m_model.projectSync())
            sync->schedule();
    }
    void scheduleCloudSync(int trigger) override
    {
        if (CloudSync *sync = m_model.cloudSync())
            sync->schedule(trigger);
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

// Runs once, on the main thread, after the window's first frame is on screen. Several frames
// may be swapped before the queued call comes: only the first call runs the step.
void afterFirstFrame(QQuickWindow *window, QObject *context, std::function<void()> step)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto done = std::make_shared<bool>(false);
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, context, [connection, done, step] {
        QObject::disconnect(*connection);
        if (std::exchange(*done, true))
            return;
        step();
    }, Qt::QueuedConnection);
}

// For the tests of the whole program: with ZELK_TEST_STATE=FILE, what the header and set-up show
// is written there as JSON ({"signedIn", "offline", "sources": [paths]}) whenever it changes.
void writeTestState(const QString &file, const AuthStore &auth, const AppModel &model)
{
    QJsonArray sources;
    for (const SourceItem &item : model.sources()->items())
        sources.append(item.url.toLocalFile());
    const QJsonObject state{{QStringLiteral("signedIn"), bool(auth.account())},
                            {QStringLiteral("offline"), auth.offline()},
                            {QStringLiteral("sources"), sources}};
    QSaveFile f(file);
    if (f.open(QIODevice::WriteOnly)) {
        // What it names (the user's cards) is the user's alone, whatever the umask.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        f.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
        f.commit();
    }
}

} // namespace

struct AppShell::Parts {
    SettingsStore settings;
    AuthStore auth{settings};
    std::shared_ptr<HistoryStore> history = std::make_shared<HistoryStore>();
    // The updater and the model each ask the other whether it is busy: the updater is made
    // first, for the model's runs to hold it, and reads the model's work once the model is
    // there (until then, and from the shell's end on, none runs).
    AppModel *made = nullptr;
    Updater updater{Updater::runningConfig([this] { return made && made->runs()->isRunning(); },
                                           [this] { return made && made->proxies()->hasWork(); })};
    // Made before the model, which hands it to the window; asks the model only once the window shows.
    AppStartupServices startupServices{auth, updater, model};
    AppModel model{&auth, history, &settings, &updater, AppServices{.startup = &startupServices}};
    DesktopMotion desktopMotion{QDBusConnection::sessionBus()};
    FrameIncubator incubator;
    QQmlApplicationEngine engine;
};

AppShell::AppShell() : m_parts(std::make_unique<Parts>())
{
    Parts &p = *m_parts;
    p.made = &p.model;
    // The model starts after the window's first frame; the synchronisers wait for it.
    p.model.holdSyncsUntilStarted();
    qmlRegisterSingletonInstance("Zelk", 1, 0, "App", &p.model);
    registerLook([&p] { return p.model.look(); });
    registerViewTypes();
    QObject::connect(p.model.runs(), &Runs::runChanged, &p.updater, &Updater::othersBusyChanged);
    QObject::connect(p.model.proxies(), &ProxyBatches::batchesChanged, &p.updater, &Updater::othersBusyChanged);
    if (const QString stranded = Updater::strandedAlert(); !stranded.isEmpty()) {
        p.model.setAlert(stranded);
        // Not handed on to a ZELK started from this one.
        qunsetenv("ZELK_UPDATE_STRANDED");
        qunsetenv("ZELK_UPDATE_PLACE");
    }
    // Motion is reduced when ZELK_REDUCE_MOTION=1 says so or the desktop has animations off.
    const bool reduceForced = qEnvironmentVariable("ZELK_REDUCE_MOTION") == QLatin1String("1");
    QObject::connect(&p.desktopMotion, &DesktopMotion::animationsOffChanged, &p.model, [&p, reduceForced] {
        p.model.setReduceMotion(reduceForced || p.desktopMotion.animationsOff());
    });
    p.desktopMotion.start();
    // A server that comes back (started again under a running ZELK, or the network back) gets
    // what waited for it, as when the window comes to the front.
    QObject::connect(&p.auth, &AuthStore::offlineChanged, &p.model, [&p] {
        if (p.auth.offline() || !p.auth.confirmedAccountID())
            return;
        p.startupServices.scheduleProjectSync();
        p.startupServices.scheduleCloudSync(int(CloudSync::Trigger::becameActive));
    });
    Thumbs::install(p.engine, QDir(p.history->dir()).filePath(QStringLiteral("Thumbnails")));
    // Before the window's own: what the views make asynchronously leaves each frame room.
    p.engine.setIncubationController(&p.incubator);
}

AppShell::~AppShell()
{
    // The model goes before the updater, which from here finds nothing running.
    m_parts->made = nullptr;
    // A page still being made is finished before the engine goes, which counts it otherwise
    // as cut off halfway.
    m_parts->incubator.finishNow();
}

AppModel &AppShell::model() { return m_parts->model; }

QQmlApplicationEngine &AppShell::engine() { return m_parts->engine; }

void AppShell::bringForward(QWindow &window)
{
    // Not show(): it is showNormal() on a desktop, which takes a maximised window down.
    window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    window.setVisible(true);
    window.raise();
    window.requestActivate();
}

QQuickWindow *AppShell::load(const QUrl &mainQml)
{
    Parts &p = *m_parts;
    p.engine.load(mainQml);
    if (p.engine.rootObjects().isEmpty())
        return nullptr;
    auto *window = qobject_cast<QQuickWindow *>(p.engine.rootObjects().first());
    if (!window)
        return nullptr;
    if (const QString file = qEnvironmentVariable("ZELK_TEST_STATE"); !file.isEmpty()) {
        const auto write = [file, &p] { writeTestState(file, p.auth, p.model); };
        QObject::connect(&p.auth, &AuthStore::offlineChanged, &p.model, write);
        QObject::connect(&p.auth, &AuthStore::accountChanged, &p.model, write);
        QObject::connect(p.model.sources(), &Sources::sourcesChanged, &p.model, write);
        write();
    }
    afterFirstFrame(window, &p.model, [&model = p.model, &auth = p.auth] {
        // The home page's tiles date their projects once the history is read: the format is
        // made meanwhile, on a thread of its own.
        QThreadPool::globalInstance()->start([] { HomeRules::prepareTileDates(); });
        model.quitCheck()->setWindowShown(true);
        model.start(QCoreApplication::arguments(), testAction());
        auth.watchServer();
    });
    return window;
}
