#include "platform/MountMonitor.h"

#include <QSocketNotifier>

#include <libmount/libmount.h>

#include <map>

struct SystemMountMonitor::Monitor {
    libmnt_monitor *mn = nullptr;
    ~Monitor()
    {
        if (mn)
            mnt_unref_monitor(mn);
    }
};

MountChanges diffMounts(const std::vector<VolumeMount> &before, const std::vector<VolumeMount> &after)
{
    std::map<QString, const VolumeMount *> old;
    for (const VolumeMount &m : before)
        old[m.mountPoint] = &m;
    MountChanges c;
    for (const VolumeMount &m : after) {
        const auto it = old.find(m.mountPoint);
        if (it == old.end()) {
            c.mounted << m.mountPoint;
            continue;
        }
        const VolumeMount &was = *it->second;
        old.erase(it);
        if (was.id != m.id) {
            c.unmounted << m.mountPoint;
            c.mounted << m.mountPoint;
        } else if (!(was == m)) {
            c.renamed << m.mountPoint;
        }
    }
    for (const VolumeMount &m : before) {
        if (old.count(m.mountPoint))
            c.unmounted << m.mountPoint;
    }
    return c;
}

SystemMountMonitor::SystemMountMonitor(QObject *parent) : MountMonitor(parent) {}

SystemMountMonitor::~SystemMountMonitor() = default;

bool SystemMountMonitor::start()
{
    if (m_monitor)
        return true;
    auto monitor = std::make_unique<Monitor>();
    monitor->mn = mnt_new_monitor();
    if (!monitor->mn || mnt_monitor_enable_kernel(monitor->mn, 1) != 0)
        return false;
    const int fd = mnt_monitor_get_fd(monitor->mn);
    if (fd < 0)
        return false;
    m_monitor = std::move(monitor);
    m_last = SystemVolumeProvider().volumeMounts();
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SystemMountMonitor::tableChanged);
    return true;
}

void SystemMountMonitor::tableChanged()
{
    // Drains every pending event; one listing answers them all.
    while (mnt_monitor_next_change(m_monitor->mn, nullptr, nullptr) == 0) {
    }
    // Whatever next_change could not take must not wake the notifier again and again.
    mnt_monitor_event_cleanup(m_monitor->mn);
    std::vector<VolumeMount> now = SystemVolumeProvider().volumeMounts();
    const MountChanges c = diffMounts(m_last, now);
    m_last = std::move(now);
    for (const QString &p : c.unmounted)
        Q_EMIT unmounted(p);
    for (const QString &p : c.renamed)
        Q_EMIT renamed(p);
    for (const QString &p : c.mounted)
        Q_EMIT mounted(p);
}
