#include "CardHistory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "HistoryModel.h"
#include "HistoryStore.h"
#include "MediaInspector.h"
#include "platform/MainThread.h"
#include "platform/MountMonitor.h"
#include "platform/SettingsStore.h"
#include "platform/VolumeProbe.h"
#include "RecordValue.h"
#include "ui/Onboarding.h"
#include "ui/Window.h"

using namespace Qt::StringLiterals;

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

// Room for the history file as it stands and a little more.
constexpr qint64 kSaveMargin = 4 << 20;

// Why a save failed, on the history worker right after it: the drive away, the system's error
// of the save, else what the folder says now.
Verdicts::SaveCause saveCause(const HistoryStore &store, HistoryStore::Vanished gone, int err)
{
    using Verdicts::SaveCause;
    if (HistoryStore::driveAway(gone))
        return HistoryStore::awayCause(gone);
    switch (err) {
    case ENOSPC: return SaveCause::full;
    case EROFS: return SaveCause::readOnly;
    case EACCES:
    case EPERM: return SaveCause::permission;
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ELOOP: return SaveCause::folder;
    case 0: break;
    default: return SaveCause::other;
    }
    const QByteArray dir = QFile::encodeName(store.dir());
    struct stat st;
    if (::stat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return SaveCause::folder;
    struct statvfs fs;
    const qint64 needed = QFileInfo(store.historyFile()).size() + kSaveMargin;
    if (::statvfs(dir.constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
        return SaveCause::readOnly;
    if (::access(dir.constData(), W_OK) != 0)
        return errno == EROFS ? SaveCause::readOnly : errno == EACCES || errno == EPERM ? SaveCause::permission : SaveCause::other;
    if (::statvfs(dir.constData(), &fs) == 0 && qint64(fs.f_bavail) * qint64(fs.f_frsize) < needed)
        return SaveCause::full;
    return SaveCause::other;
}

// A clip's thumbnail made after its card was copied: its record, its file, the thumbnail's name.
struct LateThumbnail {
    QUuid record;
    QString relPath, name;
};

// The thumbnails these records' clips have none of, made from the first backup now that the
// history's folder is its own again: their cards were copied while its drive was away, and no
// frame went onto what stood in its place.
std::vector<LateThumbnail> makeLateThumbnails(const HistoryStore &store, const std::vector<CardRecord> &records)
{
    std::vector<LateThumbnail> made;
    const std::optional<QString> thumbs = store.ownThumbsDir();
    if (!thumbs)
        return made;
    for (const CardRecord &r : records) {
        if (r.destinations.isEmpty())
            continue;
        for (const FileRecord &f : r.files) {
            if (f.kind != MediaKind::video || f.status == FileStatus::failed || !f.clip || f.clip->thumbnail)
                continue;
            const auto clip = MediaInspector::inspect(r.destinations.first() + u'/' + f.relPath, f.kind, thumbs);
            if (clip && clip->thumbnail)
                made.push_back({r.id, f.relPath, *clip->thumbnail});
        }
    }
    return made;
}

// Which file system the history was last on, kept across starts: [id, name, mount point].
const QString kHistoryDriveKey = QStringLiteral("historyDrive");
} // namespace

CardHistory::CardHistory(std::shared_ptr<HistoryStore> store, SettingsStore *settings, Window &window,
                         Desktop &desktop, HistoryProxies &proxies, QObject *parent)
    : CardHistory(std::move(store), settings, window, desktop, parent)
{
    m_proxies = &proxies;
}

CardHistory::CardHistory(std::shared_ptr<HistoryStore> store, SettingsStore *settings, Window &window,
                         Desktop &desktop, QObject *parent)
    : RecordRules(parent), m_store(std::move(store)), m_settings(settings), m_window(window), m_desktop(desktop)
{
    m_worker.setMaxThreadCount(1);
    // First of all: every other reader of a change finds the rows in line already.
    m_rows = new HistoryModel(m_records, [this](const QUuid &id) -> std::optional<QString> {
        return recordSaved(id) ? std::nullopt : std::optional(unsavedReason());
    }, this);
    connect(this, &CardHistory::changed, m_rows, &HistoryModel::sync);
}

CardHistory::~CardHistory()
{
    if (m_watchThread) {
        m_watchThread->quit();
        // A watch held by a silent drive ends on its own: its thread is freed once it has.
        if (m_watchThread->wait(200))
            delete m_watchThread;
        else
            connect(m_watchThread, &QThread::finished, m_watchThread, &QObject::deleteLater);
    }
    m_worker.waitForDone();
    m_reportPool.waitForDone();
}

const CardRecord *CardHistory::findRecord(const QUuid &id) const
{
    if (id.isNull())
        return nullptr;
    for (const CardRecord &r : m_records)
        if (r.id == id)
            return &r;
    return nullptr;
}

const HistoryRowFacts *CardHistory::rowFacts(const QUuid &id) const { return m_rows->factsOf(id); }

QVariant CardHistory::record(const QString &id) const
{
    const CardRecord *r = findRecord(QUuid::fromString(id));
    return r ? QVariant(recordListValue(*r, recordSaved(r->id), unsavedReason())) : QVariant();
}

QVariantList CardHistory::recordIds(const QString &projectName) const
{
    QVariantList out;
    for (const CardRecord &r : m_records)
        if (r.projectName == projectName)
            out << r.id.toString(QUuid::WithoutBraces).toUpper();
    return out;
}

bool CardHistory::onboardingDone() const { return !Onboarding(*m_settings).due(); }

// ---- Loading and saving ----

void CardHistory::load(std::function<void()> then)
{
    m_busy = true;
    if (m_settings)
        if (const auto stored = m_settings->stringListValue(kHistoryDriveKey))
            m_store->expectDrive(HistoryStore::Drive::fromList(*stored), QDir::homePath());
    m_worker.start([this, store = m_store, then = std::move(then)] {
        auto loaded = std::make_shared<HistoryStore::Loaded>(store->loadAtStart());
        // What the history's rows show is made here too, on this thread alone: the main thread
        // draws meanwhile, and only takes the rows in.
        auto rows = std::make_shared<std::vector<HistoryRow>>(
            HistoryModel::rowsOf(loaded->records, HistoryModel::Walk::thisThread));
        MainThread::post(this, [this, loaded, rows, then] {
            const QString damaged = HistoryStore::loadedText(*loaded);
            m_rows->prepare(std::move(*rows));
            m_records = std::move(loaded->records);
            m_busy = false;
            const bool driveMissing = loaded->driveMissing, driveCovered = loaded->driveCovered;
            watchHistory();
            Q_EMIT changed();
            m_window.addAlert(damaged);
            if (driveMissing)
                noteDriveAway(driveCovered ? HistoryStore::Vanished::driveCovered : HistoryStore::Vanished::driveMissing);
            else
                rememberDrive();
            // The rest of the start-up a frame later: the window draws in between.
            MainThread::afterAFrame(this, [this, then] {
                then();
                runNextChange();
            });
        });
    });
}

void CardHistory::changeHistory(HistoryChange change, std::function<void()> onSaved,
                                std::function<void(const OffloadError &)> onFailed)
{
    m_queue.push_back({std::move(change), std::move(onSaved), std::move(onFailed)});
    runNextChange();
}

void CardHistory::changeUnsaved(const HistoryChange &change)
{
    change(m_records);
    Q_EMIT changed();
}

void CardHistory::runNextChange()
{
    if (m_busy || m_queue.empty())
        return;
    // Every change that waited behind the last save is made now, in order, and one save files
    // them all: cards finished during a long save wait for the next save, not one save each.
    auto batch = std::make_shared<std::vector<Transaction>>();
    while (!m_queue.empty()) {
        batch->push_back(std::move(m_queue.front()));
        m_queue.pop_front();
        batch->back().change(m_records);
    }
    Q_EMIT changed();
    m_busy = true;
    // The main thread leaves m_records alone until this save reports back: every change
    // waits in the queue while m_busy holds.
    m_worker.start([this, store = m_store, batch] {
        // Looked at first: this save puts back a folder or file that went, and waits for a drive.
        const HistoryStore::Vanished gone = store->vanished();
        if (gone == HistoryStore::Vanished::folderGone)
            store->remakeFolder();
        auto saved = std::make_shared<Result<void>>(
            HistoryStore::driveAway(gone) ? Result<void>(OffloadError::invalid(store->awayReason(gone)))
                                          : store->saveChecked(m_records));
        const Verdicts::SaveCause why = saved->ok() ? Verdicts::SaveCause::pending
                                                    : saveCause(*store, gone, HistoryStore::lastSaveError());
        MainThread::post(this, [this, saved, batch, gone, why] {
            m_busy = false;
            // A record not on disk says why: once more when the cause is another now.
            bool causeChanged = false;
            if (!saved->ok()) {
                causeChanged = why != m_saveCause || saved->error().message != m_saveDetail;
                m_saveCause = why;
                m_saveDetail = saved->error().message;
            }
            if (auto aside = m_store->takeSetAside())
                m_window.setAlert(HistoryStore::setAsideText(*aside));
            watchHistory();
            // The whole list is on disk: every record kept back by an earlier failure with it.
            QSet<QUuid> filed;
            if (saved->ok())
                filed = std::exchange(m_unsavedRecords, {});
            // What this save was asked to file, before the records it took in from the file.
            const int held = int(m_records.size());
            QString mergedText;
            if (saved->ok()) {
                m_unfiledRecords.clear();   // every record held then is on disk now
                rememberDrive();
                mergedText = takeInMerged();
                addLateThumbnails();
            }
            for (const Transaction &done : *batch) {
                if (saved->ok() && done.onSaved)
                    done.onSaved();
                else if (!saved->ok() && done.onFailed)
                    done.onFailed(saved->error());
            }
            if (!filed.isEmpty()) {
                Q_EMIT recordsFiled(filed);
                m_rows->keepFacts();
                Q_EMIT changed();
            }
            if (HistoryStore::driveAway(gone)) {
                noteDriveAway(gone);
            } else if (gone != HistoryStore::Vanished::none && !m_records.empty()) {
                const std::optional<QString> failure = saved->ok() ? std::nullopt : std::optional(saved->error().message);
                m_window.addAlert(HistoryStore::vanishedText(gone, m_store->dir(), held, failure));
                // None of them is on disk now: a quit asks, naming every one.
                if (failure) {
                    for (const CardRecord &r : m_records)
                        noteUnsaved(r.id);
                    m_rows->keepFacts();
                    Q_EMIT changed();
                }
            }
            m_window.addAlert(mergedText);
            if (causeChanged && !m_unsavedRecords.isEmpty()) {
                m_rows->keepFacts();
                Q_EMIT changed();
            }
            if (std::exchange(m_recheckAfterSave, false))
                m_watchSettle->start();
            runNextChange();
        });
    });
}

void CardHistory::markUnsaved(const QUuid &record)
{
    noteUnsaved(record);
    m_rows->keepFacts();
    Q_EMIT changed();
}

void CardHistory::noteUnsaved(const QUuid &record)
{
    m_unsavedRecords.insert(record);
    // Its clips got no thumbnail: none is written where the history's drive should be.
    using Verdicts::SaveCause;
    if (m_saveCause == SaveCause::unplugged || m_saveCause == SaveCause::missing || m_saveCause == SaveCause::covered)
        m_thumbnailsOwed.insert(record);
    if (!m_saveRetry) {
        m_saveRetry = new QTimer(this);
        connect(m_saveRetry, &QTimer::timeout, this, &CardHistory::retryUnsavedSave);
    }
    m_lastSaveRetry = uptimeMs();
    m_saveRetry->start(m_saveRetryInterval);
}

// Tries once the history's drive has room for the file as it stands and a little more, and
// now and then anyway: a quota or a network share may not tell its room truly.
void CardHistory::retryUnsavedSave()
{
    if (m_unsavedRecords.isEmpty()) {
        m_saveRetry->stop();
        return;
    }
    if (savePending())
        return;
    constexpr qint64 kAnywayMs = 60000;
    // Only a full drive is worth waiting for; a folder that went or turned read-only may be
    // back any moment.
    if (m_saveCause != Verdicts::SaveCause::full) {
        saveUnsavedNow();
        return;
    }
    // The drive's room is asked off the window's thread; one that keeps silent has none.
    struct Room {
        bool enough = false;
    };
    auto room = std::make_shared<Room>();
    const QString file = m_store->historyFile(), dir = m_store->dir();
    VolumeProbe::instance().look(QStringLiteral("history-room:") + dir, [file, dir, room] {
        const qint64 needed = QFileInfo(file).size() + kSaveMargin;
        const QStorageInfo volume(dir);
        room->enough = volume.isValid() && volume.bytesAvailable() >= needed;
    }, this, [this, room](bool answered) {
        if ((!answered || !room->enough) && uptimeMs() - m_lastSaveRetry < kAnywayMs)
            return;
        saveUnsavedNow();
    });
}

void CardHistory::saveUnsavedNow()
{
    // Things may have moved while the drive was asked.
    if (m_unsavedRecords.isEmpty() || savePending())
        return;
    m_lastSaveRetry = uptimeMs();
    changeHistory([](std::vector<CardRecord> &) {}, [this] { Q_EMIT savedAtLast(); });
}

QStringList CardHistory::unsavedCardNames() const
{
    QStringList names;
    if (m_unsavedRecords.isEmpty())
        return names;
    for (const CardRecord &r : m_records)
        if (m_unsavedRecords.contains(r.id))
            names << r.cardName;
    return names;
}

QString CardHistory::unsavedAdvice() const
{
    using Verdicts::SaveCause;
    switch (m_saveCause) {
    case SaveCause::full:
        return u"腾出空间后 ZELK 会自动再保存。"_s;
    case SaveCause::readOnly:
    case SaveCause::permission:
    case SaveCause::folder:
        return u"历史记录文件夹 %1 可以写入后 ZELK 会自动再保存。"_s.arg(QDir::toNativeSeparators(m_store->dir()));
    case SaveCause::unplugged:
    case SaveCause::missing:
    case SaveCause::covered:
        return u"历史记录所在的盘（%1）挂载到 %2 后 ZELK 会自动再保存。"_s.arg(m_store->driveName(),
                                                                                QDir::toNativeSeparators(m_store->dir()));
    case SaveCause::pending:
    case SaveCause::other:
        break;
    }
    return u"问题解决后 ZELK 会自动再保存。"_s;
}

QString CardHistory::unsavedReason() const
{
    using Verdicts::SaveCause;
    const bool away = m_saveCause == SaveCause::unplugged || m_saveCause == SaveCause::missing || m_saveCause == SaveCause::covered;
    return Verdicts::recordNotSaved(m_saveCause, away ? m_store->driveName() : QDir::toNativeSeparators(m_store->dir()),
                                    m_saveDetail);
}

// ---- Watching the files ----

void CardHistory::watchHistory()
{
    if (!m_watch) {
        m_watchThread = new QThread;
        m_watchThread->setObjectName(QStringLiteral("history watch"));
        m_watch = new QFileSystemWatcher;
        m_watch->moveToThread(m_watchThread);
        connect(m_watchThread, &QThread::finished, m_watch, &QObject::deleteLater);
        m_watchThread->start();
        m_watchSettle = new QTimer(this);
        m_watchSettle->setSingleShot(true);
        m_watchSettle->setInterval(200);
        connect(m_watchSettle, &QTimer::timeout, this, &CardHistory::checkStillOnDisk);
        // Never restarted by a later change: a stream of mounts coming and going (a card reader
        // of several slots, a dock) would otherwise put the look off for as long as it lasts.
        const auto changed = [this] {
            if (!m_watchSettle->isActive())
                m_watchSettle->start();
        };
        connect(m_watch, &QFileSystemWatcher::directoryChanged, this, changed);
        connect(m_watch, &QFileSystemWatcher::fileChanged, this, changed);
        // An unmount, or a mount over the folder or above it, changes nothing a folder's watch sees.
        m_mountWatch = new MountTableWatch(this);
        if (m_mountWatch->start())
            connect(m_mountWatch, &MountTableWatch::changed, this, changed);
    }
    // A path that went is dropped from the watch: each save's end puts the present ones back.
    // The folder above tells of the history's folder moved away, which the folder's own watch
    // does not.
    const QString dir = m_store->dir(), file = m_store->historyFile();
    QMetaObject::invokeMethod(m_watch, [watch = m_watch, dir, file] {
        for (const QString &folder : {QFileInfo(dir).absolutePath(), dir})
            if (!watch->directories().contains(folder) && QFileInfo(folder).isDir())
                watch->addPath(folder);
        if (!watch->files().contains(file) && QFileInfo(file).isFile())
            watch->addPath(file);
    });
}

void CardHistory::checkStillOnDisk()
{
    // Every save looks for itself; a change that waits is saved soon anyway. The look follows
    // the save under way: it may have looked before the change.
    if (savePending()) {
        m_recheckAfterSave = true;
        return;
    }
    m_busy = true;
    m_worker.start([this, store = m_store] {
        const HistoryStore::Vanished gone = store->vanished();
        MainThread::post(this, [this, gone] {
            m_busy = false;
            if (HistoryStore::driveAway(gone)) {
                noteDriveAway(gone);
                runNextChange();
            } else if (m_driveAway != HistoryStore::Vanished::none) {
                // The same file system is back: what was kept in memory goes onto it now.
                m_driveAway = HistoryStore::Vanished::none;
                const bool unsaved = !m_unsavedRecords.isEmpty();
                // Counted as the save takes them: the drive's own records merged in are told apart.
                auto held = std::make_shared<int>(0);
                changeHistory([held](std::vector<CardRecord> &list) { *held = int(list.size()); },
                              [this, unsaved, held] {
                                  tellState(m_store->driveBackText(*held));
                                  if (unsaved)
                                      Q_EMIT savedAtLast();
                              },
                              // Gone again meanwhile: the save's end tells that right after.
                              [this](const OffloadError &e) { tellState(m_store->driveBackFailedText(e.message)); });
            } else if (gone != HistoryStore::Vanished::none && !m_records.empty()) {
                changeHistory([](std::vector<CardRecord> &) {});
            } else {
                runNextChange();
            }
            watchHistory();
        });
    });
}

void CardHistory::addLateThumbnails()
{
    if (m_thumbnailsOwed.isEmpty())
        return;
    std::vector<CardRecord> copiedAway;
    for (const CardRecord &r : m_records)
        if (m_thumbnailsOwed.contains(r.id))
            copiedAway.push_back(r);
    m_thumbnailsOwed.clear();
    m_worker.start([this, store = m_store, copiedAway] {
        auto made = std::make_shared<std::vector<LateThumbnail>>(makeLateThumbnails(*store, copiedAway));
        MainThread::post(this, [this, made] {
            if (made->empty())
                return;
            changeHistory([made](std::vector<CardRecord> &list) {
                for (CardRecord &r : list)
                    for (const LateThumbnail &t : *made)
                        for (FileRecord &f : r.files)
                            if (t.record == r.id && f.relPath == t.relPath && f.clip && !f.clip->thumbnail)
                                f.clip->thumbnail = t.name;
            });
        });
    });
}

void CardHistory::noteDriveAway(HistoryStore::Vanished what)
{
    const Verdicts::SaveCause cause = HistoryStore::awayCause(what);
    if (std::exchange(m_saveCause, cause) != cause && !m_unsavedRecords.isEmpty())
        Q_EMIT changed();
    if (m_driveAway == what)
        return;
    m_driveAway = what;
    tellState(m_store->awayText(what, int(m_records.size())));
}

void CardHistory::tellState(const QString &line)
{
    m_window.replaceAlertLine(m_stateLine, line);
    m_stateLine = line;
}

void CardHistory::rememberDrive()
{
    const std::optional<HistoryStore::Drive> drive = m_store->drive();
    if (m_settings && drive && m_settings->stringListValue(kHistoryDriveKey) != drive->toList())
        (void)m_settings->setStringList(kHistoryDriveKey, drive->toList());
}

void CardHistory::adoptHistoryHere()
{
    if (m_settings)
        (void)m_settings->remove(kHistoryDriveKey);
}

// The save took in records someone else had saved in the file (another ZELK on the same
// history, or the history on a drive that came back): they are ours from now on, or the next
// save would take them for deleted here. What the user is told of it.
QString CardHistory::takeInMerged()
{
    const std::optional<HistoryStore::Merged> merged = m_store->takeMerged();
    if (!merged)
        return {};
    if (!merged->records.empty()) {
        m_records.insert(merged->first ? m_records.begin() : m_records.end(), merged->records.begin(),
                         merged->records.end());
        Q_EMIT changed();
    }
    return HistoryStore::mergedText(*merged, m_store->dir());
}

// ---- Deleting ----

void CardHistory::deleteRecord(const QVariant &record)
{
    if (const CardRecord *r = historyRecord(record))
        deleteRecord(CardRecord(*r));
}

void CardHistory::deleteFromProject(const QVariant &record, const QString &project)
{
    const CardRecord *r = historyRecord(record);
    if (!r)
        return;
    deleteRecord(CardRecord(*r), [this, project] { Q_EMIT recordLeftProject(project); });
}

void CardHistory::deleteRecord(const CardRecord &record, std::function<void()> removedThen)
{
    if (!m_proxies)
        qFatal("the proxy batches reached before they are handed to the history");
    if (m_proxies->proxiesBusy(record.id)) {
        m_window.setAlert(u"请等这张卡的代理任务结束后再删除记录。"_s);
        return;
    }
    // What the change took out, with where it stood, so a failed save can put it back.
    auto removed = std::make_shared<std::vector<std::pair<size_t, CardRecord>>>();
    const QUuid id = record.id;
    changeHistory(
        [this, id, removed, removedThen](std::vector<CardRecord> &history) {
            for (size_t i = 0; i < history.size(); ++i)
                if (history[i].id == id)
                    removed->emplace_back(i, std::move(history[i]));
            std::erase_if(history, [&](const CardRecord &r) { return r.id == id; });
            // After the change is announced, whenever it comes to be applied.
            if (removedThen)
                QMetaObject::invokeMethod(this, removedThen, Qt::QueuedConnection);
        },
        [this, record, id] {
            // Saved without it: only now may the thumbnails and the account's copy go.
            m_worker.start([store = m_store, record] { store->removeThumbnails(record); });
            Q_EMIT recordDeleted(id);
        },
        [this, removed](const OffloadError &error) {
            // The history worker is idle while this runs: the list may be changed here.
            for (auto &[at, r] : *removed)
                m_records.insert(m_records.begin() + qsizetype(std::min(at, m_records.size())), std::move(r));
            Q_EMIT changed();
            m_window.setAlert(u"删除记录失败："_s + error.message);
        });
}
