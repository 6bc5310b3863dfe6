#include "Backups.h"

#include "history/CardHistory.h"
#include "ui/Window.h"

#include <QDir>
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

QVariant urlOrNull(const std::optional<QUrl> &url)
{
    return url ? QVariant(*url) : QVariant::fromValue(nullptr);
}

} // namespace

Backups::Backups(Peers peers, QObject *parent) : QObject(parent), m_peers(peers) {}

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
    if (!m_verification)
        return QVariant::fromValue(nullptr);
    QVariantList targets;
    for (const VerificationRequest::Target &t : m_verification->targets)
        targets << QVariantMap{{QStringLiteral("folder"), t.folder}, {QStringLiteral("manifest"), urlOrNull(t.manifest)}};
    return QVariantMap{{QStringLiteral("id"), m_verification->id.toString(QUuid::WithoutBraces).toUpper()},
                       {QStringLiteral("name"), m_verification->name},
                       {QStringLiteral("targets"), targets}};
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
    setVerification(VerificationRequest::forRecord(record));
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
        if (self && !folders.isEmpty())
            self->setVerification(VerificationRequest::forFolder(folders.first()));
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
    if (!firstOnlineBackup(record)) {
        m_peers.window.setAlert(kNoBackupOnline);
        return;
    }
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

void Backups::redistribute(const CardRecord &asked, const QUrl &destination)
{
    if (m_peers.runs.runShown() || m_peers.window.updaterWorking())
        return;
    if (QString why = m_peers.setup.backupRefusal(destination.toLocalFile()); !why.isEmpty()) {
        m_peers.window.setAlert(why);
        return;
    }
    // The record as the history has it now, with every backup added since it was shown.
    const std::vector<CardRecord> &history = m_peers.history.records();
    const auto current = std::find_if(history.begin(), history.end(), [&](const CardRecord &r) { return r.id == asked.id; });
    if (current == history.end()) {
        m_peers.window.setAlert(kSourceGone);
        return;
    }
    const CardRecord record = *current;
    for (const QString &d : record.destinations)
        if (BackupFolder::overlaps(QUrl::fromLocalFile(QDir::cleanPath(d)), destination)) {
            m_peers.window.setAlert(kIntoOwnBackup);
            return;
        }
    const std::optional<QUrl> source = firstOnlineBackup(record);
    if (!source) {
        m_peers.window.setAlert(kSourceGone);
        return;
    }
    std::map<QString, QString> expected;
    std::set<AdditionalHashAlgorithm> hashes;
    int64_t bytes = 0;
    size_t verified = 0;
    for (const FileRecord &f : record.files) {
        if (!f.ok())
            continue;
        ++verified;
        expected[f.relPath] = f.hash;
        bytes += f.size;
        if (f.additionalHashes)
            for (const auto &[algorithm, digest] : *f.additionalHashes)
                hashes.insert(algorithm);
    }
    if (expected.empty() || expected.size() < verified) {
        m_peers.window.setAlert(QStringLiteral("这条记录没有完整的已校验文件清单。"));
        return;
    }
    const SourceSpec spec{source->toLocalFile(), record.cardName, std::nullopt};
    const QUrl cardFolder = QUrl::fromLocalFile(spec.backupFolder(QDir::cleanPath(destination.toLocalFile())));
    std::vector<QUrl> taken;
    for (const CardRecord &r : history)
        for (const QString &d : r.destinations)
            taken.push_back(QUrl::fromLocalFile(d));
    for (const QUrl &s : m_peers.setup.waitingCardFolders())
        taken.push_back(s);
    if (std::any_of(taken.begin(), taken.end(), [&](const QUrl &t) { return BackupFolder::overlaps(t, cardFolder); })) {
        m_peers.window.setAlert(QStringLiteral("请选择新的备份位置，卷号文件夹不能和已有备份或素材卡重叠。"));
        return;
    }
    OffloadOptions options(record.strictVerify, hashes, record.manifestFormat.value_or(ManifestFormat::mhl11), expected);
    options.chunkSize = OffloadOptions::kDefaultChunkSize;
    m_peers.runs.copyOnceMore(spec, bytes, destination, record.projectName, options, record.id);
}

void Backups::fileCopy(const CardRecord &copy, const QUuid &updating, std::function<void(std::optional<QString>)> filed)
{
    auto found = std::make_shared<bool>(false);
    const QStringList folders = copy.destinations;
    const QStringList manifests = copy.mhlFiles;
    QPointer<Backups> self(this);
    m_peers.history.changeHistory(
        [self, found, updating, folders, manifests](std::vector<CardRecord> &history) {
            for (CardRecord &r : history)
                if (r.id == updating) {
                    r.destinations += folders;
                    r.mhlFiles += manifests;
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
                            r.mhlFiles.resize(std::max<qsizetype>(0, r.mhlFiles.size() - manifests.size()));
                        }
                });
            filed(e.errorDescription());
        });
}
