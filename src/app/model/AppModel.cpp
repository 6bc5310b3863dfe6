#include "AppModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QStorageInfo>
#include <QTimer>

#include <algorithm>

#include "AutomationHook.h"
#include "HistoryModel.h"
#include "HistoryStore.h"
#include "QuitController.h"
#include "SettingsStore.h"
#include "account/CloudSync.h"
#include "backups/Backups.h"
#include "proxies/ProxyBatches.h"
#include "sources/CardDetection.h"
#include "settings/CopySettings.h"

namespace {
qint64 uptimeMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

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
    : QObject(parent), m_auth(auth), m_store(std::move(store)), m_settings(settings)
{
    m_historyWorker.setMaxThreadCount(1);
    m_copySettings = new CopySettings(*m_settings,
                                      {
                                          [this] { return m_screen.kind == Screen::Kind::setup; },
                                          [this] { cancelAutomaticStart(); },
                                          [this] { scheduleSync(); },
                                      },
                                      this);
    // First of all: every other reader of a history change finds the rows in line already.
    m_historyModel = new HistoryModel(m_history, [this](const QUuid &id) { return recordSaved(id); }, this);
    connect(this, &AppModel::historyChanged, m_historyModel, &HistoryModel::sync);
    makeProxies();
    m_quitCheck = new QuitController(
        {
            [this] { return isRunning(); },
            [this] { return m_proxies->hasWork(); },
            // A report being drawn is written whole before the program ends.
            [this] { return historySavePending() || drawingReport(); },
            [this] { cancelAllWorkForQuit(); },
            [this] { return unsavedCardNames(); },
        },
        this);
    makeProjects();
    // Which sources were copied before follows the sources, their scans and the history.
    for (auto signal : {&AppModel::sourcesChanged, &AppModel::cardScansChanged, &AppModel::historyChanged})
        connect(this, signal, this, &AppModel::duplicateSourcesChanged);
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
    // The workers read the history or draw a report and post back to this object: let them end first.
    m_historyWorker.waitForDone();
    m_reportPool.waitForDone();
}

void AppModel::makeBackups()
{
    Backups::Host host;
    host.history = [this]() -> const std::vector<CardRecord> & { return m_history; };
    host.changeHistory = [this](Backups::HistoryChange change, std::function<void()> onSaved,
                                std::function<void(const OffloadError &)> onFailed) {
        changeHistory(std::move(change), std::move(onSaved), std::move(onFailed));
    };
    host.changeUnsaved = [this](const Backups::HistoryChange &change) {
        change(m_history);
        Q_EMIT historyChanged();
    };
    host.markUnfiled = [this](const QUuid &record) { m_unfiledRecords.insert(record); };
    host.resync = [this](const QUuid &record) {
        if (m_cloudSync)
            m_cloudSync->resync({record}, *this);
    };
    host.sourceFolders = [this] {
        std::vector<QUrl> folders;
        for (const SourceItem &s : m_sources)
            folders.push_back(s.url);
        return folders;
    };
    host.alert = [this](const QString &text) { setAlert(text); };
    host.cancelAutomaticStart = [this] { cancelAutomaticStart(); };
    host.runShown = [this] { return m_run.has_value(); };
    host.updaterWorking = [this] { return updaterWorking(); };
    host.folderRefusal = [](const QString &folder) { return backupFolderRefusal(folder); };
    host.pickFolder = [this](const QString &prompt, bool canCreate, FolderChooser::Done then, const QUrl &start) {
        pickFolder(prompt, false, canCreate, std::move(then), start);
    };
    host.backupChooserStart = [this] { return backupChooserStart(); };
    host.startCopy = [this](const SourceSpec &spec, int64_t bytes, const QUrl &destination, const QString &project,
                            const OffloadOptions &options, const QUuid &updating) {
        CardRunState card;
        card.id = QUuid::createUuid();
        card.cardName = spec.folderName();
        card.estimatedBytes = bytes;
        startRun({spec}, {card}, {destination}, project, options, std::nullopt, std::nullopt, updating);
    };
    m_backups = new Backups(std::move(host), this);
}

void AppModel::start(const QStringList &arguments, const std::optional<QString> &testAction)
{
    m_syncsWait = true;
    loadHistory([this, arguments, testAction] {
        m_projects->load();
        afterAFrame(this, [this, arguments, testAction] { startWithHistory(arguments, testAction); });
    });
}

void AppModel::startWithHistory(const QStringList &arguments, const std::optional<QString> &testAction)
{
    restoreDestinations();
    refreshVolumes(false);
    addCommandLineSources(arguments);
    armAutomationHook(testAction);
    observeVolumes();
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

void AppModel::setSources(std::vector<SourceItem> sources)
{
    m_sources = std::move(sources);
    Q_EMIT sourcesChanged();
}

void AppModel::setSourceStats(std::map<QUuid, SourceStats> stats)
{
    m_sourceStats = std::move(stats);
    Q_EMIT sourcesChanged();
}

qint64 AppModel::totalSourceBytes() const
{
    qint64 total = 0;
    for (const SourceItem &source : m_sources) {
        const auto it = m_sourceStats.find(source.id);
        if (it != m_sourceStats.end())
            total += it->second.bytes;
    }
    return total;
}

// ---- History ----

void AppModel::loadHistory(std::function<void()> then)
{
    m_historyBusy = true;
    m_historyWorker.start([this, store = m_store, then = std::move(then)] {
        auto loaded = std::make_shared<HistoryStore::Loaded>(store->loadAtStart());
        // What the history's rows show is made here too, on this thread alone: the main thread
        // draws meanwhile, and only takes the rows in.
        auto rows = std::make_shared<std::vector<HistoryRow>>(
            HistoryModel::rowsOf(loaded->records, HistoryModel::Walk::thisThread));
        QMetaObject::invokeMethod(this, [this, loaded, rows, then] {
            const QString damaged = HistoryStore::loadedText(*loaded);
            m_historyModel->prepare(std::move(*rows));
            m_history = std::move(loaded->records);
            m_historyBusy = false;
            Q_EMIT historyChanged();
            addAlert(damaged);
            // The rest of the start-up a frame later: the window draws in between.
            afterAFrame(this, [this, then] {
                then();
                runNextHistoryChange();
            });
        }, Qt::QueuedConnection);
    });
}

void AppModel::changeHistory(HistoryChange change, std::function<void()> onSaved,
                             std::function<void(const OffloadError &)> onFailed)
{
    m_historyQueue.push_back({std::move(change), std::move(onSaved), std::move(onFailed)});
    runNextHistoryChange();
}

void AppModel::runNextHistoryChange()
{
    if (m_historyBusy || m_historyQueue.empty())
        return;
    // Every change that waited behind the last save is made now, in order, and one save files
    // them all: cards finished during a long save wait for the next save, not one save each.
    auto batch = std::make_shared<std::vector<HistoryTransaction>>();
    while (!m_historyQueue.empty()) {
        batch->push_back(std::move(m_historyQueue.front()));
        m_historyQueue.pop_front();
        batch->back().change(m_history);
    }
    Q_EMIT historyChanged();
    m_historyBusy = true;
    // The main thread leaves m_history alone until this save reports back: every change
    // waits in the queue while m_historyBusy holds.
    m_historyWorker.start([this, store = m_store, batch] {
        auto saved = std::make_shared<Result<void>>(store->saveChecked(m_history));
        QMetaObject::invokeMethod(this, [this, saved, batch] {
            m_historyBusy = false;
            if (auto aside = m_store->takeSetAside())
                setAlert(HistoryStore::setAsideText(*aside));
            // The whole list is on disk: every record kept back by an earlier failure with it.
            QSet<QUuid> filed;
            if (saved->ok())
                filed = std::exchange(m_unsavedRecords, {});
            if (saved->ok())
                m_unfiledRecords.clear();   // every record held then is on disk now
            for (const HistoryTransaction &done : *batch) {
                if (saved->ok() && done.onSaved)
                    done.onSaved();
                else if (!saved->ok() && done.onFailed)
                    done.onFailed(saved->error());
            }
            if (!filed.isEmpty()) {
                settleFiledCards(filed);
                Q_EMIT historyChanged();
            }
            runNextHistoryChange();
        }, Qt::QueuedConnection);
    });
}

// A finished run still on screen shows a card whose record was filed later as the completed
// card it now is; a run under way settles its own cards as it ends.
void AppModel::settleFiledCards(const QSet<QUuid> &filed)
{
    if (!m_run || !m_run->finished)
        return;
    RunState r = *m_run;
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

void AppModel::markUnsaved(const QUuid &record)
{
    m_unsavedRecords.insert(record);
    if (!m_saveRetry) {
        m_saveRetry = new QTimer(this);
        connect(m_saveRetry, &QTimer::timeout, this, &AppModel::retryUnsavedSave);
    }
    m_lastSaveRetry = uptimeMs();
    m_saveRetry->start(m_saveRetryInterval);
    Q_EMIT historyChanged();
}

// Tries once the history's drive has room for the file as it stands and a little more, and
// now and then anyway: a quota or a network share may not tell its room truly.
void AppModel::retryUnsavedSave()
{
    if (m_unsavedRecords.isEmpty()) {
        m_saveRetry->stop();
        return;
    }
    if (historySavePending())
        return;
    constexpr qint64 kMargin = 4 << 20;
    constexpr qint64 kAnywayMs = 60000;
    const qint64 needed = QFileInfo(m_store->historyFile()).size() + kMargin;
    const QStorageInfo volume(m_store->dir());
    if ((!volume.isValid() || volume.bytesAvailable() < needed) && uptimeMs() - m_lastSaveRetry < kAnywayMs)
        return;
    m_lastSaveRetry = uptimeMs();
    changeHistory([](std::vector<CardRecord> &) {}, [this] {
        // Saved at last: their summaries may go to the account now.
        if (m_cloudSync)
            m_cloudSync->schedule(CloudSync::Trigger::recordsChanged, *this);
    });
}

QStringList AppModel::unsavedCardNames() const
{
    QStringList names;
    if (m_unsavedRecords.isEmpty())
        return names;
    for (const CardRecord &r : m_history)
        if (m_unsavedRecords.contains(r.id))
            names << r.cardName;
    return names;
}

// ---- Run ----

void AppModel::setRun(std::optional<RunState> run)
{
    m_run = std::move(run);
    Q_EMIT runChanged();
}

void AppModel::setReport(std::optional<ReportJob> report)
{
    const bool wasPresent = m_report.has_value();
    m_report = std::move(report);
    Q_EMIT reportChanged();
    if (wasPresent != m_report.has_value())
        m_proxies->setCountdownPaused(m_report.has_value());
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
    if (m_run)
        m_projectAfterRun = name;
    else
        setScreen(Screen::project(name));
}

void AppModel::openSettings()
{
    if (m_run || m_screen.kind == Screen::Kind::settings)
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
    if (!m_run || !m_run->finished)
        return;
    m_proxies->skipFollowUp();
    if (!m_run->redistribution) {
        QSet<QString> copied;
        std::optional<QString> firstProject;
        for (const CardRunState &card : m_run->cards) {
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
        m_handedInSources.clear();
        updateDetectedCards({}, false);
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
        handInSource(folder);
}

namespace {
// Polls a quarter second apart while the cards are still being scanned; the last try starts
// whatever the blocker says, and start() refuses what can't start.
void startWhenReady(AppModel &model, int triesLeft)
{
    if (!model.startBlocker(QDateTime::currentDateTime()) || triesLeft <= 0)
        return model.start();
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
