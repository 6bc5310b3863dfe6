#pragma once
// The copy settings as the set-up page and the project book change them.
#include "setup/SetupChoices.h"

class CopySettings;

// The copy settings the set-up page changes: the project and the choices a copy opens with.
class SetupSettings final : public SetupChoices {
public:
    explicit SetupSettings(CopySettings &settings) : m_settings(settings) {}

    void setProjectName(const QString &name) override;
    void setStrict(bool on) override;
    void setBackupFolderStructure(BackupFolderStructure layout) override;
    void setSetupProxy(const ProxyChoice &choice) override;
    ProxyChoice proxyChoice(const QString &projectName) const override;

private:
    CopySettings &m_settings;
};
