#include "platform/CardScanner.h"

#include "OffloadEngine.h"
#include "platform/MainThread.h"

#include <QDir>
#include <QMetaObject>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kNiceness = 10;
// Best-effort class, lowest level: a scan's reads queue behind a running copy's.
constexpr int kIoPriority = (2 << 13) | 7;

// Linux keeps niceness and I/O priority per thread; Qt's thread priorities have no effect
// under the default scheduler, so each pool thread lowers itself once.
void lowerThisThread()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    const pid_t tid = pid_t(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, id_t(tid), kNiceness);
    ::syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, tid, kIoPriority);
}

} // namespace

CardScan scanCardFolder(const QString &path, const IsScanCancelled &isCancelled)
{
    CardScan scan;
    if (auto f = OffloadEngine::fingerprint(path, isCancelled)) {
        scan.stats = CardScan::Stats{f->fileCount, f->totalBytes};
        scan.fingerprint = std::move(*f);
        return scan;
    }
    if (isCancelled && isCancelled())
        return scan;
    if (auto m = OffloadEngine::measure(path, isCancelled))
        scan.stats = CardScan::Stats{m->count, m->bytes};
    return scan;
}

CardScanner::CardScanner(QObject *parent, ScanFunction scan) : QObject(parent), m_scan(std::move(scan))
{
    m_pool.setThreadPriority(QThread::LowPriority);
}

CardScanner::~CardScanner()
{
    for (const Flag &flag : std::as_const(m_tasks))
        flag->store(true);
    m_tasks.clear();
    m_pool.waitForDone();
}

bool CardScanner::isRunning(const QString &path) const { return m_tasks.contains(QDir::cleanPath(path)); }

bool CardScanner::start(const QString &folder)
{
    const QString path = QDir::cleanPath(folder);
    if (m_tasks.contains(path))
        return false;
    Flag flag = std::make_shared<std::atomic<bool>>(false);
    m_tasks.insert(path, flag);
    m_pool.start([this, path, flag, scan = m_scan] {
        lowerThisThread();
        const CardScan result = scan(path, [flag] { return flag->load(); });
        // Queued to this object: dropped unread when the scanner is gone by then.
        MainThread::post(this, [this, path, flag, result] { deliver(path, flag, result); });
    });
    return true;
}

void CardScanner::cancel(const QString &path)
{
    if (Flag flag = m_tasks.take(QDir::cleanPath(path)))
        flag->store(true);
}

void CardScanner::deliver(const QString &path, const Flag &flag, const CardScan &scan)
{
    // A cancelled scan's entry is gone already, or belongs to a newer scan of the same folder.
    if (flag->load() || m_tasks.value(path) != flag)
        return;
    m_tasks.remove(path);
    Q_EMIT finished(path, scan);
}
