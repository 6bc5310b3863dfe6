#pragma once
// The project book as a copy sees it: the folders a copy into a project writes (the plan the
// set-up shows), and the note that a copy into the project started with these preferences.
#include <QString>
#include <QUrl>

#include <vector>

#include "Models.h"
#include "settings/CopyPreferences.h"
#include "setup/SetupProjects.h"

class RunProjects {
public:
    using CopyPlan = SetupProjects::CopyPlan;
    // The same call as the set-up's: the project book answers both with one.
    virtual CopyPlan copyPlan(const std::vector<QUrl> &destinations, const QString &project,
                              BackupFolderStructure structure) const = 0;
    virtual void recordProjectRun(const QString &project, const CopyPreferences &preferences) = 0;

protected:
    ~RunProjects() = default;
};
