#pragma once
// Tells the model when a volume is mounted, unmounted or changed. The model listens to a
// MountMonitor; tests of the model emit its signals by hand, and SystemMountMonitor emits them
// for the kernel's mount table.
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "platform/VolumeProvider.h"

class QSocketNotifier;
class QThread;

class MountMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void mounted(const QString &mountPoint);
    void unmounted(const QString &mountPoint);
    // Still mounted there, but changed: options (a remount), source or filesystem.
    void renamed(const QString &mountPoint);
};

// How one listing of the volume mounts differs from the one before. A mount point that comes
// back under a new mount ID was unmounted and mounted again, though it never went missing from
// a listing.
struct MountChanges {
    QStringList mounted, unmounted, renamed;
    bool operator==(const MountChanges &) const = default;
};
MountChanges diffMounts(const std::vector<VolumeMount> &before, const std::vector<VolumeMount> &after);

// libmount's monitor of the kernel mount table, watched and read on a thread of its own: a
// burst of mount events is one listing there, diffed against the last, and only the changes
// reach the thread this object lives on. A label changed on a mounted drive is not seen: only
// udev would tell it.
class SystemMountMonitor : public MountMonitor {
    Q_OBJECT
public:
    explicit SystemMountMonitor(QObject *parent = nullptr);
    ~SystemMountMonitor() override;

    // Takes the first listing and starts watching; false when libmount can't watch here.
    bool start();

private:
    void announce(const MountChanges &c);

    class Watcher;
    QThread *m_thread = nullptr;
    Watcher *m_watcher = nullptr;   // lives on m_thread; deleted there as it ends
};

// Any change of this process's mount table, every kind of mount included (a tmpfs or a bind
// mount over a folder as well as a drive), told on the thread this object lives on. Cheap: the
// table is not read.
class MountTableWatch : public QObject {
    Q_OBJECT
public:
    explicit MountTableWatch(QObject *parent = nullptr);
    ~MountTableWatch() override;
    // False when libmount can't watch here.
    bool start();

Q_SIGNALS:
    void changed();

private:
    struct libmnt_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
};
