/*
 * Asks a loader for one clip's preview and turns the answer into the state, texts and image URL
 * that QML reads. A request starts once the component is complete and has both a loader and a
 * path; changing either cancels the current request and starts over. The URL carries the loader's
 * number and the encoded path, which the image provider follows back into that loader's cache when
 * the still is drawn.
 */
#include "PreviewClip.h"

#include "SourcePreview.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QThread>
#include <QtQml>

namespace {

constexpr auto kProvider = "clippreview";

// Thumbnails by "<loader number>/<percent-encoded path>", from that loader's cache. Views load
// them with `cache: false`, so an entry the cache dropped is asked for again, not remembered.
class ClipImageProvider : public QQuickImageProvider {
public:
    ClipImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString &id, QSize *size, const QSize &) override
    {
        QImage image;
        // Text that is no number parses as 0, and loader numbers start at 1, so such an id finds
        // no loader. The lambda writes to the local image by reference, so the call from another
        // thread has to block until it has run.
        auto look = [&] {
            const qsizetype slash = id.indexOf(u'/');
            PreviewLoader *loader = PreviewLoader::byNumber(id.left(slash).toULongLong());
            if (!loader || slash < 0)
                return;
            if (auto hit = loader->cached(QUrl::fromPercentEncoding(id.mid(slash + 1).toUtf8())))
                image = hit->image;
        };
        // The loaders live on the GUI thread; an asynchronous image asks from another one.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            look();
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), look, Qt::BlockingQueuedConnection);
        // A null image would reach the view as a failed load.
        if (image.isNull()) {
            image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);   // dropped meanwhile: nothing to draw
            image.fill(Qt::transparent);
        }
        if (size)
            *size = image.size();
        return image;
    }
};

} // namespace

PreviewClip::~PreviewClip() { stop(); }

void PreviewClip::setLoader(PreviewLoader *loader)
{
    if (m_loader == loader)
        return;
    m_loader = loader;
    Q_EMIT requestChanged();
    restart();
}

void PreviewClip::setPath(const QString &path)
{
    if (m_path == path)
        return;
    m_path = path;
    Q_EMIT requestChanged();
    restart();
}

// QML sets loader and path one after the other; waiting until here makes a single request of them.
// The engine owns the provider, so only the first clip on an engine adds it.
void PreviewClip::componentComplete()
{
    m_complete = true;
    if (QQmlEngine *engine = qmlEngine(this); engine && !engine->imageProvider(QLatin1String(kProvider)))
        engine->addImageProvider(QLatin1String(kProvider), new ClipImageProvider);
    restart();
}

// The callback given to the loader holds a bare this, and a set token keeps it from running; so
// the token is set even when the loader has gone.
void PreviewClip::stop()
{
    if (m_token && m_loader)
        m_loader->cancel(m_token);
    else if (m_token)
        *m_token = true;
    m_token.reset();
}

void PreviewClip::restart()
{
    stop();
    if (m_result) {
        m_result.reset();
        Q_EMIT resultChanged();
    }
    if (!m_complete || !m_loader || m_path.isEmpty())
        return;
    // Stored before the call: a cached clip answers inside preview(), and a resultChanged handler
    // may already need this token to cancel.
    m_token = PreviewLoader::newToken();
    m_loader->preview(m_path, m_token, [this](PreviewLoader::ResultPtr result) {
        m_result = std::move(result);
        Q_EMIT resultChanged();
    });
}

QString PreviewClip::state() const
{
    if (!m_result)
        return QStringLiteral("loading");
    return m_result->image.isNull() ? QStringLiteral("none") : QStringLiteral("shown");
}

QUrl PreviewClip::image() const
{
    if (!m_result || m_result->image.isNull() || !m_loader)
        return {};
    return QUrl(QStringLiteral("image://%1/%2/%3")
                    .arg(QLatin1String(kProvider))
                    .arg(m_loader->number())
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_path))));
}

QString PreviewClip::duration() const
{
    if (!m_result || !m_result->info || !m_result->info->duration)
        return QStringLiteral("—");
    return Fmt::hms(*m_result->info->duration);
}

QString PreviewClip::format() const { return clipFormat(m_result ? m_result->info : std::nullopt); }

QString PreviewClip::codec() const
{
    if (!m_result || !m_result->info || !m_result->info->videoCodec)
        return QStringLiteral("—");
    return *m_result->info->videoCodec;
}

void registerPreviewTypes()
{
    qmlRegisterType<PreviewClip>("Zelk", 1, 0, "PreviewClip");
    qmlRegisterType<SourcePreview>("Zelk", 1, 0, "SourcePreview");
    qmlRegisterUncreatableType<PreviewLoader>("Zelk", 1, 0, "PreviewLoader", QStringLiteral("each preview makes its own"));
}
