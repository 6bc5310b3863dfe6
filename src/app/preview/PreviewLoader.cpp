#include "PreviewLoader.h"

#include "MediaInspector.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace {

class MediaClipInspector : public ClipInspector {
public:
    std::optional<Preview> preview(const QString &path, const CancelCheck &isCancelled) override
    {
        auto p = MediaInspector::preview(path, isCancelled);
        if (!p)
            return std::nullopt;
        return Preview{p->info, p->image.value_or(QImage())};
    }
    std::optional<double> videoDuration(const QString &path, const CancelCheck &isCancelled) override
    {
        return MediaInspector::videoDuration(path, isCancelled);
    }
};

QHash<quint64, PreviewLoader *> &liveLoaders()
{
    static QHash<quint64, PreviewLoader *> loaders;
    return loaders;
}

} // namespace

std::shared_ptr<ClipInspector> mediaClipInspector() { return std::make_shared<MediaClipInspector>(); }

PreviewLoader::PreviewLoader(std::shared_ptr<ClipInspector> inspector, QObject *parent)
    : QObject(parent), m_inspector(std::move(inspector))
{
    static quint64 next = 0;
    m_number = ++next;
    liveLoaders().insert(m_number, this);
}

PreviewLoader::~PreviewLoader() { liveLoaders().remove(m_number); }

PreviewLoader *PreviewLoader::byNumber(quint64 number) { return liveLoaders().value(number); }

template<class T>
void PreviewLoader::offThread(std::function<T()> work, std::function<void(T)> back)
{
    // The worker holds only its own captures; the answer goes through the application object,
    // which outlives every loader, and is dropped there if this one has gone.
    QPointer<PreviewLoader> self(this);
    QThreadPool::globalInstance()->start([work = std::move(work), back = std::move(back), self]() mutable {
        T value = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, back = std::move(back), value = std::move(value)]() mutable {
                if (self)
                    back(std::move(value));
            },
            Qt::QueuedConnection);
    });
}

void PreviewLoader::acquire(bool visible, const Token &token, std::function<void(bool)> resume)
{
    if (*token) {
        resume(false);
        return;
    }
    if (m_active < kSlots) {
        ++m_active;
        resume(true);
        return;
    }
    // Tiles are served in the order they asked, all before any waiting duration read.
    auto at = m_waiting.end();
    if (visible)
        at = std::find_if(m_waiting.begin(), m_waiting.end(), [](const Waiter &w) { return !w.visible; });
    m_waiting.insert(at, Waiter{visible, token, std::move(resume)});
}

void PreviewLoader::release()
{
    if (m_waiting.empty()) {
        --m_active;
        return;
    }
    // The slot passes straight on; a waiter cancelled meanwhile sees its token and gives it back.
    Waiter next = std::move(m_waiting.front());
    m_waiting.pop_front();
    next.resume(true);
}

void PreviewLoader::cancel(const Token &token)
{
    if (!token || token->exchange(true))
        return;
    QMetaObject::invokeMethod(this, &PreviewLoader::dropCancelledWaiters, Qt::QueuedConnection);
}

void PreviewLoader::dropCancelledWaiters()
{
    std::vector<Waiter> gone;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (*it->token) {
            gone.push_back(std::move(*it));
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (Waiter &w : gone)
        w.resume(false);
}

QList<bool> PreviewLoader::waiting() const
{
    QList<bool> kinds;
    for (const Waiter &w : m_waiting)
        kinds.append(w.visible);
    return kinds;
}

PreviewLoader::ResultPtr PreviewLoader::cached(const QString &path)
{
    auto it = m_cache.find(path);
    if (it == m_cache.end())
        return nullptr;
    m_uses.splice(m_uses.begin(), m_uses, it->use);
    return it->result;
}

void PreviewLoader::store(const QString &path, ResultPtr result)
{
    const qint64 cost = result->image.isNull() ? 0 : qint64(result->image.bytesPerLine()) * result->image.height();
    if (cost > kMaxCost)
        return;   // would push out everything else and still not fit
    if (auto old = m_cache.find(path); old != m_cache.end()) {
        m_cost -= old->cost;
        m_uses.erase(old->use);
        m_cache.erase(old);
    }
    m_uses.push_front(path);
    m_cache.insert(path, Entry{std::move(result), cost, m_uses.begin()});
    m_cost += cost;
    // Both limits hold: the least recently used entries go first.
    while (m_cache.size() > kMaxEntries || m_cost > kMaxCost) {
        auto victim = m_cache.find(m_uses.back());
        m_cost -= victim->cost;
        m_cache.erase(victim);
        m_uses.pop_back();
    }
}

void PreviewLoader::preview(const QString &path, const Token &token, std::function<void(ResultPtr)> done)
{
    if (ResultPtr hit = cached(path)) {
        if (!*token)
            done(hit);
        return;
    }
    acquire(true, token, [this, path, token, done = std::move(done)](bool admitted) mutable {
        if (!admitted)
            return;
        if (*token) {
            release();
            return;
        }
        // Another request may have inspected this clip while this one waited.
        if (ResultPtr hit = cached(path)) {
            release();
            done(hit);
            return;
        }
        std::function<std::optional<ClipInspector::Preview>()> work = [inspector = m_inspector, path, token] {
            return inspector->preview(path, [token] { return token->load(); });
        };
        offThread(std::move(work), std::function<void(std::optional<ClipInspector::Preview>)>(
                                       [this, path, token, done = std::move(done)](std::optional<ClipInspector::Preview> p) {
                                           if (*token) {
                                               release();
                                               return;
                                           }
                                           auto result = std::make_shared<Result>();
                                           if (p) {
                                               result->info = std::move(p->info);
                                               result->image = std::move(p->image);
                                           }
                                           store(path, result);
                                           release();
                                           done(result);
                                       }));
    });
}

void PreviewLoader::duration(const QString &path, const Token &token, std::function<void(std::optional<double>)> done)
{
    // Unlike a tile, a duration read takes a slot before it looks at the cache.
    acquire(false, token, [this, path, token, done = std::move(done)](bool admitted) mutable {
        if (!admitted)
            return;
        if (*token) {
            release();
            return;
        }
        if (ResultPtr hit = cached(path); hit && hit->info && hit->info->duration) {
            release();
            done(hit->info->duration);
            return;
        }
        std::function<std::optional<double>()> work = [inspector = m_inspector, path, token] {
            return inspector->videoDuration(path, [token] { return token->load(); });
        };
        offThread(std::move(work), std::function<void(std::optional<double>)>([this, token, done = std::move(done)](std::optional<double> d) {
                      release();
                      if (!*token)
                          done(d);
                  }));
    });
}

QString clipFormat(const std::optional<ClipInfo> &info)
{
    if (!info)
        return QStringLiteral("—");
    QStringList parts;
    if (info->width && info->height)
        parts << QStringLiteral("%1×%2").arg(*info->width).arg(*info->height);
    if (info->fps)
        parts << Fmt::fps(*info->fps) + QStringLiteral(" FPS");
    return parts.isEmpty() ? QStringLiteral("—") : parts.join(QStringLiteral(" · "));
}
