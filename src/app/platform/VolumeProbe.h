#pragma once
// Questions to mounted volumes, each on a thread of its own: the one place that asks drives
// (DriveAsk's helpers, FolderLooks and the views' looks all come here). A volume whose
// filesystem stops answering (a FUSE daemon that hangs, a dead share) holds that one thread,
// never the caller: the caller waits at most the patience, and while a question under the same
// key is still out it is not asked again and counts as unanswered at once. On the window's thread
// only look() is used: it never waits.
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class VolumeProbe : public QObject {
    Q_OBJECT
public:
    static constexpr int kPatienceMs = 1000;
    // How long a drive may keep the window's questions unanswered before it is shown as not
    // answering.
    static constexpr int kSilenceMs = 2000;
    // Lives as long as the process: a thread stuck on a volume may answer it at any time.
    static VolumeProbe &instance();

    // Runs question on a thread of its own and waits for it at most patienceMs; true when it
    // answered in time. Whatever question writes is the caller's to read only then.
    bool ask(const QString &key, std::function<void()> question, int patienceMs = kPatienceMs);
    // The same for several questions at once, each on a thread of its own, waited for at most
    // patienceMs in all: whether each answered in time. An empty key is never taken as out.
    struct Question {
        QString key;
        std::function<void()> ask;
    };
    std::vector<bool> askAll(std::vector<Question> questions, int patienceMs = kPatienceMs);
    // Runs question on a thread of its own, returns at once. done runs once on the window's thread
    // (context's): true when question answered within patienceMs, else false when the patience
    // ran out, or at once when a question under key is still out; a late answer then only emits
    // answeredLate. Whatever question writes is done's to read only when it gets true.
    void look(const QString &key, std::function<void()> question, QObject *context, std::function<void(bool)> done,
              int patienceMs = kSilenceMs);
    // Whether a question under key is still out.
    bool stuck(const QString &key) const;
    // What is known silent right now, whoever asked: the paths of the questions still out past
    // their patience (a key's path is its text from its first ":/" on), so that every view can
    // follow the first question that meets a drive's silence without waiting its own.
    std::vector<QString> silentPaths() const;

Q_SIGNALS:
    // Both emitted on the window's thread, whichever thread asked or answered.
    // A question that outlived its patience has answered after all: its volume is back.
    void answeredLate();
    // A question's patience ran out while it was still out: silentPaths() has grown.
    void wentSilent();

private:
    using QObject::QObject;
    // Takes key as out and starts question on a thread of its own, then runs after on that
    // thread once it has answered; false (nothing started) while a question under key is out.
    bool start(const QString &key, std::function<void()> question, std::function<void()> after, int patienceMs);
    mutable std::mutex m_mutex;
    struct Out {
        std::shared_ptr<int> token;   // each question's own, so that a late answer frees only its own
        std::chrono::steady_clock::time_point patienceEnds;
    };
    std::map<QString, Out> m_out;
};
