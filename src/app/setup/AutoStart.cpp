/*
 * Starts a copy without a click when a new card appears, with the project, folders and choices of
 * the most recent remembered copy. A card waits in m_pendingCards until its scan is done;
 * consider() then looks at the drives, the targets and the room, and beginCountdown() shows the
 * countdown. At its end the card is fingerprinted again and the folders are looked at again before
 * countdownEnded() starts the copy. The slow looks run elsewhere and answer later, so the
 * conditions are tested anew after each answer. automaticCopy() relies on the last look kept in
 * m_rememberedOnline, which lookAtRemembered() must fill first.
 */
#include "AutoStart.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include "OffloadEngine.h"
#include "PlatformFiles.h"
#include "TaskClock.h"
#include "history/HistoryRecords.h"
#include "platform/CardScanner.h"
#include "settings/CopyChoices.h"
#include "setup/SetupProjects.h"
#include "setup/SetupRun.h"
#include "platform/DriveAsk.h"
#include "platform/MainThread.h"
#include "platform/VolumeProbe.h"
#include "platform/VolumeProvider.h"

#include <algorithm>

AutoStart::AutoStart(const Peers &peers, std::function<int()> delayMs, QObject *parent)
    : QObject(parent), m_cards(peers.cards), m_policy(peers.scene), m_history(peers.history), m_run(peers.run),
      m_projects(peers.projects), m_choices(peers.choices), m_clock(&TaskClock::system()), m_delayMs(std::move(delayMs))
{
}

AutoStart::~AutoStart() = default;

// Only cards that are new since the previous detection become pending: with A before and A and B
// now, just B is added. Cards that have left are dropped first, even when no automatic start is
// allowed.
void AutoStart::cardsDetected(const QSet<QString> &detected, const QSet<QString> &previous, bool allowAutoStart)
{
    m_pendingCards.intersect(detected);
    // A countdown shown for a card that left is the automatic start's to cancel (recheck).
    if (allowAutoStart && mayStart())
        for (const QString &path : detected)
            if (!previous.contains(path))
                m_pendingCards.insert(path);
}

void AutoStart::cardScanned(const QString &path)
{
    // remove() is true once per pending card, so a second scan of the same card does not consider
    // it again.
    if (m_pendingCards.remove(path))
        consider(path);
}

void AutoStart::cardHandedIn(const QString &path)
{
    if (!mayStart())
        return;
    // A card whose scan is already finished is considered at once; otherwise it waits for
    // cardScanned().
    if (m_cards.finishedScan(path))
        consider(path);
    else
        m_pendingCards.insert(path);
}

// Works out what would be copied for this card right now, or none when something stands against
// it. It changes nothing, so it is asked again at each stage and the answers are compared.
std::optional<AutoStart::AutomaticCopy> AutoStart::automaticCopy(const QString &url) const
{
    if (!mayStart())
        return std::nullopt;
    const auto cards = m_cards.waitingCards();
    if (std::none_of(cards.begin(), cards.end(), [&](const VolumeInfo &v) { return v.url == url; }))
        return std::nullopt;
    const auto recent = m_run.mostRecentCopy();
    if (!recent)
        return std::nullopt;
    const auto &[projectName, copy] = *recent;
    const QUrl card = QUrl::fromLocalFile(url);
    // The last look counts only if it was made for the folders of the copy that is most recent
    // now. After another copy has been remembered, it would speak of the wrong folders.
    if (!m_rememberedOnline || m_rememberedOnline->copy.destinations != copy.destinations)
        return std::nullopt;
    const auto &destinations = m_rememberedOnline->online;
    // None here means that a remembered folder was missing, replaced or not writable, or that the
    // drives did not answer in time. The card itself may not be one of its own destinations.
    if (!destinations || std::find(destinations->begin(), destinations->end(), card) != destinations->end())
        return std::nullopt;
    CopyPreferences prefs;
    prefs.strict = copy.strict;
    prefs.hashes = copy.hashes;
    prefs.manifest = copy.manifest;
    // The layout is remembered as raw text, so a name that is no case here falls back to roll.
    prefs.folders = fromRaw<BackupFolderStructure>(copy.folderStructure).value_or(BackupFolderStructure::roll);
    prefs.proxy = copy.proxy.value_or(ProxyChoice{m_choices.proxyOn(), m_choices.proxyPreset()});

    const auto p = m_projects.project(projectName);
    // The project's choices over the remembered copy's, drive folders or not: the team's
    // settings are what a copy into the project is made with.
    if (p)
        m_projects.applyChoicesOf(*p, prefs);
    if (!p || p->settings.drives.empty())
        return AutomaticCopy{projectName, prefs, *destinations};
    // Every drive folder of the project must be online.
    const std::vector<QUrl> mounted = m_projects.mountedFolders(*p);
    // With three drive folders in the project and two mounted, 2 differs from 3 and nothing
    // starts, rather than making fewer backups than the project asks for.
    if (mounted.size() != p->settings.drives.size() || std::find(mounted.begin(), mounted.end(), card) != mounted.end())
        return std::nullopt;
    return AutomaticCopy{projectName, prefs, mounted};
}

// Refreshes m_rememberedOnline, then calls then(): at once when no copy is remembered, otherwise
// after the look has answered or run out of time. The copy is taken by value, so the answer is
// stored with the very folders that were looked at.
void AutoStart::lookAtRemembered(std::function<void()> then)
{
    const auto recent = m_run.mostRecentCopy();
    if (!recent) {
        m_rememberedOnline.reset();
        return then();
    }
    auto online = std::make_shared<std::optional<std::vector<QUrl>>>();
    const RememberedCopy copy = recent->second;
    VolumeProbe::instance().look(
        QStringLiteral("autostart-remembered"), [copy, online] { *online = copy.onlineDestinations(); }, this,
        [this, copy, online, then = std::move(then)](bool answered) {
            // Without an answer the look may still be writing its result, so the result is not
            // read and the folders count as offline.
            m_rememberedOnline = RememberedOnline{copy, answered ? *online : std::nullopt};
            then();
        },
        DriveAsk::kPatienceMs);
}

// Runs the checks as a chain of callbacks: remembered folders, targets, room, countdown. Any link
// may find this object gone, a countdown already running or the card no longer worth it, and then
// ends the chain. A plain failure is silent; only a refusal for room is announced.
void AutoStart::consider(const QString &url)
{
    if (m_countdown || !worth(url))
        return;
    QPointer<AutoStart> self(this);
    lookAtRemembered([self, url] {
        if (!self || self->m_countdown || !self->worth(url))
            return;
        const auto plan = self->automaticCopy(url);
        if (!plan)
            return;
        const auto cards = self->m_cards.waitingCards();
        const auto volume = std::find_if(cards.begin(), cards.end(), [&](const VolumeInfo &v) { return v.url == url; });
        if (volume == cards.end())
            return;
        // The checks the run will make, silently, on the targets' drives off this thread.
        const SetupProjects::CopyPlan targets =
            self->m_projects.copyPlan(plan->destinations, plan->project, plan->preferences.folders);
        // The subfolder is built from today's date and the card's name, as the copy itself would
        // use, so the validation sees the real target.
        const SourceSpec spec{url, volume->name,
                              BackupFolderLayout::subpath(plan->preferences.folders, plan->project,
                                                          self->m_clock->date(), volume->name,
                                                          targets.includeProject, QTimeZone::systemTimeZone())};
        auto valid = std::make_shared<bool>(false);
        VolumeProbe::instance().look(
            QStringLiteral("autostart-targets:") + url,
            [spec, folders = targets.destinations, valid] {
                QStringList existing;
                for (const QUrl &t : folders)
                    if (QFileInfo::exists(t.toLocalFile()))
                        existing << t.toLocalFile();
                *valid = bool(OffloadEngine::validate(spec, existing));
            },
            self, [self, url, plan = *plan, valid, spec, folders = targets.destinations](bool answered) {
                // The order matters: the shared result is read only once the look is known to have
                // answered.
                if (!self || !answered || !*valid || self->m_countdown || !self->worth(url))
                    return;
                QStringList paths;
                for (const QUrl &t : folders)
                    paths << t.toLocalFile();
                // Room, counted as the start counts it: no countdown ends in a refusal for room.
                self->m_run.roomBeforeStart({spec}, paths, self, [self, url, plan](std::optional<QString> refusal) {
                    // No value ends the attempt silently, a text is the reason to show, and an
                    // empty text means there is room.
                    if (!self || !refusal || self->m_countdown || !self->worth(url))
                        return;
                    if (!refusal->isEmpty()) {
                        Q_EMIT self->notStarted(*refusal);
                        return;
                    }
                    // The checks above hold only for the project and folders they were made with,
                    // so a plan that differs in either is dropped. Otherwise the newer one is
                    // used, with its current preferences.
                    const auto now = self->automaticCopy(url);
                    if (now && now->project == plan.project && now->destinations == plan.destinations)
                        self->beginCountdown(url, *now);
                });
            },
            DriveAsk::kPatienceMs);
    });
}

// Needs a finished scan with a fingerprint of at least one file, so an empty card starts nothing,
// and neither does one that was copied before.
bool AutoStart::worth(const QString &url) const
{
    const CardScan *scan = m_cards.finishedScan(url);
    if (!scan || !scan->fingerprint || scan->fingerprint->fileCount < 1)
        return false;
    return !m_cards.copiedBefore(url) && mayStart();
}

void AutoStart::beginCountdown(const QString &url, const AutomaticCopy &plan)
{
    const auto cards = m_cards.waitingCards();
    const auto volume = std::find_if(cards.begin(), cards.end(), [&](const VolumeInfo &v) { return v.url == url; });
    const CardScan *scan = m_cards.finishedScan(url);
    if (volume == cards.end() || !scan || !scan->fingerprint)
        return;
    const SourceItem source{QUuid::createUuid(), QUrl::fromLocalFile(url), volume->name};
    // Read once, so that the deadline shown and the wait below agree even if the setting changes
    // in between.
    const int length = delay();
    m_countdown = Countdown{source, countdownDiskNames(plan.destinations, m_cards.listedVolumes()),
                            m_clock->date().addMSecs(length)};
    Q_EMIT countdownChanged();

    // This object stands for one countdown: the wait is tied to it, and m_task points to it only
    // while that countdown is the current one.
    auto *task = new QObject(this);
    // A copy of the fingerprint as the countdown starts. The card must still match it at the end.
    const CardFingerprint kept = *scan->fingerprint;
    m_task = task;
    m_clock->after(length, task, [this, task, url, kept, plan, source] {
        task->deleteLater();
        // A countdown called off is over, whenever its wait ends.
        if (m_task != task)
            return;
        const auto recent = m_run.mostRecentCopy();
        // A first check on what is already known, before the card is read again.
        if (!recent || !automaticCopy(url)) {
            cancel();
            return;
        }
        // Each countdown gets its own flag, shared with the worker. cancel() sets it to stop the
        // fingerprinting, and its address tells a late result from that of a newer countdown.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        m_cancel = cancelled;
        // Reading the card and asking the drives can take long, so both happen on the pool. The
        // members are touched again only in the function posted back to the main thread.
        m_pool.start([this, url, kept, plan, source, cancelled, copy = recent->second] {
            auto fresh = OffloadEngine::fingerprint(url, [cancelled] { return cancelled->load(); });
            std::optional<CardFingerprint> now;
            if (fresh)
                now = fresh.value();
            // The drives once more, as the copy is about to start onto them.
            const auto online = DriveAsk::within<std::optional<std::vector<QUrl>>>(
                                    [copy] { return copy.onlineDestinations(); }).value_or(std::nullopt);
            MainThread::post(this, [this, url, kept, plan, source, cancelled, now, copy, online] {
                if (cancelled->load() || m_cancel != cancelled)
                    return;
                // Must be stored before countdownEnded(), whose automaticCopy() decides from it.
                m_rememberedOnline = RememberedOnline{copy, online};
                if (!now || !(*now == kept)) {
                    cancel();   // the card was changed or swapped
                    return;
                }
                countdownEnded(url, kept, plan, source);
            });
        });
    });
}

void AutoStart::countdownEnded(const QString &url, const CardFingerprint &kept, const AutomaticCopy &plan,
                              const SourceItem &source)
{
    const std::vector<CardRecord> &history = m_history.records();
    // The card may have been copied by other means during the countdown. Only a successful record
    // with the same fingerprint counts; a failed copy does not stop this one.
    const bool copied = std::any_of(history.begin(), history.end(), [&](const CardRecord &r) {
        return r.success() && r.fingerprint && *r.fingerprint == kept;
    });
    const auto now = automaticCopy(url);
    if (copied || !now || now->project != plan.project || now->destinations != plan.destinations) {
        cancel();
        return;
    }
    m_cancel.reset();
    // Clears the countdown before the copy begins, and with it the cards still pending.
    cancel();
    // The preferences come from the fresh plan, so a choice changed during the countdown still
    // applies, whereas a changed project or destination has already called it off.
    m_run.startNewCopy({source}, now->destinations, now->project, now->preferences, m_clock->date());
    Q_EMIT automaticCopyStarted(now->project);
}

// May be called at any time: with no countdown shown it emits nothing. Pending cards are forgotten
// too, so a scan that finishes just afterwards does not bring up a new countdown.
void AutoStart::cancel()
{
    // Its timeout may still come before the deletion does; it is no longer the task then.
    if (m_task)
        m_task->deleteLater();
    m_task.clear();
    if (m_cancel)
        m_cancel->store(true);
    m_cancel.reset();
    m_pendingCards.clear();
    if (m_countdown) {
        m_countdown.reset();
        Q_EMIT countdownChanged();
    }
}

// Ends a countdown whose plan no longer stands, for instance because its card has left. It uses
// the last look at the remembered folders; a fresh one is made when the countdown ends.
void AutoStart::recheck()
{
    if (m_countdown && !automaticCopy(m_countdown->source.url.toLocalFile()))
        cancel();
}

QVariant AutoStart::countdownValue() const
{
    // An invalid QVariant reaches QML as undefined, which is how a view tells that no countdown is
    // running.
    if (!m_countdown)
        return {};
    const SourceItem &source = m_countdown->source;
    return QVariantMap{{QStringLiteral("source"),
                        QVariantMap{{QStringLiteral("url"), source.url}, {QStringLiteral("cardName"), source.cardName}}},
                       {QStringLiteral("diskNames"), m_countdown->diskNames},
                       {QStringLiteral("deadline"), m_countdown->deadline}};
}

QStringList AutoStart::countdownDiskNames(const std::vector<QUrl> &destinations, const std::vector<VolumeInfo> &volumes)
{
    // Two backups are told apart by their drives: their folders are often both "Backups". A
    // drive the list lacks is asked for its label; the system's own disk names no backup.
    QStringList names;
    // One entry per destination, in the same order, so two folders on one drive are both listed.
    for (const QUrl &d : destinations)
        names << VolumeInfo::labelOf(volumes, d.isLocalFile() ? d.toLocalFile() : d.path());
    return names;
}
