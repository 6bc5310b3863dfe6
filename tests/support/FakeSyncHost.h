#pragma once
// The application as the synchronisers see it, in plain values the test sets and reads: the
// setters only store, so what a synchroniser wrote is what the test finds.
#include "account/SyncHost.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <functional>

class FakeSyncHost : public SyncHost {
public:
    const std::vector<CardRecord> &history() const override { return records; }
    bool recordOnDisk(const QUuid &id) const override { return !unsaved.contains(id); }
    std::optional<QUuid> linkedProjectId(const QString &projectName) const override
    {
        if (linking)
            linking();
        const auto it = linked.find(projectNameKey(projectName));
        return it == linked.end() ? std::nullopt : std::optional<QUuid>(*it);
    }
    void resyncProjectOffloads(const QString &name) override { resynced << name; }

    const std::vector<CloudOffload> &cloudRecords() const override { return shown; }
    void setCloudRecords(std::vector<CloudOffload> list) override { shown = std::move(list); }
    const std::map<QUuid, std::vector<CloudOffload>> &memberOffloads() const override { return members; }
    void setMemberOffloads(std::map<QUuid, std::vector<CloudOffload>> offloads) override { members = std::move(offloads); }

    const std::vector<ZelkProject> &projectBook() const override { return book; }
    void setProjectBook(std::vector<ZelkProject> projects) override { book = std::move(projects); }
    std::optional<QString> projectsAccount() const override { return bookAccount; }
    void setProjectsAccount(const QString &accountID) override { bookAccount = accountID; }

    bool syncOffloads() const override { return on; }
    bool syncsWait() const override { return waiting; }
    // As the app's switch: stored, then both synchronisers are asked (switched).
    void setSyncOffloads(bool value)
    {
        on = value;
        if (switched)
            switched();
    }

    BackupFolderStructure backupFolderStructure() const override { return structure; }
    bool strict() const override { return strictOn; }
    bool proxyOn() const override { return proxy; }
    ProxyPreset proxyPreset() const override { return preset; }

    // As the app edits a project: changed, stamped, and marked for the next upload.
    void updateProject(const QUuid &id, const std::function<void(ZelkProject &)> &change)
    {
        editProject(book, id, change);
    }

    std::vector<CardRecord> records;
    QSet<QUuid> unsaved;                // records only in memory
    QHash<QString, QUuid> linked;       // by project name key: projects the server holds
    QStringList resynced;               // names whose summaries were asked for again
    std::vector<CloudOffload> shown;
    std::map<QUuid, std::vector<CloudOffload>> members;
    std::vector<ZelkProject> book;
    std::optional<QString> bookAccount;
    bool on = true;
    bool waiting = false;
    std::function<void()> switched;
    std::function<void()> linking;      // runs as a summary about to go up is given its project
    BackupFolderStructure structure = BackupFolderStructure::roll;
    bool strictOn = false;
    bool proxy = false;
    ProxyPreset preset = ProxyPreset::h2641080p;
};
