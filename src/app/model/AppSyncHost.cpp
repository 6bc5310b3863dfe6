/*
 * Answers what a synchroniser needs to know of the app by passing each question to the owner of
 * the data: the card history, the project book, the copy settings or the settings store. No answer
 * is kept here, so each read gives what the owner holds at that moment. Writes go the same way and
 * reach the project book or the store.
 */
#include "AppSyncHost.h"

#include "projects/ProjectSync.h"
#include "history/CardHistory.h"
#include "platform/SettingsStore.h"
#include "projects/ProjectBook.h"
#include "settings/CopySettings.h"

// The four owners are taken by reference and must outlive this object.
AppSyncHost::AppSyncHost(CardHistory &history, ProjectBook &projects, CopySettings &settings, SettingsStore &store)
    : m_history(history), m_projects(projects), m_settings(settings), m_store(store)
{
}

// The list is the history's own, not a copy: a caller must not hold on to it or its elements
// across a change to the history.
const std::vector<CardRecord> &AppSyncHost::history() const { return m_history.records(); }
bool AppSyncHost::recordOnDisk(const QUuid &id) const { return m_history.recordOnDisk(id); }

std::optional<QUuid> AppSyncHost::linkedProjectId(const QString &projectName) const
{
    return m_projects.linkedProjectId(projectName);
}
void AppSyncHost::resyncProjectOffloads(const QString &name) { m_projects.resyncProjectOffloads(name); }
const std::vector<CloudOffload> &AppSyncHost::cloudRecords() const { return m_projects.cloudRecords(); }
// The list comes by value and is moved on, so a caller done with its own can move it in without
// copying a record.
void AppSyncHost::setCloudRecords(std::vector<CloudOffload> records) { m_projects.setCloudRecords(std::move(records)); }
const std::map<QUuid, std::vector<CloudOffload>> &AppSyncHost::memberOffloads() const
{
    return m_projects.memberOffloads();
}
void AppSyncHost::setMemberOffloads(std::map<QUuid, std::vector<CloudOffload>> offloads)
{
    m_projects.setMemberOffloads(std::move(offloads));
}
const std::vector<ZelkProject> &AppSyncHost::projectBook() const { return m_projects.projectBook(); }
void AppSyncHost::setProjectBook(std::vector<ZelkProject> book) { m_projects.setProjectBook(std::move(book)); }

// The account the book's links belong to (zelk.projects.account), if any yet.
std::optional<QString> AppSyncHost::projectsAccount() const { return m_store.stringValue(ProjectSync::kAccountKey); }
// Must use the same key as projectsAccount(), or the account written here would not be found on
// the next read.
void AppSyncHost::setProjectsAccount(const QString &accountID) { m_store.setString(ProjectSync::kAccountKey, accountID); }

bool AppSyncHost::syncOffloads() const { return m_settings.syncOffloads(); }
BackupFolderStructure AppSyncHost::backupFolderStructure() const { return m_settings.backupFolderStructure(); }
bool AppSyncHost::strict() const { return m_settings.strict(); }
bool AppSyncHost::proxyOn() const { return m_settings.proxyOn(); }
ProxyPreset AppSyncHost::proxyPreset() const { return m_settings.proxyPreset(); }
