#include "Thumbs.h"

#include <QCache>
#include <QDir>
#include <QImageReader>
#include <QMutex>
#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QRunnable>
#include <QThreadPool>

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

class ThumbResponse : public QQuickImageResponse, public QRunnable {
public:
    ThumbResponse(QString name, QString folder, QSize requested)
        : m_name(std::move(name)), m_folder(std::move(folder)), m_requested(requested)
    {
        setAutoDelete(false);
    }
    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    // A missing thumbnail is an ordinary answer, not an error: the view gets an empty image
    // (0 × 0) and shows its stand-in, without a warning in the log.
    QString errorString() const override { return {}; }
    void run() override
    {
        QImage image = Thumbs::image(m_name, m_folder);
        if (!image.isNull() && m_requested.isValid() && !m_requested.isEmpty())
            image = image.scaled(m_requested, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        m_image = image;
        Q_EMIT finished();
    }

private:
    QString m_name;
    QString m_folder;
    QSize m_requested;
    QImage m_image;
};

class ThumbProvider : public QQuickAsyncImageProvider {
public:
    explicit ThumbProvider(QString folder) : m_folder(std::move(folder)) {}
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override
    {
        auto *response = new ThumbResponse(QUrl::fromPercentEncoding(id.toUtf8()), m_folder, requestedSize);
        m_pool.start(response);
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
