// Runs: the set-up checks, the start of a copy, the run loop that keeps at most `parallelism`
// engines busy on the pool and files every analysed card, and the end of the run.
#include "Runs.h"
#include "settings/CopyChoices.h"

#include "MediaInspector.h"
#include "RunView.h"
#include "history/HistoryRecords.h"
#include "platform/Silence.h"
#include "platform/CompletionNotifications.h"
#include "platform/DriveAsk.h"
#include "platform/MainThread.h"
#include "platform/ProcessActivity.h"
#include "platform/VolumeProbe.h"
#include "platform/FolderKey.h"
#include "platform/FolderLooks.h"
#include "runs/ResultRules.h"
#include "setup/CardDetection.h"
#include "setup/RoomRule.h"
#include "setup/SetupRules.h"
#include "ui/Window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QSet>
#include <QStorageInfo>
#include <QThreadPool>
#include <QTimeZone>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include <sys/statvfs.h>

namespace {

using Status = CardRunState::Status;

// Leading and trailing spaces and tabs; line breaks stay.
QString trimmedOfSpace(const QString &s)
{
    auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

class EngineCard : public Runs::CardEngine {
public:
    Result<CardRecord> run(const SourceSpec &source, const QStringList &destinations, const QString &project,
                           const OffloadOptions &options, OffloadEngine::ProgressCallback progress) override
    {
        return m_engine.run(source, destinations, project, options, std::move(progress));
    }
    void cancel() override { m_engine.cancel(); }

private:
    OffloadEngine m_engine;
};

// Canonical composition and lower case of the real path: the form two folders are compared in.
QString overlapKey(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return OffloadEngine::pathKey(QDir::cleanPath(real.isEmpty() ? path : real));
}

} // namespace

// One run loop: what it copies, its engines and its analysis worker. Lives on the main thread;
// its workers only post back to the model, through `owner`.
struct Runs::RunLoop {
    std::vector<SourceSpec> specs;
    QStringList destinations;
    QString project;
    OffloadOptions options{false, {}, ManifestFormat::mhl11, std::nullopt};
    std::optional<RememberedCopy> remembered;
    std::optional<QUuid> redistributing;
    QString thumbs;
    size_t nextIndex = 0;
    int pendingAnalyses = 0;   // sent to analysis or saving, not yet filed
    std::map<int, std::shared_ptr<CardEngine>> engines;
    std::set<int> analysing;   // cards sent to analysis whose look has not come back
    // Cards whose work a cancel left on a drive that keeps silent: whatever it says later is dropped.
    std::set<int> leftBehind;
    // Each drive the run reads or writes, looked at while it runs: cards -1 for every card.
    struct Watch {
        QString path;
        QString name;
        int card = -1;
        bool silent = false;
    };
    std::vector<Watch> watches;
    std::vector<int> unsaved;   // cards whose record is in the history but not on disk
    bool ended = false;
    // Set by a cancel, read by the analysis worker: a card not filed by then never is.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    ProcessActivity activity;   // from the start to the end of the run
    std::unique_ptr<QThreadPool> pool = std::make_unique<QThreadPool>();
    std::unique_ptr<QThreadPool> analysis = std::make_unique<QThreadPool>();   // one thread: first copied, first analysed

    RunLoop() { analysis->setMaxThreadCount(1); }
    bool silent() const
    {
        return std::any_of(watches.begin(), watches.end(), [](const Watch &w) { return w.silent; });
    }
    ~RunLoop()
    {
        for (auto &[i, e] : engines)
            e->cancel();
        if (leftBehind.empty() && !silent()) {
            pool->waitForDone();
            analysis->waitForDone();
            return;
        }
        // Work on a drive that keeps silent ends when the drive answers again, never on this thread.
        MainThread::freeWhenDone(std::move(pool));
        MainThread::freeWhenDone(std::move(analysis));
    }
};

// Who the run's workers post to: cleared on the main thread when the runs go, so that a worker
// left on a silent drive finds nobody when it answers.
struct Runs::Owner {
    Runs *runs = nullptr;
};

namespace {
std::atomic<int> s_enginesOut{0};
// A look at each drive of the run every quarter second, each given the rest of the silence
// patience: a drive that stops is shown as silent within it.
constexpr int kLookEveryMs = 250;
constexpr int kLookPatienceMs = VolumeProbe::kSilenceMs - 2 * kLookEveryMs;
} // namespace

int Runs::enginesOut() { return s_enginesOut.load(); }

Runs::Runs(Window &window, SetupState &sources, CopyChoices &settings, HistoryRecords &history, RunProjects &projects,
           RunFollowUps &followUps, QString thumbnailsDir, std::function<bool()> installing, QObject *parent)
    : RunRules(parent), m_window(window), m_sources(sources), m_copySettings(settings), m_history(history),
      m_projects(projects), m_followUps(followUps), m_thumbnailsDir(std::move(thumbnailsDir)), m_installing(std::move(installing)),
      m_owner(std::make_shared<Owner>())
{
    m_owner->runs = this;
    auto *view = new RunView(this);
    m_runView = view;
    connect(this, &Runs::runChanged, view, [this, view] {
        if (m_run)
            view->set(*m_run);
    });
    // Every condition the start blocker reads announces it again: the settings, cards, drives
    // projects and the updater by whoever owns them, the date in noteTheDate().
    m_blockerDate = m_clock->date().date();
    // On the minute, so a dated folder follows the day from its first minute.
    auto *minute = new QTimer(this);
    minute->setSingleShot(true);
    minute->setTimerType(Qt::PreciseTimer);
    connect(minute, &QTimer::timeout, this, [this, minute] {
        noteTheDate();
        Q_EMIT minutePassed();
        minute->start(SetupRules::msToNextMinute(double(QDateTime::currentMSecsSinceEpoch())));
    });
    minute->start(SetupRules::msToNextMinute(double(QDateTime::currentMSecsSinceEpoch())));
    m_roomTimer = new QTimer(this);
    m_roomTimer->setInterval(1000);
    connect(m_roomTimer, &QTimer::timeout, this, &Runs::lookAtDriveRoom);
}

// A card whose record was filed later is the completed card it now is; a run under way
// settles its own cards as it ends.
void Runs::settleFiledCards(const QSet<QUuid> &filed)
{
    if (!m_run || !m_run->finished)
        return;
    RunState r = *m_run;
    bool changed = false;
    for (CardRunState &c : r.cards)
        if (c.record && filed.contains(c.record->id) && c.status == Status::failed && c.record->success()) {
            c.status = Status::completed;
            c.error.reset();
            changed = true;
        }
    if (changed)
        setRun(std::move(r));
}

void Runs::lookAtDriveRoom()
{
    if (!m_run || m_run->finished) {
        m_roomTimer->stop();
        return;
    }
    if (m_roomLookPending)
        return;
    QStringList paths;
    for (const RunState::BackupDisk &d : m_run->backupDisks)
        paths << d.path;
    m_roomLookPending = true;
    const std::weak_ptr<RunLoop> weak = m_loop;
    // A drive that stops answering keeps one thread of its own, never the window's nor the quit.
    DriveAsk::offMain<std::vector<std::optional<bool>>>(this, [paths] {
        // Less room than one chunk of a copy: nothing more of any size goes on the drive.
        return DriveAsk::each<bool>(paths, [](const QString &path) {
            const QStorageInfo storage(path);
            return storage.isValid() && storage.isReady() && storage.bytesAvailable() < OffloadOptions::kDefaultChunkSize;
        }, DriveAsk::kPatienceMs, QStringLiteral("room"));
    }, [this, weak, paths](std::vector<std::optional<bool>> full) {
        m_roomLookPending = false;
        const auto loop = weak.lock();
        if (!loop || loop != m_loop || !m_run || m_run->finished)
            return;
        RunState r = *m_run;
        bool changed = false;
        for (size_t i = 0; i < r.backupDisks.size() && i < full.size(); ++i) {
            // A drive that did not answer keeps what was known of it.
            if (r.backupDisks[i].path != paths[qsizetype(i)] || !full[i] || r.backupDisks[i].full == *full[i])
                continue;
            r.backupDisks[i].full = *full[i];
            changed = true;
        }
        if (changed)
            setRun(std::move(r));
    });
}

Runs::~Runs()
{
    m_owner->runs = nullptr;
}

void Runs::setRun(std::optional<RunState> run)
{
    m_run = std::move(run);
    Q_EMIT runChanged();
}

std::vector<QUrl> Runs::busyFolders() const
{
    std::vector<QUrl> folders;
    for (const QString &p : m_copyingPaths)
        folders.push_back(QUrl::fromLocalFile(p));
    for (const SourceItem &s : m_sources.items())
        folders.push_back(s.url);
    for (const VolumeInfo &v : m_sources.volumes())
        if (v.cardLike)
            folders.push_back(QUrl::fromLocalFile(v.url));
    return folders;
}

std::optional<QString> Runs::releaseCopiedSources()
{
    if (!m_run || m_run->redistribution)
        return std::nullopt;
    QSet<QString> copied;
    std::optional<QString> firstProject;
    for (const CardRunState &card : m_run->cards) {
        if (!card.record)
            continue;
        if (!firstProject)
            firstProject = card.record->projectName;
        if (card.record->success())
            copied.insert(card.record->sourcePath);
    }
    m_sources.keepUncopied(copied);
    return m_sources.items().empty() ? firstProject : std::nullopt;
}

RunView *Runs::runObject() const
{
    return m_run ? m_runView : nullptr;
}

void Runs::noteTheDate()
{
    const QDate today = m_clock->date().date();
    if (today == m_blockerDate)
        return;
    m_blockerDate = today;
    Q_EMIT startBlockerChanged();
}

bool Runs::updaterWorking() const
{
    return m_installing && m_installing();
}

CopyPreferences Runs::copyPreferences() const
{
    const CopyChoices &s = m_copySettings;
    return {s.strict(), s.additionalHashes(), s.manifestFormat(), s.backupFolderStructure(), s.setupProxy()};
}

std::vector<SourceSpec> Runs::specsFor(const std::vector<SourceItem> &sources, const QString &project,
                                           BackupFolderStructure structure, bool includeProject,
                                           const QDateTime &date) const
{
    std::vector<SourceSpec> out;
    for (const SourceItem &s : sources)
        out.push_back({s.url.toLocalFile(), s.cardName,
                       BackupFolderLayout::subpath(structure, project, date, s.cardName, includeProject,
                                                   QTimeZone::systemTimeZone())});
    return out;
}

SourceSpec Runs::sourceSpec(const SourceItem &item, const QDateTime &date) const
{
    const CopyPlan plan = m_projects.copyPlan(m_sources.destinations(), m_copySettings.projectName(), m_copySettings.backupFolderStructure());
    return specsFor({item}, m_copySettings.projectName(), m_copySettings.backupFolderStructure(), plan.includeProject, date).front();
}

QString Runs::sourceRelativePath(const QString &id, const QDateTime &date) const
{
    const QUuid uuid(id);
    for (const SourceItem &s : m_sources.items())
        if (s.id == uuid)
            return sourceSpec(s, date).relativePath();
    return {};
}

bool Runs::folderExists(const SourceItem &item, const QDateTime &date) const
{
    const SourceSpec spec = sourceSpec(item, date);
    if (trimmedOfSpace(item.cardName).isEmpty())
        return false;
    // Destinations whose drive stopped answering are not asked, here on the window's thread.
    QStringList silent;
    const QVariantMap room = m_sources.room();
    for (auto it = room.begin(); it != room.end(); ++it)
        if (!Silence::answers(it.value().toMap()))
            silent << QUrl(it.key()).toLocalFile();
    const auto onSilentDrive = [&](const QString &path) {
        return std::any_of(silent.begin(), silent.end(),
                           [&](const QString &s) { return path == s || path.startsWith(s + u'/'); });
    };
    for (const QUrl &d : m_projects.copyPlan(m_sources.destinations(), m_copySettings.projectName(), m_copySettings.backupFolderStructure()).destinations)
        if (const QString folder = spec.backupFolder(d.toLocalFile());
            !onSilentDrive(d.toLocalFile())
            && (m_sources.asksDrivesOffThread() ? FolderLooks::instance().isFolder(folder).value_or(false) : QFileInfo(folder).isDir()))
            return true;
    return false;
}

QVariantMap Runs::tileFacts(const SourceItem &item) const
{
    const QDateTime now = m_clock->date();
    return {{QStringLiteral("relativePath"), sourceSpec(item, now).relativePath()},
            {QStringLiteral("resumes"), folderExists(item, now)}};
}

std::vector<QStringList> Runs::backupFoldersNow(const std::vector<SourceItem> &sources) const
{
    const CopyPlan plan = m_projects.copyPlan(m_sources.destinations(), m_copySettings.projectName(),
                                               m_copySettings.backupFolderStructure());
    std::vector<QStringList> out;
    for (const SourceSpec &spec : specsFor(sources, m_copySettings.projectName(), m_copySettings.backupFolderStructure(),
                                           plan.includeProject, m_clock->date())) {
        QStringList folders;
        for (const QUrl &d : plan.destinations)
            folders << spec.backupFolder(d.toLocalFile());
        out.push_back(folders);
    }
    return out;
}

bool Runs::folderExists(const QString &sourceId, const QDateTime &date) const
{
    const QUuid id(sourceId);
    const std::vector<SourceItem> &sources = m_sources.items();
    const auto s = std::find_if(sources.begin(), sources.end(), [&](const SourceItem &x) { return x.id == id; });
    return s != sources.end() && folderExists(*s, date);
}

std::optional<QString> Runs::startBlocker(const QDateTime &date) const
{
    if (m_sources.items().empty())
        return QStringLiteral("请添加源素材卡");
    if (m_sources.destinations().empty())
        return QStringLiteral("请添加备份目的地");
    if (m_copySettings.projectName().trimmed().isEmpty())
        return QStringLiteral("请填写项目名称");
    for (const SourceItem &s : m_sources.items())
        if (trimmedOfSpace(s.cardName).isEmpty())
            return QStringLiteral("素材卡文件夹名不能为空");
    QSet<QString> folders;
    for (const SourceItem &s : m_sources.items())
        folders.insert(sourceSpec(s, date).relativePath().normalized(QString::NormalizationForm_C).toLower());
    if (folders.size() != qsizetype(m_sources.items().size()))
        return QStringLiteral("多张卡的备份文件夹不能相同");
    if (updaterWorking())
        return QStringLiteral("正在更新 ZELK");
    for (const SourceItem &s : m_sources.items())
        if (!m_sources.cardScans().contains(folderKey(s.url.toLocalFile())))
            return QStringLiteral("正在识别素材卡…");
    return std::nullopt;
}

QString Runs::startBlockerText() const
{
    return startBlocker(m_clock->date()).value_or(QString());
}

std::optional<std::pair<QString, RememberedCopy>> Runs::mostRecentCopy() const
{
    const CardRecord *newest = nullptr;
    for (const CardRecord &r : m_history.records())
        if (!newest || r.start > newest->start)
            newest = &r;
    if (!newest)
        return std::nullopt;
    const auto found = m_copySettings.rememberedCopies().find(newest->projectName);
    if (found == m_copySettings.rememberedCopies().end())
        return std::nullopt;
    return std::make_pair(found->first, found->second);
}

void Runs::start()
{
    const QDateTime now = m_clock->date();
    if (startBlocker(now))
        return;
    startNewCopy(m_sources.items(), m_sources.destinations(), m_copySettings.projectName(), copyPreferences(), now);
}

// What a start asks of the drives, off the window's thread: the batch's checks, the folders
// the plan makes, the proxy overlap and the volumes of destinations no listed volume holds.
struct Runs::StartLook {
    std::optional<QString> refusal;   // why the run may not start
    std::vector<RunState::BackupDisk> disks;
    std::vector<RunState::BackupDisk> cardDisks;   // the volume of each card, in card order
    std::optional<RememberedCopy> remembered;   // the drives as the project remembers them
};

namespace {

// The run's folders against the proxy batch's output, by their real paths.
std::optional<QString> overlapsOutput(const QStringList &paths, const std::optional<QString> &output)
{
    if (!output)
        return std::nullopt;
    const QString key = overlapKey(*output);
    for (const QString &p : paths)
        if (OffloadEngine::keysOverlap(overlapKey(p), key))
            return QStringLiteral("素材卡或备份文件夹与正在生成的代理目录重叠。");
    return std::nullopt;
}

// The refusal of a start whose cards or drives did not answer: each silent card by its name, each
// silent destination by its folder, each with the name of its drive.
QString silenceText(const std::vector<VolumeInfo> &volumes, const std::vector<SourceSpec> &cards,
                    const QStringList &destinations)
{
    const auto withDrive = [&](const QString &what, const QString &path) {
        const QString drive = Silence::driveName(volumes, path);
        return drive == what ? what : what + QStringLiteral("（") + drive + QStringLiteral("）");
    };
    QStringList said, names;
    for (const SourceSpec &s : cards)
        names << withDrive(s.cardName, s.root);
    if (!names.isEmpty())
        said << QStringLiteral("素材卡") + Silence::tag() + QStringLiteral("：") + names.join(QStringLiteral("、"));
    names.clear();
    for (const QString &d : destinations)
        names << withDrive(QDir::cleanPath(d), d);
    if (!names.isEmpty())
        said << QStringLiteral("备份目的地") + Silence::tag() + QStringLiteral("：") + names.join(QStringLiteral("、"));
    return said.join(QStringLiteral("；")) + QStringLiteral("。拷卡没有开始。");
}

// The start's count of every card, on a thread that may wait: a card's listing where it has one,
// else its walk, each walk within patienceMs. The refusal naming the cards that did not answer:
// a card not counted never counts as needing nothing.
std::optional<QString> countCards(std::vector<RoomRule::Card> &cards, const std::vector<SourceSpec> &specs,
                                  const std::vector<Runs::Listing> &listings, const QStringList &destinations,
                                  const std::vector<VolumeInfo> &volumes, int patienceMs)
{
    QStringList roots;
    for (size_t i = 0; i < specs.size(); ++i) {
        RoomRule::Card card;
        card.walk = i < listings.size() ? listings[i] : nullptr;
        for (const QString &d : destinations)
            card.backups << specs[i].backupFolder(d);
        cards.push_back(std::move(card));
        roots << specs[i].root;
    }
    const std::vector<size_t> silent = RoomRule::walkCards(cards, roots, patienceMs);
    if (silent.empty())
        return std::nullopt;
    std::vector<SourceSpec> named;
    for (size_t i : silent)
        named.push_back(specs[i]);
    return silenceText(volumes, named, {});
}

// After a look that did not end in time: who keeps silent, each card and destination asked once
// more on its own. None found: every destination is named, as the look was theirs.
QString silentOnesText(const std::vector<VolumeInfo> &volumes, const std::vector<SourceSpec> &specs,
                       const QStringList &destinations)
{
    QStringList paths;
    for (const SourceSpec &s : specs)
        paths << s.root;
    paths << destinations;
    const std::vector<std::optional<bool>> answers =
        DriveAsk::each<bool>(paths, [](const QString &p) { return QFileInfo::exists(p); });
    std::vector<SourceSpec> cards;
    QStringList drives;
    for (size_t i = 0; i < answers.size(); ++i) {
        if (answers[i])
            continue;
        if (i < specs.size())
            cards.push_back(specs[i]);
        else
            drives << paths[qsizetype(i)];
    }
    if (cards.empty() && drives.isEmpty())
        drives = destinations;
    return silenceText(volumes, cards, drives);
}

} // namespace

void Runs::startNewCopy(const std::vector<SourceItem> &sources, const std::vector<QUrl> &destinations,
                            const QString &project, const CopyPreferences &preferences, const QDateTime &date)
{
    // Nothing changes before the start is sure.
    if (m_run || m_starting || updaterWorking() || m_window.quitting() || sources.empty())
        return;
    const QString name = project.trimmed();
    const CopyPlan plan = m_projects.copyPlan(destinations, name, preferences.folders);
    QStringList planned;
    for (const QUrl &d : plan.destinations)
        planned << d.toLocalFile();
    const std::vector<SourceSpec> specs = specsFor(sources, name, preferences.folders, plan.includeProject, date);

    std::vector<CardRunState> cards;
    for (size_t i = 0; i < sources.size(); ++i) {
        CardRunState c;
        c.id = sources[i].id;
        c.cardName = trimmedOfSpace(specs[i].cardName);
        if (const auto st = m_sources.sourceStats().find(sources[i].id); st != m_sources.sourceStats().end())
            c.estimatedBytes = st->second.bytes;
        cards.push_back(std::move(c));
    }
    OffloadOptions options(preferences.strict, algorithms(preferences.hashes), preferences.manifest, std::nullopt);
    options.chunkSize = OffloadOptions::kDefaultChunkSize;
    const auto preset = preferences.proxy.enabled ? std::optional<ProxyPreset>(preferences.proxy.preset) : std::nullopt;

    // The folders the plan adds (the project's folder on each drive) are made by the start.
    QStringList toMake;
    for (const QUrl &d : plan.destinations)
        if (std::find(destinations.begin(), destinations.end(), d) == destinations.end())
            toMake << d.toLocalFile();
    // The remembered copy names each drive as the system knows it: asked with the rest.
    const auto remember = [destinations, preferences] { return RememberedCopy::make(destinations, preferences); };
    lookBeforeStart(specs, {}, planned, toMake, remember, [this, specs, cards, destinations = plan.destinations, name, options,
                                                       preset, preferences](StartLook look) {
        m_projects.recordProjectRun(name, preferences);
        launchRun(specs, cards, destinations, std::move(look.disks), std::move(look.cardDisks), name, options, look.remembered, preset, std::nullopt);
    });
}

void Runs::copyOnceMore(const SourceSpec &spec, const std::vector<FileRecord> &listed, const QUrl &destination,
                        const QString &project, const OffloadOptions &options, const QUuid &updating)
{
    CardRunState card;
    card.id = QUuid::createUuid();
    card.cardName = spec.folderName();
    int64_t bytes = 0;
    for (const FileRecord &f : listed)
        bytes += f.size;
    card.estimatedBytes = bytes;
    startRun({spec}, {card}, {destination}, project, options, std::nullopt, std::nullopt, updating,
             {RoomRule::listedFiles(listed)});
}

void Runs::startRun(const std::vector<SourceSpec> &specs, std::vector<CardRunState> cards,
                        const std::vector<QUrl> &destinations, const QString &project, const OffloadOptions &options,
                        const std::optional<RememberedCopy> &rememberedCopy,
                        const std::optional<ProxyPreset> &proxyPreset, const std::optional<QUuid> &redistributing,
                        const std::vector<Listing> &listings)
{
    if (m_run || m_starting || updaterWorking() || m_window.quitting() || cards.empty())
        return;
    QStringList folders;
    for (const QUrl &d : destinations)
        folders << d.toLocalFile();
    lookBeforeStart(specs, listings, folders, std::nullopt, {}, [this, specs, cards, destinations, project, options, rememberedCopy,
                                                       proxyPreset, redistributing](StartLook look) {
        launchRun(specs, cards, destinations, std::move(look.disks), std::move(look.cardDisks), project, options, rememberedCopy, proxyPreset, redistributing);
    });
}

void Runs::roomBeforeStart(const std::vector<SourceSpec> &specs, const QStringList &destinations, QObject *context,
                           std::function<void(std::optional<QString>)> done)
{
    const std::vector<VolumeInfo> volumes = m_sources.volumes();
    DriveAsk::offMain<std::optional<QString>>(context, [specs, destinations, volumes, patience = m_cardWalkPatienceMs] {
        std::vector<RoomRule::Card> cards;
        if (auto silent = countCards(cards, specs, {}, destinations, volumes, patience))
            return std::optional<QString>(*silent);
        return DriveAsk::within<QString>([cards, destinations] { return RoomRule::batchRefusal(cards, destinations); });
    }, std::move(done));
}

void Runs::lookBeforeStart(const std::vector<SourceSpec> &specs, const std::vector<Listing> &listings,
                           const QStringList &destinations, const std::optional<QStringList> &toMake,
                           std::function<std::optional<RememberedCopy>()> remember, std::function<void(StartLook)> start)
{
    // The volumes the model lists answer the disks' names without a look at the drives; the
    // others are asked with the rest.
    const std::vector<VolumeInfo> volumes = m_sources.volumes();
    // A drive already known not to answer is not asked again: nothing starts onto it.
    QStringList silent;
    for (const QString &d : destinations)
        if (const VolumeInfo *v = VolumeInfo::holding(volumes, QDir::cleanPath(d)); v && !v->answering)
            silent << d;
    if (!silent.isEmpty()) {
        m_window.setAlert(silenceText(volumes, {}, silent));
        return;
    }
    const std::optional<QString> output = m_followUps.proxyOutput();
    m_starting = true;
    QPointer<Runs> self(this);
    DriveAsk::offMain<StartLook>(this, [specs, listings, destinations, toMake, volumes, output, remember,
                                        patience = m_cardWalkPatienceMs] {
        // Every card of the batch is counted first, on the cards alone: what the drives are then
        // asked is only what is already in place.
        std::vector<RoomRule::Card> cards;
        if (auto silent = countCards(cards, specs, listings, destinations, volumes, patience))
            return StartLook{silent, {}, {}, {}};
        auto look = DriveAsk::within<StartLook>([specs, destinations, toMake, volumes, output, remember, cards] {
            StartLook look;
            // Everything that can refuse the start is asked before a folder is made.
            if (auto valid = OffloadEngine::validateBatch(specs, destinations, toMake.has_value()); !valid) {
                look.refusal = valid.error().message;
                return look;
            }
            if ((look.refusal = overlapsOutput(runPaths(specs, destinations), output)))
                return look;
            // The whole batch's room, as the set-up's rows show it: no card begins that the
            // drives could be seen not to hold.
            if (const QString why = RoomRule::batchRefusal(cards, destinations); !why.isEmpty()) {
                look.refusal = why;
                return look;
            }
            QStringList made;
            for (const QString &path : toMake.value_or(QStringList())) {
                if (QFileInfo::exists(path))
                    continue;
                // The deepest folder is enough to undo: its parents are the user's drive folders.
                if (QDir().mkpath(path))
                    made << path;
            }
            if (toMake)
                if (auto valid = OffloadEngine::validateBatch(specs, destinations); !valid) {
                    for (const QString &m : made)
                        QDir().rmdir(m);   // only while still empty
                    look.refusal = valid.error().message;
                    return look;
                }
            look.disks = backupDisks(volumes, destinations);
            for (const SourceSpec &s : specs) {
                const auto disk = backupDisks(volumes, {QDir::cleanPath(s.root)});
                look.cardDisks.push_back(disk.empty() ? RunState::BackupDisk{s.root, s.cardName, {}} : disk.front());
            }
            if (remember)
                look.remembered = remember();
            return look;
        });
        if (look)
            return std::move(*look);
        return StartLook{silentOnesText(volumes, specs, destinations), {}, {}, {}};
    }, [self, start = std::move(start)](StartLook look) {
        if (!self)
            return;
        self->m_starting = false;
        // A run, an update or the quit may have come while the drives were asked.
        if (self->m_run || self->updaterWorking() || self->m_window.quitting()) {
        } else if (look.refusal) {
            self->m_window.setAlert(*look.refusal);
        } else {
            start(std::move(look));
        }
        Q_EMIT self->startSettled();
    });
}

void Runs::launchRun(const std::vector<SourceSpec> &specs, std::vector<CardRunState> cards,
                     const std::vector<QUrl> &destinations, std::vector<RunState::BackupDisk> disks,
                     std::vector<RunState::BackupDisk> cardDisks, const QString &project, const OffloadOptions &options,
                     const std::optional<RememberedCopy> &rememberedCopy, const std::optional<ProxyPreset> &proxyPreset,
                     const std::optional<QUuid> &redistributing)
{
    QStringList folders;
    for (const QUrl &d : destinations)
        folders << d.toLocalFile();
    m_copyingPaths = runPaths(specs, folders);
    m_sources.cancelAutomaticStart();

    RunState run;
    run.cards = std::move(cards);
    run.backupDisks = std::move(disks);
    run.parallelism = std::max(1, std::min(int(specs.size()), m_copySettings.simultaneousCards()));
    run.passes = options.strictSourceReverify ? 3 : 2;
    run.proxyPreset = proxyPreset;
    run.redistribution = redistributing.has_value();
    const int parallelism = run.parallelism;
    setRun(std::move(run));

    auto loop = std::make_shared<RunLoop>();
    loop->specs = specs;
    loop->destinations = folders;
    loop->project = project;
    loop->options = options;
    loop->remembered = rememberedCopy;
    loop->redistributing = redistributing;
    loop->thumbs = m_thumbnailsDir;
    loop->pool->setMaxThreadCount(parallelism);
    m_loop = loop;
    loop->activity.begin(QStringLiteral("ZELK 正在拷卡"));
    // Loaded while the cards copy, so that the end's sound costs the window nothing.
    if (m_copySettings.soundOn() && !m_soundPlayer)
        SystemSounds::prepare();
    m_roomTimer->start();
    // Each drive it writes, then each card's own, once: a silent one is named on the run.
    for (const RunState::BackupDisk &d : m_run->backupDisks)
        loop->watches.push_back({d.path, d.name, -1, false});
    for (size_t i = 0; i < cardDisks.size(); ++i) {
        const RunState::BackupDisk &d = cardDisks[i];
        const auto same = std::find_if(loop->watches.begin(), loop->watches.end(),
                                       [&](const RunLoop::Watch &w) { return w.path == d.path; });
        if (same == loop->watches.end())
            loop->watches.push_back({d.path, d.name, int(i), false});
        else if (same->card != int(i))
            same->card = -1;
    }
    for (size_t i = 0; i < loop->watches.size(); ++i)
        watchDrive(loop, i);
    // The run starts once this call has returned, like any task on the main thread.
    QMetaObject::invokeMethod(this, [this, loop, parallelism] {
        if (m_loop != loop)
            return;
        for (int i = 0; i < parallelism; ++i)
            startNext();
        endLoopIfDone();
    }, Qt::QueuedConnection);
}

QStringList Runs::runPaths(const std::vector<SourceSpec> &specs, const QStringList &destinations)
{
    QStringList paths;
    for (const QString &d : destinations)
        for (const SourceSpec &s : specs)
            paths << s.backupFolder(d);
    for (const SourceSpec &s : specs)
        paths << s.root;
    return paths;
}

std::vector<RunState::BackupDisk> Runs::backupDisks(const std::vector<QUrl> &destinations) const
{
    QStringList paths;
    for (const QUrl &d : destinations)
        paths << d.toLocalFile();
    return backupDisks(m_sources.volumes(), paths);
}

std::vector<RunState::BackupDisk> Runs::backupDisks(const std::vector<VolumeInfo> &volumes, const QStringList &destinations)
{
    std::vector<RunState::BackupDisk> disks;
    for (const QString &path : destinations) {
        QString diskPath = path, name;
        // The deepest listed volume holding the folder, else the mount the system names.
        const VolumeInfo *best = nullptr;
        for (const VolumeInfo &v : volumes)
            if ((path == v.url || path.startsWith(v.url == QLatin1String("/") ? v.url : v.url + u'/'))
                && (!best || v.url.size() > best->url.size()))
                best = &v;
        if (best) {
            diskPath = best->url;
            name = best->name;
        } else if (const QStorageInfo storage(path); storage.isValid()) {
            diskPath = storage.rootPath();
            name = storage.name();
        }
        if (name.isEmpty())
            name = QFileInfo(QDir::cleanPath(path)).fileName();
        auto same = std::find_if(disks.begin(), disks.end(), [&](const auto &k) { return k.path == diskPath; });
        if (same != disks.end())
            same->destinations.push_back(path);
        else
            disks.push_back({diskPath, name, {path}});
    }
    return disks;
}

std::optional<QStringList> Runs::recordDisks(const QStringList &backups) const
{
    const std::vector<VolumeInfo> volumes = m_sources.volumes();
    QStringList out;
    bool named = false;
    for (const QString &backup : backups) {
        const QString name = VolumeInfo::diskName(volumes, backup);
        named = named || !name.isEmpty();
        out << name;
    }
    return named ? std::optional(out) : std::nullopt;
}

void Runs::startNext()
{
    const std::shared_ptr<RunLoop> loop = m_loop;
    if (!loop || loop->nextIndex >= loop->specs.size() || !m_run || m_run->cancelling)
        return;
    const int index = int(loop->nextIndex++);
    std::shared_ptr<CardEngine> engine = m_engineFactory ? m_engineFactory() : std::make_shared<EngineCard>();
    loop->engines[index] = engine;
    RunState r = *m_run;
    r.cards[size_t(index)].status = Status::running;
    setRun(std::move(r));

    const std::weak_ptr<RunLoop> weak = loop;
    ++s_enginesOut;
    loop->pool->start([owner = m_owner, weak, engine, index, spec = loop->specs[size_t(index)], folders = loop->destinations,
                       project = loop->project, options = loop->options]() mutable {
        auto outcome = std::make_shared<Result<CardRecord>>(
            engine->run(spec, folders, project, options, [owner, weak, index](const OffloadEngine::Progress &p) {
                MainThread::post([owner, weak, index, p] {
                    if (Runs *runs = owner->runs)
                        runs->runEvent(weak.lock(), index, [&p](CardRunState &c) {
                            if (c.status == Status::running && p.sequence > c.progress.sequence)
                                c.take(p);
                        }, false);
                });
            }));
        engine.reset();
        MainThread::post([owner, weak, index, outcome] {
            if (Runs *runs = owner->runs)
                runs->cardCopied(weak.lock(), index, *outcome);
        });
        --s_enginesOut;
    });
}

void Runs::cardCopied(const std::shared_ptr<RunLoop> &loop, int index, Result<CardRecord> &outcome)
{
    // A card left on a silent drive by a cancel has ended already: its late word is dropped.
    if (!loop || loop != m_loop || !m_run || loop->engines.erase(index) == 0)
        return;
    // Named now, from what the model lists: the record keeps which disk each backup is on.
    if (outcome)
        outcome.value().destinationDisks = recordDisks(outcome.value().destinations);
    const std::weak_ptr<RunLoop> weak = loop;
    runEvent(loop, index, [&](CardRunState &c) {
        // An engine that ended as the cancel came, or before it was heard here, ends
        // cancelled too: nothing is filed after a cancel.
        if (outcome ? loop->cancelled->load() : outcome.error().kind == OffloadError::Kind::cancelled) {
            markCancelled(c);
        } else if (!outcome) {
            const OffloadError &e = outcome.error();
            c.status = Status::failed;
            c.error = e.message.startsWith(u'“' + c.cardName + u'”') ? e.message
                                                                     : c.cardName + u'：' + e.message;
        } else if (!loop->redistributing) {
            c.status = Status::analyzing;
            ++loop->pendingAnalyses;
            loop->analysing.insert(index);
            // The record goes on by pointer: on this thread nothing walks or copies its files.
            auto record = std::make_shared<CardRecord>(std::move(outcome.value()));
            loop->analysis->start([owner = m_owner, weak, index, record, thumbs = loop->thumbs,
                                   folder = m_thumbnailFolder, analyse = m_cardAnalysis, cancelled = loop->cancelled] {
                // Never into what stands in the place of the history's drive while it is away.
                const std::optional<QString> into = folder ? folder() : std::optional(thumbs);
                // A cancelled card ends without a look at its clips.
                if (cancelled->load()) {
                } else if (analyse) {
                    analyse(*record, into.value_or(QString()));
                } else {
                    MediaInspector::enrich(*record, into, {}, [cancelled] { return cancelled->load(); });
                }
                // The run's copy is made here too: the history keeps the other.
                auto shown = std::make_shared<const CardRecord>(*record);
                MainThread::post([owner, weak, index, shown, record] {
                    if (Runs *runs = owner->runs)
                        runs->cardInspected(weak.lock(), index, shown, record);
                });
            });
        } else if (finishRedistribution(outcome.value(), *loop->redistributing, c,
                                        [this, weak, index](CardUpdate settle) {
                                            const auto loop = weak.lock();
                                            if (!loop || loop != m_loop || !m_run)
                                                return;
                                            RunState r = *m_run;
                                            settle(r.cards[size_t(index)]);
                                            setRun(std::move(r));
                                            --loop->pendingAnalyses;
                                            endLoopIfDone();
                                        })) {
            // A copy once more: no analysis; the card ends once its record is saved.
            ++loop->pendingAnalyses;
        }
    }, true);
}

// Why a copy once more failed, from what its record holds: a file, a manifest not written, or
// copies not read back from the drive; never inferred from what did not happen.
QString Runs::redistributionFailure(const CardRecord &record)
{
    const std::vector<FileRecord> failed = record.failedFiles();
    if (!failed.empty())
        return failed.front().relPath + QStringLiteral(" · ") + failed.front().error.value_or(QStringLiteral("文件校验未通过"));
    if (!record.mhlComplete()) {
        // The one sentence every place says a missing manifest with.
        const QString sentence = Verdicts::sentence(Verdicts::Reason::manifestNotWritten);
        if (record.manifestErrors && !record.manifestErrors->isEmpty())
            return sentence + QStringLiteral("：") + record.manifestErrors->join(QStringLiteral("；")) + QStringLiteral("。");
        return sentence + QStringLiteral("。");
    }
    const QStringList unread = record.notReadBack.value_or(QStringList());
    if (unread.isEmpty())
        return QStringLiteral("新备份未回读。");
    return QStringLiteral("新备份未回读：") + unread.join(QStringLiteral("；")) + QStringLiteral("。");
}

bool Runs::finishRedistribution(const CardRecord &record, const QUuid &updating, CardRunState &card,
                                    std::function<void(CardUpdate)> filed)
{
    card.record = record;
    card.status = Status::failed;
    if (!record.success()) {
        card.error = redistributionFailure(record);
        return false;
    }
    // Every file is verified; the card is done once the record carries its new folder on disk.
    card.status = Status::running;
    m_followUps.fileCopy(record, updating, [filed](std::optional<QString> failure) {
        if (failure)
            return filed([why = *failure](CardRunState &c) {
                c.status = Status::failed;
                c.error = QStringLiteral("文件已通过校验，保存新备份位置失败：") + why;
            });
        filed([](CardRunState &c) {
            c.status = Status::completed;
            c.error.reset();
        });
    });
    return true;
}

void Runs::runEvent(const std::shared_ptr<RunLoop> &loop, int index, std::function<void(CardRunState &)> apply,
                        bool copied)
{
    if (!loop || loop != m_loop || loop->ended)
        return;
    if (!m_run) {
        loop->ended = true;
        return;
    }
    CardRunState c = m_run->cards.at(size_t(index));
    const int64_t sequence = c.progress.sequence;
    const Status status = c.status;
    apply(c);
    if (!copied && c.progress.sequence == sequence && c.status == status)
        return;   // a stale snapshot
    RunState r = *m_run;
    r.cards[size_t(index)] = std::move(c);
    setRun(std::move(r));
    if (copied)
        startNext();
    endLoopIfDone();
}

void Runs::cardInspected(const std::shared_ptr<RunLoop> &loop, int index,
                             std::shared_ptr<const CardRecord> shown, std::shared_ptr<CardRecord> kept)
{
    if (!loop || loop != m_loop || loop->ended || !m_run || loop->analysing.erase(index) == 0)
        return;
    if (loop->cancelled->load()) {
        RunState r = *m_run;
        markCancelled(r.cards[size_t(index)]);
        setRun(std::move(r));
        --loop->pendingAnalyses;
        endLoopIfDone();
        return;
    }
    const CardRecord &record = *shown;
    const auto cardText = [this, index] { return m_run->cards.at(size_t(index)).cardName; };
    {
        RunState r = *m_run;
        CardRunState &c = r.cards[size_t(index)];
        c.record = shown;
        if (auto why = ResultText::cardError(record))
            c.error = *why;
        setRun(std::move(r));
    }
    // The card shows completed only once its record is on disk.
    const std::weak_ptr<RunLoop> weak = loop;
    const bool success = record.success();
    m_history.changeHistory(
        [this, kept](std::vector<CardRecord> &h) {
            m_history.markUnfiled(kept->id);
            h.push_back(std::move(*kept));
        },
        [this, weak, index, success] {
            const auto loop = weak.lock();
            Q_EMIT recordsSaved();
            if (!loop || loop != m_loop || !m_run)
                return;
            RunState r = *m_run;
            r.cards[size_t(index)].status = success ? Status::completed : Status::failed;
            setRun(std::move(r));
            --loop->pendingAnalyses;
            endLoopIfDone();
        },
        [this, weak, index, cardText, success, id = shown->id](const OffloadError &e) {
            m_history.markUnsaved(id);
            const auto loop = weak.lock();
            if (!loop || loop != m_loop || !m_run)
                return;
            RunState r = *m_run;
            CardRunState &c = r.cards[size_t(index)];
            c.status = Status::failed;
            // Said of files that passed only: a card that failed keeps its own reason first.
            c.recordUnsaved = true;
            c.unsavedWhy = m_history.unsavedReason();
            if (success)
                c.error = cardText() + QStringLiteral("：文件已通过校验，拷卡记录保存失败：") + e.message;
            else
                c.error = (c.error ? *c.error + QStringLiteral("；") : cardText() + QStringLiteral("：")) + QStringLiteral("拷卡记录保存失败：") + e.message;
            setRun(std::move(r));
            loop->unsaved.push_back(index);
            --loop->pendingAnalyses;
            endLoopIfDone();
        });
}

void Runs::endLoopIfDone()
{
    const std::shared_ptr<RunLoop> loop = m_loop;
    if (!loop || loop->ended || !loop->engines.empty() || loop->pendingAnalyses > 0)
        return;
    loop->ended = true;
    if (m_run && loop->remembered) {
        const auto results = m_run->results();
        if (std::any_of(results.begin(), results.end(), [](const CardRecord &r) { return r.success(); })) {
            m_copySettings.rememberCopy(loop->project, *loop->remembered);
        }
    }
    // Records whose save failed are in the history still: one more save may file them. The run
    // ends after it, so that its sound and notice tell how the cards finally stand.
    if (loop->unsaved.empty()) {
        finishRun(loop->project);
        return;
    }
    const std::vector<int> unsaved = loop->unsaved;
    m_history.changeHistory([](std::vector<CardRecord> &) {}, [this, loop, unsaved] {
        Q_EMIT recordsSaved();
        if (!m_run || m_loop != loop)
            return;
        RunState r = *m_run;
        for (int i : unsaved) {
            CardRunState &c = r.cards[size_t(i)];
            if (!c.record)
                continue;
            c.status = c.record->success() ? Status::completed : Status::failed;
            c.recordUnsaved = false;
            c.error = ResultText::cardError(*c.record);
        }
        setRun(std::move(r));
        finishRun(loop->project);
    }, [this, loop, unsaved](const OffloadError &) {
        if (m_loop != loop)
            return;
        // Failed once more, maybe for another cause now: the cards say the last one.
        if (m_run) {
            RunState r = *m_run;
            for (int i : unsaved)
                if (r.cards[size_t(i)].recordUnsaved)
                    r.cards[size_t(i)].unsavedWhy = m_history.unsavedReason();
            setRun(std::move(r));
        }
        finishRun(loop->project);
    });
}

void Runs::finishRun(const QString &project)
{
    if (!m_run)
        return;
    RunState r = *m_run;
    for (CardRunState &c : r.cards)
        if (c.status == Status::queued) {
            c.status = Status::cancelled;
            c.error = c.cardName + QStringLiteral("：已取消，尚未拷贝。");
        }
    if (m_loop)
        m_loop->activity.end();
    r.finished = true;
    m_copyingPaths.clear();
    setRun(r);
    if (m_copySettings.soundOn())
        (m_soundPlayer ? m_soundPlayer : SoundPlayer(SystemSounds::play))(r.allGood() ? "complete" : "dialog-error");
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        const auto windows = app->topLevelWindows();
        if (!windows.isEmpty())
            windows.first()->alert(0);
        if (m_copySettings.notifyOnCompletion() && !r.cancelling && app->applicationState() != Qt::ApplicationActive) {
            const QString title = r.allGood()       ? QStringLiteral("拷卡完成：全部通过校验")
                                  : r.onlyUnsaved() ? QStringLiteral("拷卡结束：文件已通过校验，拷卡记录未保存")
                                                    : QStringLiteral("拷卡结束：有文件未通过");
            CompletionNotifications::post(title, ResultText::notificationBody(r, project));
        }
    }
    if (m_copySettings.autoEject() && !r.redistribution)
        for (const CardRecord &rec : r.results())
            if (rec.success() && m_sources.isVolume(QUrl::fromLocalFile(rec.sourcePath)))
                m_sources.eject(QUrl::fromLocalFile(rec.sourcePath));
    m_sources.requestVolumes(false);
    m_followUps.prepareProxies(r.results(), r.proxyPreset, project);
}

void Runs::cancel()
{
    if (!m_run || m_run->finished || m_run->cancelling)
        return;
    // Every card at once, before anything else runs on this thread: the engines that copy,
    // the cards that wait for a slot (startNext reads `cancelling`) and the cards copied but
    // not yet filed (analysed or about to be).
    if (m_loop) {
        m_loop->cancelled->store(true);
        for (auto &[i, e] : m_loop->engines)
            e->cancel();
    }
    RunState r = *m_run;
    r.cancelling = true;
    setRun(std::move(r));
    leaveSilentWorkBehind();
}

void Runs::watchDrive(const std::weak_ptr<RunLoop> &weak, size_t i)
{
    const auto loop = weak.lock();
    if (!loop || loop != m_loop || loop->ended)
        return;
    const QString path = loop->watches[i].path;
    // statvfs, not stat: a FUSE drive answers a stat from the kernel's cache for a while after
    // it stopped, never a statvfs.
    VolumeProbe::instance().look(QStringLiteral("run:") + path, [path] {
        struct statvfs sv;
        (void)::statvfs(QFile::encodeName(path).constData(), &sv);
    }, this, [this, weak, i](bool answered) {
        const auto loop = weak.lock();
        if (!loop || loop != m_loop || loop->ended)
            return;
        if (loop->watches[i].silent == answered) {
            loop->watches[i].silent = !answered;
            showSilence();
            leaveSilentWorkBehind();
        }
        QTimer::singleShot(kLookEveryMs, this, [this, weak, i] { watchDrive(weak, i); });
    }, kLookPatienceMs);
}

void Runs::showSilence()
{
    if (!m_loop || !m_run)
        return;
    QStringList names;
    for (const RunLoop::Watch &w : m_loop->watches)
        if (w.silent && !names.contains(w.name))
            names << w.name;
    if (names == m_run->silentDrives)
        return;
    RunState r = *m_run;
    r.silentDrives = names;
    setRun(std::move(r));
}

void Runs::leaveSilentWorkBehind()
{
    const std::shared_ptr<RunLoop> loop = m_loop;
    if (!loop || loop->ended || !m_run || !m_run->cancelling)
        return;
    const auto stuck = [&](int card) {
        return std::any_of(loop->watches.begin(), loop->watches.end(),
                           [&](const RunLoop::Watch &w) { return w.silent && (w.card < 0 || w.card == card); });
    };
    RunState r = *m_run;
    bool left = false;
    for (auto it = loop->engines.begin(); it != loop->engines.end();) {
        if (!stuck(it->first)) {
            ++it;
            continue;
        }
        markCancelled(r.cards[size_t(it->first)]);
        loop->leftBehind.insert(it->first);
        it = loop->engines.erase(it);
        left = true;
    }
    for (auto it = loop->analysing.begin(); it != loop->analysing.end();) {
        if (!stuck(*it)) {
            ++it;
            continue;
        }
        markCancelled(r.cards[size_t(*it)]);
        loop->leftBehind.insert(*it);
        --loop->pendingAnalyses;
        it = loop->analysing.erase(it);
        left = true;
    }
    if (!left)
        return;
    setRun(std::move(r));
    endLoopIfDone();
}

void Runs::markCancelled(CardRunState &card)
{
    card.status = Status::cancelled;
    card.record.reset();
    card.error = card.cardName + QStringLiteral("：已取消。已完成的文件均已校验，下次备份到同一文件夹可续拷。");
}
