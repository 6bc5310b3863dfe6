#pragma once
// The work of the verification sheet: re-verifies the folders of one request all at once, each
// folder with an engine Verifier on a thread of its own, so a drive that keeps silent keeps no
// other backup from being read; publishes the first folder still in progress, its newest
// progress and the outcome of every folder, for QML.
//
// A request is a VerificationRequest (QML hands it on as the QVariant it got); a target without
// a manifest has its folder's own list found. No request, or any other value, checks nothing.
//
// Progress reaches the main thread through a newest-only mailbox per folder and one coalesced
// queued call, the outcome through one more; the workers never touch this object. Destroying it
// cancels the verifiers, and whatever the workers still deliver is dropped. The main thread
// never waits for a worker.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

#include "BackupActions.h"
#include "Verifier.h"

class Backups;
class TaskClock;

class VerificationSession : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("backups/Backups.h")
    Q_PROPERTY(QVariant request READ request WRITE setRequest NOTIFY requestChanged)
    // The backups it verifies for: their clock is the one its verifiers read, once set before start.
    Q_PROPERTY(Backups *backups READ backups WRITE setBackups FINAL)
    // True from the start until every target has its outcome.
    Q_PROPERTY(bool running READ running NOTIFY stateChanged)
    Q_PROPERTY(bool cancelling READ cancelling NOTIFY stateChanged)
    // The first folder (in target order) still in progress, a path; empty at the end.
    Q_PROPERTY(QString currentFolder READ currentFolder NOTIFY stateChanged)
    // The drive of the current folder has not answered a look within the patience; false again
    // once it answers.
    Q_PROPERTY(bool silent READ silent NOTIFY stateChanged)
    // Whether a progress report of the current folder has arrived; the figures below are its.
    Q_PROPERTY(bool hasProgress READ hasProgress NOTIFY progressChanged)
    Q_PROPERTY(qint64 completedFiles READ completedFiles NOTIFY progressChanged)
    Q_PROPERTY(qint64 totalFiles READ totalFiles NOTIFY progressChanged)
    Q_PROPERTY(QString currentPath READ currentPath NOTIFY progressChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY progressChanged)
    // One map per finished folder, in target order: {folder, outcome ("verified", "failed",
    // "offline", "cancelled"), success, message, files: [{relativePath, label}] of the files
    // that did not match}.
    Q_PROPERTY(QVariantList results READ results NOTIFY resultsChanged)
    // The same as the sheet's rows: {kind: "head", folder}, then {kind: "verdict", text, tone
    // ("good", "bad", "dim")} or one {kind: "file", relativePath, label} per file that did not
    // match, then {kind: "foot"}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY resultsChanged)

public:
    // On the system's clock, or its backups' once they are set.
    explicit VerificationSession(QObject *parent = nullptr);
    // On this clock, which outlives its verifiers; tests drive time by hand.
    explicit VerificationSession(TaskClock &clock, QObject *parent = nullptr);
    ~VerificationSession() override;

    QVariant request() const { return QVariant::fromValue(m_request); }
    void setRequest(const QVariant &request);
    void setRequest(VerificationRequest request);
    Backups *backups() const { return m_backups; }
    void setBackups(Backups *backups);
    bool running() const { return m_running; }
    bool cancelling() const { return m_cancelling; }
    QString currentFolder() const { return m_currentFolder; }
    bool silent() const { return m_silent; }
    bool hasProgress() const { return m_progress.has_value(); }
    qint64 completedFiles() const { return m_progress ? m_progress->completedFiles : 0; }
    qint64 totalFiles() const { return m_progress ? m_progress->totalFiles : 0; }
    QString currentPath() const { return m_progress ? m_progress->currentPath.value_or(QString()) : QString(); }
    double fraction() const { return m_progress ? m_progress->fraction() : 0; }
    QVariantList results() const { return m_results; }
    QVariantList rows() const { return m_rows; }

    // Begins every target; once only.
    Q_INVOKABLE void start();
    // Stops each folder in progress at its verifier's next check, or at once while its drive is
    // silent (the work there is left behind and its result dropped); outcomes already in stay.
    Q_INVOKABLE void cancel();

    // Folder threads that have not ended yet, in the whole process.
    static int workersRunning();

    struct Outcome;
    struct Shared;

Q_SIGNALS:
    void requestChanged();
    void stateChanged();
    void progressChanged();
    void resultsChanged();

private:
    // What the main thread knows of one folder.
    struct Slot {
        bool done = false;       // its outcome is in; a worker's later word is dropped
        bool silent = false;
        std::optional<Verifier::Progress> progress;
    };

    void begin(size_t index);
    void showProgress(size_t index, const Verifier::Progress &progress);
    void folderDone(size_t index, const Outcome &outcome);
    void record(size_t index, const Outcome &outcome);
    void addRows(const QVariantMap &result);
    // Looks at a folder's drive again and again while its worker is out.
    void watchDrive(size_t index);
    // Follows the first folder not done: the current folder, its progress and silence.
    void showCurrent();

    VerificationRequest m_request;
    Backups *m_backups = nullptr;
    std::shared_ptr<Shared> m_shared;
    bool m_started = false;
    bool m_running = true;
    bool m_cancelling = false;
    bool m_silent = false;
    std::vector<Slot> m_slots;
    std::vector<QVariantMap> m_outcomes;   // per target; empty until its outcome is in
    size_t m_current = 0;                  // the first folder not done; the count at the end
    QString m_currentFolder;
    std::optional<Verifier::Progress> m_progress;
    QVariantList m_results;
    QVariantList m_rows;
};

// Registers VerificationSession and `Backups` (the copied cards' backups its views act on) under
// `import Zelk`.
void registerBackupTypes();
