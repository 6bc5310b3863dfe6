#pragma once
// The project book as a copy sees it: the folders a copy into a project writes, and the note
// that a copy into the project started with these preferences.
#include <QString>
#include <QUrl>

#include <vector>

#include "Models.h"
#include "settings/CopyPreferences.h"

class RunProjects {
public:
    struct CopyTargets {
        std::vector<QUrl> destinations;
        bool includeProject = true;   // whether the backup path still needs the project's level
    };
    virtual CopyTargets copyTargets(const std::vector<QUrl> &destinations, const QString &project,
                                    BackupFolderStructure structure) const = 0;
    virtual void recordProjectRun(const QString &project, const CopyPreferences &preferences) = 0;

protected:
    ~RunProjects() = default;
};
