#pragma once
// A real folder mounted again through FUSE, served by a thread of the test, whose disk can be
// made to stop answering: while the gate is shut, every fsync of a file or folder waits, as on
// a disk that takes its time. It can also refuse every write with an error of the test's
// choosing, as a drive over its user's quota answers EDQUOT. Its server also counts the renames
// onto each name. Needs root and /dev/fuse; unavailable() says which is missing.
#include <QString>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class GatedMount
{
public:
    static std::optional<QString> unavailable();

    // Mounts backing on mountPoint (both existing folders); error() says why when it could not.
    GatedMount(const QString &backing, const QString &mountPoint);
    ~GatedMount();   // opens the gate and unmounts
    GatedMount(const GatedMount &) = delete;
    GatedMount &operator=(const GatedMount &) = delete;

    const std::optional<QString> &error() const { return m_error; }

    void shut();
    void open();
    // Until a sync is waiting at the shut gate; false after timeoutMs.
    bool waitForSyncAtGate(int timeoutMs);
    int renamesOnto(const QString &name);
    // From now on every write of file data fails with error; 0: writes work again.
    void refuseWrites(int error) { m_refuseWrites = error; }
    // From now on the folder at rel (below the mount point) can't be entered: every name looked
    // up, made or opened in it fails with error, for root too, as a folder of another user's
    // with mode 0700 refuses its user. An empty rel: entering works again.
    void refuseEntering(const QString &rel, int error);

private:
    void serve();
    void handle(const char *request, size_t length);
    void reply(uint64_t unique, int error, const void *data = nullptr, size_t size = 0);
    uint64_t nodeFor(const std::string &path);
    std::string pathOf(uint64_t node);

    std::string m_backing;
    QString m_mountPoint;
    int m_fd = -1;
    std::optional<QString> m_error;
    std::thread m_thread;

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_shut = false;
    int m_atGate = 0;
    std::map<std::string, int> m_renamesOnto;
    std::atomic<int> m_refuseWrites = 0;
    std::string m_closedFolder;   // guarded by m_lock
    int m_closedError = 0;

    // Served on the one thread: no lock.
    std::map<uint64_t, std::string> m_paths;   // node id to path under the backing folder
    std::map<std::string, uint64_t> m_nodes;
    uint64_t m_nextNode = 2;
};
