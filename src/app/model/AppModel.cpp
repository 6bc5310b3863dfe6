#include "AppModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "AutomationHook.h"
#include "HistoryStore.h"
#include "QuitController.h"
#include "SettingsStore.h"
#include "account/AuthStore.h"
#include "account/CloudSync.h"
#include "backups/Backups.h"
#include "proxies/ProxyBatches.h"
#include "ui/Formatters.h"
#include "ui/Intro.h"
#include "ui/Onboarding.h"
#include "ui/Symbols.h"
#include "ui/ViewRules.h"
#include "sources/CardDetection.h"
#include "settings/CopySettings.h"

namespace {
QString folderPath(const QString &path)
{
    return QDir::cleanPath(path);
}

// Runs step on the main thread a frame's time later: input, timers and the window's next
// frame come first. A queued call, or a timer due at once, would run in the same pass as the
// events posted before it, and before the window draws again, holding one frame for both.
void afterAFrame(QObject *context, std::function<void()> step)
{
    constexpr int kFrameMs = 16;
    QTimer::singleShot(kFrameMs, Qt::PreciseTimer, context, std::move(step));
}
}

QString Screen::name() const
{
    switch (kind) {
    case Kind::project: return QStringLiteral("project");
    case Kind::proxy: return QStringLiteral("proxy");
    case Kind::home: return QStringLiteral("home");
    case Kind::setup: return QStringLiteral("setup");
    case Kind::settings: return QStringLiteral("settings");
    }
    return {};
}

AppModel::AppModel(AuthStore *auth, std::shared_ptr<HistoryStore> store, SettingsStore *settings, QObject *parent)
    : QObject(parent), m_view(new ViewRules(this)), m_symbols(new Symbols(this)), m_formats(new Formatters(this)),
      m_greeting(new Greeting(this)), m_onboarding(new Onboarding(*settings, this)),
      m_auth(auth), m_store(std::move(store)), m_settings(settings),
      m_cardHistory(new CardHistory(m_store, m_settings, historyHost(), this)), m_history(m_cardHistory->records()),
      m_historyModel(m_cardHistory->rows()), m_report(m_cardHistory->report()), m_sourcesPart(makeSources()),
      m_sources(m_sourcesPart->m_sources),
      m_volumes(m_sourcesPart->m_volumes), m_destinations(m_sourcesPart->m_destinations),
      m_dismissedProjectFolders(m_sourcesPart->m_dismissedProjectFolders),
      m_handedInSources(m_sourcesPart->m_handedInSources)
{
    m_copySettings = new CopySettings(*m_settings,
                                      {
                                          [this] { return m_screen.kind == Screen::Kind::setup; },
                                          [this] { cancelAutomaticStart(); },
                                          [this] { scheduleSync(); },
                                      },
                                      this);
    m_runs = makeRuns();
    // The history's rows are in line before this announces a change.
    connect(m_cardHistory, &CardHistory::changed, this, &AppModel::historyChanged);
    connect(m_cardHistory, &CardHistory::reportChanged, this, &AppModel::reportChanged);
    makeProxies();
    m_quitCheck = new QuitController(
        {
            [this] { return isRunning(); },
            [this] { return m_proxies->hasWork(); },
            // A report being drawn is written whole before the program ends.
            [this] { return historySavePending() || m_cardHistory->drawingReport(); },
            [this] { cancelAllWorkForQuit(); },
            [this] { return m_cardHistory->unsavedCardNames(); },
        },
        this);
    makeProjects();
    // Which sources were copied before follows the history too.
    connect(this, &AppModel::historyChanged, m_sourcesPart, &Sources::duplicateSourcesChanged);
    connect(this, &AppModel::destinationsChanged, m_sourcesPart, &Sources::destinationsChanged);
    connect(this, &AppModel::detectedCardsChanged, m_sourcesPart, &Sources::detectedCardsChanged);
    makeCloudSync();
    makeProjectSync();
    wireRuns();
    makeBackups();
    readSettings();
    // The first-run guide shows again after this: the user hears why.
    if (const std::optional<QString> &aside = m_settings->keptAside())
        setAlert(SettingsStore::keptAsideText(*aside));
    if (const std::optional<QString> &why = m_settings->unwritable())
        addAlert(SettingsStore::unwritableText(m_settings->filePath(), *why));
    // Settings are written on a thread of their own: a write that fails later is told here,
    // while this model is still there to tell it.
    m_settings->onWriteFailed([self = QPointer<AppModel>(this), path = m_settings->filePath()](const QString &why) {
        if (self)
            self->addAlert(SettingsStore::unwritableText(path, why));
    });
}

AppModel::~AppModel()
{
    m_proxies->stopWork();
}

CardHistory::Host AppModel::historyHost()
{
    CardHistory::Host host;
    host.setAlert = [this](const QString &text) { setAlert(text); };
    host.addAlert = [this](const QString &text) { addAlert(text); };
    host.filed = [this](const QSet<QUuid> &filed) { settleFiledCards(filed); };
    host.savedAtLast = [this] {
        // Saved at last: their summaries may go to the account now.
        if (m_cloudSync)
            m_cloudSync->schedule(CloudSync::Trigger::recordsChanged, *this);
    };
    host.proxiesBusy = [this](const QUuid &card) { return m_proxies->hasJob(card); };
    host.deleted = [this](const QUuid &record) {
        if (m_cloudSync)
            m_cloudSync->deleted(record, *this);
    };
    host.leftProject = [this](const QString &project) { leaveEmptiedProject(project); };
    host.reportShown = [this](bool shown) { m_proxies->setCountdownPaused(shown); };
    host.fileManager = [this]() -> FileManager & { return fileManager(); };
    return host;
}

void AppModel::makeBackups()
{
    Backups::Host host;
    host.history = [this]() -> const std::vector<CardRecord> & { return m_history; };
    host.changeHistory = [this](Backups::HistoryChange change, std::function<void()> onSaved,
                                std::function<void(const OffloadError &)> onFailed) {
        changeHistory(std::move(change), std::move(onSaved), std::move(onFailed));
    };
    host.changeUnsaved = [this](const Backups::HistoryChange &change) { m_cardHistory->changeUnsaved(change); };
    host.markUnfiled = [this](const QUuid &record) { m_cardHistory->markUnfiled(record); };
    host.resync = [this](const QUuid &record) {
        if (m_cloudSync)
            m_cloudSync->resync({record}, *this);
    };
    host.sourceFolders = [this] {
        std::vector<QUrl> folders;
        for (const SourceItem &s : m_sourcesPart->items())
            folders.push_back(s.url);
        return folders;
    };
    host.alert = [this](const QString &text) { setAlert(text); };
    host.cancelAutomaticStart = [this] { cancelAutomaticStart(); };
    host.runShown = [this] { return run().has_value(); };
    host.updaterWorking = [this] { return updaterWorking(); };
    host.folderRefusal = [](const QString &folder) { return backupFolderRefusal(folder); };
    host.pickFolder = [this](const QString &prompt, bool canCreate, FolderChooser::Done then, const QUrl &start) {
        m_sourcesPart->pickFolder(prompt, false, canCreate, std::move(then), start);
    };
    host.backupChooserStart = [this] { return m_sourcesPart->backupChooserStart(); };
    host.startCopy = [this](const SourceSpec &spec, int64_t bytes, const QUrl &destination, const QString &project,
                            const OffloadOptions &options, const QUuid &updating) {
        CardRunState card;
        card.id = QUuid::createUuid();
        card.cardName = spec.folderName();
        card.estimatedBytes = bytes;
        m_runs->startRun({spec}, {card}, {destination}, project, options, std::nullopt, std::nullopt, updating);
    };
    m_backups = new Backups(std::move(host), this);
}

void AppModel::start(const QStringList &arguments, const std::optional<QString> &testAction)
{
    m_syncsWait = true;
    m_cardHistory->load([this, arguments, testAction] {
        m_projects->load();
        afterAFrame(this, [this, arguments, testAction] { startWithHistory(arguments, testAction); });
    });
}

void AppModel::startWithHistory(const QStringList &arguments, const std::optional<QString> &testAction)
{
    m_sourcesPart->restoreDestinations();
    m_sourcesPart->refreshVolumes(false);
    addCommandLineSources(arguments);
    armAutomationHook(testAction);
    m_sourcesPart->observeVolumes();
    m_started = true;
    m_syncsWait = false;
    scheduleSync();
    Q_EMIT started();
}

// ---- Alert ----

void AppModel::setAlert(const QString &text)
{
    m_alert = text;
    Q_EMIT alertChanged();
}

void AppModel::addAlert(const QString &text)
{
    if (text.isEmpty() || m_alert.split(QLatin1Char('\n')).contains(text))
        return;
    setAlert(m_alert.isEmpty() ? text : m_alert + QLatin1Char('\n') + text);
}

void AppModel::dismissAlert()
{
    if (m_alert.isEmpty())
        return;
    m_alert.clear();
    Q_EMIT alertChanged();
}

// ---- What is modal ----

void AppModel::modalOpened(const QString &name)
{
    m_modals.append(name);
    m_sourcesPart->cancelAutomaticStart();
    Q_EMIT modalsChanged();
}

void AppModel::modalClosed(const QString &name)
{
    const qsizetype at = m_modals.lastIndexOf(name);
    if (at < 0)
        return;
    m_modals.removeAt(at);
    Q_EMIT modalsChanged();
}

// ---- Settings ----

void AppModel::readSettings()
{
    m_copySettings->read();
}

bool AppModel::syncOffloads() const { return m_copySettings->syncOffloads(); }
bool AppModel::strict() const { return m_copySettings->strict(); }
BackupFolderStructure AppModel::backupFolderStructure() const { return m_copySettings->backupFolderStructure(); }
bool AppModel::proxyOn() const { return m_copySettings->proxyOn(); }
ProxyPreset AppModel::proxyPreset() const { return m_copySettings->proxyPreset(); }

// ---- Sources ----

Sources *AppModel::makeSources()
{
    Sources::Host host;
    host.history = [this]() -> const std::vector<CardRecord> & { return m_history; };
    host.whenHistoryChanges = [this](std::function<void()> then) {
        connect(this, &AppModel::historyChanged, m_sourcesPart, std::move(then));
    };
    host.alert = [this](const QString &text) { setAlert(text); };
    host.isRunning = [this] { return isRunning(); };
    host.restoreReturnedProjectFolders = [this] { restoreReturnedProjectFolders(); };
    host.forgetShownDriveFolders = [this] { forgetShownDriveFolders(); };
    host.projectFolders = [this] {
        const auto current = currentProject();
        return current ? mountedFolders(*current) : std::vector<QUrl>{};
    };
    host.modalOpened = [this](const QString &name) { modalOpened(name); };
    host.modalClosed = [this](const QString &name) { modalClosed(name); };
    host.mayStartByItself = [this] {
        const auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        return m_copySettings->autoStart() && m_autoStartVisible && m_auth && m_auth->account()
            && (m_screen.kind == Screen::Kind::home || m_screen.kind == Screen::Kind::project) && !run()
            && !updaterWorking() && !m_quitting && !m_report && m_alert.isEmpty()
            && !(app && app->modalWindow()) && !modalOpen();
    };
    host.mostRecentCopy = [this] { return m_runs->mostRecentCopy(); };
    host.project = [this](const QString &name) { return project(name); };
    host.mountedFolders = [this](const ZelkProject &p) { return mountedFolders(p); };
    host.defaultProxy = [this] { return ProxyChoice{m_copySettings->proxyOn(), m_copySettings->proxyPreset()}; };
    host.copyTargets = [this](const std::vector<QUrl> &destinations, const QString &project,
                              BackupFolderStructure structure) {
        CopyPlan plan = copyPlan(destinations, project, structure);
        return Sources::CopyTargets{std::move(plan.destinations), plan.includeProject};
    };
    host.startCopy = [this](const std::vector<SourceItem> &sources, const std::vector<QUrl> &destinations,
                            const QString &project, const CopyPreferences &preferences) {
        m_runs->startNewCopy(sources, destinations, project, preferences, QDateTime::currentDateTime());
        if (run())
            setScreen(Screen::project(project));
    };
    return new Sources(std::move(host), *m_settings, this);
}

void AppModel::setSources(std::vector<SourceItem> sources) { m_sourcesPart->setSources(std::move(sources)); }
void AppModel::addSource(const QUrl &folder) { m_sourcesPart->addSource(folder); }
void AppModel::addDestination(const QUrl &folder) { m_sourcesPart->addDestination(folder); }
void AppModel::removeDestination(const QUrl &folder) { m_sourcesPart->removeDestination(folder); }
void AppModel::saveDestinations() { m_sourcesPart->saveDestinations(); }
void AppModel::refreshVolumes(bool allowAutoStart) { m_sourcesPart->refreshVolumes(allowAutoStart); }
bool AppModel::isVolume(const QUrl &url) const { return m_sourcesPart->isVolume(url); }
void AppModel::eject(const QUrl &volume) { m_sourcesPart->eject(volume); }
void AppModel::cancelAutomaticStart() { m_sourcesPart->cancelAutomaticStart(); }
FileManager &AppModel::fileManager() { return m_sourcesPart->fileManager(); }

std::optional<Sources::AutomaticCopy> AppModel::automaticCopy(const QString &url) const
{
    return m_sourcesPart->automaticCopy(url);
}

// ---- History ----

// A finished run still on screen shows a card whose record was filed later as the completed
// card it now is; a run under way settles its own cards as it ends.
void AppModel::settleFiledCards(const QSet<QUuid> &filed)
{
    if (!run() || !run()->finished)
        return;
    RunState r = *run();
    bool changed = false;
    for (CardRunState &c : r.cards)
        if (c.record && filed.contains(c.record->id) && c.status == CardRunState::Status::failed && c.record->success()) {
            c.status = CardRunState::Status::completed;
            c.error.reset();
            changed = true;
        }
    if (changed)
        setRun(std::move(r));
}

void AppModel::leaveEmptiedProject(const QString &project)
{
    if (m_screen.kind != Screen::Kind::project || m_screen.projectName != project)
        return;
    const std::vector<ProjectSummary> list = m_projects->summaries();
    const auto p = std::find_if(list.begin(), list.end(), [&](const ProjectSummary &s) { return s.name == project; });
    if (p == list.end() || (p->cards.empty() && p->cloud.empty()))
        setScreen(Screen::home());
}

// ---- Navigation ----

void AppModel::setScreen(const Screen &screen)
{
    m_screen = screen;
    Q_EMIT screenChanged();
    if (screen.kind == Screen::Kind::proxy || screen.kind == Screen::Kind::setup
        || screen.kind == Screen::Kind::settings)
        cancelAutomaticStart();
}

void AppModel::showProject(const QString &name)
{
    if (run())
        m_projectAfterRun = name;
    else
        setScreen(Screen::project(name));
}

void AppModel::openSettings()
{
    if (run() || m_screen.kind == Screen::Kind::settings)
        return;
    m_beforeSettings = m_screen;
    setScreen(Screen::settings());
}

void AppModel::goBack()
{
    switch (m_screen.kind) {
    case Screen::Kind::proxy: m_proxies->leave(m_screen.proxyID, std::nullopt); break;
    case Screen::Kind::settings: setScreen(m_beforeSettings); break;
    default: setScreen(Screen::home()); break;
    }
}

void AppModel::beginOffload(const std::optional<QString> &project, const std::optional<QUrl> &card)
{
    cancelAutomaticStart();
    if (project)
        m_copySettings->setProjectName(*project);
    m_copySettings->setSetupProxy(m_copySettings->proxyChoice(m_copySettings->projectName()));
    if (card)
        addSource(*card);
    setScreen(Screen::setup());
}

void AppModel::beginOffloadFor(const QString &project, const QUrl &card)
{
    beginOffload(project.isEmpty() ? std::nullopt : std::optional(project),
                 card.isEmpty() ? std::nullopt : std::optional(card));
}

void AppModel::dismissRun()
{
    if (!run() || !run()->finished)
        return;
    m_proxies->skipFollowUp();
    if (!run()->redistribution) {
        QSet<QString> copied;
        std::optional<QString> firstProject;
        for (const CardRunState &card : run()->cards) {
            if (!card.record)
                continue;
            if (!firstProject)
                firstProject = card.record->projectName;
            if (card.record->success())
                copied.insert(folderPath(card.record->sourcePath));
        }
        std::vector<SourceItem> left;
        for (const SourceItem &source : m_sources)
            if (!copied.contains(folderPath(source.url.toLocalFile())))
                left.push_back(source);
        setSources(std::move(left));
        m_sourcesPart->forgetHandedInSources();
        m_sourcesPart->updateDetectedCards({}, false);
        if (m_sources.empty() && firstProject)
            setScreen(Screen::project(*firstProject));
    }
    if (m_projectAfterRun) {
        setScreen(Screen::project(*m_projectAfterRun));
        m_projectAfterRun.reset();
    }
    setRun(std::nullopt);
}

QString AppModel::feedbackMenuTitle(const QStringList &uiLanguages)
{
    if (!uiLanguages.isEmpty() && uiLanguages.first().toLower().startsWith(QLatin1String("zh")))
        return QStringLiteral("反馈与建议…");
    return QStringLiteral("Send Feedback…");
}

QString AppModel::feedbackTitle() const
{
    return feedbackMenuTitle(QLocale::system().uiLanguages());
}

void AppModel::setReduceMotion(bool on)
{
    if (m_reduceMotion == on)
        return;
    m_reduceMotion = on;
    Q_EMIT reduceMotionChanged();
}

// ---- Start-up steps ----

void AppModel::addCommandLineSources(const QStringList &arguments)
{
    for (const QUrl &folder : commandLineSources(arguments))
        m_sourcesPart->handInSource(folder);
}

namespace {
// Polls a quarter second apart while the cards are still being scanned; the last try starts
// whatever the blocker says, and start() refuses what can't start.
void startWhenReady(AppModel &model, int triesLeft)
{
    if (!model.runs()->startBlocker(QDateTime::currentDateTime()) || triesLeft <= 0)
        return model.runs()->start();
    QTimer::singleShot(250, &model, [&model, triesLeft] { startWhenReady(model, triesLeft - 1); });
}
} // namespace

void AppModel::armAutomationHook(const std::optional<QString> &value)
{
    if (!value)
        return;
    const std::optional<AutomationAction> action = automationAction(*value, m_history);
    if (!action)
        return;
    // The timer belongs to the model: it never fires once the model is gone.
    QTimer::singleShot(2500, this, [this, action = *action] {
        if (action.kind == AutomationAction::Kind::copy) {
            m_copySettings->setProjectName(action.project);
            addDestination(action.folder);
            startWhenReady(*this, 240);
            return;
        }
        const auto record = std::find_if(m_history.begin(), m_history.end(),
                                         [&](const CardRecord &r) { return r.id == action.recordID; });
        if (record == m_history.end())
            return;
        switch (action.kind) {
        case AutomationAction::Kind::verify: m_backups->verifyBackups(*record); break;
        case AutomationAction::Kind::recopy: m_backups->redistribute(*record, action.folder); break;
        case AutomationAction::Kind::proxy: m_proxies->generate(*record); break;
        case AutomationAction::Kind::copy: break;
        }
    });
}

void AppModel::showFeedback()
{
    if (m_openFeedback)
        m_openFeedback();
}
