// ---- Shared projects ----
// The model's project synchroniser, built at start-up for the login state.
#include "AppModel.h"

#include "account/ProjectSync.h"
#include "platform/SettingsStore.h"

void AppModel::makeProjectSync()
{
    // Without a login state (tests of other areas) there is no account to share with.
    if (!m_auth)
        return;
    m_projectSync = new ProjectSync(*m_auth, {}, this);
    m_projectSync->setModel(this);
}

QObject *AppModel::projectSyncObject() const
{
    return m_projectSync;
}

std::optional<QString> AppModel::projectsAccount() const
{
    return m_settings->stringValue(ProjectSync::kAccountKey);
}

void AppModel::setProjectsAccount(const QString &accountID)
{
    m_settings->setString(ProjectSync::kAccountKey, accountID);
}
