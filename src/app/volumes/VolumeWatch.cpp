#include "VolumeWatch.h"

#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include "platform/MainThread.h"
#include "platform/MountMonitor.h"
#include "platform/ShareProbe.h"
#include "platform/VolumeProbe.h"

VolumeWatch::VolumeWatch(Folders folders, Listed listed, std::shared_ptr<VolumeProvider> provider,
                         MountMonitor *monitor, QObject *parent)
    : QObject(parent), m_folders(std::move(folders)), m_listed(std::move(listed)), m_provider(std::move(provider)),
      m_mountMonitor(monitor), m_listingPool(std::make_unique<QThreadPool>())
{
    if (monitor)
        monitor->setParent(this);
}

VolumeWatch::~VolumeWatch() { MainThread::freeWhenDone(std::move(m_listingPool)); }

VolumeProvider &VolumeWatch::provider() { return *sharedProvider(); }

std::shared_ptr<VolumeProvider> VolumeWatch::sharedProvider()
{
    if (!m_provider)
        m_provider = std::make_shared<SystemVolumeProvider>();
    return m_provider;
}

void VolumeWatch::refresh(bool allowAutoStart)
{
    m_listed(provider().volumes(), [this](const QString &folder) { return provider().folderPresent(folder); },
             allowAutoStart, nullptr);
}

void VolumeWatch::request(bool allowAutoStart)
{
    if (!provider().listsOffThread()) {
        refresh(allowAutoStart);
        return;
    }
    m_listingAllowsAutoStart = m_listingAllowsAutoStart || allowAutoStart;
    m_listingWanted = true;
    if (!m_burst) {
        m_burst = new QTimer(this);
        m_burst->setSingleShot(true);
        // Thirty drives mounted at once reach us as a stream of events: one listing for them all.
        m_burst->setInterval(100);
        connect(m_burst, &QTimer::timeout, this, &VolumeWatch::listInBackground);
    }
    if (!m_listing && !m_burst->isActive())
        m_burst->start();
}

void VolumeWatch::listInBackground()
{
    if (m_listing || !m_listingWanted)
        return;
    m_listing = true;
    m_listingWanted = false;
    const bool allowAutoStart = std::exchange(m_listingAllowsAutoStart, false);
    const QStringList folders = m_folders();
    QPointer<VolumeWatch> self(this);
    m_listingPool->start([self, provider = m_provider, folders, allowAutoStart] {
        auto listing = std::make_shared<VolumeListing>(provider->list(folders));
        // Handed to the main thread, never to the watch: left behind, this listing may answer
        // while the watch is being destroyed there, and only that thread may ask whether it is.
        MainThread::post([self, provider, listing, folders, allowAutoStart] {
            if (!self)
                return;
            self->m_listing = false;
            provider->adopt(*listing);
            // A folder added while the listing ran was not asked about: it stays till the next.
            const QSet<QString> asked(folders.begin(), folders.end());
            self->m_listed(std::move(listing->volumes), [&](const QString &folder) {
                return !asked.contains(folder) || listing->presentFolders.contains(folder);
            }, allowAutoStart, &listing->uuids);
            if (self && self->m_listingWanted)
                self->m_burst->start();
        });
    });
}

void VolumeWatch::observe()
{
    if (!m_mountMonitor) {
        auto *monitor = new SystemMountMonitor(this);
        monitor->start();   // where libmount can't watch, the volumes change only on a refresh
        m_mountMonitor = monitor;
    }
    // Queued: a notification never runs inside another step.
    connect(m_mountMonitor, &MountMonitor::mounted, this, [this] { request(true); }, Qt::QueuedConnection);
    connect(m_mountMonitor, &MountMonitor::unmounted, this, [this] { request(false); }, Qt::QueuedConnection);
    connect(m_mountMonitor, &MountMonitor::renamed, this, [this] { request(false); }, Qt::QueuedConnection);
    // A network share answered, or went silent: what it holds comes or goes.
    connect(&ShareProbe::instance(), &ShareProbe::changed, this, [this] { request(false); }, Qt::QueuedConnection);
    // A volume that kept silent answers again.
    connect(&VolumeProbe::instance(), &VolumeProbe::answeredLate, this, [this] { request(false); },
            Qt::QueuedConnection);
}
