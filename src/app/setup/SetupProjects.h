#pragma once
// The project book as the sources see it: the current project's drive folders, the folders a
// copy into a project writes, and what it wants told when the volumes change. The project book
// implements it.
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

#include "book/ProjectRecords.h"
#include "settings/CopyPreferences.h"
#include "Models.h"

class SetupProjects {
public:
    struct CopyPlan {
        std::vector<QUrl> destinations;
        bool includeProject = true;
    };

    // A copy of the first project whose name key is the key of named.
    virtual std::optional<ZelkProject> project(const QString &named) const = 0;
    // The project's drive folders mounted now, looked up afresh: these choose where copies go.
    virtual std::vector<QUrl> mountedFolders(const ZelkProject &project) const = 0;
    // The same for the project of the copy settings' name; none without one.
    virtual std::vector<QUrl> currentProjectFolders() const = 0;
    // Which folders a copy into this project writes, and whether the backup path still needs
    // the project's own level.
    virtual CopyPlan copyPlan(const std::vector<QUrl> &destinations, const QString &project,
                              BackupFolderStructure structure) const = 0;
    // The project's choices over a copy's: what a copy into the project is made with.
    virtual void applyChoicesOf(const ZelkProject &project, CopyPreferences &preferences) const = 0;

    // ---- The volumes changed ----
    // The mounted drives as a listing off the main thread found them; none: ask the system.
    virtual void setListedDriveVolumes(std::optional<std::vector<DriveVolume>> volumes) = 0;
    // The views look for the project's drives again.
    virtual void forgetShownDriveFolders() = 0;
    // The last step of every volume refresh: the project's drives come back as destinations.
    virtual void restoreReturnedProjectFolders() = 0;

protected:
    ~SetupProjects() = default;
};
