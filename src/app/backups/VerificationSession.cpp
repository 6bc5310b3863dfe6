/*
 * Verifies the folders of one request side by side and turns the findings into rows for the
 * verification sheet. start() gives each target a detached worker thread and a repeating look at
 * its drive; workers never touch the session but post progress and a final outcome to the main
 * thread. State they have in common sits in a reference-counted block that can outlive the
 * session. On the main thread, one slot per target records whether it is done, silent or in
 * progress, and the first unfinished slot is the one shown. The request and the clock have to be
 * set before start(), which takes effect once.
 */
#include "VerificationSession.h"

#include <QUrl>
#include <QVariantMap>
#include <QtQml>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "NewestMailbox.h"
#include "BackupActions.h"
#include "Backups.h"
#include "TaskClock.h"
#include "platform/FolderKey.h"
#include "platform/MainThread.h"
#include "platform/VolumeProbe.h"
#include "ui/UiTypes.h"

#include <QFile>
#include <QTimer>

#include <sys/statvfs.h>

namespace {

std::atomic<int> s_workers{0};
// A look at the drive every quarter second while a folder is read, each given the rest of the
// silence patience: a drive that stops is shown as silent within that patience.
constexpr int kLookEveryMs = 250;
// A drive that stops just after answering is looked at again 250 ms later and given up kSilenceMs
// - 500 after that. Its silence thus shows at about kSilenceMs - 250, leaving one interval spare
// for late timers.
constexpr int kLookPatienceMs = VolumeProbe::kSilenceMs - 2 * kLookEveryMs;

struct Target {
    QString folder;
    std::optional<QString> manifest;
};

std::vector<Target> targetsOf(const VerificationRequest &request)
{
    std::vector<Target> out;
    for (const VerificationRequest::Target &t : request.targets) {
        Target target{folderKey(t.folder), std::nullopt};
        // A missing manifest and one whose key comes out empty both end as nullopt, so the
        // verifier is never handed an empty manifest path.
        if (const QString manifest = t.manifest ? folderKey(*t.manifest) : QString(); !manifest.isEmpty())
            target.manifest = manifest;
        out.push_back(std::move(target));
    }
    return out;
}

bool online(const QString &folder) { return !folder.isEmpty() && BackupFolder::online(QUrl::fromLocalFile(folder)); }

// statvfs, not stat: a FUSE drive answers a stat from the kernel's cache for a while after it
// stopped, never a statvfs.
void lookAtDrive(const QString &folder)
{
    // The result is dropped because only the return of the call matters: an error, such as a path
    // that is gone, still shows that something answered.
    struct statvfs sv;
    (void)::statvfs(QFile::encodeName(folder).constData(), &sv);
}

} // namespace

// What a worker reports for its folder. The message is filled only for failed and the result only
// for verified; record() relies on the order of the kinds.
struct VerificationSession::Outcome {
    enum class Kind { failed, verified, offline, cancelled };
    Kind kind = Kind::offline;
    QString message;
    std::optional<Verifier::Result> result;
};

// Held by the session, by each running worker and by each posted delivery, so a worker stuck on a
// drive can finish after the session is gone. The folder list is filled before the first worker
// starts and keeps its size from then on, which lets workers index it without a lock.
struct VerificationSession::Shared {
    // One per target, each read by a worker of its own.
    struct Folder {
        Target target;
        std::unique_ptr<Verifier> verifier;
        NewestMailbox<Verifier::Progress> mailbox;
    };
    TaskClock *clock = nullptr;   // outlives the verifiers
    std::vector<std::unique_ptr<Folder>> folders;
    // Main thread only: cleared when the session goes, so late deliveries find nobody.
    VerificationSession *owner = nullptr;
};

VerificationSession::VerificationSession(QObject *parent) : VerificationSession(TaskClock::system(), parent) {}

VerificationSession::VerificationSession(TaskClock &clock, QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->clock = &clock;
    m_shared->owner = this;
}

VerificationSession::~VerificationSession()
{
    // Nothing is joined here, since a worker may be blocked on its drive. The verifiers are told
    // to stop, and the workers end later on their own hold of the shared block.
    m_shared->owner = nullptr;
    for (const auto &f : m_shared->folders)
        f->verifier->cancel();
}

void VerificationSession::setBackups(Backups *backups)
{
    m_backups = backups;
    // The verifiers take the clock in start(), so a later change would not reach them.
    if (backups && !m_started)
        m_shared->clock = &backups->clock();
}

int VerificationSession::workersRunning() { return s_workers.load(); }

void VerificationSession::setRequest(const QVariant &request)
{
    // A value of another type, null included, becomes a request without targets.
    setRequest(request.metaType() == QMetaType::fromType<VerificationRequest>() ? request.value<VerificationRequest>()
                                                                               : VerificationRequest{});
}

void VerificationSession::setRequest(VerificationRequest request)
{
    if (m_started)
        return;   // one session, one request
    m_request = std::move(request);
    Q_EMIT requestChanged();
}

void VerificationSession::start()
{
    if (m_started)
        return;
    m_started = true;
    for (Target &t : targetsOf(m_request)) {
        auto folder = std::make_unique<Shared::Folder>();
        folder->target = std::move(t);
        folder->verifier = std::make_unique<Verifier>(*m_shared->clock);
        if (m_cancelling)   // cancelled before it began: every folder is only looked at
            folder->verifier->cancel();
        m_shared->folders.push_back(std::move(folder));
    }
    // Slots and outcomes get their full size before any folder begins, because watchDrive() reads
    // its slot at once and later deliveries index both.
    m_slots.assign(m_shared->folders.size(), Slot{});
    m_outcomes.assign(m_shared->folders.size(), QVariantMap{});
    for (size_t i = 0; i < m_slots.size(); ++i)
        begin(i);
    showCurrent();
}

void VerificationSession::cancel()
{
    if (!m_running || m_cancelling)
        return;
    // Stays set, so that watchDrive() can also end a folder whose drive falls silent only after
    // the cancel. Folders whose drives answer end when their workers report.
    m_cancelling = true;
    for (const auto &f : m_shared->folders)
        f->verifier->cancel();
    Q_EMIT stateChanged();
    // A silent drive would hold the cancel for as long as it keeps silent.
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (!m_slots[i].done && m_slots[i].silent)
            folderDone(i, Outcome{Outcome::Kind::cancelled, {}, {}});
}

void VerificationSession::begin(size_t index)
{
    // The watch starts first because the worker's own opening question to the drive may already
    // hang.
    watchDrive(index);
    // Counted before the thread exists, so workersRunning() includes it as soon as begin()
    // returns.
    ++s_workers;
    std::thread([shared = m_shared, index]() mutable {
        Shared::Folder &folder = *shared->folders[index];
        const Target &target = folder.target;
        Outcome outcome;
        if (!online(target.folder)) {
            outcome.kind = Outcome::Kind::offline;
        } else {
            auto result = folder.verifier->verify(target.folder, target.manifest, [&shared, &folder, index](const Verifier::Progress &p) {
                // put() decides whether a delivery is needed, and that delivery takes whatever is
                // newest when it runs, so a fast reader does not flood the main thread.
                if (folder.mailbox.put(p))
                    MainThread::post([shared, index] {
                        const std::optional<Verifier::Progress> newest = shared->folders[index]->mailbox.take();
                        if (newest && shared->owner)
                            shared->owner->showProgress(index, *newest);
                    });
            });
            // Asked before the drive is checked again, so a cancelled folder is told as cancelled
            // even if its drive has gone too.
            if (!result && result.error().kind == OffloadError::Kind::cancelled) {
                outcome.kind = Outcome::Kind::cancelled;
            } else if (!online(target.folder)) {
                outcome.kind = Outcome::Kind::offline;   // gone meanwhile: whatever was found is dropped
            } else if (!result) {
                outcome.kind = Outcome::Kind::failed;
                outcome.message = result.error().errorDescription();
            } else {
                outcome.kind = Outcome::Kind::verified;
                outcome.result = std::move(*result);
            }
        }
        MainThread::post([shared, index, outcome = std::move(outcome)] {
            if (shared->owner)
                shared->owner->folderDone(index, outcome);
        });
        // Let go before the count drops: once workersRunning() is 0, no worker holds the shared
        // block, though a posted delivery still may.
        shared.reset();
        --s_workers;
    }).detach();
}

void VerificationSession::showProgress(size_t index, const Verifier::Progress &progress)
{
    // A folder ended early by a cancel may still have a worker sending progress.
    if (m_slots[index].done)
        return;
    m_slots[index].progress = progress;
    // Progress of the other folders is only kept in their slots; showCurrent() brings it up when
    // their turn comes.
    if (index == m_current) {
        m_progress = progress;
        Q_EMIT progressChanged();
    }
}

void VerificationSession::watchDrive(size_t index)
{
    if (m_slots[index].done)
        return;
    const QString path = m_shared->folders[index]->target.folder;
    // The look gets its own copy of the path, as it may still be waiting on the drive when the
    // session is gone.
    VolumeProbe::instance().look(QStringLiteral("verify:") + path, [path] { lookAtDrive(path); }, this,
                                 [this, index](bool answered) {
        if (m_slots[index].done)
            return;
        if (m_slots[index].silent != !answered) {
            m_slots[index].silent = !answered;
            showCurrent();
        }
        if (!answered && m_cancelling) {
            folderDone(index, Outcome{Outcome::Kind::cancelled, {}, {}});
            return;
        }
        // The next look is set only after this one was answered or given up, so one folder's looks
        // do not pile up. The chain ends once the slot is done.
        QTimer::singleShot(kLookEveryMs, this, [this, index] { watchDrive(index); });
    }, kLookPatienceMs);
}

void VerificationSession::showCurrent()
{
    // The first unfinished folder in target order is shown. With three folders, the second
    // finishing first changes nothing; when the first then ends, the third is shown.
    const auto first = std::find_if(m_slots.begin(), m_slots.end(), [](const Slot &s) { return !s.done; });
    const bool running = first != m_slots.end();
    const Slot none;
    const Slot &current = running ? *first : none;
    const bool moved = size_t(first - m_slots.begin()) != m_current;
    // With all folders done this equals the number of slots, an index no progress can match.
    m_current = size_t(first - m_slots.begin());
    const QString folder = running ? m_shared->folders[m_current]->target.folder : QString();
    // Only the presence of progress is compared, since showProgress() already passes on new values
    // for the current folder.
    if (moved || current.progress.has_value() != m_progress.has_value()) {
        m_progress = current.progress;
        Q_EMIT progressChanged();
    }
    if (folder != m_currentFolder || current.silent != m_silent || running != m_running) {
        m_currentFolder = folder;
        m_silent = current.silent;
        m_running = running;
        Q_EMIT stateChanged();
    }
}

void VerificationSession::folderDone(size_t index, const Outcome &outcome)
{
    // A folder ended already (cancelled while its drive kept silent): its worker's late word is dropped.
    if (m_slots[index].done)
        return;
    m_slots[index] = Slot{true, false, std::nullopt};
    // Recorded before showCurrent(), so when the last folder ends its result is in place by the
    // time the state stops running.
    record(index, outcome);
    showCurrent();
}

void VerificationSession::record(size_t index, const Outcome &outcome)
{
    // Indexed by Outcome::Kind, so both lists must keep the same order: failed is 0, cancelled is
    // 3.
    static const char *const kinds[] = {"failed", "verified", "offline", "cancelled"};
    QVariantMap entry{{QStringLiteral("folder"), m_shared->folders[index]->target.folder},
                      {QStringLiteral("outcome"), QLatin1String(kinds[int(outcome.kind)])},
                      {QStringLiteral("success"), outcome.result && outcome.result->success()},
                      // Compared but not read from the drive: why, and what to do.
                      {QStringLiteral("message"), outcome.result && outcome.result->notReadBack
                                                      ? *outcome.result->notReadBack : outcome.message}};
    // Matched files are left out, so a fully matching folder has an empty list.
    QVariantList files;
    if (outcome.result)
        for (const Verifier::FileResult &f : outcome.result->files)
            if (f.status != Verifier::Status::matched)
                files << QVariantMap{{QStringLiteral("relativePath"), f.relativePath},
                                     {QStringLiteral("label"), verifyFileLabel(rawValue(f.status), f.detail.value_or(QString()))}};
    entry.insert(QStringLiteral("files"), files);
    m_outcomes[index] = entry;
    // Outcomes come in as the drives finish; they are shown in target order.
    m_results.clear();
    // Rebuilt from scratch each time, skipping folders without an outcome. If the third folder
    // ends before the first, the rows go from third alone to first, third.
    m_rows.clear();
    for (const QVariantMap &e : m_outcomes)
        if (!e.isEmpty()) {
            m_results << e;
            addRows(e);
        }
    Q_EMIT resultsChanged();
}

// A folder becomes a head row, its verdict or file rows, and a foot row. A verified folder that
// did not succeed lists its files, preceded by a verdict only if there is a message.
void VerificationSession::addRows(const QVariantMap &result)
{
    const auto verdict = [this](const QString &text, const char *tone) {
        m_rows << QVariantMap{{QStringLiteral("kind"), QStringLiteral("verdict")}, {QStringLiteral("text"), text},
                              {QStringLiteral("tone"), QLatin1String(tone)}};
    };
    m_rows << QVariantMap{{QStringLiteral("kind"), QStringLiteral("head")}, {QStringLiteral("folder"), result.value(QStringLiteral("folder"))}};
    const QString outcome = result.value(QStringLiteral("outcome")).toString();
    const QString message = result.value(QStringLiteral("message")).toString();
    if (outcome == QLatin1String("verified") && !result.value(QStringLiteral("success")).toBool()) {
        if (!message.isEmpty())   // compared, but not read back from the drive
            verdict(message, "bad");
        for (const QVariant &f : result.value(QStringLiteral("files")).toList()) {
            QVariantMap row = f.toMap();
            row.insert(QStringLiteral("kind"), QStringLiteral("file"));
            m_rows << row;
        }
    } else if (outcome == QLatin1String("verified")) {
        verdict(QStringLiteral("全部一致 ✓"), "good");
    } else if (outcome == QLatin1String("failed")) {
        verdict(message, "bad");
    } else if (outcome == QLatin1String("offline")) {
        verdict(QStringLiteral("未连接，未复核"), "dim");
    } else {
        verdict(QStringLiteral("已取消复核"), "dim");
    }
    m_rows << QVariantMap{{QStringLiteral("kind"), QStringLiteral("foot")}};
}

void registerBackupTypes()
{
    // QML creates the session without a clock, so it runs on the system's until setBackups()
    // supplies another.
    qmlRegisterType<VerificationSession>("Zelk", 1, 0, "VerificationSession");
    registerAppPart<Backups>("Backups");
}
