#include "Thumbs.h"

#include <QCache>
#include <QDir>
#include <QImageReader>
#include <QMutex>
#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QRunnable>
#include <QThreadPool>

#include <memory>

namespace {

constexpr qsizetype kCacheKiB = 256 * 1024;

struct Shared {
    QMutex mutex;
    QCache<QString, QImage> cache{kCacheKiB};
};

Shared &shared()
{
    static Shared s;
    return s;
}

bool plainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

class ThumbResponse;

// Where a decode hands its image back: the response while it is there to take it. Shared with
// the decode, which may outlive a response the engine dropped (a view gone, a request cancelled).
struct ThumbLink {
    QMutex mutex;
    ThumbResponse *response = nullptr;
};

// The engine's side of one thumbnail: made on the engine's image thread, which connects to
// finished() only after requestImageResponse() returns. The image is handed over by an event
// to that thread, so finished() comes once, in its own thread, after the connection is made.
class ThumbResponse : public QQuickImageResponse {
public:
    ThumbResponse() : m_link(std::make_shared<ThumbLink>()) { m_link->response = this; }
    ~ThumbResponse() override
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->response = nullptr;
    }
    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    // A missing thumbnail is an ordinary answer, not an error: the view gets an empty image
    // (0 × 0) and shows its stand-in, without a warning in the log.
    QString errorString() const override { return {}; }
    const std::shared_ptr<ThumbLink> &link() const { return m_link; }
    void take(QImage image)
    {
        if (m_done)
            return;
        m_done = true;
        m_image = std::move(image);
        Q_EMIT finished();
    }

private:
    std::shared_ptr<ThumbLink> m_link;
    QImage m_image;
    bool m_done = false;
};

// Decodes one thumbnail on the provider's pool.
class ThumbJob : public QRunnable {
public:
    ThumbJob(std::shared_ptr<ThumbLink> link, QString name, QString folder, QSize requested)
        : m_link(std::move(link)), m_name(std::move(name)), m_folder(std::move(folder)), m_requested(requested)
    {
    }
    void run() override
    {
        QImage image = Thumbs::image(m_name, m_folder);
        if (!image.isNull() && m_requested.isValid() && !m_requested.isEmpty())
            image = image.scaled(m_requested, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // Held while posting: the response can't go between the look and the post, and an
        // event posted to it is dropped with it.
        QMutexLocker lock(&m_link->mutex);
        if (ThumbResponse *response = m_link->response)
            QMetaObject::invokeMethod(response, [response, image = std::move(image)]() mutable { response->take(std::move(image)); },
                                      Qt::QueuedConnection);
    }

private:
    std::shared_ptr<ThumbLink> m_link;
    QString m_name;
    QString m_folder;
    QSize m_requested;
};

class ThumbProvider : public QQuickAsyncImageProvider {
public:
    explicit ThumbProvider(QString folder) : m_folder(std::move(folder)) {}
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override
    {
        auto *response = new ThumbResponse;
        m_pool.start(new ThumbJob(response->link(), QUrl::fromPercentEncoding(id.toUtf8()), m_folder, requestedSize));
        return response;
    }
    const QString &folder() const { return m_folder; }

private:
    const QString m_folder;
    QThreadPool m_pool;
};

const QString kProviderId = QStringLiteral("thumbs");

} // namespace

namespace Thumbs {

QImage cached(const QString &name)
{
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    if (const QImage *hit = s.cache.object(name))
        return *hit;
    return {};
}

QImage image(const QString &name, const QString &folder)
{
    if (!plainName(name))
        return {};
    if (QImage hit = cached(name); !hit.isNull())
        return hit;
    QImageReader reader(QDir(folder).filePath(name));
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    // Cost in KiB; an image larger than the whole cache is served but not kept.
    s.cache.insert(name, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    return image;
}

void install(QQmlEngine &engine, const QString &folder)
{
    engine.removeImageProvider(kProviderId);
    engine.addImageProvider(kProviderId, new ThumbProvider(folder));
}

QString folder(QQmlEngine *engine)
{
    const auto *provider = engine ? dynamic_cast<const ThumbProvider *>(engine->imageProvider(kProviderId)) : nullptr;
    return provider ? provider->folder() : QString();
}

void clearCache()
{
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    s.cache.clear();
}

} // namespace Thumbs
