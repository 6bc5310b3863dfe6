#pragma once
// What the synchronisers read and write of the application: the history and which of its
// records are saved, the project book, the summaries shown from the server, and the copy
// settings a project takes when it has none of its own. Main thread only.
#include "Models.h"
#include "account/CloudOffload.h"
#include "book/ProjectRecords.h"

#include <QString>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class SyncHost
{
public:
    // A weak handle for work under way: empty once the host is gone.
    class Pointer
    {
    public:
        Pointer() = default;
        Pointer(SyncHost *host) : m_host(host), m_alive(host ? host->m_alive : nullptr) {}
        SyncHost *get() const { return m_alive.expired() ? nullptr : m_host; }
        explicit operator bool() const { return get() != nullptr; }
        SyncHost *operator->() const { return get(); }
        SyncHost &operator*() const { return *get(); }

    private:
        SyncHost *m_host = nullptr;
        std::weak_ptr<void> m_alive;
    };

    SyncHost() = default;
    SyncHost(const SyncHost &) = delete;
    SyncHost &operator=(const SyncHost &) = delete;
    virtual ~SyncHost() = default;

    // The history, oldest first.
    virtual const std::vector<CardRecord> &history() const = 0;
    // The record is in the saved history file (not only in memory).
    virtual bool recordOnDisk(const QUuid &id) const = 0;
    // The server's id of the book's project of that name, once the server holds it.
    virtual std::optional<QUuid> linkedProjectId(const QString &projectName) const = 0;
    // Sends the summaries of that project's records again.
    virtual void resyncProjectOffloads(const QString &name) = 0;

    // The user's summaries as the server lists them.
    virtual const std::vector<CloudOffload> &cloudRecords() const = 0;
    virtual void setCloudRecords(std::vector<CloudOffload> records) = 0;
    // The other members' summaries, per shared project.
    virtual const std::map<QUuid, std::vector<CloudOffload>> &memberOffloads() const = 0;
    virtual void setMemberOffloads(std::map<QUuid, std::vector<CloudOffload>> offloads) = 0;

    virtual const std::vector<ZelkProject> &projectBook() const = 0;
    // Stores and announces the book.
    virtual void setProjectBook(std::vector<ZelkProject> book) = 0;
    // The account the book's links belong to.
    virtual std::optional<QString> projectsAccount() const = 0;
    virtual void setProjectsAccount(const QString &accountID) = 0;

    // The switch for both synchronisers.
    virtual bool syncOffloads() const = 0;
    // At start-up, until the history and the book are read: nothing may run.
    virtual bool syncsWait() const = 0;

    // The copy settings of the next run.
    virtual BackupFolderStructure backupFolderStructure() const = 0;
    virtual bool strict() const = 0;
    virtual bool proxyOn() const = 0;
    virtual ProxyPreset proxyPreset() const = 0;

private:
    std::shared_ptr<void> m_alive = std::make_shared<char>();
};
