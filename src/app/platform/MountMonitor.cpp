/*
 * Watches the kernel's mount table through libmount and turns its events into Qt signals, in two
 * ways. SystemMountMonitor::start() takes a baseline listing and hands it to a Watcher on a thread
 * of its own; there an event starts a short timer, the timer a fresh listing, and diffMounts
 * compares that with the last one. Differences are posted to the main thread, where announce()
 * emits them. MountTableWatch uses no thread and no listing: it drains the events and emits one
 * bare signal.
 */
#include "platform/MountMonitor.h"

#include "platform/MainThread.h"

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <libmount/libmount.h>

#include <map>
#include <memory>

namespace {

// A mount's options as they act: read-only when the mount or its superblock is. A remount sets
// the superblock's flags first and the mount's a moment later, so a listing between the two
// steps sees a half-done remount; compared so, that remount is one change and not two.
QStringList effectiveOptions(const QString &options)
{
    QStringList kept;
    bool readOnly = false;
    // One "ro" anywhere outweighs every "rw": "rw,noatime,ro,noatime" becomes {"noatime", "ro"}.
    for (const QString &o : options.split(u',', Qt::SkipEmptyParts)) {
        if (o == u"ro")
            readOnly = true;
        else if (o != u"rw" && !kept.contains(o))
            kept << o;
    }
    // Sorted so that the same options in another order compare equal.
    kept.sort();
    kept << (readOnly ? QStringLiteral("ro") : QStringLiteral("rw"));
    return kept;
}

bool sameMount(const VolumeMount &a, const VolumeMount &b)
{
    return a.id == b.id && a.mountPoint == b.mountPoint && a.source == b.source && a.fsType == b.fsType
           && a.device == b.device && effectiveOptions(a.options) == effectiveOptions(b.options);
}

} // namespace

// Each match is taken out of the map, so what stays in it is gone from the new listing. With /a
// (ID 5) and /b (ID 6) before, and /a (ID 9) and /c (ID 7) after, unmounted is /a, /b and mounted
// is /a, /c.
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
        // Tested before sameMount, which also compares IDs: a new ID must count as a new mount,
        // not as a changed one.
        if (was.id != m.id) {
            c.unmounted << m.mountPoint;
            c.mounted << m.mountPoint;
        } else if (!sameMount(was, m)) {
            c.renamed << m.mountPoint;
        }
    }
    for (const VolumeMount &m : before) {
        if (old.count(m.mountPoint))
            c.unmounted << m.mountPoint;
    }
    return c;
}

namespace {

struct FreeMonitor {
    void operator()(libmnt_monitor *mn) const { mnt_unref_monitor(mn); }
};

} // namespace

// Built on the thread that calls start(), then moved. From watch() on, the monitor, the last
// listing and the timer are used on the watcher's thread alone, so they need no lock.
class SystemMountMonitor::Watcher : public QObject {
public:
    Watcher(std::unique_ptr<libmnt_monitor, FreeMonitor> monitor, std::vector<VolumeMount> first,
            SystemMountMonitor *announcer)
        : m_monitor(std::move(monitor)), m_last(std::move(first)), m_announcer(announcer)
    {
        // Events of one burst come within milliseconds of each other: one listing after them.
        m_settle.setSingleShot(true);
        m_settle.setInterval(20);
        connect(&m_settle, &QTimer::timeout, this, &Watcher::list);
    }

    // On the watcher's thread, once it runs.
    void watch()
    {
        // Made here and not in the constructor, because a socket notifier has to be created on the
        // thread whose event loop serves it.
        m_notifier = new QSocketNotifier(mnt_monitor_get_fd(m_monitor.get()), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &Watcher::drain);
    }

private:
    void drain()
    {
        while (mnt_monitor_next_change(m_monitor.get(), nullptr, nullptr) == 0) {
        }
        // Whatever next_change could not take must not wake the notifier again and again.
        mnt_monitor_event_cleanup(m_monitor.get());
        // A running timer is not restarted, so a steady stream of events can't put the listing
        // off: events at 0, 5 and 15 ms share the listing at about 20 ms.
        if (!m_settle.isActive())
            m_settle.start();
    }

    void list()
    {
        std::vector<VolumeMount> now = SystemVolumeProvider().volumeMounts();
        const MountChanges c = diffMounts(m_last, now);
        m_last = std::move(now);
        if (c == MountChanges{})
            return;
        // Dropped with the announcer, should it go first.
        MainThread::post(m_announcer, [announcer = m_announcer, c] { announcer->announce(c); });
    }

    std::unique_ptr<libmnt_monitor, FreeMonitor> m_monitor;
    std::vector<VolumeMount> m_last;
    SystemMountMonitor *m_announcer;
    QSocketNotifier *m_notifier = nullptr;
    // A child of the Watcher, so moveToThread takes it along.
    QTimer m_settle{this};
};

SystemMountMonitor::SystemMountMonitor(QObject *parent) : MountMonitor(parent) {}

// quit() lets a listing in progress finish, and wait() holds this object alive until then, since
// the Watcher may still post to it.
SystemMountMonitor::~SystemMountMonitor()
{
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait();
}

bool SystemMountMonitor::start()
{
    if (m_thread)
        return true;
    std::unique_ptr<libmnt_monitor, FreeMonitor> monitor(mnt_new_monitor());
    if (!monitor || mnt_monitor_enable_kernel(monitor.get(), 1) != 0 || mnt_monitor_get_fd(monitor.get()) < 0)
        return false;
    // Taken here, so that a mount made once start() has returned is a change.
    std::vector<VolumeMount> first = SystemVolumeProvider().volumeMounts();
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("mount monitor"));
    // Made without a parent: Qt refuses to move an object that has one to another thread.
    m_watcher = new Watcher(std::move(monitor), std::move(first), this);
    m_watcher->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_watcher, &QObject::deleteLater);
    connect(m_thread, &QThread::started, m_watcher, [watcher = m_watcher] { watcher->watch(); });
    m_thread->start();
    return true;
}

// Unmounted goes out before mounted, so a mount point in both lists ends up as mounted for the
// listener.
void SystemMountMonitor::announce(const MountChanges &c)
{
    for (const QString &p : c.unmounted)
        Q_EMIT unmounted(p);
    for (const QString &p : c.renamed)
        Q_EMIT renamed(p);
    for (const QString &p : c.mounted)
        Q_EMIT mounted(p);
}

MountTableWatch::MountTableWatch(QObject *parent) : QObject(parent) {}

// The notifier goes first, while the descriptor it watches is still open.
MountTableWatch::~MountTableWatch()
{
    delete m_notifier;
    if (m_monitor)
        mnt_unref_monitor(m_monitor);
}

bool MountTableWatch::start()
{
    if (m_monitor)
        return true;
    std::unique_ptr<libmnt_monitor, FreeMonitor> monitor(mnt_new_monitor());
    if (!monitor || mnt_monitor_enable_kernel(monitor.get(), 1) != 0 || mnt_monitor_get_fd(monitor.get()) < 0)
        return false;
    // Ownership passes to the raw pointer only after the checks, so a failed start() leaves it
    // null and can be tried again.
    m_monitor = monitor.release();
    m_notifier = new QSocketNotifier(mnt_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        while (mnt_monitor_next_change(m_monitor, nullptr, nullptr) == 0) {
        }
        mnt_monitor_event_cleanup(m_monitor);
        Q_EMIT changed();
    });
    return true;
}
