/*
 * Lists a folder's clips on a pool thread, then adds up their running times one clip at a time.
 * load() starts the listing, listedAs() takes its answer on the main thread, and countFrom() asks
 * the loader for one duration, stores it and queues itself for the next index. The listing, the
 * loader's requests and the count share one token, so a single cancel() ends the whole chain. The
 * views see the clip list first and the summary once the last clip has answered.
 */
#include "SourcePreview.h"

#include "OffloadEngine.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QThreadPool>

namespace {

std::optional<std::pair<QStringList, qint64>> engineListing(const QString &root, const std::function<bool()> &isCancelled)
{
    auto files = OffloadEngine::previewFiles(root, isCancelled);
    // No listing is handed on as no value, which listedAs() turns into the failed state; an empty
    // folder is a listing with no clips instead.
    if (!files)
        return std::nullopt;
    return std::make_pair(files.value().videos, files.value().other);
}

// A card's folder, given as a file URL or as a bare path.
QString localPath(const QUrl &url) { return url.isLocalFile() ? url.toLocalFile() : url.path(); }

} // namespace

SourcePreview::SourcePreview(QObject *parent) : SourcePreview(engineListing, mediaClipInspector(), parent) {}

SourcePreview::SourcePreview(Lister lister, std::shared_ptr<ClipInspector> inspector, QObject *parent)
    : QObject(parent), m_lister(std::move(lister)), m_loader(new PreviewLoader(std::move(inspector), this))
{
}

SourcePreview::~SourcePreview() { cancel(); }

void SourcePreview::setRoot(const QUrl &root)
{
    if (m_root == root)
        return;
    m_root = root;
    Q_EMIT rootChanged();
}

QString SourcePreview::folderName() const { return QDir(localPath(m_root)).dirName(); }

QString SourcePreview::clipPath(const QString &relative) const { return QDir(localPath(m_root)).filePath(relative); }

void SourcePreview::cancel() { m_loader->cancel(m_token); }

void SourcePreview::load()
{
    // The token is tested as well, so a preview cancelled before its first load() never starts a
    // listing.
    if (m_started || *m_token)
        return;
    m_started = true;
    // The listing holds only its own captures; its answer is dropped once the sheet has gone
    // or closed.
    QPointer<SourcePreview> self(this);
    QThreadPool::globalInstance()->start([lister = m_lister, root = localPath(m_root), token = m_token, self] {
        auto listing = lister(root, [token] { return token->load(); });
        MainThread::post([self, token, listing = std::move(listing)]() mutable {
            if (self && !*token)
                self->listedAs(std::move(listing));
        });
    });
}

void SourcePreview::listedAs(std::optional<std::pair<QStringList, qint64>> listing)
{
    if (!listing) {
        m_failed = true;
        Q_EMIT changed();
        return;
    }
    m_videos = listing->first;
    m_others = listing->second;
    m_listed = true;
    // countFrom() announces nothing for an empty list, so the summary is set here: no durations
    // make a total of 0.
    if (m_videos.isEmpty())
        m_summary = summaryText({});
    Q_EMIT changed();
    countFrom(0);
}

void SourcePreview::countFrom(int index)
{
    if (index >= m_videos.size()) {
        if (!m_videos.isEmpty()) {
            m_summary = summaryText(m_durations);
            Q_EMIT changed();
        }
        return;
    }
    const QString path = clipPath(m_videos[index]);
    m_loader->duration(path, m_token, [this, index](std::optional<double> seconds) {
        m_durations.push_back(seconds);
        // Queued, so that answers from the cache don't nest one call per clip.
        QMetaObject::invokeMethod(this, [this, index] {
            if (!*m_token)
                countFrom(index + 1);
        }, Qt::QueuedConnection);
    });
}

QString SourcePreview::subtitle() const
{
    // The failure counts only while nothing is listed; with neither flag set the listing is still
    // under way.
    if (!m_listed)
        return m_failed ? QStringLiteral("扫描失败") : QStringLiteral("正在扫描素材…");
    return QStringLiteral("%1 个片段 · 总时长 %2").arg(m_videos.size()).arg(m_summary.isEmpty() ? QStringLiteral("统计中…") : m_summary);
}

QString SourcePreview::summaryText(const std::vector<std::optional<double>> &durations)
{
    double total = 0;
    qsizetype unknown = 0;
    for (const auto &d : durations) {
        if (d)
            total += *d;
        else
            ++unknown;
    }
    // This test comes first because an empty list has 0 unknown out of 0 clips and would otherwise
    // read as unknown.
    if (unknown == 0)
        return Fmt::hms(total);
    if (unknown == qsizetype(durations.size()))
        return QStringLiteral("未知");
    // Durations of 60, none and 30 seconds come out as the text for 90 seconds with 1 clip
    // unknown.
    return QStringLiteral("%1（%2 个片段时长未知）").arg(Fmt::hms(total)).arg(unknown);
}
