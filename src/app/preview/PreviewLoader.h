#pragma once
// Schedules the clip inspections of one open card preview: at most two at a time, tiles on
// screen before the sheet's duration reads, results kept in a bounded cache by path. All of
// its state lives on the GUI thread; inspections run on the preview's own worker threads and
// come back through one mailbox drained on the GUI thread, dropped there when their requester
// has gone. A worker never holds the loader.
#include "Models.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>

// What the loader asks of the media code; called on worker threads, several at once.
class ClipInspector {
public:
    struct Preview {
        ClipInfo info;
        QImage image;   // null when no still could be drawn
    };
    using CancelCheck = std::function<bool()>;
    virtual ~ClipInspector() = default;
    virtual std::optional<Preview> preview(const QString &path, const CancelCheck &isCancelled) = 0;
    virtual std::optional<double> videoDuration(const QString &path, const CancelCheck &isCancelled) = 0;
};

// The media inspector itself.
std::shared_ptr<ClipInspector> mediaClipInspector();

class PreviewLoader : public QObject {
    Q_OBJECT
public:
    // Set once by its requester (cancel()); a set token never gets an answer.
    using Token = std::shared_ptr<std::atomic_bool>;
    static Token newToken() { return std::make_shared<std::atomic_bool>(false); }

    struct Result {
        std::optional<ClipInfo> info;   // none: the clip could not be inspected
        QImage image;                   // null without a still, always without info
    };
    using ResultPtr = std::shared_ptr<const Result>;

    static constexpr int kMaxEntries = 180;
    static constexpr qint64 kMaxCost = 72 * 1024 * 1024;   // bytes of thumbnails
    static constexpr int kSlots = 2;

    explicit PreviewLoader(std::shared_ptr<ClipInspector> inspector = mediaClipInspector(), QObject *parent = nullptr);
    ~PreviewLoader() override;

    // A tile's request. `done` runs on the GUI thread, at once on a cache hit, and never once
    // `token` is set. A clip that can't be inspected answers a Result without info.
    void preview(const QString &path, const Token &token, std::function<void(ResultPtr)> done);
    // The sheet's count: waits behind every tile, answers from a cached duration, else reads
    // the duration alone; adds nothing to the cache. `done` never runs once `token` is set.
    void duration(const QString &path, const Token &token, std::function<void(std::optional<double>)> done);
    // Sets the token; a request of it still waiting leaves the queue by a queued call.
    void cancel(const Token &token);

    // Admission. `resume` runs exactly once: true when a slot is held (give it back with
    // release()), false when the caller was cancelled first. A cancelled caller is refused at
    // once and never queued.
    void acquire(bool visible, const Token &token, std::function<void(bool)> resume);
    void release();

    int active() const { return m_active; }
    // The waiting requests' kinds, in order (true: a tile's).
    QList<bool> waiting() const;
    ResultPtr cached(const QString &path);
    int cachedCount() const { return int(m_cache.size()); }
    qint64 cachedCost() const { return m_cost; }

    // A live loader by its number, for the thumbnail provider; GUI thread only.
    quint64 number() const { return m_number; }
    static PreviewLoader *byNumber(quint64 number);

    // Blocks until every inspection handed to the workers so far has ended and its answer has
    // been posted; the answers still arrive by the event loop.
    static void waitForWorkers();

private:
    struct Waiter {
        bool visible;
        Token token;
        std::function<void(bool)> resume;
    };
    struct Entry {
        ResultPtr result;
        qint64 cost;
        std::list<QString>::iterator use;
    };
    void store(const QString &path, ResultPtr result);
    void dropCancelledWaiters();
    // Runs `work` on a worker and `back` with its answer on the GUI thread, unless this loader
    // has gone by then.
    template<class T>
    void offThread(std::function<T()> work, std::function<void(T)> back);

    std::shared_ptr<ClipInspector> m_inspector;
    int m_active = 0;
    std::deque<Waiter> m_waiting;
    QHash<QString, Entry> m_cache;
    std::list<QString> m_uses;   // most recently used first
    qint64 m_cost = 0;
    quint64 m_number;
};

// "3840×2160 · 23.976 FPS", either part alone, "—" without either.
QString clipFormat(const std::optional<ClipInfo> &info);
