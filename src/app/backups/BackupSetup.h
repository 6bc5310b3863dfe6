#pragma once
// The set-up as the backups see it: the cards waiting to be copied, the refusal of a folder
// that can't take a backup, and the chooser of backup folders. The sources implement it.
#include <QString>
#include <QUrl>

#include <vector>

#include "platform/FolderChooser.h"

class BackupSetup {
public:
    virtual ~BackupSetup() = default;
    // The folders of the cards waiting to be copied.
    virtual std::vector<QUrl> waitingCardFolders() const = 0;
    // How the silence of the drive holding a folder is told, from the last listing (no drive is
    // asked).
    virtual QString silenceOf(const QString &folder) const = 0;
    // Why a folder can't take a backup; empty when it can.
    virtual QString backupRefusal(const QString &folder) const = 0;
    // Asks for one folder, opening where a chooser of backup folders opens.
    virtual void pickBackupFolder(const QString &prompt, bool canCreate, FolderChooser::Done then) = 0;
};
