// Backup actions and reports: re-verifying a card's backups or any folder, copying a card once
// more from its first online backup to a new drive, and exporting the PDF report of cards.
#include "AppModel.h"

#include "sources/CardDetection.h"

#include "HistoryStore.h"
#include "ReportGenerator.h"
#include "Res.h"
#include "account/CloudSync.h"
#include "platform/FileManager.h"
#include "platform/PortalSavePanel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

using Status = CardRunState::Status;

const QString kNoBackupOnline = QStringLiteral("请连接这张卡的任意一份备份。");
const QString kSourceGone = QStringLiteral("源备份已断开。");
const QString kRecopyWaitsForRun = QStringLiteral("另一次拷卡正在进行，等它结束并关掉结果后，再拷一份。");
const QString kRecopyWaitsForUpdate = QStringLiteral("正在更新 ZELK，更新完成后再拷一份。");

// The overlay stays up at least this long, then this long in its done state.
constexpr int kReportMinimumMs = 1700;
constexpr int kReportDoneMs = 900;

// QML sees null for a missing URL; an empty QVariant would reach it as undefined.
QVariant urlOrNull(const std::optional<QUrl> &url)
{
    return url ? QVariant(*url) : QVariant::fromValue(nullptr);
}

} // namespace

// ---- Re-verification ----

void AppModel::setVerification(std::optional<VerificationRequest> request)
{
    // The sheet clears the request as it closes, also when clearing it is what closed it.
    if (!request && !m_verification)
        return;
    // A new request replaces the one shown and is signalled even if it is equal to it.
    m_verification = std::move(request);
    Q_EMIT verificationChanged();
}

QVariant AppModel::verificationValue() const
{
    if (!m_verification)
        return QVariant::fromValue(nullptr);
    QVariantList targets;
    for (const VerificationRequest::Target &t : m_verification->targets)
        targets << QVariantMap{{QStringLiteral("folder"), t.folder}, {QStringLiteral("manifest"), urlOrNull(t.manifest)}};
    // The id goes out in capitals and without braces; the targets keep the request's order.
    return QVariantMap{{QStringLiteral("id"), m_verification->id.toString(QUuid::WithoutBraces).toUpper()},
                       {QStringLiteral("name"), m_verification->name},
                       {QStringLiteral("targets"), targets}};
}

// A view can only clear the request, with null or undefined. Any other value is ignored, as
// requests are made by verifyBackups() and pickBackupToVerify().
void AppModel::setVerificationValue(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        setVerification(std::nullopt);
}

// Finds the history's record for what a view hands back, and gives null for an unknown one. The
// pointer reaches into m_history and holds only until that changes, so callers copy the record
// before doing more.
const CardRecord *AppModel::historyRecord(const QVariant &record) const
{
    const QVariantMap map = record.toMap();
    // A view may pass the whole record or just its id: an id converts to an empty map and is then
    // used as it is. A map without an id ends as a null UUID.
    const QVariant id = map.isEmpty() ? record : map.value(QStringLiteral("id"));
    const QUuid uuid = QUuid::fromString(id.toString());
    if (uuid.isNull())
        return nullptr;
    const auto it = std::find_if(m_history.begin(), m_history.end(), [&](const CardRecord &r) { return r.id == uuid; });
    return it == m_history.end() ? nullptr : &*it;
}

void AppModel::verifyBackups(const CardRecord &record)
{
    // A countdown must not start a copy while the user is busy with this sheet.
    cancelAutomaticStart();
    setVerification(VerificationRequest::forRecord(record));
}

void AppModel::verifyBackups(const QVariant &record)
{
    if (const CardRecord *r = historyRecord(record))
        verifyBackups(CardRecord(*r));
}

void AppModel::pickBackupToVerify()
{
    // The chooser answers later, when the model may be gone; the guarded pointer is null then.
    QPointer<AppModel> self(this);
    pickFolder(QStringLiteral("复核这个文件夹"), false, false, [self](const QList<QUrl> &folders) {
        if (self && !folders.isEmpty())
            self->setVerification(VerificationRequest::forFolder(folders.first()));
    }, backupChooserStart());
}

// ---- Copying a card once more ----

std::optional<QUrl> AppModel::firstOnlineBackup(const CardRecord &record) const
{
    // The record's own order decides: with the first backup unplugged and the second online, the
    // second is the source. The answer changes as drives come and go, so redistribute() asks again
    // after the chooser.
    for (const QString &d : record.destinations) {
        const QUrl folder = QUrl::fromLocalFile(QDir::cleanPath(d));
        if (BackupFolder::online(folder, m_mountBases))
            return folder;
    }
    return std::nullopt;
}

// For the views: empty when the record is unknown or none of its backups is online.
QString AppModel::firstOnlineBackup(const QVariant &record) const
{
    const CardRecord *r = historyRecord(record);
    const auto folder = r ? firstOnlineBackup(*r) : std::nullopt;
    return folder ? folder->toLocalFile() : QString();
}

void AppModel::redistribute(const QVariant &record)
{
    if (const CardRecord *r = historyRecord(record))
        redistribute(CardRecord(*r));
}

// The first half: makes sure there is something to copy from and asks for a folder. The second
// half, which takes the folder, checks everything again, since the chooser can stay up for long.
void AppModel::redistribute(const CardRecord &record)
{
    cancelAutomaticStart();
    // No alert here, unlike after the chooser, where a folder has already been picked.
    if (m_run || updaterWorking())
        return;
    if (!firstOnlineBackup(record)) {
        setAlert(kNoBackupOnline);
        return;
    }
    QPointer<AppModel> self(this);
    // Opens on the backup it will copy from: the drives of the copy are at hand from there.
    pickFolder(QStringLiteral("再拷一份到这里"), false, true, [self, record](const QList<QUrl> &folders) {
        if (!self || folders.isEmpty())
            return;
        // A copy (an automatic one, say) may have begun while the chooser was up: the folder
        // chosen is not dropped without a word.
        if (self->m_run)
            return self->setAlert(kRecopyWaitsForRun);
        if (self->updaterWorking())
            return self->setAlert(kRecopyWaitsForUpdate);
        self->redistribute(record, folders.first());
    }, *firstOnlineBackup(record));
}

// Checks run from the cheapest to the overlap with known folders, and nothing is started until all
// have passed. The record's id goes along to startRun(), so that the new folder can be added to
// that record and not to a new one.
void AppModel::redistribute(const CardRecord &asked, const QUrl &destination)
{
    if (m_run || updaterWorking())
        return;
    if (QString why = backupFolderRefusal(destination.toLocalFile()); !why.isEmpty()) {
        setAlert(why);
        return;
    }
    // The record as the history has it now, with every backup added since it was shown.
    const auto current = std::find_if(m_history.begin(), m_history.end(), [&](const CardRecord &r) { return r.id == asked.id; });
    // A record deleted while the chooser was up is reported like a source that was unplugged.
    if (current == m_history.end()) {
        setAlert(kSourceGone);
        return;
    }
    const CardRecord record = *current;
    const std::optional<QUrl> source = firstOnlineBackup(record);
    if (!source) {
        setAlert(kSourceGone);
        return;
    }
    // The copy is checked against the hashes of the first one, not merely against what the backup
    // holds today. Extra hash algorithms are gathered over all verified files, so one used for a
    // single file is asked for in the whole copy.
    std::map<QString, QString> expected;
    std::set<AdditionalHashAlgorithm> hashes;
    int64_t bytes = 0;
    size_t verified = 0;
    for (const FileRecord &f : record.files) {
        // A file that did not pass has no verified hash to compare with and is left out of the
        // list and the size.
        if (!f.ok())
            continue;
        ++verified;
        expected[f.relPath] = f.hash;
        bytes += f.size;
        if (f.additionalHashes)
            for (const auto &[algorithm, digest] : *f.additionalHashes)
                hashes.insert(algorithm);
    }
    // Two verified files under one path would share an entry: three files then give two hashes, 2
    // is less than 3, and the record is refused as incomplete.
    if (expected.empty() || expected.size() < verified) {
        setAlert(QStringLiteral("这条记录没有完整的已校验文件清单。"));
        return;
    }
    const SourceSpec spec{source->toLocalFile(), record.cardName, std::nullopt};
    // The folder this card will get inside the chosen one. The overlap is tested on it and not on
    // its parent, so a folder already holding other cards can be chosen.
    const QUrl cardFolder = QUrl::fromLocalFile(spec.backupFolder(QDir::cleanPath(destination.toLocalFile())));
    // Backups from the whole history count, whether online or not, and so do the cards in the
    // set-up's list.
    std::vector<QUrl> taken;
    for (const CardRecord &r : m_history)
        for (const QString &d : r.destinations)
            taken.push_back(QUrl::fromLocalFile(d));
    for (const SourceItem &s : m_sources)
        taken.push_back(s.url);
    if (std::any_of(taken.begin(), taken.end(), [&](const QUrl &t) { return BackupFolder::overlaps(t, cardFolder); })) {
        setAlert(QStringLiteral("请选择新的备份位置，卷号文件夹不能和已有备份或素材卡重叠。"));
        return;
    }
    // Strictness and manifest format follow the record, so the new backup matches the earlier
    // ones; a record that names no format gets mhl11.
    OffloadOptions options(record.strictVerify, hashes, record.manifestFormat.value_or(ManifestFormat::mhl11), expected);
    options.chunkSize = OffloadOptions::kDefaultChunkSize;
    CardRunState card;
    // The run's card has an id of its own; the record to be extended is named apart, by the last
    // argument of startRun().
    card.id = QUuid::createUuid();
    card.cardName = spec.folderName();
    card.estimatedBytes = bytes;
    startRun({spec}, {card}, {destination}, record.projectName, options, std::nullopt, std::nullopt, record.id);
}

// Returns false when the copy failed, with the card's final state already set and filed not
// called. Returns true when the files passed and the result is still to come through filed, once
// the history is saved.
bool AppModel::finishRedistribution(const CardRecord &record, const QUuid &updating, CardRunState &card,
                                    std::function<void(CardUpdate)> filed)
{
    card.record = record;
    card.status = Status::failed;
    if (!record.success()) {
        // Only the first failed file is named. With no failed file the record can still be
        // unsuccessful, which is then put down to the manifest.
        const std::vector<FileRecord> failed = record.failedFiles();
        if (failed.empty())
            card.error = QStringLiteral("新备份的哈希清单写入失败。");
        else
            card.error = failed.front().relPath + QStringLiteral(" · ")
                + failed.front().error.value_or(QStringLiteral("文件校验未通过"));
        return false;
    }
    // Every file is verified; the card is done once the record carries its new folder on disk.
    card.status = Status::running;
    // Makes a change to be applied later instead of touching card, as that reference may not last
    // until the save has ended.
    const auto failure = [](const QString &why) {
        return [why](CardRunState &c) {
            c.status = Status::failed;
            c.error = QStringLiteral("文件已通过校验，保存新备份位置失败：") + why;
        };
    };
    // Written by the first of the three callbacks below and read by the other two, after this
    // method may have returned; hence on the heap and shared.
    auto found = std::make_shared<bool>(false);
    // Copied for the same reason: the callbacks cannot count on record still being there.
    const QStringList folders = record.destinations;
    const QStringList manifests = record.mhlFiles;
    changeHistory(
        [this, found, updating, folders, manifests](std::vector<CardRecord> &history) {
            for (CardRecord &r : history)
                if (r.id == updating) {
                    // Added at the end, which the failure path relies on when it takes them off
                    // again.
                    r.destinations += folders;
                    r.mhlFiles += manifests;
                    m_unfiledRecords.insert(updating);
                    *found = true;
                    return;
                }
        },
        [this, found, updating, filed, failure] {
            // The record was deleted while the copy ran. The files are on the drive, but no record
            // lists them, so the card counts as failed.
            if (!*found)
                return filed(failure(QStringLiteral("找不到这条拷卡记录")));
            // The account's summary counts the copies: it goes up again.
            if (m_cloudSync)
                m_cloudSync->resync({updating}, *this);
            filed([](CardRunState &c) {
                c.status = Status::completed;
                c.error.reset();
            });
        },
        [this, found, updating, folders, manifests, filed, failure](const OffloadError &e) {
            if (!*found)
                return filed(failure(QStringLiteral("找不到这条拷卡记录")));
            // Not on disk, so not in the history either. The worker is idle while this runs.
            for (CardRecord &r : m_history)
                if (r.id == updating) {
                    // Cuts off as many entries as were added: two backups and one new make three,
                    // and 3 - 1 leaves the first two. The lower bound keeps the size from going
                    // negative.
                    r.destinations.resize(std::max<qsizetype>(0, r.destinations.size() - folders.size()));
                    r.mhlFiles.resize(std::max<qsizetype>(0, r.mhlFiles.size() - manifests.size()));
                }
            Q_EMIT historyChanged();
            filed(failure(e.errorDescription()));
        });
    return true;
}

// ---- Report export ----

QObject *AppModel::savePanelObject()
{
    // Made on first use and then kept, so the views and savePanel() work with the same object.
    if (!m_viewSavePanel)
        m_viewSavePanel = std::make_shared<ViewSavePanel>();
    return m_viewSavePanel.get();
}

SavePanel &AppModel::savePanel()
{
    if (!m_savePanel) {
        // Called for its effect: both branches need m_viewSavePanel to exist. The choice is made
        // once, so changing the variable later does nothing.
        savePanelObject();
        // The desktop's save dialog where a portal answers, else the views' own; ZELK's own
        // choosers throughout where a desktop's portal misbehaves.
        if (qEnvironmentVariable("ZELK_FOLDER_CHOOSER") == QLatin1String("zelk"))
            m_savePanel = m_viewSavePanel;
        else
            m_savePanel = std::make_shared<PortalSavePanel>(QDBusConnection::sessionBus(), m_viewSavePanel);
    }
    return *m_savePanel;
}

QVariant AppModel::reportValue() const
{
    if (!m_report)
        return QVariant::fromValue(nullptr);
    // On 64-bit Linux int64_t is long, which QVariant's constructors do not take without
    // ambiguity; qint64 is long long and fits.
    return QVariantMap{{QStringLiteral("title"), m_report->title},
                       {QStringLiteral("cards"), qint64(m_report->cards)},
                       {QStringLiteral("files"), qint64(m_report->files)},
                       {QStringLiteral("done"), m_report->done}};
}

// Records the history does not know are dropped here; if none is left, the overload below does
// nothing.
void AppModel::exportReport(const QString &title, const QVariantList &cards)
{
    QList<QUuid> ids;
    for (const QVariant &c : cards)
        if (const CardRecord *r = historyRecord(c))
            ids << r->id;
    exportReport(title, ids);
}

void AppModel::exportReport(const QString &title, const QList<QUuid> &records)
{
    const bool any = std::any_of(m_history.begin(), m_history.end(), [&](const CardRecord &r) { return records.contains(r.id); });
    if (!any || m_report)
        return;
    // With this variable set, no dialog is shown, the path is used as given without adding a
    // suffix, and the finished file is not opened.
    if (qEnvironmentVariableIsSet("ZELK_REPORT_PATH")) {
        drawReport(title, records, qEnvironmentVariable("ZELK_REPORT_PATH"), false);
        return;
    }
    QPointer<AppModel> self(this);
    savePanel().choose({title + QStringLiteral("_拷卡报告.pdf"), {QStringLiteral("PDF (*.pdf)")}, QStringLiteral("导出报告"),
                        ViewSavePanel::startFolder()},
                        [self, title, records](const std::optional<QUrl> &file) {
                            if (!self || !file || !file->isLocalFile())
                                return;
                            // PDF only: a name typed without the suffix gets it.
                            QString path = file->toLocalFile();
                            // "A.PDF" stays as it is, "A" becomes "A.pdf" and "A.txt" becomes
                            // "A.txt.pdf".
                            if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
                                path += QLatin1String(".pdf");
                            self->drawReport(title, records, path, true);
                        });
}

// The export under way: the records are copied off the history a few per turn of the event
// loop, so a long history never holds up a frame, then drawn on the report thread.
struct AppModel::ReportDrawing {
    QString title;
    QList<QUuid> ids;
    // The first id not yet looked up, where the next turn goes on.
    qsizetype next = 0;
    std::vector<CardRecord> cards;
    QString path;
    bool open = false;
    // Started before the records are copied, so that time counts towards the overlay's minimum.
    QElapsedTimer began;
};

void AppModel::drawReport(const QString &title, const QList<QUuid> &records, const QString &path, bool open)
{
    // Asked again, because another report may have begun while the save dialog was up.
    if (m_report)
        return;
    // Totals for the overlay, taken now; a record deleted during the copying still counts in them.
    // If all went while the dialog was up, there is nothing to draw.
    int64_t cards = 0, files = 0;
    for (const CardRecord &r : m_history)
        if (records.contains(r.id)) {
            ++cards;
            files += int64_t(r.files.size());
        }
    if (cards == 0)
        return;
    auto drawing = std::make_shared<ReportDrawing>();
    drawing->title = title;
    drawing->ids = records;
    drawing->path = path;
    drawing->open = open;
    drawing->began.start();
    setReport(ReportJob{title, cards, files, false});
    // True only until the file is written or has failed, while m_report stays set through the done
    // state as well.
    m_drawingReport = true;
    copyReportCards(drawing);
}

// Handles ids until the turn's 4 ms are used up, then queues itself again. The clock is read
// between records, so a single large record can take a turn past its limit. Cards end up in the
// order of the ids, not of the history.
void AppModel::copyReportCards(const std::shared_ptr<ReportDrawing> &drawing)
{
    constexpr int kTurnMs = 4;
    QElapsedTimer turn;
    turn.start();
    while (drawing->next < drawing->ids.size() && turn.elapsed() < kTurnMs) {
        const QUuid &id = drawing->ids[drawing->next++];
        // A record deleted meanwhile is left out.
        const auto it = std::find_if(m_history.begin(), m_history.end(), [&](const CardRecord &r) { return r.id == id; });
        if (it != m_history.end())
            drawing->cards.push_back(*it);
    }
    if (drawing->next < drawing->ids.size()) {
        // Going through the event loop lets painting and input happen between turns.
        QTimer::singleShot(0, this, [this, drawing] { copyReportCards(drawing); });
        return;
    }
    // Read on the main thread, so that the worker need not touch m_store.
    const QString thumbs = QDir(m_store->dir()).filePath(QStringLiteral("Thumbnails"));
    // One thread, so reports are drawn one after the other.
    m_reportPool.setMaxThreadCount(1);
    // The drawing touches nothing of the model; the pool is waited for before the model goes.
    (void)QtConcurrent::run(&m_reportPool, [this, drawing, thumbs] {
        // Called on the spot so that the generator is destroyed on the worker before the result is
        // sent. The cards are moved into it, so drawing->cards is not to be used afterwards.
        auto written = [&] {
            ReportGenerator generator(drawing->title, std::move(drawing->cards), {Res::image(QStringLiteral("app_icon")), thumbs});
            return std::make_shared<Result<void>>(generator.write(drawing->path));
        }();
        QMetaObject::invokeMethod(this, [this, written, drawing] { reportDrawn(*written, drawing); }, Qt::QueuedConnection);
    });
}

// Back on the main thread. A failure takes the overlay down at once; a success goes through the
// minimum time, the done state and then the opening of the file.
void AppModel::reportDrawn(const Result<void> &written, const std::shared_ptr<ReportDrawing> &drawing)
{
    m_drawingReport = false;
    if (!written) {
        setReport(std::nullopt);
        setAlert(QStringLiteral("导出报告失败：") + written.error().errorDescription());
        return;
    }
    // A drawing that took 500 ms waits 1200 ms more; one that took 2000 ms goes to the done state
    // without waiting.
    const qint64 wait = std::max<qint64>(0, kReportMinimumMs - drawing->began.elapsed());
    QTimer::singleShot(wait, this, [this, path = drawing->path, open = drawing->open] {
        if (m_report) {
            ReportJob done = *m_report;
            done.done = true;
            setReport(done);
        }
        // The overlay goes before the file opens. Until then m_report is set, and another export
        // is refused.
        QTimer::singleShot(kReportDoneMs, this, [this, path, open] {
            setReport(std::nullopt);
            if (open)
                fileManager().open(QUrl::fromLocalFile(path));
        });
    });
}

// ---- The file manager ----

void AppModel::openFolder(const QString &path)
{
    if (!path.isEmpty())
        fileManager().open(QUrl::fromLocalFile(path));
}

void AppModel::revealHistoryFolder()
{
    // cleanPath() drops a trailing slash, so the URL names the folder itself.
    fileManager().reveal({QUrl::fromLocalFile(QDir::cleanPath(m_store->dir()))});
}
