// Automatic start: a card inserted while the window is idle is copied after a ten-second
// countdown to the newest project's remembered drives, unless anything changed meanwhile.
#include "AppModel.h"
#include "settings/CopySettings.h"

#include "account/AuthStore.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QGuiApplication>
#include <QTimeZone>
#include <QTimer>
#include <QWindow>

#include <algorithm>

// Tested anew at each stage of an automatic start through automaticCopy(), so a condition that
// turns false during the countdown still stops the copy at the next stage.
bool AppModel::canConsiderAutomaticStart() const
{
    const auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // m_auth is tested before account() is called on it. modalWindow() catches Qt's own modal
    // windows, modalOpen() the sheets and overlays the views report.
    return m_copySettings->autoStart() && m_autoStartVisible && m_auth && m_auth->account()
        && (m_screen.kind == Screen::Kind::home || m_screen.kind == Screen::Kind::project) && !m_run
        && !updaterWorking() && !m_quitting && !m_report && m_alert.isEmpty()
        && !(app && app->modalWindow()) && !modalOpen();
}

// Works the plan out from the present state on each call and keeps nothing. It runs when the
// countdown begins, when the timer fires and after the card is read again, so the last two can
// notice what changed in between.
std::optional<AppModel::AutomaticCopy> AppModel::automaticCopy(const QString &url) const
{
    if (!canConsiderAutomaticStart())
        return std::nullopt;
    const auto cards = detectedCards();
    if (std::none_of(cards.begin(), cards.end(), [&](const VolumeInfo &v) { return v.url == url; }))
        return std::nullopt;
    const auto recent = mostRecentCopy();
    if (!recent)
        return std::nullopt;
    const auto &[projectName, copy] = *recent;
    const QUrl card = QUrl::fromLocalFile(url);
    // A card that is itself one of the destinations would be copied onto itself, so it gets no
    // plan.
    auto destinations = copy.onlineDestinations();
    if (!destinations || std::find(destinations->begin(), destinations->end(), card) != destinations->end())
        return std::nullopt;
    CopyPreferences prefs;
    prefs.strict = copy.strict;
    prefs.hashes = copy.hashes;
    prefs.manifest = copy.manifest;
    // A folder structure that cannot be read falls back to roll; a copy that recorded no proxy
    // choice takes the one in the settings.
    prefs.folders = fromRaw<BackupFolderStructure>(copy.folderStructure).value_or(BackupFolderStructure::roll);
    prefs.proxy = copy.proxy.value_or(ProxyChoice{m_copySettings->proxyOn(), m_copySettings->proxyPreset()});

    const auto p = project(projectName);
    // Without a known project, or with one that remembers no drives, the card goes where the
    // latest copy went.
    if (!p || p->settings.drives.empty())
        return AutomaticCopy{projectName, prefs, *destinations};
    // Every drive folder of the project must be online.
    const std::vector<QUrl> mounted = mountedFolders(*p);
    // With three drives remembered and two mounted, 2 is not 3 and there is no plan: a card is not
    // started by itself with fewer backups than the project asks for.
    if (mounted.size() != p->settings.drives.size() || std::find(mounted.begin(), mounted.end(), card) != mounted.end())
        return std::nullopt;
    // What the project sets replaces the latest copy's choice one by one; what it leaves unset, or
    // holds in a form that cannot be read, stays as it was.
    if (p->settings.strict)
        prefs.strict = *p->settings.strict;
    if (p->settings.structure)
        if (const auto layout = fromRaw<BackupFolderStructure>(*p->settings.structure))
            prefs.folders = *layout;
    if (p->settings.proxy)
        if (const auto preset = fromRaw<ProxyPreset>(p->settings.proxy->preset))
            prefs.proxy = ProxyChoice{p->settings.proxy->on, *preset};
    return AutomaticCopy{projectName, prefs, mounted};
}

// Ends without an alert wherever a check fails, since nobody asked for this copy. One countdown
// runs at a time: a second card does not replace the first.
void AppModel::considerAutomaticStart(const QString &url)
{
    if (m_countdown)
        return;
    const auto scan = m_cardScans.constFind(url);
    // A card whose scan is missing, unfinished or found no file is passed over.
    if (scan == m_cardScans.constEnd() || !scan->fingerprint || scan->fingerprint->fileCount < 1)
        return;
    if (duplicateRecord(url))
        return;
    const auto plan = automaticCopy(url);
    if (!plan)
        return;
    const auto cards = detectedCards();
    const auto volume = std::find_if(cards.begin(), cards.end(), [&](const VolumeInfo &v) { return v.url == url; });
    if (volume == cards.end())
        return;
    const SourceItem source{QUuid::createUuid(), QUrl::fromLocalFile(url), volume->name};

    // The checks the run will make, silently.
    const CopyPlan targets = copyPlan(plan->destinations, plan->project, plan->preferences.folders);
    // This spec serves only the check below; startNewCopy() gets the plan itself and a fresh time.
    const SourceSpec spec{url, volume->name,
                          BackupFolderLayout::subpath(plan->preferences.folders, plan->project,
                                                      QDateTime::currentDateTime(), volume->name,
                                                      targets.includeProject, QTimeZone::systemTimeZone())};
    // Folders not made yet are left out of what validate() is given.
    QStringList existing;
    for (const QUrl &t : targets.destinations)
        if (QFileInfo::exists(t.toLocalFile()))
            existing << t.toLocalFile();
    if (!OffloadEngine::validate(spec, existing))
        return;

    // The deadline is wall-clock time for the views to show; the copy itself waits on the timer
    // below.
    m_countdown = AutoStartCountdown{source, countdownDiskNames(plan->destinations, m_volumes),
                                     QDateTime::currentDateTime().addMSecs(m_autoStartDelay)};
    Q_EMIT countdownChanged();

    // QTimer runs on the monotonic clock.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // A coarse timer may be off by five percent, half a second in ten, and would drift from the
    // deadline shown.
    timer->setTimerType(Qt::PreciseTimer);
    // Copied, because the scan's entry may be gone or replaced by the time the timer fires.
    const CardFingerprint kept = *scan->fingerprint;
    connect(timer, &QTimer::timeout, this, [this, timer, url, kept, plan = *plan, source] {
        timer->deleteLater();
        if (!automaticCopy(url)) {
            cancelAutomaticStart();
            return;
        }
        // Shared by the model, which sets it, and the worker, which polls it while reading. The
        // worker's own reference keeps it alive after the model has dropped its one.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        m_autoStartCancel = cancelled;
        m_autoStartPool.start([this, url, kept, plan, source, cancelled] {
            auto fresh = OffloadEngine::fingerprint(url, [cancelled] { return cancelled->load(); });
            // A read that failed leaves this empty and counts as a changed card below.
            std::optional<CardFingerprint> now;
            if (fresh)
                now = fresh.value();
            QMetaObject::invokeMethod(this, [this, url, kept, plan, source, cancelled, now] {
                // A result may already be queued when the start is cancelled. The second test
                // drops one that belongs to an earlier countdown, whose flag is no longer the
                // model's.
                if (cancelled->load() || m_autoStartCancel != cancelled)
                    return;
                if (!now || !(*now == kept)) {
                    cancelAutomaticStart();   // the card was changed or swapped
                    return;
                }
                countdownEnded(url, kept, plan, source);
            }, Qt::QueuedConnection);
        });
    });
    m_autoStartTask = timer;
    timer->start(m_autoStartDelay);
}

// The last check, back on the main thread. Project and destinations must still be those counted
// down to; the preferences may have changed, and the newest are used.
void AppModel::countdownEnded(const QString &url, const CardFingerprint &kept, const AutomaticCopy &plan,
                              const SourceItem &source)
{
    // An earlier copy that failed does not count: the card may be copied again.
    const bool copied = std::any_of(m_history.begin(), m_history.end(), [&](const CardRecord &r) {
        return r.success() && r.fingerprint && *r.fingerprint == kept;
    });
    const auto now = automaticCopy(url);
    if (copied || !now || now->project != plan.project || now->destinations != plan.destinations) {
        cancelAutomaticStart();
        return;
    }
    // The read has ended, so its flag is let go first; the call below then clears the timer, the
    // waiting cards and the countdown.
    m_autoStartCancel.reset();
    cancelAutomaticStart();
    startNewCopy({source}, now->destinations, now->project, now->preferences, QDateTime::currentDateTime());
    // The page changes only if a run really began.
    if (m_run)
        setScreen(Screen::project(now->project));
}

// Stops whichever stage is under way. With nothing pending it sends no signal, so callers need not
// ask first.
void AppModel::cancelAutomaticStart()
{
    if (m_autoStartTask)
        m_autoStartTask->deleteLater();
    m_autoStartTask.clear();
    // Set before it is let go: dropping the reference alone would leave the worker reading the
    // card to its end.
    if (m_autoStartCancel)
        m_autoStartCancel->store(true);
    m_autoStartCancel.reset();
    m_pendingAutoCards.clear();
    if (m_countdown) {
        m_countdown.reset();
        Q_EMIT countdownChanged();
    }
}

void AppModel::modalOpened(const QString &name)
{
    m_modals.append(name);
    // Cancelled, not paused: closing the modal does not bring the countdown back.
    cancelAutomaticStart();
    Q_EMIT modalsChanged();
}

void AppModel::modalClosed(const QString &name)
{
    // The latest of equal names goes: closing "a" in a, b, a leaves a, b. A name that is not open
    // changes nothing.
    const qsizetype at = m_modals.lastIndexOf(name);
    if (at < 0)
        return;
    m_modals.removeAt(at);
    Q_EMIT modalsChanged();
}

QVariant AppModel::countdownValue() const
{
    if (!m_countdown)
        return {};
    const SourceItem &source = m_countdown->source;
    return QVariantMap{{QStringLiteral("source"),
                        QVariantMap{{QStringLiteral("url"), source.url}, {QStringLiteral("cardName"), source.cardName}}},
                       {QStringLiteral("diskNames"), m_countdown->diskNames},
                       {QStringLiteral("deadline"), m_countdown->deadline}};
}

QStringList AppModel::countdownDiskNames(const std::vector<QUrl> &destinations, const std::vector<VolumeInfo> &volumes)
{
    // Two backups are told apart by their drives: their folders are often both "Backups". A
    // drive the list lacks is asked for its label; the system's own disk names no backup.
    QStringList names;
    for (const QUrl &d : destinations) {
        const QString folder = QDir::cleanPath(d.isLocalFile() ? d.toLocalFile() : d.path());
        if (!VolumeInfo::holding(volumes, folder)) {
            const QStorageInfo storage(folder);
            if (storage.isValid() && storage.rootPath() != QLatin1String("/") && !storage.name().isEmpty()) {
                names << storage.name();
                continue;
            }
        }
        // Each destination gives one name, in the same order, even if two names are equal.
        names << VolumeInfo::driveName(volumes, folder);
    }
    return names;
}
