#pragma once
// Questions to network shares, each on a thread of its own. A share that stops answering holds
// one thread of ours, never the caller: every call returns at once with the last answer, and a
// question left unanswered for a second makes the share count as silent (offline) until it
// answers again. Off the main thread a question is asked there and then: a worker may wait.
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

class ShareProbe : public QObject {
    Q_OBJECT
public:
    static constexpr int kPatienceMs = 1000;
    // Lives as long as the process: a thread still stuck on a share may answer it at any time.
    static ShareProbe &instance();

    enum class State { waiting, answered, silent };
    struct Answer {
        State state = State::waiting;
        QVariant value;   // the last answer, while there is one
    };
    // Asks again unless the last asking under `key` is still out; the answer known now.
    // Off the main thread: asks and waits for the answer.
    Answer ask(const QString &key, std::function<QVariant()> question);

Q_SIGNALS:
    // What a share counts as has changed: a first answer, an answer after silence, an answer that
    // turned from valid to invalid or back (or a yes/no that flipped), or a question that went
    // unanswered past the patience.
    void changed();

private:
    using QObject::QObject;
    struct Entry {
        bool out = false;
        bool answered = false;
        bool silent = false;
        qint64 askedAt = 0;
        quint64 asking = 0;
        QVariant last;
    };
    void answered(const QString &key, quint64 asking, const QVariant &value);
    void overdue(const QString &key, quint64 asking);

    QHash<QString, Entry> m_entries;
    quint64 m_askings = 0;
    QElapsedTimer m_clock;
};
