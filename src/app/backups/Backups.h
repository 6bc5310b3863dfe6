#pragma once
// The backups of copied cards: re-verifying a card's backups or any folder (the verification
// sheet's request), and copying a card once more from its first online backup to a new drive,
// the new folder then filed into the card's history record. What it needs of the rest of the
// application comes in its Host, filled by whoever owns it.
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
#include "Models.h"
#include "platform/FolderChooser.h"

class Backups : public QObject {
    Q_OBJECT
    // Null, or {id, name, targets: [{folder, manifest}]} (URLs; manifest null when none). The
    // verification sheet shows it and sets it to null as it closes.
    Q_PROPERTY(QVariant verification READ verificationValue WRITE setVerificationValue NOTIFY verificationChanged)
    // Whether a request is up, so the sheet is.
    Q_PROPERTY(bool verifying READ verifying NOTIFY verificationChanged)

public:
    using HistoryChange = std::function<void(std::vector<CardRecord> &)>;
    struct Host {
        // The card records as the history holds them now.
        std::function<const std::vector<CardRecord> &()> history;
        // Saves the changed history; onSaved or onFailed follows on the main thread.
        std::function<void(HistoryChange change, std::function<void()> onSaved,
                           std::function<void(const OffloadError &)> onFailed)> changeHistory;
        // Changes the history in memory only, for a change whose save failed.
        std::function<void(HistoryChange change)> changeUnsaved;
        // The record is not on disk as it stands until a later save succeeds.
        std::function<void(const QUuid &record)> markUnfiled;
        // The account's summary of the record goes up again.
        std::function<void(const QUuid &record)> resync;
        // The folders of the cards waiting to be copied.
        std::function<std::vector<QUrl>()> sourceFolders;
        std::function<void(const QString &text)> alert;
        std::function<void()> cancelAutomaticStart;
        // A copy once more waits while a run is on screen or the updater works.
        std::function<bool()> runShown;
        std::function<bool()> updaterWorking;
        // Why a folder can't take a backup; empty when it can.
        std::function<QString(const QString &folder)> folderRefusal;
        // Asks for one folder, opening at start.
        std::function<void(const QString &prompt, bool canCreate, FolderChooser::Done then, const QUrl &start)> pickFolder;
        // Where a chooser of backup folders opens.
        std::function<QUrl()> backupChooserStart;
        // Copies the card from a backup as a run of its own, whose record is added to the
        // history record `updating`.
        std::function<void(const SourceSpec &spec, int64_t bytes, const QUrl &destination, const QString &project,
                           const OffloadOptions &options, const QUuid &updating)> startCopy;
    };

    explicit Backups(Host host, QObject *parent = nullptr);
    // A stand-in for this object is built on the same host.
    const Host &host() const { return m_host; }

    const std::optional<VerificationRequest> &verification() const { return m_verification; }
    void setVerification(std::optional<VerificationRequest> request);
    QVariant verificationValue() const;
    void setVerificationValue(const QVariant &value);   // null closes; anything else is ignored
    bool verifying() const { return m_verification.has_value(); }
    // Shows a request for the record's backups, each with the manifest written into it.
    void verifyBackups(const CardRecord &record);
    // The views pass history records as maps; this takes the history's own record of that "id".
    Q_INVOKABLE void verifyBackups(const QVariant &record);
    // Asks for one folder and shows a request for it.
    Q_INVOKABLE void pickBackupToVerify();

    // Asks for a new location, then copies the card there from its first online backup.
    void redistribute(const CardRecord &record);
    Q_INVOKABLE void redistribute(const QVariant &record);
    // The copy from a backup into destination: a run of its own, whose record is added to the
    // card's history record. Refusals become the alert.
    void redistribute(const CardRecord &record, const QUrl &destination);
    std::optional<QUrl> firstOnlineBackup(const CardRecord &record) const;
    // Its path, or empty when no backup is online.
    Q_INVOKABLE QString firstOnlineBackup(const QVariant &record) const;
    // The folders below which drives are mounted (BackupFolder::online); tests hand in their own.
    void setMountBases(QStringList bases) { m_mountBases = std::move(bases); }

    // Adds the folders and manifests of a verified copy once more to the history record
    // `updating`; once that is saved, filed gets none, else why the new folder was not kept.
    void fileCopy(const CardRecord &copy, const QUuid &updating, std::function<void(std::optional<QString> failure)> filed);

Q_SIGNALS:
    void verificationChanged();

private:
    const CardRecord *historyRecord(const QVariant &record) const;

    Host m_host;
    std::optional<VerificationRequest> m_verification;
    QStringList m_mountBases = BackupFolder::defaultMountBases();
};
