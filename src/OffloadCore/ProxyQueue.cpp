/*
 * Runs batches of conversions on one worker thread. run() wraps its batch in a shared job, appends
 * it to the deque under the mutex, wakes the worker and blocks on the job's future. The worker
 * takes jobs from the front, settles their sources in order (cancelled, refused, reused or
 * converted) and fulfils the promise with the records. The deque and the closing flag are shared
 * between threads and guarded by the mutex. Closing lets the worker drain the deque before it
 * ends.
 */
#include "ProxyQueue.h"

#include "ProxyGenerator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <future>
#include <map>
#include <sys/stat.h>

namespace {

// Absolute, with "." and ".." resolved and no trailing "/"; links are not resolved.
QString standardised(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString fileName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Sources that would get the same proxy name in one folder: same folder, same name without
// extension, letter case and Unicode composition aside.
QString stemKey(const QString &standardisedPath)
{
    // "/card/A/clip.MOV" and "/card/A/Clip.mxf" both give "/card/a/clip". A file directly in the
    // root gets a key with two leading slashes, which does no harm because keys are compared only
    // with each other.
    const QString withoutExtension = folderOf(standardisedPath) + QLatin1Char('/') + ProxyGenerator::stemOf(fileName(standardisedPath));
    return withoutExtension.normalized(QString::NormalizationForm_C).toLower();
}

bool isRegularFile(const QString &path)
{
    // lstat does not follow links, so a link standing at the proxy's path does not count as a
    // proxy.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// An earlier proxy still standing in this very folder, of this preset, can be used as it is.
bool reusable(const ProxyRecord &r, ProxyPreset preset, const QString &outputFolder)
{
    if (!r.outputPath || r.preset != preset)
        return false;
    if (r.status != ProxyStatus::generated && r.status != ProxyStatus::alreadyExists)
        return false;
    // Both sides are standardised, so a different spelling of the same folder still matches.
    if (standardised(folderOf(*r.outputPath)) != standardised(outputFolder))
        return false;
    return isRegularFile(*r.outputPath);
}

ProxyRecord recordFor(const QString &source, ProxyPreset preset, ProxyStatus status, std::optional<QString> output,
                      const QString &message)
{
    return ProxyRecord{source, std::move(output), preset, status, message};
}

} // namespace

// The two callbacks are borrowed from the caller of run(), which stays blocked until the result is
// set.
struct ProxyQueue::Job {
    Batch batch;
    const ProgressCallback *progress = nullptr;
    const RecordCallback *fileCompleted = nullptr;
    std::stop_source stop;
    std::promise<std::vector<ProxyRecord>> result;
};

// m_worker is the last member declared, so the mutex, condition and deque it uses exist before the
// thread starts.
ProxyQueue::ProxyQueue() : m_worker([this] { work(); }) {}

ProxyQueue::~ProxyQueue()
{
    {
        // Set under the lock, or the worker could test the flag, miss the wake-up and sleep on
        // while join() waits.
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

std::vector<ProxyRecord> ProxyQueue::run(Batch batch, const ProgressCallback &progress, const RecordCallback &fileCompleted,
                                         std::stop_token stop)
{
    auto job = std::make_shared<Job>();
    job->batch = std::move(batch);
    job->progress = &progress;
    job->fileCompleted = &fileCompleted;
    auto records = job->result.get_future();
    // Passed on before the batch is queued: a stop asked for before this call holds from the
    // batch's first source.
    std::stop_callback forward(stop, [job] { job->stop.request_stop(); });
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(job);
    }
    m_wake.notify_all();
    // A cancelled caller still waits: the batch reports every source, and callbacks it was
    // given stay valid until it has.
    return records.get();
}

int ProxyQueue::waiting() const
{
    std::lock_guard lock(m_mutex);
    return int(m_jobs.size());
}

void ProxyQueue::work()
{
    ProxyGenerator::lowerThreadPriority();
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_closing || !m_jobs.empty(); });
            // The wait ends with an empty deque only when closing, so batches already queued are
            // still run.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            // Taken off before it runs, which is why waiting() leaves out the running batch.
            m_jobs.pop_front();
        }
        job->result.set_value(runBatch(*job));
    }
}

std::vector<ProxyRecord> ProxyQueue::runBatch(const Job &job)
{
    const Batch &b = job.batch;
    const std::stop_token stop = job.stop.get_token();
    const int total = int(b.sources.size());
    auto report = [&](int completed, std::optional<QString> current, double fraction) {
        if (*job.progress)
            (*job.progress)(Progress{completed, total, std::move(current), fraction});
    };

    // The trailing slash keeps "/card10/x" from passing as lying below "/card1".
    QString root = standardised(b.relativeTo);
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    // Keyed by the path as recorded and looked up by the source as given, neither of them
    // standardised. The pointers lead into the job's batch, which outlives this call.
    std::map<QString, const ProxyRecord *> earlier;
    for (const ProxyRecord &r : b.existing)
        earlier[r.sourcePath] = &r;   // the later record of a path counts
    // Counted before the loop so that the first of two clashing sources gets the long name too:
    // "clip.mov" and "clip.mxf" use their full names as stems, a lone "clip.mov" uses "clip".
    std::map<QString, int> stemGroups;
    for (const QString &s : b.sources)
        ++stemGroups[stemKey(standardised(s))];
    const QString outputBase = standardised(b.outputDirectory);

    std::vector<ProxyRecord> records;
    records.reserve(b.sources.size());
    for (int i = 0; i < total; ++i) {
        const QString &source = b.sources[size_t(i)];
        const QString path = standardised(source);
        const QString rel = path.startsWith(root) ? path.mid(root.size()) : QString();
        // With root "/card/", the path "/card/A/B/c.mov" gives rel "A/B/c.mov" and the folder
        // outputBase + "/A/B". A file directly in the card's folder has no slash and goes to
        // outputBase.
        const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
        const QString outputFolder = slash < 0 ? outputBase : outputBase + QLatin1Char('/') + rel.left(slash);

        std::optional<ProxyRecord> decided;
        // The order matters: a stop is honoured before the disk is touched, and the folder is
        // checked before an earlier proxy in it may be reused.
        if (stop.stop_requested()) {
            decided = recordFor(source, b.preset, ProxyStatus::cancelled, {}, QStringLiteral("已取消"));
        } else if (!path.startsWith(root)) {
            decided = recordFor(source, b.preset, ProxyStatus::failed, {}, QStringLiteral("素材路径不在卡目录内"));
        } else if (b.outputAnchor && !safeDirectory(outputFolder, *b.outputAnchor)) {
            decided = recordFor(source, b.preset, ProxyStatus::failed, {}, QStringLiteral("代理目录不是备份盘上的普通文件夹"));
        } else if (const auto it = earlier.find(source); it != earlier.end() && reusable(*it->second, b.preset, outputFolder)) {
            decided = recordFor(source, b.preset, ProxyStatus::alreadyExists, it->second->outputPath, QStringLiteral("已存在"));
        } else {
            const QString name = fileName(path);
            const QString stem = stemGroups[stemKey(path)] > 1 ? name : ProxyGenerator::stemOf(name);
            report(i, source, 0);
            decided = ProxyGenerator::generate(
                source, outputFolder, b.preset, stem, [&](double fraction) { report(i, source, fraction); }, stop);
        }
        records.push_back(*decided);
        if (*job.fileCompleted)
            (*job.fileCompleted)(records.back());
        report(i + 1, std::nullopt, 0);
    }
    // An empty batch still reports once, and its fraction() is 1.
    if (total == 0)
        report(0, std::nullopt, 0);
    return records;
}

bool ProxyQueue::safeDirectory(const QString &directory, const QString &anchor)
{
    const QString dir = standardised(directory);
    const QString base = standardised(anchor);
    const QStringList dirParts = dir.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList baseParts = base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Compared part by part, so "/vol10/p" is not below "/vol1"; equal paths fail on the part
    // count.
    if (baseParts.size() >= dirParts.size() || dirParts.mid(0, baseParts.size()) != baseParts)
        return false;

    // stat follows links here: the anchor itself may be one, the folders below it may not.
    struct stat st {};
    if (::stat(QFile::encodeName(base).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const dev_t device = st.st_dev;
    // Starting empty for "/" makes the first step "/x" rather than "//x".
    QString path = base == QLatin1String("/") ? QString() : base;
    for (qsizetype i = baseParts.size(); i < dirParts.size(); ++i) {
        path += QLatin1Char('/') + dirParts[i];
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return errno == ENOENT;   // the generator creates the rest
        if (!S_ISDIR(st.st_mode) || st.st_dev != device)
            return false;
    }
    return true;
}
