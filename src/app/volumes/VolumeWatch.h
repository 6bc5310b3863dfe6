#pragma once
// The system's volumes as they come and go: the provider's table, the mount monitor's news,
// and the share and volume probes' word that a drive answered or went silent. Where the
// provider lists on a worker, one listing there answers a whole burst of requests and its
// result is handed over here when it comes; else the table is read at once.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>

#include "platform/VolumeInfo.h"
#include "platform/VolumeProvider.h"

class MountMonitor;
class QTimer;

class VolumeWatch : public QObject {
    Q_OBJECT
public:
    // The folders a listing asks about besides the volumes.
    using Folders = std::function<QStringList()>;
    // A listing's result: the volumes, whether a folder is there (folders not asked count as
    // there), whether an inserted card may start a copy by itself, and the volumes' UUIDs by
    // mount point where the listing read them (null for a read of the table on this thread).
    using Listed = std::function<void(std::vector<VolumeInfo> volumes, const std::function<bool(const QString &)> &present,
                                      bool allowAutoStart, const QHash<QString, QString> *uuids)>;
    VolumeWatch(Folders folders, Listed listed, QObject *parent = nullptr);
    ~VolumeWatch() override;

    // The system's volume table and mount notifications, unless a test hands in its own first.
    void setProvider(std::shared_ptr<VolumeProvider> provider) { m_provider = std::move(provider); }
    void setMountMonitor(MountMonitor *monitor);   // this object becomes its parent
    VolumeProvider &provider();
    std::shared_ptr<VolumeProvider> sharedProvider();
    // Whether drives are asked off the window's thread (the system's volumes).
    bool listsOffThread() const { return m_provider && m_provider->listsOffThread(); }
    // A listing is under way or waits for the burst to end.
    bool listing() const { return m_listing || m_listingWanted; }

    // The table read at once, here.
    void refresh(bool allowAutoStart);
    // On a worker where the provider lists there, else at once.
    void request(bool allowAutoStart);
    // From now on every mount, unmount, rename and drive that answers again is a request.
    void observe();

private:
    void listInBackground();

    Folders m_folders;
    Listed m_listed;
    std::shared_ptr<VolumeProvider> m_provider;
    MountMonitor *m_mountMonitor = nullptr;
    // One listing at a time; requests meanwhile make one more after it.
    QThreadPool m_listingPool;
    QTimer *m_burst = nullptr;
    bool m_listing = false;
    bool m_listingWanted = false;
    bool m_listingAllowsAutoStart = false;
};
