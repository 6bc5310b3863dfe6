/*
 * Moves the strict, structure and proxy choices between a project's stored settings and a copy.
 * of() turns stored raw values into typed optionals, both applyTo() overloads write only the
 * optionals that hold a value, and keep() stores a copy's choices back in raw form.
 */
#include "ProjectChoices.h"

#include "settings/SetupChoices.h"

ProjectChoices ProjectChoices::of(const ProjectSettings &s)
{
    ProjectChoices choices;
    choices.strict = s.strict;
    if (s.structure)
        choices.structure = fromRaw<BackupFolderStructure>(*s.structure);
    // A preset that names no case drops the whole proxy choice, its on flag included, so applyTo
    // leaves the current proxy alone.
    if (s.proxy)
        if (const auto preset = fromRaw<ProxyPreset>(s.proxy->preset))
            choices.proxy = ProxyChoice{s.proxy->on, *preset};
    return choices;
}

void ProjectChoices::applyTo(CopyPreferences &preferences) const
{
    if (strict)
        preferences.strict = *strict;
    if (structure)
        preferences.folders = *structure;
    if (proxy)
        preferences.proxy = *proxy;
}

void ProjectChoices::applyTo(SetupChoices &setup) const
{
    if (strict)
        setup.setStrict(*strict);
    if (structure)
        setup.setBackupFolderStructure(*structure);
    if (proxy)
        setup.setSetupProxy(*proxy);
}

void ProjectChoices::keep(ProjectSettings &settings, bool strict, const QString &structure,
                          const std::optional<ProxyChoice> &proxy)
{
    settings.strict = strict;
    settings.structure = structure;
    if (proxy)
        settings.proxy = ProjectSettings::Proxy{proxy->enabled, rawValue(proxy->preset)};
}
