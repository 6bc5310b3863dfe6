/*
 * Passes the project name, strictness, folder layout and proxy choice straight to the copy
 * settings and reads a project's proxy choice from there, keeping no copy of its own.
 */
#include "SetupSettings.h"

#include "settings/CopySettings.h"

void SetupSettings::setProjectName(const QString &name) { m_settings.setProjectName(name); }
void SetupSettings::setStrict(bool on) { m_settings.setStrict(on); }
void SetupSettings::setBackupFolderStructure(BackupFolderStructure layout) { m_settings.setBackupFolderStructure(layout); }
void SetupSettings::setSetupProxy(const ProxyChoice &choice) { m_settings.setSetupProxy(choice); }
ProxyChoice SetupSettings::proxyChoice(const QString &projectName) const { return m_settings.proxyChoice(projectName); }
