#pragma once
// The book as both synchronisers (the account's summaries, the shared projects) reach it: the
// project book and its summaries and account, with the history and the copy defaults they send
// alongside. Beside the book, which answers most of it: the account's side only knows SyncHost.
#include "account/SyncHost.h"

class CopyChoices;
class HistoryRecords;
class ProjectBook;
class SettingsStore;

class BookSyncHost final : public SyncHost
{
public:
    BookSyncHost(HistoryRecords &history, ProjectBook &projects, CopyChoices &settings, SettingsStore &store);

    // From start-up until the history and the book are read, nothing may run.
    void setWaiting(bool waiting) { m_waiting = waiting; }

    const std::vector<CardRecord> &history() const override;
    bool recordOnDisk(const QUuid &id) const override;
    std::optional<QUuid> linkedProjectId(const QString &projectName) const override;
    void resyncProjectOffloads(const QString &name) override;
    const std::vector<CloudOffload> &cloudRecords() const override;
    void setCloudRecords(std::vector<CloudOffload> records) override;
    const std::map<QUuid, std::vector<CloudOffload>> &memberOffloads() const override;
    void setMemberOffloads(std::map<QUuid, std::vector<CloudOffload>> offloads) override;
    const std::vector<ZelkProject> &projectBook() const override;
    void setProjectBook(std::vector<ZelkProject> book) override;
    std::optional<QString> projectsAccount() const override;
    void setProjectsAccount(const QString &accountID) override;
    bool syncOffloads() const override;
    bool syncsWait() const override { return m_waiting; }
    BackupFolderStructure backupFolderStructure() const override;
    bool strict() const override;
    bool proxyOn() const override;
    ProxyPreset proxyPreset() const override;

private:
    HistoryRecords &m_history;
    ProjectBook &m_projects;
    CopyChoices &m_settings;
    SettingsStore &m_store;
    bool m_waiting = false;
};
