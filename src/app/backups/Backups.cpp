#include "Backups.h"

#include "history/HistoryRecords.h"
#include "platform/DriveAsk.h"
#include "ui/Window.h"

#include "OffloadEngine.h"
#include "TaskClock.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace {

const QString kNoBackupOnline = QStringLiteral("请连接这张卡的任意一份备份。");
const QString kSourceGone = QStringLiteral("源备份已断开。");
const QString kRecopyWaitsForRun = QStringLiteral("另一次拷卡正在进行，等它结束并关掉结果后，再拷一份。");
const QString kRecopyWaitsForUpdate = QStringLiteral("正在更新 ZELK，更新完成后再拷一份。");
const QString kIntoOwnBackup = QStringLiteral("不能拷进这张卡已有的备份里，请选另一块盘或它上面的其他文件夹。");

// Overlap by the paths as written, for a folder whose drive did not answer: its links can't be
// followed.
bool overlapsAsWritten(const QString &a, const QString &b)
{
    return OffloadEngine::keysOverlap(OffloadEngine::pathKey(QDir::cleanPath(a)), OffloadEngine::pathKey(QDir::cleanPath(b)));
}

// The first of the folders that is online, each asked at once; one whose drive did not answer
// in time is not.
std::optional<QUrl> firstOnline(const QStringList &folders, const QStringList &mountBases)
{
    const auto online = DriveAsk::each<bool>(folders, [mountBases](const QString &f) {
        return BackupFolder::online(QUrl::fromLocalFile(f), mountBases);
    });
    for (qsizetype i = 0; i < folders.size(); ++i)
        if (online[size_t(i)].value_or(false))
            return QUrl::fromLocalFile(folders[i]);
    return std::nullopt;
}

QStringList cleanedFolders(const CardRecord &record)
{
    QStringList folders;
    for (const QString &d : record.destinations)
        folders << QDir::cleanPath(d);
    return folders;
}

} // namespace

Backups::Backups(Peers peers, QStringList mountBases, QObject *parent)
    : QObject(parent), m_peers(peers), m_mountBases(std::move(mountBases)), m_clock(&TaskClock::system())
{
}

// ---- Re-verification ----

void Backups::setVerification(std::optional<VerificationRequest> request)
{
    // The sheet clears the request as it closes, also when clearing it is what closed it.
    if (!request && !m_verification)
        return;
    m_verification = std::move(request);
    Q_EMIT verificationChanged();
}

QVariant Backups::verificationValue() const
{
    return m_verification ? QVariant::fromValue(*m_verification) : QVariant::fromValue(nullptr);
}

void Backups::setVerificationValue(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        setVerification(std::nullopt);
}

const CardRecord *Backups::historyRecord(const QVariant &record) const
{
    const QVariantMap map = record.toMap();
    const QVariant id = map.isEmpty() ? record : map.value(QStringLiteral("id"));
    const QUuid uuid = QUuid::fromString(id.toString());
    if (uuid.isNull())
        return nullptr;
    const std::vector<CardRecord> &history = m_peers.history.records();
    const auto it = std::find_if(history.begin(), history.end(), [&](const CardRecord &r) { return r.id == uuid; });
    return it == history.end() ? nullptr : &*it;
}

void Backups::verifyBackups(const CardRecord &record)
{
    m_peers.window.cancelAutomaticStart();
    QPointer<Backups> self(this);
    DriveAsk::offMain<VerificationRequest>(this, [record] {
        QStringList folders;
        for (const QString &d : record.destinations)
            folders << d;
        for (const QString &m : record.mhlFiles)
            folders << QFileInfo(m).path();
        const auto keys = DriveAsk::each<QString>(folders, BackupFolder::resolvedKey);
        std::map<QString, QString> known;
        for (qsizetype i = 0; i < folders.size(); ++i)
            if (keys[size_t(i)])
                known[folders[i]] = *keys[size_t(i)];
        return VerificationRequest::forRecord(record, [&known](const QString &folder) {
            const auto k = known.find(folder);
            return k != known.end() ? k->second : QDir::cleanPath(folder);
        });
    }, [self](VerificationRequest request) {
        if (self)
            self->setVerification(std::move(request));
    });
}

void Backups::verifyBackups(const QVariant &record)
{
    if (const CardRecord *r = historyRecord(record))
        verifyBackups(CardRecord(*r));
}

void Backups::pickBackupToVerify()
{
    QPointer<Backups> self(this);
    m_peers.setup.pickBackupFolder(QStringLiteral("复核这个文件夹"), false, [self](const QList<QUrl> &folders) {
        if (!self || folders.isEmpty())
            return;
        // Resolving the folder's links asks its drive: off the window's thread, and a drive that
        // keeps silent leaves the path as picked (the check itself then says the drive is silent).
        DriveAsk::offMain<VerificationRequest>(self, [folder = folders.first()] {
            return VerificationRequest::forFolder(folder, [](const QString &path) {
                return DriveAsk::within<QString>([path] { return BackupFolder::resolvedKey(path); })
                    .value_or(QDir::cleanPath(path));
            });
        }, [self](VerificationRequest request) {
            if (self)
                self->setVerification(std::move(request));
        });
    });
}

// ---- Copying a card once more ----

std::optional<QUrl> Backups::firstOnlineBackup(const CardRecord &record) const
{
    for (const QString &d : record.destinations) {
        const QUrl folder = QUrl::fromLocalFile(QDir::cleanPath(d));
        if (BackupFolder::online(folder, m_mountBases))
            return folder;
    }
    return std::nullopt;
}

QString Backups::firstOnlineBackup(const QVariant &record) const
{
    const CardRecord *r = historyRecord(record);
    const auto folder = r ? firstOnlineBackup(*r) : std::nullopt;
    return folder ? folder->toLocalFile() : QString();
}

void Backups::findOnlineBackup(const CardRecord &record, std::function<void(std::optional<QUrl>)> found)
{
    DriveAsk::offMain<std::optional<QUrl>>(this, [folders = cleanedFolders(record), bases = m_mountBases] {
        return firstOnline(folders, bases);
    }, std::move(found));
}

void Backups::askOnlineBackup(const QVariant &record)
{
    const CardRecord *r = historyRecord(record);
    if (!r) {
        Q_EMIT onlineBackupFound(record.toMap().value(QStringLiteral("id"), record).toString(), QString());
        return;
    }
    const QString id = r->id.toString(QUuid::WithoutBraces).toUpper();
    QPointer<Backups> self(this);
    struct Found {
        std::optional<QUrl> online;
        QString silent;   // the first backup whose drive did not answer, when none is online
    };
    DriveAsk::offMain<Found>(this, [folders = cleanedFolders(*r), bases = m_mountBases] {
        const auto online = DriveAsk::each<bool>(folders, [bases](const QString &f) {
            return BackupFolder::online(QUrl::fromLocalFile(f), bases);
        });
        Found out;
        for (qsizetype i = 0; i < folders.size(); ++i) {
            if (online[size_t(i)].value_or(false))
                return Found{QUrl::fromLocalFile(folders[i]), {}};
            if (!online[size_t(i)] && out.silent.isEmpty())
                out.silent = folders[i];
        }
        return out;
    }, [self, id](Found found) {
        if (!self)
            return;
        if (!found.online && !found.silent.isEmpty())
            Q_EMIT self->onlineBackupSilent(id, found.silent, self->m_peers.setup.silenceOf(found.silent));
        Q_EMIT self->onlineBackupFound(id, found.online ? found.online->toLocalFile() : QString());
    });
}

void Backups::redistribute(const QVariant &record)
{
    if (const CardRecord *r = historyRecord(record))
        redistribute(CardRecord(*r));
}

void Backups::redistribute(const CardRecord &record)
{
    m_peers.window.cancelAutomaticStart();
    if (m_peers.runs.runShown() || m_peers.window.updaterWorking())
        return;
    QPointer<Backups> self(this);
    findOnlineBackup(record, [self, record](std::optional<QUrl> online) {
        if (!self)
            return;
        if (!online)
            return self->m_peers.window.setAlert(kNoBackupOnline);
        if (self->m_peers.runs.runShown() || self->m_peers.window.updaterWorking())
            return;
        self->chooseRecopyFolder(record);
    });
}

void Backups::chooseRecopyFolder(const CardRecord &record)
{
    QPointer<Backups> self(this);
    // Opens where a new backup goes, as adding a backup drive does: on a drive or at home, never
    // inside a backup, where one click would choose the backup itself.
    m_peers.setup.pickBackupFolder(QStringLiteral("再拷一份到这里"), true, [self, record](const QList<QUrl> &folders) {
        if (!self || folders.isEmpty())
            return;
        // A copy (an automatic one, say) may have begun while the chooser was up: the folder
        // chosen is not dropped without a word.
        if (self->m_peers.runs.runShown())
            return self->m_peers.window.setAlert(kRecopyWaitsForRun);
        if (self->m_peers.window.updaterWorking())
            return self->m_peers.window.setAlert(kRecopyWaitsForUpdate);
        self->redistribute(record, folders.first());
    });
}

// What the re-copy's checks ask of the drives: the new folder's drive, the record's backups and
// every folder already taken. Asked off the window's thread, each drive within the patience.
struct Backups::RecopyLook {
    std::optional<QString> refusal;   // none: the destination's drive did not answer
    std::map<QString, bool> intoOwn;   // by backup of the record, those that answered
    std::optional<QUrl> source;
    std::map<QString, bool> overlapsTaken;   // by folder taken, those that answered
};

namespace {
std::map<QString, bool> answered(const QStringList &paths, const std::vector<std::optional<bool>> &answers)
{
    std::map<QString, bool> out;
    for (qsizetype i = 0; i < paths.size(); ++i)
        if (answers[size_t(i)])
            out[paths[i]] = *answers[size_t(i)];
    return out;
}
bool answerOr(const std::map<QString, bool> &answers, const QString &path, bool asWritten)
{
    const auto a = answers.find(path);
    return a != answers.end() ? a->second : asWritten;
}
} // namespace

void Backups::redistribute(const CardRecord &asked, const QUrl &destination)
{
    if (m_peers.runs.runShown() || m_peers.window.updaterWorking())
        return;
    // The record as the history has it now, with every backup added since it was shown.
    const std::vector<CardRecord> &history = m_peers.history.records();
    const auto current = std::find_if(history.begin(), history.end(), [&](const CardRecord &r) { return r.id == asked.id; });
    const CardRecord record = current != history.end() ? *current : asked;
    const QString cardFolder = SourceSpec{QString(), record.cardName, std::nullopt}.backupFolder(QDir::cleanPath(destination.toLocalFile()));
    QStringList taken;
    for (const CardRecord &r : history)
        for (const QString &d : r.destinations)
            taken << d;
    for (const QUrl &s : m_peers.setup.waitingCardFolders())
        taken << s.toLocalFile();
    QPointer<Backups> self(this);
    BackupSetup *setup = &m_peers.setup;
    DriveAsk::offMain<RecopyLook>(this, [setup, destination, cardFolder, taken, folders = cleanedFolders(record), bases = m_mountBases] {
        RecopyLook look;
        look.refusal = DriveAsk::within<QString>([setup, destination] { return setup->backupRefusal(destination.toLocalFile()); });
        if (!look.refusal)
            return look;
        look.intoOwn = answered(folders, DriveAsk::each<bool>(folders, [destination](const QString &d) {
            return BackupFolder::overlaps(QUrl::fromLocalFile(d), destination);
        }));
        look.source = firstOnline(folders, bases);
        look.overlapsTaken = answered(taken, DriveAsk::each<bool>(taken, [cardFolder](const QString &t) {
            return BackupFolder::overlaps(QUrl::fromLocalFile(t), QUrl::fromLocalFile(cardFolder));
        }));
        return look;
    }, [self, asked, destination](RecopyLook look) {
        if (self)
            self->recopyLooked(asked, destination, look);
    });
}

void Backups::recopyLooked(const CardRecord &asked, const QUrl &destination, const RecopyLook &look)
{
    // A copy may have begun while the drives were asked.
    if (m_peers.runs.runShown() || m_peers.window.updaterWorking())
        return;
    if (!look.refusal) {
        m_peers.window.setAlert(m_peers.setup.silenceOf(destination.toLocalFile()) + QStringLiteral("，没有开始拷贝。"));
        return;
    }
    if (!look.refusal->isEmpty()) {
        m_peers.window.setAlert(*look.refusal);
        return;
    }
    const std::vector<CardRecord> &history = m_peers.history.records();
    const auto current = std::find_if(history.begin(), history.end(), [&](const CardRecord &r) { return r.id == asked.id; });
    if (current == history.end()) {
        m_peers.window.setAlert(kSourceGone);
        return;
    }
    const CardRecord record = *current;
    const QStringList folders = cleanedFolders(record);
    for (const QString &folder : folders) {
        // A backup whose drive did not answer is compared as written.
        if (answerOr(look.intoOwn, folder, overlapsAsWritten(folder, destination.toLocalFile()))) {
            m_peers.window.setAlert(kIntoOwnBackup);
            return;
        }
    }
    // The backups the look found are the record's as they were then; one added since is not
    // taken as the source.
    if (!look.source || !folders.contains(look.source->toLocalFile())) {
        m_peers.window.setAlert(kSourceGone);
        return;
    }
    const std::optional<QUrl> source = look.source;
    std::map<QString, QString> expected;
    std::set<AdditionalHashAlgorithm> hashes;
    std::vector<FileRecord> listed;
    size_t verified = 0;
    for (const FileRecord &f : record.files) {
        if (!f.ok())
            continue;
        ++verified;
        expected[f.relPath] = f.hash;
        listed.push_back(f);
        if (f.additionalHashes)
            for (const auto &[algorithm, digest] : *f.additionalHashes)
                hashes.insert(algorithm);
    }
    if (expected.empty() || expected.size() < verified) {
        m_peers.window.setAlert(QStringLiteral("这条记录没有完整的已校验文件清单。"));
        return;
    }
    const SourceSpec spec{source->toLocalFile(), record.cardName, std::nullopt};
    const QString cardFolder = spec.backupFolder(QDir::cleanPath(destination.toLocalFile()));
    QStringList taken;
    for (const CardRecord &r : history)
        for (const QString &d : r.destinations)
            taken << d;
    for (const QUrl &s : m_peers.setup.waitingCardFolders())
        taken << s.toLocalFile();
    for (const QString &t : taken) {
        // Folders taken since the look, or on a drive that did not answer, are compared as written.
        if (answerOr(look.overlapsTaken, t, overlapsAsWritten(t, cardFolder))) {
            m_peers.window.setAlert(QStringLiteral("请选择新的备份位置，卷号文件夹不能和已有备份或素材卡重叠。"));
            return;
        }
    }
    OffloadOptions options(record.strictVerify, hashes, record.manifestFormat.value_or(ManifestFormat::mhl11), expected);
    options.chunkSize = OffloadOptions::kDefaultChunkSize;
    m_peers.runs.copyOnceMore(spec, listed, destination, record.projectName, options, record.id);
}

void Backups::fileCopy(const CardRecord &copy, const QUuid &updating, std::function<void(std::optional<QString>)> filed)
{
    auto found = std::make_shared<bool>(false);
    const QStringList folders = copy.destinations;
    const QStringList manifests = copy.mhlFiles;
    const std::optional<QStringList> disks = copy.destinationDisks;
    QPointer<Backups> self(this);
    m_peers.history.changeHistory(
        [self, found, updating, folders, manifests, disks](std::vector<CardRecord> &history) {
            for (CardRecord &r : history)
                if (r.id == updating) {
                    if (disks || r.destinationDisks) {
                        // Kept in the order of destinations: a backup without a name keeps an empty one.
                        QStringList names = r.destinationDisks.value_or(QStringList());
                        names.resize(r.destinations.size());
                        QStringList added = disks.value_or(QStringList());
                        added.resize(folders.size());
                        r.destinationDisks = names + added;
                    }
                    r.destinations += folders;
                    r.mhlFiles += manifests;
                    // Another backup of the same card: which copy the run was stays as it was.
                    r.addedBackups = r.addedBackups.value_or(QStringList()) + folders;
                    if (self)
                        self->m_peers.history.markUnfiled(updating);
                    *found = true;
                    return;
                }
        },
        [self, found, updating, filed] {
            if (!*found)
                return filed(QStringLiteral("找不到这条拷卡记录"));
            // The account's summary counts the copies: it goes up again.
            if (self)
                Q_EMIT self->copyFiled(updating);
            filed(std::nullopt);
        },
        [self, found, updating, folders, manifests, filed](const OffloadError &e) {
            if (!*found)
                return filed(QStringLiteral("找不到这条拷卡记录"));
            // Not on disk, so not in the history either. The worker is idle while this runs.
            if (self)
                self->m_peers.history.changeUnsaved([&](std::vector<CardRecord> &history) {
                    for (CardRecord &r : history)
                        if (r.id == updating) {
                            r.destinations.resize(std::max<qsizetype>(0, r.destinations.size() - folders.size()));
                            if (r.destinationDisks && r.destinationDisks->size() > r.destinations.size())
                                r.destinationDisks->resize(r.destinations.size());
                            r.mhlFiles.resize(std::max<qsizetype>(0, r.mhlFiles.size() - manifests.size()));
                            if (r.addedBackups) {
                                r.addedBackups->resize(std::max<qsizetype>(0, r.addedBackups->size() - folders.size()));
                                if (r.addedBackups->isEmpty())
                                    r.addedBackups.reset();
                            }
                        }
                });
            filed(e.errorDescription());
        });
}
