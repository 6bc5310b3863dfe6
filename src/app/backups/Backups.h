#pragma once
// The backups of copied cards: re-verifying a card's backups or any folder (the verification
// sheet's request), and copying a card once more from its first online backup to a new drive,
// the new folder then filed into the card's history record. It reads and writes the history
// itself and reaches the window, the set-up (BackupSetup, which the sources implement) and the
// runs through small interfaces.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "BackupActions.h"
#include "BackupRuns.h"
#include "BackupSetup.h"
#include "Models.h"
#include "automation/RecordBackups.h"
#include "platform/FolderChooser.h"

class HistoryRecords;
class TaskClock;
class Window;

class Backups : public QObject, public RecordBackups {
    Q_OBJECT
    // Null, or the VerificationRequest up (QML reads its id, name and targets). The
    // verification sheet hands it to its session whole and sets it to null as it closes.
    Q_PROPERTY(QVariant verification READ verificationValue WRITE setVerificationValue NOTIFY verificationChanged)
    // Whether a request is up, so the sheet is.
    Q_PROPERTY(bool verifying READ verifying NOTIFY verificationChanged)

public:
    // What a backups object works with, handed in by its owner; a stand-in is built on the same.
    struct Peers {
        HistoryRecords &history;
        Window &window;
        BackupSetup &setup;
        BackupRuns &runs;
    };

    // A backup folder below one of mountBases counts only while its drive is mounted there.
    Backups(Peers peers, QStringList mountBases, QObject *parent = nullptr);
    const Peers &peers() const { return m_peers; }
    // The clock the verification sheet's sessions read: the system's, or one a test moves.
    TaskClock &clock() const { return *m_clock; }
    void setClock(TaskClock &clock) { m_clock = &clock; }

    const std::optional<VerificationRequest> &verification() const { return m_verification; }
    void setVerification(std::optional<VerificationRequest> request);
    QVariant verificationValue() const;
    void setVerificationValue(const QVariant &value);   // null closes; anything else is ignored
    bool verifying() const { return m_verification.has_value(); }
    // Shows a request for the record's backups, each with the manifest written into it, once
    // their drives have been asked (off this thread; one that does not answer keeps its folder
    // as recorded, and the sheet finds it offline).
    void verifyBackups(const CardRecord &record) override;
    // The views pass history records as maps; this takes the history's own record of that "id".
    Q_INVOKABLE void verifyBackups(const QVariant &record);
    // Asks for one folder and shows a request for it.
    Q_INVOKABLE void pickBackupToVerify();
    // The name of the listed drive holding a folder, from the last listing (no drive is asked);
    // empty when no listed drive holds it.
    Q_INVOKABLE QString silenceOf(const QString &folder) const { return m_peers.setup.silenceOf(folder); }

    // Asks for a new location, then copies the card there from its first online backup.
    void redistribute(const CardRecord &record);
    Q_INVOKABLE void redistribute(const QVariant &record);
    // The copy from a backup into destination: a run of its own, whose record is added to the
    // card's history record. Refusals become the alert.
    void redistribute(const CardRecord &record, const QUrl &destination) override;
    std::optional<QUrl> firstOnlineBackup(const CardRecord &record) const;
    // Its path, or empty when no backup is online.
    Q_INVOKABLE QString firstOnlineBackup(const QVariant &record) const;
    // The same, asked off this thread: found gets it here, a backup whose drive did not answer
    // within DriveAsk::kPatienceMs counting as not online.
    void findOnlineBackup(const CardRecord &record, std::function<void(std::optional<QUrl>)> found);
    // For the views: onlineBackupFound(the record's id, its path or empty) follows; when none is
    // online but one's drive kept silent, onlineBackupSilent(the id, that backup, how its
    // drive's silence is told) before it.
    Q_INVOKABLE void askOnlineBackup(const QVariant &record);

    void fileCopy(const CardRecord &copy, const QUuid &updating,
                  std::function<void(std::optional<QString> failure)> filed);

Q_SIGNALS:
    void verificationChanged();
    // A copy once more is saved into the record: the account's summary counts the copies.
    void copyFiled(const QUuid &record);
    void onlineBackupFound(const QString &recordId, const QString &folder);
    void onlineBackupSilent(const QString &recordId, const QString &folder, const QString &silence);

private:
    const CardRecord *historyRecord(const QVariant &record) const;
    // The re-copy's folder chooser, once a backup was found online.
    void chooseRecopyFolder(const CardRecord &record);
    // What the re-copy into destination asks its drives, off this thread.
    struct RecopyLook;
    void recopyLooked(const CardRecord &asked, const QUrl &destination, const RecopyLook &look);

    Peers m_peers;
    std::optional<VerificationRequest> m_verification;
    QStringList m_mountBases;
    TaskClock *m_clock;
};
