#pragma once
// The set-up as a copy and the project book reach it: its cards and destinations, the volumes
// and what the cards were found to hold, the room on the drives, and the few things they ask of
// it. The sources keep it and implement this; the book opens a project's destinations and cards
// on it, never setting its parts one by one, and sets the project and its choices on the copy
// settings itself.
#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <map>
#include <vector>

#include "platform/CardScanner.h"
#include "platform/VolumeInfo.h"
#include "setup/SourceItem.h"

class SetupState {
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
    // The project folders the user took off the destinations, by folder key.
    virtual const QSet<QString> &dismissedProjectFolders() const = 0;
    // "NAME 没有响应" for the drive holding a folder, by the last listing.
    virtual QString silenceOf(const QString &folder) const = 0;

    // ---- What a copy asks ----
    // A run took these folders: the sources listed keep only the others.
    virtual void keepUncopied(const QSet<QString> &copiedFolders) = 0;
    virtual void cancelAutomaticStart() = 0;
    virtual void eject(const QUrl &volume) = 0;
    virtual void requestVolumes(bool allowAutoStart) = 0;

    // ---- What the project book asks ----
    // A new copy starts empty but for the cards handed in for it.
    virtual void keepHandedInSources() = 0;
    // A project opened: the dismissed folders are forgotten, the destinations are these, then
    // the cards are added.
    virtual void openProject(const std::vector<QUrl> &destinations, const std::vector<QUrl> &cards) = 0;
    virtual void setDestinations(std::vector<QUrl> folders) = 0;
    // A folder added as a destination once it is looked at; `then` tells whether it was.
    virtual void addNewDestination(const QUrl &folder, std::function<void(bool added)> then = {}) = 0;

protected:
    ~SetupState() = default;
};
