#pragma once
// The history of copied cards: every record in memory, its rows for the views, its file, and
// the PDF report of records. The records change only through changeHistory(): one save at a
// time on the history worker, each of the whole history; the changes made meanwhile wait, and
// the next save files all of them. It tells the window's alert itself, asks the proxies before
// a delete and the desktop to show what it wrote, and signals what the rest may follow. The
// texts of a record's row (RecordRules) are its own.
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "HistoryProxies.h"
#include "HistoryRecords.h"
#include "HistoryStore.h"
#include "Models.h"
#include "RecordRules.h"
#include "ReportJob.h"
#include "Verdicts.h"
#include "platform/Desktop.h"

class FileManager;
class FolderChooser;
class HistoryModel;
class MountTableWatch;
class QFileSystemWatcher;
class QThread;
class QTimer;
class SavePanel;
class SettingsStore;
class ViewSavePanel;
class Window;

class CardHistory : public RecordRules, public HistoryRecords {
    Q_OBJECT
    // Every card record, a row each, in history order; record(id) gives one.
    Q_MOC_INCLUDE("history/HistoryModel.h")
    Q_PROPERTY(HistoryModel *records READ rows CONSTANT)
    // Whether the first-run guide is done with (and not forced): read as the window opens.
    Q_PROPERTY(bool onboardingDone READ onboardingDone CONSTANT)
    // Null, or {title, cards, files, done} while a report is exported.
    Q_PROPERTY(QVariant report READ reportValue NOTIFY reportChanged)
    // The save dialog the views serve.
    Q_MOC_INCLUDE("platform/SavePanel.h")
    Q_PROPERTY(ViewSavePanel *savePanel READ savePanelObject CONSTANT)

public:
    using HistoryChange = std::function<void(std::vector<CardRecord> &)>;

    // The settings are read for the first-run guide; the desktop shows the history's folders
    // and reports and asks where a report goes. The store, the settings, the window, the
    // desktop and the proxies outlive this object.
    CardHistory(std::shared_ptr<HistoryStore> store, SettingsStore *settings, Window &window, Desktop &desktop,
                HistoryProxies &proxies, QObject *parent = nullptr);
    // The front's form: the proxy batches read the history, so they are made after it and
    // handed over at once. Asking them before that is a fault of the front's order.
    CardHistory(std::shared_ptr<HistoryStore> store, SettingsStore *settings, Window &window, Desktop &desktop,
                QObject *parent = nullptr);
    void takeProxies(HistoryProxies &proxies) { m_proxies = &proxies; }
    // Waits for the history worker and the report thread: both post back to this object.
    ~CardHistory() override;

    const std::vector<CardRecord> &records() const override { return m_records; }
    HistoryModel *rows() const override { return m_rows; }
    const HistoryRowFacts *rowFacts(const QUuid &id) const override;
    const CardRecord *findRecord(const QUuid &id) const override;
    // One history record as recordListValue() gives it, by its id; null when there is none.
    Q_INVOKABLE QVariant record(const QString &id) const override;
    // The ids of the history records copied into exactly this project name, in history order.
    Q_INVOKABLE QVariantList recordIds(const QString &projectName) const;
    bool onboardingDone() const;
    // The history is taken where it stands now, on whatever file system, as after a move on
    // purpose: called before load().
    void adoptHistoryHere();

    // Reads the history on the worker, then takes it in on the main thread; `then` runs a frame
    // later, before any change made meanwhile.
    void load(std::function<void()> then);
    // Applies the change, then saves the whole history on the history worker; onSaved or
    // onFailed follows on the main thread. Changes made while a save runs wait for it, and are
    // then made in order and saved together by the next save.
    void changeHistory(HistoryChange change, std::function<void()> onSaved = {},
                       std::function<void(const OffloadError &)> onFailed = {}) override;
    bool savePending() const { return m_busy || !m_queue.empty(); }
    // Changes the records in memory only, for a change whose save failed.
    void changeUnsaved(const HistoryChange &change) override;
    // The record is not on disk as it stands until a later save succeeds.
    void markUnfiled(const QUuid &record) override { m_unfiledRecords.insert(record); }
    // A card's record whose save failed stays in memory, and is never shown as saved: the
    // history is saved again once its drive has room (a save of any change also files it), and
    // a quit asks first, naming the cards whose records it would lose.
    void markUnsaved(const QUuid &record) override;
    bool recordSaved(const QUuid &id) const override { return !m_unsavedRecords.contains(id); }
    QStringList unsavedCardNames() const;
    // What the user can do so that the unsaved records get saved, fitting why the last save
    // failed: room on the drive, the history's folder writable again, or the fault mended.
    QString unsavedAdvice() const;
    // The sentence a record not on disk shows, with why the last save failed.
    QString unsavedReason() const override;
    void setSaveRetryInterval(int msecs) { m_saveRetryInterval = msecs; }   // tests shorten the wait
    // Whether the record, if in the history, is on disk as it stands: a record added or changed
    // by a copy is not until a save of the history succeeds after it. Only such a record's
    // summary may go to the account.
    bool recordOnDisk(const QUuid &id) const override { return !m_unfiledRecords.contains(id) && recordSaved(id); }

    // Deletes one card from the history: saved first; then its thumbnails and its summary on
    // the account go. Refused while the card's proxies are made; a failed save changes nothing.
    // `removed` runs once the record is out of the list, after the views heard of it.
    void deleteRecord(const CardRecord &record, std::function<void()> removed = {});
    // The views pass the record as a map with its "id" (or the id itself).
    Q_INVOKABLE void deleteRecord(const QVariant &record);
    // The project page's delete: once the record is out of the list (a save under way first
    // ends), recordLeftProject() tells that the project lost a record.
    Q_INVOKABLE void deleteFromProject(const QVariant &record, const QString &project);

    // ---- Reports ----
    // Draws the PDF report of these history records in the background behind the report
    // overlay, then opens it; with ZELK_REPORT_PATH it is written there and not opened. Ignored
    // while another export is under way. The views pass records as maps with their "id".
    void exportReport(const QString &title, const QList<QUuid> &records);
    Q_INVOKABLE void exportReport(const QString &title, const QVariantList &cards);
    const std::optional<ReportJob> &report() const override { return m_report; }
    void setReport(std::optional<ReportJob> report);
    QVariant reportValue() const;
    // A report is being drawn: a quit waits for it, so no report is left half written.
    bool drawingReport() const { return m_drawingReport; }
    void setSavePanel(std::shared_ptr<SavePanel> panel) { m_savePanel = std::move(panel); }
    ViewSavePanel *savePanelObject();
    SavePanel &savePanel();

    // The desktop's file browser: a folder opened, the history's folder shown selected.
    Q_INVOKABLE void openFolder(const QString &path);
    Q_INVOKABLE void revealHistoryFolder();

Q_SIGNALS:
    // The records changed; the rows are in line already.
    void changed();
    void reportChanged();
    // The report overlay came up or went.
    void reportShown(bool shown);
    // A save filed these records, whose earlier save had failed; changed() follows right after.
    void recordsFiled(const QSet<QUuid> &records);
    // Records whose save had failed are on disk at last: their summaries may go up.
    void savedAtLast();
    // The record is out of the history on disk: the account's summary of it goes too.
    void recordDeleted(const QUuid &record);
    // The project page's delete took a record of this project out of the list.
    void recordLeftProject(const QString &project);

private:
    struct Transaction {
        HistoryChange change;
        std::function<void()> onSaved;
        std::function<void(const OffloadError &)> onFailed;
    };
    void runNextChange();
    void retryUnsavedSave();
    // markUnsaved without telling: a batch tells once, not once per record.
    void noteUnsaved(const QUuid &record);
    void saveUnsavedNow();
    // Looks, on the history worker, whether the folder or the file went or was replaced under
    // us; when so, a save puts every record held back (and tells what happened). A drive that
    // went or was covered is waited for: the save follows once the same file system is back.
    void checkStillOnDisk();
    // Tells the user, once, that the history's drive is away; every save waits for it.
    void noteDriveAway(HistoryStore::Vanished what);
    // Makes, once their records are on the drive, the clip thumbnails of cards copied while
    // it was away, and files them with the next save.
    void addLateThumbnails();
    // The alert's one line on the history's drive (away, back and saved, back and not saved):
    // each replaces the one before, so the alert says the state as it is now.
    void tellState(const QString &line);
    // The settings keep the file system the history was read from or saved on last.
    void rememberDrive();
    QString takeInMerged();
    void watchHistory();
    const CardRecord *historyRecord(const QVariant &record) const;

    struct ReportDrawing;
    void drawReport(const QString &title, const QList<QUuid> &records, const QString &path, bool open);
    void copyReportCards(const std::shared_ptr<ReportDrawing> &drawing);
    void reportDrawn(const Result<void> &written, const std::shared_ptr<ReportDrawing> &drawing);

    std::shared_ptr<HistoryStore> m_store;
    SettingsStore *m_settings;
    Window &m_window;
    Desktop &m_desktop;
    HistoryProxies *m_proxies = nullptr;
    std::vector<CardRecord> m_records;
    HistoryModel *m_rows = nullptr;   // this object's child

    std::deque<Transaction> m_queue;
    QSet<QUuid> m_unfiledRecords;   // added or changed since the last successful save
    bool m_busy = false;   // the history is being read or saved on the worker
    QSet<QUuid> m_unsavedRecords;   // their save failed
    QSet<QUuid> m_thumbnailsOwed;   // copied while the history's drive was away
    QTimer *m_saveRetry = nullptr;
    // Why the last save failed, judged on the worker when it failed, and its system words.
    Verdicts::SaveCause m_saveCause = Verdicts::SaveCause::pending;
    QString m_saveDetail;
    // The watch lives on a thread of its own: adding a path asks the history's drive.
    QThread *m_watchThread = nullptr;
    QFileSystemWatcher *m_watch = nullptr;   // on m_watchThread; deleted there as it ends
    QTimer *m_watchSettle = nullptr;   // one look for a burst of changes, due 200 ms after its first
    MountTableWatch *m_mountWatch = nullptr;   // a drive unmounted or covered changes no folder
    bool m_recheckAfterSave = false;   // a change came while a save ran
    // driveGone or driveCovered while the history's drive is away (told once), else none.
    HistoryStore::Vanished m_driveAway = HistoryStore::Vanished::none;
    QString m_stateLine;   // the last line tellState() showed
    int m_saveRetryInterval = 5000;
    qint64 m_lastSaveRetry = 0;   // uptime, ms

    std::optional<ReportJob> m_report;
    std::shared_ptr<SavePanel> m_savePanel;
    std::shared_ptr<ViewSavePanel> m_viewSavePanel;
    bool m_drawingReport = false;
    QThreadPool m_reportPool;   // one thread
    // One thread: the load and every save run one after another, never beside a change.
    QThreadPool m_worker;
};
