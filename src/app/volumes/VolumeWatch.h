#pragma once
// The system's volumes as they come and go: the provider's table, the mount monitor's news,
// and the share and volume probes' word that a drive answered or went silent. Where the
// provider lists on a worker, one listing there answers a whole burst of requests and its
// result is handed over here when it comes; else the table is read at once.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "platform/VolumeInfo.h"
#include "platform/VolumeProvider.h"
#include "setup/VolumeFeed.h"

class MountMonitor;
class QThreadPool;
class QTimer;

class VolumeWatch : public QObject, public VolumeFeed {
    Q_OBJECT
public:
    // The folders a listing asks about besides the volumes.
    using Folders = std::function<QStringList()>;
    // A listing's result: the volumes, whether a folder is there (folders not asked count as
    // there), whether an inserted card may start a copy by itself, and the volumes' UUIDs by
    // mount point where the listing read them (null for a read of the table on this thread).
    using Listed = std::function<void(std::vector<VolumeInfo> volumes, const std::function<bool(const QString &)> &present,
                                      bool allowAutoStart, const QHash<QString, QString> *uuids)>;
    // The volume table and the mount news: the system's where none is given (the monitor
    // becomes this object's child).
    VolumeWatch(Folders folders, Listed listed, std::shared_ptr<VolumeProvider> provider = {},
                MountMonitor *monitor = nullptr, QObject *parent = nullptr);
    ~VolumeWatch() override;

    VolumeProvider &provider() override;
    std::shared_ptr<VolumeProvider> sharedProvider() override;
    // None given yet: the system's, which lists off the thread, whether or not it is made yet.
    bool listsOffThread() const override { return !m_provider || m_provider->listsOffThread(); }
    bool listing() const override { return m_listing || m_listingWanted; }
    void refresh(bool allowAutoStart) override;
    void request(bool allowAutoStart) override;
    void observe() override;

private:
    void listInBackground();

    Folders m_folders;
    Listed m_listed;
    std::shared_ptr<VolumeProvider> m_provider;
    MountMonitor *m_mountMonitor = nullptr;
    // One listing at a time; requests meanwhile make one more after it. A listing held on a
    // silent drive is left behind when this goes.
    std::unique_ptr<QThreadPool> m_listingPool;
    QTimer *m_burst = nullptr;
    bool m_listing = false;
    bool m_listingWanted = false;
    bool m_listingAllowsAutoStart = false;
};
