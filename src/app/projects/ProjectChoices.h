#pragma once
// What a copy for a project takes from the project, and what a copy leaves in it: the one
// place that knows which of the copy's choices a project keeps.
#include <QString>

#include <optional>

#include "book/ProjectRecords.h"
#include "settings/CopyPreferences.h"

class SetupChoices;

// The choices a project keeps for its copies. Every way into a copy for a project takes them
// from here (the picker, its page, a card handed in, the automation's copy, the automatic
// start), so a copy is made as the team set the project and never sends other choices back
// over the team's. A choice the project does not keep (or names no case) leaves the current one.
struct ProjectChoices {
    std::optional<bool> strict;
    std::optional<BackupFolderStructure> structure;
    std::optional<ProxyChoice> proxy;

    static ProjectChoices of(const ProjectSettings &settings);
    void applyTo(CopyPreferences &preferences) const;
    // The set-up opens with them.
    void applyTo(SetupChoices &setup) const;

    // The other way: a copy's choices kept as the project's. The structure is a case name kept
    // as it came; a copy that names no proxy choice leaves the project's.
    static void keep(ProjectSettings &settings, bool strict, const QString &structure,
                     const std::optional<ProxyChoice> &proxy);
};
