#pragma once
// The server's password work: the length a new password needs, each password hashed or checked
// on a thread of its own below everything else, in a queue bounded by how long it would keep the
// next one waiting, and how long wrong passwords make an address or a client wait.
#include "Http.h"
#include "Secrets.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThreadPool;

class Store;

class Passwords {
public:
    // Milliseconds on a steady clock, the one the test controls move on.
    using Clock = qint64 (*)();

    // context: the object on whose thread the answers of the password threads are made.
    Passwords(QObject *context, Clock steadyClock);
    ~Passwords();

    // Whether a new password is long enough (counted in characters, not bytes).
    static bool longEnough(const QString &password);

    // Hashes a new password and hands its digest to `then` on the context's thread, unless the
    // request's client has gone by then; false when the queue is full, and nothing runs.
    bool hash(const Request &r, const QString &password, std::function<void(const Secrets::PasswordDigest &)> then);
    // Checks a password against an account's digest, or spends as long without one (no such
    // account), and hands whether it matched to `then` as hash() does.
    bool check(const Request &r, const QString &password, std::optional<Secrets::PasswordDigest> stored,
               std::function<void(bool matched)> then);

    // Wrong passwords counted per address and per client: past this many a day, each further one
    // locks the address or the client for longer.
    static constexpr int kFreeWrong = 5;
    static constexpr int kFreeWrongClient = 30;
    // Counts a wrong password for `key` and locks it if it is past its `free` ones.
    static void countWrong(Store &store, const QString &key, int free, qint64 now);

    // What one password's work is taken to cost from now on, as if this machine had measured it
    // (the test controls' way to stand for a machine busy with other work).
    void setCost(qint64 us);
    // Each password's work takes this much longer from now on, as on a machine whose password
    // threads other work holds up (the test controls' way to stand for one).
    void setExtraWork(qint64 ms);

private:
    // Runs `work` on a password thread and then `then` on the event loop, unless the request's
    // client has gone by then; false when the queue is full.
    bool offLoop(const Request &r, std::function<void()> work, std::function<void()> then);
    qint64 hashCostUs();
    // `atStart`: the machine's own timing at start, which replaces only the first guess, never a
    // figure that sign-ins or the test controls have set meanwhile.
    void measuredHash(qint64 us, bool atStart = false);

    QPointer<QObject> m_context;
    Clock m_steadyClock;
    std::atomic<int> m_hashQueued{0};      // password work waiting or under way
    std::atomic<qint64> m_extraHashMs{0};  // set by the test controls only
    // What one password's work costs, in microseconds of the clock: the latest measures, which
    // count for less and less against the machine's idle cost (the least measured) as they age,
    // so that a busy spell passes with the time, not only with sign-ins that measure it again.
    struct HashCost {
        std::mutex lock;
        qint64 lastUs = 0, idleUs = 0;
        qint64 lastAtMs = 0;  // on the decay's clock
        bool guessed = true;  // lastUs is still the guess made before any timing
    };
    HashCost m_hashCost;
    std::unique_ptr<QThreadPool> m_hashPool;  // last: its jobs finish before the rest goes
};
