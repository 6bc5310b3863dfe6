/*
 * Builds the application model and joins its parts: the constructor makes Parts, and build()
 * creates the history, set-up, project, run, proxy, quit, sync and backup objects in the order
 * they depend on each other. start() then reads the history, after that the projects, and only
 * frames later lists the drives and takes the command line's cards. Page changes pass through
 * setScreen(), which stores the page before it signals it. State shared by the parts, such as the
 * current screen, the alert text, the open modals and the quitting flag, lives in Parts, and
 * callbacks read it when they run rather than when they are made.
 */
#include "AppModelParts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>

#include <algorithm>

#include "automation/AutomationHook.h"
#include "HistoryStore.h"
#include "RootRules.h"
#include "quit/QuitController.h"
#include "SettingsStore.h"
#include "account/AuthStore.h"
#include "account/CloudSync.h"
#include "backups/Backups.h"
#include "proxies/ProxyBatches.h"
#include "ui/Intro.h"
#include "ui/Onboarding.h"
#include "setup/AutoStart.h"
#include "setup/CardDetection.h"
#include "settings/CopySettings.h"
#include "platform/FolderKey.h"
#include "platform/MainThread.h"
#include "volumes/VolumeWatch.h"

QString Screen::name() const
{
    switch (kind) {
    case Kind::project: return QStringLiteral("project");
    case Kind::proxy: return QStringLiteral("proxy");
    case Kind::home: return QStringLiteral("home");
    case Kind::setup: return QStringLiteral("setup");
    case Kind::settings: return QStringLiteral("settings");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind lacks a name.
    return {};
}

AppModel::AppModel(AuthStore *auth, std::shared_ptr<HistoryStore> store, SettingsStore *settings, UpdateOffer *updater,
                   AppServices services, QObject *parent)
    : QObject(parent), m_look(new Look(*this, qEnvironmentVariable("ZELK_REDUCE_MOTION") == QLatin1String("1"), this)),
      m_greeting(new Greeting(this)), m_onboarding(new Onboarding(*settings, this)),
      m_parts(std::make_unique<Parts>(*this, auth, std::move(store), settings, updater, std::move(services)))
{
    // A separate step from the Parts constructor: m_parts is set only once make_unique returns,
    // and what build() wires calls back into this model, whose methods go through m_parts.
    m_parts->build();
    connect(m_look, &Look::reduceMotionChanged, this, &AppModel::reduceMotionChanged);
    connect(this, &AppModel::modalsChanged, m_look, &Look::modalsChanged);
    // The root view's decisions follow the login, the run, the page and the proxy batches.
    if (AuthStore *login = m_parts->m_auth) {
        connect(login, &AuthStore::accountChanged, this, &AppModel::rootChanged);
        // Signed out gives an empty name. The direct call below covers an account that is already
        // there, since accountChanged tells only of later changes.
        const auto greet = [this, login] { m_greeting->setName(login->account() ? login->account()->name : QString()); };
        connect(login, &AuthStore::accountChanged, m_greeting, greet);
        greet();
    }
    connect(m_parts->m_runs, &Runs::runChanged, this, &AppModel::rootChanged);
    connect(this, &AppModel::screenChanged, this, &AppModel::rootChanged);
    // The loop variable takes one type for both entries, so a signal added to this list must have
    // the same signature.
    for (auto signal : {&ProxyBatches::chipShownChanged, &ProxyBatches::screenBatchChanged})
        connect(m_parts->m_proxies, signal, this, &AppModel::rootChanged);
    const SettingsStore &stored = *m_parts->m_settings;
    // The first-run guide shows again after this: the user hears why.
    if (const QString notice = stored.startNotice(); !notice.isEmpty())
        addAlert(notice);
    if (const std::optional<QString> &why = stored.unwritable())
        addAlert(SettingsStore::unwritableText(stored.filePath(), *why));
    // Settings are written on a thread of their own: a write that fails later is told here,
    // while this model is still there to tell it.
    m_parts->m_settings->onWriteFailed([self = QPointer<AppModel>(this), path = stored.filePath()](const QString &why) {
        // The settings store is handed in from outside and may call this after the model is gone:
        // the QPointer is null then and the message is dropped. The path is a copy, so the
        // callback never goes back to the store for it.
        if (self)
            self->addAlert(SettingsStore::unwritableText(path, why));
    });
    m_parts->m_settings->onReadFailed([self = QPointer<AppModel>(this), path = stored.filePath()](const QString &why) {
        if (self)
            self->addAlert(SettingsStore::unreadableText(path, why));
    });
}

// Only keeps what it is given. The set-up doesn't exist yet, so the Desktop's callback looks up
// m_sourcesPart each time it is asked; it must not be asked before build() has made it.
AppModel::Parts::Parts(AppModel &app, AuthStore *auth, std::shared_ptr<HistoryStore> store, SettingsStore *settings,
                       UpdateOffer *updater, AppServices services)
    : app(app), m_auth(auth), m_store(std::move(store)), m_settings(settings), m_updater(updater),
      m_services(std::move(services)),
      m_desktop(std::make_unique<Desktop>([this] { return made(m_sourcesPart, "the set-up")->folderPlaces(); }))
{
}

// The order matters: several of these objects take references to earlier ones, made by
// dereferencing members that are null until their step has run. Lambdas may name later members,
// because they read them only when called.
void AppModel::Parts::build()
{
    m_cardHistory = new CardHistory(m_store, m_settings, app, *m_desktop, &app);
    wireHistory();
    // The callbacks answer whether the set-up is the page shown, stop a pending automatic start
    // and schedule a sync. The second one needs m_sourcesPart, which is made just below, so the
    // settings are not read until the end of build().
    m_copySettings = new CopySettings(*m_settings,
                                      {
                                          [this] { return m_screen.kind == Screen::Kind::setup; },
                                          [this] { m_sourcesPart->cancelAutomaticStart(); },
                                          [this] { scheduleSync(); },
                                      },
                                      &app);
    m_sourcesPart = makeSources();
    makeProjects();
    m_runs = makeRuns();
    m_runs->setParent(&app);
    // The set-up is made before the runs and the project book, so it receives both here instead of
    // in its constructor. wireAutoStart() needs the set-up and the runs, and so comes after.
    m_sourcesPart->takeRunsAndBook(*m_runs, *m_projects);
    wireAutoStart();
    m_projects->takeRuns(*m_runs);
    makeProxies();
    // The first three callbacks tell what is still going on: a run, proxy work, and a history save
    // or report drawing. The fourth stops the work, and the last two supply the cards not yet
    // saved and the advice about them. Each is asked afresh, so the answers are those of the
    // moment of quitting.
    m_quitCheck = new QuitController(
        {
            [this] { return m_runs->isRunning(); },
            [this] { return m_proxies->hasWork(); },
            // A report being drawn is written whole before the program ends.
            [this] { return m_cardHistory->savePending() || m_cardHistory->drawingReport(); },
            [this] { cancelAllWorkForQuit(); },
            [this] { return m_cardHistory->unsavedCardNames(); },
            [this] { return m_cardHistory->unsavedAdvice(); },
        },
        &app);
    wireProjects();
    // Dereferences the history, the projects and the copy settings, so all three must exist by
    // now. start() and holdSyncsUntilStarted() use it without a null check.
    m_syncHost = std::make_unique<BookSyncHost>(*m_cardHistory, *m_projects, *m_copySettings, *m_settings);
    // Which sources were copied before follows the history too.
    QObject::connect(m_cardHistory, &CardHistory::changed, m_sourcesPart, &Sources::duplicateSourcesChanged);
    makeCloudSync();
    makeProjectSync();
    wireRuns();
    makeBackups();
    wireCloudSync();
    // Last, when the set-up that the settings' callbacks reach is in place.
    m_copySettings->read();
}

void AppModel::Parts::cancelAllWorkForQuit()
{
    // Raised before anything is cancelled, so whatever the cancelling sets off already finds
    // quitting() true; a card that joins now, for example, no longer opens the set-up.
    m_quitting = true;
    m_sourcesPart->cancelAutomaticStart();
    m_proxies->cancelAll();
    m_runs->cancel();
}

AppModel::~AppModel()
{
    // Done in the destructor's body, while Parts and the child objects are still whole; the
    // members go after it, and the QObject children after them.
    m_parts->m_proxies->stopWork();
}

void AppModel::Parts::wireHistory()
{
    // Connected before the proxies are made: the second handler below reads m_proxies when a
    // report is shown, not now.
    QObject::connect(m_cardHistory, &CardHistory::recordLeftProject, &app,
                     [this](const QString &project) { leaveEmptiedProject(project); });
    // No proxy batch counts down under the report overlay.
    QObject::connect(m_cardHistory, &CardHistory::reportShown, &app,
                     [this](bool shown) { m_proxies->setCountdownPaused(shown); });
}

void AppModel::Parts::makeBackups()
{
    // Only an unset mountBases falls back to the default; a list that is given but empty is used
    // as it is.
    m_backups = new Backups({*m_cardHistory, app, *m_sourcesPart, *m_runs},
                            m_services.mountBases.value_or(BackupFolder::defaultMountBases()), &app);
}

void AppModel::start(const QStringList &arguments, const std::optional<QString> &testAction)
{
    // Syncs wait from here until startWithHistory() lets them go, after the history and the
    // projects have been read.
    m_parts->m_syncHost->setWaiting(true);
    // The views read the book's drives as soon as it is read, before the first listing of the
    // drives comes: until then its drives are none, never asked on this thread.
    if (m_parts->m_sourcesPart->asksDrivesOffThread())
        m_parts->m_projects->setListedDriveVolumes(std::vector<DriveVolume>{});
    // The history moved on purpose (onto another drive, or off its drive): taken where it is now.
    if (arguments.contains(QStringLiteral("--adopt-history")))
        m_parts->m_cardHistory->adoptHistoryHere();
    // The projects load only once the history has. The arguments and the test action are captured
    // by value all the way down, because start() has returned long before the last step uses them.
    m_parts->m_cardHistory->load([this, arguments, testAction] {
        m_parts->m_projects->load();
        // The project list reaches the views a frame after the book is read; the rest of the
        // start-up a frame after that, each in a frame of its own.
        MainThread::afterAFrame(this, [this, arguments, testAction] {
            MainThread::afterAFrame(this, [this, arguments, testAction] { m_parts->startWithHistory(arguments, testAction); });
        });
    });
}

void AppModel::Parts::startWithHistory(const QStringList &arguments, const std::optional<QString> &testAction)
{
    // Whether a card was copied before shows on its tile: the history changes that.
    QObject::connect(m_cardHistory, &CardHistory::changed, m_sourcesPart, &Sources::historyChanged);
    m_sourcesPart->restoreDestinations();
    // The first listing is asked for before the command line's cards are handed in, and changes to
    // the drives are observed only after both.
    m_sourcesPart->listVolumesAtStart();
    addCommandLineSources(arguments);
    if (testAction)
        armAutomationHook({*m_cardHistory, *m_projects, *m_runs, *m_backups, *m_proxies}, &app, *testAction);
    m_sourcesPart->observeVolumes();
    // Set before the syncs are released and started() is emitted, so a listener finds isStarted()
    // already true.
    m_started = true;
    m_syncHost->setWaiting(false);
    scheduleSync();
    Q_EMIT app.started();
}

// ---- Alert ----

void AppModel::setAlert(const QString &text)
{
    // Replaces the whole alert, other messages included, and signals even if the text is
    // unchanged. Use addAlert() to keep what is already shown.
    m_parts->m_alert = text;
    Q_EMIT alertChanged();
}

void AppModel::addAlert(const QString &text)
{
    // The alert holds one message per line, and whole lines are compared. With "A\nB" shown,
    // adding "B" changes nothing and adding "C" gives "A\nB\nC"; "disk" is still added beside
    // "disk full".
    if (text.isEmpty() || m_parts->m_alert.split(QLatin1Char('\n')).contains(text))
        return;
    setAlert(m_parts->m_alert.isEmpty() ? text : m_parts->m_alert + QLatin1Char('\n') + text);
}

// Swaps one message and keeps its place. From "A\nB\nC", replacing "B" with "D" gives "A\nD\nC";
// replacing it with an empty text, or with "C", which is already there, gives "A\nC". If the old
// line is empty or not shown, the new text is added at the end by addAlert()'s rules.
void AppModel::replaceAlertLine(const QString &old, const QString &text)
{
    QStringList lines = m_parts->m_alert.isEmpty() ? QStringList() : m_parts->m_alert.split(QLatin1Char('\n'));
    const qsizetype at = old.isEmpty() ? -1 : lines.indexOf(old);
    if (at < 0)
        return addAlert(text);
    lines.removeAt(at);
    if (!text.isEmpty() && !lines.contains(text))
        lines.insert(at, text);
    setAlert(lines.join(QLatin1Char('\n')));
}

void AppModel::dismissAlert()
{
    // Nothing to dismiss, so no signal either.
    if (m_parts->m_alert.isEmpty())
        return;
    m_parts->m_alert.clear();
    Q_EMIT alertChanged();
}

bool AppModel::updaterWorking() const { return m_parts->updaterWorking(); }
void AppModel::cancelAutomaticStart() { m_parts->m_sourcesPart->cancelAutomaticStart(); }

// ---- What is modal ----

void AppModel::modalOpened(const QString &name)
{
    // A list and not a set: the same name may be open twice and then needs two closings. Opening
    // anything modal also stops a pending automatic start, which closing doesn't bring back.
    m_parts->m_modals.append(name);
    m_parts->m_sourcesPart->cancelAutomaticStart();
    Q_EMIT modalsChanged();
}

void AppModel::modalClosed(const QString &name)
{
    // Takes the latest opening of that name. A closing without an opening is ignored and signals
    // nothing.
    const qsizetype at = m_parts->m_modals.lastIndexOf(name);
    if (at < 0)
        return;
    m_parts->m_modals.removeAt(at);
    Q_EMIT modalsChanged();
}

// ---- Settings ----

void AppModel::holdSyncsUntilStarted() { m_parts->m_syncHost->setWaiting(true); }
SyncHost &AppModel::syncHost() const { return *m_parts->m_syncHost; }

// ---- Sources ----

Sources *AppModel::Parts::makeSources()
{
    // The set-up lists the volumes it shows, and owns the listing.
    auto *volumes = new VolumeWatch([this] { return m_sourcesPart->listedFolders(); },
                                    [this](std::vector<VolumeInfo> listed, const std::function<bool(const QString &)> &present,
                                           bool allowAutoStart, const QHash<QString, QString> *uuids) {
                                        // m_sourcesPart is assigned only when makeSources()
                                        // returns, so the watch must not deliver a listing before
                                        // then.
                                        m_sourcesPart->volumesListed(std::move(listed), present, allowAutoStart, uuids);
                                    },
                                    m_services.volumes, std::exchange(m_services.mounts, nullptr));
    auto *sources = new Sources({*m_cardHistory, app, *m_desktop, *this, *m_settings, *volumes, *m_copySettings,
                                 *m_copySettings, m_services.autoStartDelayMs},
                                &app);
    // The watch had to exist first, as the set-up takes a reference to it. As a child it is
    // deleted by the set-up's QObject base, so it is still there while the set-up's own destructor
    // runs.
    volumes->setParent(sources);
    return sources;
}

void AppModel::Parts::wireAutoStart()
{
    QObject::connect(m_sourcesPart->autoStart(), &AutoStart::automaticCopyStarted, &app, [this](const QString &project) {
        // Three cases: the run is there and its project's page opens at once; it is still starting
        // and the page waits; or neither holds and the page stays as it is.
        if (m_runs->run()) {
            app.setScreen(Screen::project(project));
        } else if (m_runs->starting()) {
            // The start asks its drives first: the page follows once the run is there.
            auto *once = new QObject(&app);
            // The helper object is the connection's context, so deleting it ends the connection
            // and a later start can't open this project's page. A start that settles without a run
            // leaves the page alone.
            QObject::connect(m_runs, &Runs::startSettled, once, [this, once, project] {
                once->deleteLater();
                if (m_runs->run())
                    app.setScreen(Screen::project(project));
            });
        }
    });
}

bool AppModel::Parts::autoStartOn() const { return m_copySettings->autoStart(); }
// The value last given to setAutoStartVisible(). This and the neighbouring answers are read by the
// set-up, which is handed Parts itself in makeSources().
bool AppModel::Parts::windowShown() const { return m_autoStartVisible; }
// Without an AuthStore this counts as signed out.
bool AppModel::Parts::signedIn() const { return m_auth && m_auth->account(); }
bool AppModel::Parts::homeOrProjectShown() const
{
    return m_screen.kind == Screen::Kind::home || m_screen.kind == Screen::Kind::project;
}
bool AppModel::Parts::runShown() const { return m_runs->run().has_value(); }
bool AppModel::Parts::quitting() const { return m_quitting; }
bool AppModel::Parts::reportShown() const { return m_cardHistory->report().has_value(); }
bool AppModel::Parts::alertShown() const { return !m_alert.isEmpty(); }
bool AppModel::Parts::modalOpen() const
{
    // Asks for both kinds of modal: windows Qt knows to be modal, and those the model tracks by
    // name. The cast gives null under a plain QCoreApplication, which has no windows to ask about.
    const auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return (gui && gui->modalWindow()) || app.modalOpen();
}

// ---- History ----

void AppModel::Parts::leaveEmptiedProject(const QString &project)
{
    // Moves only if the emptied project is the one on screen; with entries left, or on another
    // page, the user stays put.
    if (m_screen.kind == Screen::Kind::project && m_screen.projectName == project && !m_projects->hasEntries(project))
        app.setScreen(Screen::home());
}

// ---- Navigation ----

void AppModel::setScreen(const Screen &screen)
{
    // Stored before any signal, so handlers of screenChanged() read the new page. The signal comes
    // even when the same page is set again.
    m_parts->m_screen = screen;
    // On while the set-up is shown and off on every other page.
    m_parts->m_sourcesPart->watchRoom(screen.kind == Screen::Kind::setup);
    Q_EMIT screenChanged();
    // Home and project pages let a pending automatic start go on; these three stop it.
    if (screen.kind == Screen::Kind::proxy || screen.kind == Screen::Kind::setup
        || screen.kind == Screen::Kind::settings)
        m_parts->m_sourcesPart->cancelAutomaticStart();
}

void AppModel::showProject(const QString &name)
{
    // While a run is there, the page is only remembered and dismissRun() opens it. A second call
    // replaces the first, so the last project asked for wins.
    if (m_parts->m_runs->run())
        m_parts->m_projectAfterRun = name;
    else
        setScreen(Screen::project(name));
}

void AppModel::openSettings()
{
    // Also refused when the settings are already open: m_beforeSettings would then hold the
    // settings page itself, and goBack() could no longer leave it.
    if (m_parts->m_runs->run() || m_parts->m_screen.kind == Screen::Kind::settings)
        return;
    m_parts->m_beforeSettings = m_parts->m_screen;
    setScreen(Screen::settings());
}

void AppModel::goBack()
{
    switch (m_parts->m_screen.kind) {
    // A proxy page is left through its batch rather than by setting a screen here.
    case Screen::Kind::proxy: m_parts->m_proxies->leave(m_parts->m_screen.proxyID, std::nullopt); break;
    case Screen::Kind::settings: setScreen(m_parts->m_beforeSettings); break;
    default: setScreen(Screen::home()); break;
    }
}

void AppModel::beginOffload(const std::optional<QString> &project, const std::optional<QUrl> &card)
{
    // The set-up gets its project and card first, then the choices are taken, and the page is
    // shown last, when both are in place.
    m_parts->m_sourcesPart->openSetup(project, card);
    // A copy into a project is made with the project's choices, whichever way it was opened.
    m_parts->m_projects->takeCurrentChoices();
    setScreen(Screen::setup());
}

// For callers that have no optionals: an empty name or URL means none.
void AppModel::beginOffloadFor(const QString &project, const QUrl &card)
{
    beginOffload(project.isEmpty() ? std::nullopt : std::optional(project),
                 card.isEmpty() ? std::nullopt : std::optional(card));
}

void AppModel::dismissRun()
{
    // A run still going can't be dismissed; without this, setRun() below would drop it midway.
    if (!m_parts->m_runs->run() || !m_parts->m_runs->run()->finished)
        return;
    m_parts->m_proxies->skipFollowUp();
    if (const std::optional<QString> project = m_parts->m_runs->releaseCopiedSources())
        setScreen(Screen::project(*project));
    // Comes after the copied project's page so that it overrides it: if the run copied into "A"
    // and the user asked for "B" meanwhile, the screen goes to A and then to B. Reset, so the next
    // run doesn't open B again.
    if (m_parts->m_projectAfterRun) {
        setScreen(Screen::project(*m_parts->m_projectAfterRun));
        m_parts->m_projectAfterRun.reset();
    }
    // Cleared last, when the page that follows the run is already set.
    m_parts->m_runs->setRun(std::nullopt);
}

bool AppModel::inside() const
{
    const Parts &p = *m_parts;
    // A run or a proxy page counts as inside even when nobody is signed in.
    return (p.m_auth && p.m_auth->account()) || p.m_runs->hasRun() || p.m_screen.kind == Screen::Kind::proxy;
}

QString AppModel::pageID() const
{
    return RootRules::pageID(m_parts->m_runs->hasRun(), screenName(), screenProject(),
                             m_parts->m_proxies->screenBatchText());
}

bool AppModel::showBack() const
{
    // Signed out on the set-up page with no run, for example, inside() is false and there is no
    // way back to show.
    return inside() && m_parts->m_screen.kind != Screen::Kind::home && !m_parts->m_runs->hasRun();
}

bool AppModel::showProxyChip() const { return inside() && m_parts->m_proxies->chipShown(); }

QString AppModel::feedbackMenuTitle(const QStringList &uiLanguages)
{
    // Only the first, preferred language decides: "zh-Hans-CN" before "en-US" gives the Chinese
    // title, the other way round the English one. An empty list gives English too.
    if (!uiLanguages.isEmpty() && uiLanguages.first().toLower().startsWith(QLatin1String("zh")))
        return QStringLiteral("反馈与建议…");
    return QStringLiteral("Send Feedback…");
}

QString AppModel::feedbackTitle() const
{
    return feedbackMenuTitle(QLocale::system().uiLanguages());
}

void AppModel::setReduceMotion(bool on) { m_look->setReduceMotion(on); }
ViewRules *AppModel::view() const { return m_look->view(); }
Symbols *AppModel::symbols() const { return m_look->symbols(); }
Formatters *AppModel::formats() const { return m_look->formats(); }

// ---- Start-up steps ----

void AppModel::Parts::addCommandLineSources(const QStringList &arguments)
{
    // Cards from the command line take the same path as those a second launch hands over.
    app.handInSources(commandLineSources(arguments));
}

void AppModel::handInSources(const QList<QUrl> &folders)
{
    // The cards' drives are asked off the window's thread: the set-up opens once one has joined.
    m_parts->m_sourcesPart->handInSources(folders, [this](bool added) {
        // Called once the drives have answered, so the page, the run and the modals are checked as
        // they are then, not as they were when the cards came in.
        if (!added)
            return;
        const Screen &screen = m_parts->m_screen;
        // The cards have joined by now; these cases only keep the set-up from opening over
        // something the user is busy with.
        if (m_parts->m_runs->run() || m_parts->m_quitting || modalOpen()
            || (screen.kind != Screen::Kind::home && screen.kind != Screen::Kind::project))
            return;
        // On a project's page the card starts a copy for that project as the page's own button
        // does; elsewhere the set-up opens on the current project.
        if (screen.kind == Screen::Kind::project)
            m_parts->m_projects->openProjectCopy(screen.projectName);
        else
            beginOffload(std::nullopt, std::nullopt);
    });
}

void AppModel::showFeedback()
{
    // Does nothing until setFeedbackOpener() has been given an opener.
    if (m_parts->m_openFeedback)
        m_parts->m_openFeedback();
}

// ---- The front's states and features ----

bool AppModel::isStarted() const { return m_parts->m_started; }
CopySettings *AppModel::settings() const { return m_parts->m_copySettings; }
Sources *AppModel::sources() const { return m_parts->m_sourcesPart; }
Desktop *AppModel::desktop() const { return m_parts->m_desktop.get(); }
ProjectBook *AppModel::projects() const { return m_parts->m_projects; }
CardHistory *AppModel::cardHistory() const { return m_parts->m_cardHistory; }
Runs *AppModel::runs() const { return m_parts->m_runs; }
ProxyBatches *AppModel::proxies() const { return m_parts->m_proxies; }
Backups *AppModel::backups() const { return m_parts->m_backups; }
// May be null: the model also runs without a login, so callers have to check.
AuthStore *AppModel::auth() const { return m_parts->m_auth; }
CloudSync *AppModel::cloudSync() const { return m_parts->m_cloudSync; }
ProjectSync *AppModel::projectSync() const { return m_parts->m_projectSync; }
QuitController *AppModel::quitCheck() const { return m_parts->m_quitCheck; }
StartupServices *AppModel::startupServices() const { return m_parts->m_services.startup; }
UpdateOffer *AppModel::updater() const { return m_parts->m_updater; }
QString AppModel::alert() const { return m_parts->m_alert; }
const Screen &AppModel::currentScreen() const { return m_parts->m_screen; }
const std::optional<QString> &AppModel::projectAfterRun() const { return m_parts->m_projectAfterRun; }
const Screen &AppModel::beforeSettings() const { return m_parts->m_beforeSettings; }
const QStringList &AppModel::openModals() const { return m_parts->m_modals; }
void AppModel::setFeedbackOpener(std::function<void()> open) { m_parts->m_openFeedback = std::move(open); }
bool AppModel::reduceMotion() const { return m_look->reduceMotion(); }
bool AppModel::autoStartVisible() const { return m_parts->m_autoStartVisible; }
// Only stores the value and signals nothing; windowShown() picks it up the next time it is asked.
void AppModel::setAutoStartVisible(bool visible) { m_parts->m_autoStartVisible = visible; }
bool AppModel::quitting() const { return m_parts->m_quitting; }
