/*
 * Passes what the synchronisers read and write on to the objects that own it: the history for copy
 * records, the project book for projects and cloud summaries, the copy settings for defaults and
 * the settings store for the account. It keeps no copy, so a reader sees the owners' present
 * state.
 */
#include "BookSyncHost.h"

#include "ProjectBook.h"
#include "ProjectSync.h"
#include "history/HistoryRecords.h"
#include "platform/SettingsStore.h"
#include "settings/CopyChoices.h"

// Only references are stored, so all four objects have to outlive this one.
BookSyncHost::BookSyncHost(HistoryRecords &history, ProjectBook &projects, CopyChoices &settings, SettingsStore &store)
    : m_history(history), m_projects(projects), m_settings(settings), m_store(store)
{
}

const std::vector<CardRecord> &BookSyncHost::history() const { return m_history.records(); }
bool BookSyncHost::recordOnDisk(const QUuid &id) const { return m_history.recordOnDisk(id); }

std::optional<QUuid> BookSyncHost::linkedProjectId(const QString &projectName) const
{
    return m_projects.linkedProjectId(projectName);
}
void BookSyncHost::resyncProjectOffloads(const QString &name) { m_projects.resyncProjectOffloads(name); }
const std::vector<CloudOffload> &BookSyncHost::cloudRecords() const { return m_projects.cloudRecords(); }
void BookSyncHost::setCloudRecords(std::vector<CloudOffload> records) { m_projects.setCloudRecords(std::move(records)); }
const std::map<QUuid, std::vector<CloudOffload>> &BookSyncHost::memberOffloads() const
{
    return m_projects.memberOffloads();
}
void BookSyncHost::setMemberOffloads(std::map<QUuid, std::vector<CloudOffload>> offloads)
{
    m_projects.setMemberOffloads(std::move(offloads));
}
const std::vector<ZelkProject> &BookSyncHost::projectBook() const { return m_projects.projectBook(); }
// Replaces the whole book. The project book compares the old list with the new one, saves it and
// signals the change, so the synchroniser does none of that itself.
void BookSyncHost::setProjectBook(std::vector<ZelkProject> book) { m_projects.setProjectBook(std::move(book)); }

// The account the book's links belong to (zelk.projects.account), if any yet.
std::optional<QString> BookSyncHost::projectsAccount() const { return m_store.stringValue(ProjectSync::kAccountKey); }
// Goes straight to the store under its own key: the account and the book's links are two separate
// writes.
void BookSyncHost::setProjectsAccount(const QString &accountID) { m_store.setString(ProjectSync::kAccountKey, accountID); }

bool BookSyncHost::syncOffloads() const { return m_settings.syncOffloads(); }
BackupFolderStructure BookSyncHost::backupFolderStructure() const { return m_settings.backupFolderStructure(); }
bool BookSyncHost::strict() const { return m_settings.strict(); }
bool BookSyncHost::proxyOn() const { return m_settings.proxyOn(); }
ProxyPreset BookSyncHost::proxyPreset() const { return m_settings.proxyPreset(); }
