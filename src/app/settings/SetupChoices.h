#pragma once
// The copy settings as the set-up page and the project book change them: the project a copy goes
// to and the choices it opens with. The copy settings implement it; what they hold is read
// through CopyChoices.
#include <QString>

#include "settings/CopyPreferences.h"

class SetupChoices {
public:
    virtual void setProjectName(const QString &name) = 0;
    virtual void setStrict(bool on) = 0;
    virtual void setBackupFolderStructure(BackupFolderStructure layout) = 0;
    virtual void setSetupProxy(const ProxyChoice &choice) = 0;
    // The remembered copy's proxy choice for this trimmed project name, else the global one.
    virtual ProxyChoice proxyChoice(const QString &projectName) const = 0;

protected:
    ~SetupChoices() = default;
};
