#pragma once
// The set-up as a copy sees it: its cards and destinations, the volumes and what the cards
// were found to hold, the room on the drives, and the few things a copy asks of it.
#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <map>
#include <vector>

#include "platform/CardScanner.h"
#include "platform/VolumeInfo.h"
#include "setup/SourceItem.h"

class RunSources {
public:
    virtual const std::vector<SourceItem> &items() const = 0;
    virtual const std::vector<QUrl> &destinations() const = 0;
    virtual const std::vector<VolumeInfo> &volumes() const = 0;
    virtual const std::map<QUuid, SourceStats> &sourceStats() const = 0;
    // The cards looked through, by folder key.
    virtual const QHash<QString, CardScan> &cardScans() const = 0;
    // The free and needed room of each destination, as the set-up shows it.
    virtual QVariantMap room() const = 0;
    virtual bool asksDrivesOffThread() const = 0;
    virtual bool isVolume(const QUrl &url) const = 0;

    // A run took these folders: the sources listed keep only the others.
    virtual void keepUncopied(const QSet<QString> &copiedFolders) = 0;
    virtual void cancelAutomaticStart() = 0;
    virtual void eject(const QUrl &volume) = 0;
    virtual void requestVolumes(bool allowAutoStart) = 0;

protected:
    ~RunSources() = default;
};
