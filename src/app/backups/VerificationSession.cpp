#include "VerificationSession.h"

#include <QUrl>
#include <QVariantMap>
#include <QtQml>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "NewestMailbox.h"
#include "BackupActions.h"
#include "Backups.h"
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
constexpr int kLookPatienceMs = VolumeProbe::kSilenceMs - 2 * kLookEveryMs;
std::mutex s_clockLock;
Verifier::Clock s_clock;   // under s_clockLock


struct Target {
    QString folder;
    std::optional<QString> manifest;
};

std::vector<Target> targetsOf(const VerificationRequest &request)
{
    std::vector<Target> out;
    for (const VerificationRequest::Target &t : request.targets) {
        Target target{folderKey(t.folder), std::nullopt};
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
    struct statvfs sv;
    (void)::statvfs(QFile::encodeName(folder).constData(), &sv);
}

} // namespace

struct VerificationSession::Outcome {
    enum class Kind { failed, verified, offline, cancelled };
    Kind kind = Kind::offline;
    QString message;
    std::optional<Verifier::Result> result;
};

struct VerificationSession::Shared {
    std::unique_ptr<Verifier> verifier;
    NewestMailbox<Verifier::Progress> mailbox;
    std::vector<Target> targets;
    // Main thread only: cleared when the session goes, so late deliveries find nobody.
    VerificationSession *owner = nullptr;
};

VerificationSession::VerificationSession(QObject *parent) : QObject(parent), m_shared(std::make_shared<Shared>())
{
    std::lock_guard<std::mutex> lock(s_clockLock);
    m_shared->verifier = s_clock ? std::make_unique<Verifier>(s_clock) : std::make_unique<Verifier>();
    m_shared->owner = this;
}

VerificationSession::~VerificationSession()
{
    m_shared->owner = nullptr;
    m_shared->verifier->cancel();
}

void VerificationSession::setUptimeForNewSessions(Verifier::Clock uptime)
{
    std::lock_guard<std::mutex> lock(s_clockLock);
    s_clock = std::move(uptime);
}

int VerificationSession::workersRunning() { return s_workers.load(); }

void VerificationSession::setRequest(const QVariant &request)
{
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
    m_shared->targets = targetsOf(m_request);
    next();
}

void VerificationSession::cancel()
{
    if (!m_running || m_cancelling)
        return;
    m_cancelling = true;
    m_shared->verifier->cancel();
    Q_EMIT stateChanged();
    // A silent drive would hold the cancel for as long as it keeps silent.
    if (m_workerOut && m_silent)
        folderDone(m_folder, Outcome{Outcome::Kind::cancelled, {}, {}});
}

void VerificationSession::next()
{
    if (m_index >= m_shared->targets.size()) {
        m_currentFolder.clear();
        m_progress.reset();
        m_running = false;
        Q_EMIT progressChanged();
        Q_EMIT stateChanged();
        return;
    }
    if (m_cancelling) {
        skipRest();
        return;
    }
    const Target target = m_shared->targets[m_index];
    m_currentFolder = target.folder;
    m_progress.reset();
    const quint64 folder = ++m_folder;
    m_workerOut = true;
    Q_EMIT progressChanged();
    Q_EMIT stateChanged();
    watchDrive(folder);

    ++s_workers;
    std::thread([shared = m_shared, target, folder]() mutable {
        Outcome outcome;
        if (!online(target.folder)) {
            outcome.kind = Outcome::Kind::offline;
        } else {
            auto result = shared->verifier->verify(target.folder, target.manifest, [&shared](const Verifier::Progress &p) {
                if (shared->mailbox.put(p))
                    MainThread::post([shared] {
                        const std::optional<Verifier::Progress> newest = shared->mailbox.take();
                        if (newest && shared->owner)
                            shared->owner->showProgress(*newest);
                    });
            });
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
        MainThread::post([shared, folder, outcome = std::move(outcome)] {
            if (shared->owner)
                shared->owner->folderDone(folder, outcome);
        });
        shared.reset();
        --s_workers;
    }).detach();
}

void VerificationSession::showProgress(const Verifier::Progress &progress)
{
    if (m_currentFolder.isEmpty())
        return;
    m_progress = progress;
    Q_EMIT progressChanged();
}

void VerificationSession::watchDrive(quint64 folder)
{
    if (folder != m_folder || !m_workerOut || m_currentFolder.isEmpty())
        return;
    const QString path = m_currentFolder;
    VolumeProbe::instance().look(QStringLiteral("verify:") + path, [path] { lookAtDrive(path); }, this,
                                 [this, folder](bool answered) {
        if (folder != m_folder || !m_workerOut)
            return;
        setSilent(!answered);
        if (!answered && m_cancelling) {
            folderDone(folder, Outcome{Outcome::Kind::cancelled, {}, {}});
            return;
        }
        QTimer::singleShot(kLookEveryMs, this, [this, folder] { watchDrive(folder); });
    }, kLookPatienceMs);
}

void VerificationSession::setSilent(bool silent)
{
    if (m_silent == silent)
        return;
    m_silent = silent;
    Q_EMIT stateChanged();
}

void VerificationSession::skipRest()
{
    struct Left {
        std::vector<Outcome::Kind> kinds;
        size_t waiting = 0;
    };
    auto left = std::make_shared<Left>();
    const size_t from = m_index, count = m_shared->targets.size() - m_index;
    left->kinds.assign(count, Outcome::Kind::offline);
    left->waiting = count;
    const quint64 folder = ++m_folder;
    for (size_t i = 0; i < count; ++i) {
        const QString path = m_shared->targets[from + i].folder;
        auto there = std::make_shared<bool>(false);
        // A drive that does not answer in time is taken as not there.
        VolumeProbe::instance().look(QStringLiteral("verify-online:") + path, [path, there] { *there = online(path); }, this,
                                     [this, folder, left, i, there](bool answered) {
            if (folder != m_folder)
                return;
            left->kinds[i] = answered && *there ? Outcome::Kind::cancelled : Outcome::Kind::offline;
            if (--left->waiting > 0)
                return;
            for (const Outcome::Kind kind : left->kinds)
                record(Outcome{kind, {}, {}});
            next();
        }, VolumeProbe::kPatienceMs);
    }
}

void VerificationSession::folderDone(quint64 folder, const Outcome &outcome)
{
    // A folder ended already (cancelled while its drive kept silent): its worker's late word is dropped.
    if (folder != m_folder || !m_workerOut)
        return;
    m_workerOut = false;
    setSilent(false);
    record(outcome);
    next();
}

void VerificationSession::record(const Outcome &outcome)
{
    static const char *const kinds[] = {"failed", "verified", "offline", "cancelled"};
    QVariantMap entry{{QStringLiteral("folder"), m_shared->targets[m_index].folder},
                      {QStringLiteral("outcome"), QLatin1String(kinds[int(outcome.kind)])},
                      {QStringLiteral("success"), outcome.result && outcome.result->success()},
                      // Compared but not read from the drive: why, and what to do.
                      {QStringLiteral("message"), outcome.result && outcome.result->notReadBack
                                                      ? *outcome.result->notReadBack : outcome.message}};
    QVariantList files;
    if (outcome.result)
        for (const Verifier::FileResult &f : outcome.result->files)
            if (f.status != Verifier::Status::matched)
                files << QVariantMap{{QStringLiteral("relativePath"), f.relativePath},
                                     {QStringLiteral("label"), verifyFileLabel(rawValue(f.status), f.detail.value_or(QString()))}};
    entry.insert(QStringLiteral("files"), files);
    m_results << entry;
    addRows(entry);
    ++m_index;
    Q_EMIT resultsChanged();
}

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
    qmlRegisterType<VerificationSession>("Zelk", 1, 0, "VerificationSession");
    qmlRegisterSingletonType<Backups>("Zelk", 1, 0, "Backups",
                                      [](QQmlEngine *engine, QJSEngine *) { return appPart(engine, "backups"); });
}
