#include "ProcessActivity.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QThreadPool>

#include <optional>

#include <canberra.h>
#include <sched.h>
#include <sys/stat.h>

// The lock holds while this descriptor is open.
struct ProcessActivity::Lock {
    std::optional<QDBusUnixFileDescriptor> descriptor;
};

void ProcessActivity::begin(const QString &reason)
{
    end();
    m_lock = std::make_shared<Lock>();
    QDBusMessage inhibit = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("idle:sleep") << QStringLiteral("ZELK") << reason << QStringLiteral("block");
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(inhibit));
    const std::weak_ptr<Lock> weak = m_lock;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [weak](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (const auto lock = weak.lock(); lock && reply.isValid())
            lock->descriptor = reply.value();
    });
}

void ProcessActivity::end()
{
    m_lock.reset();
}

namespace {

// The one thread that touches the sound library: its context is not shared between threads,
// and loading it opens the sound server or probes every sound device.
QThreadPool &soundThread()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// Only on the sound thread.
ca_context *soundContext()
{
    static ca_context *context = [] {
        // What the sound library writes in the home (its cache of the sounds it looked up) is
        // the user's alone: this thread takes a umask of its own, so the copies and folders
        // other threads make on the drives keep the user's.
        if (::unshare(CLONE_FS) == 0)
            ::umask(077);
        ca_context *c = nullptr;
        if (ca_context_create(&c) != CA_SUCCESS)
            return static_cast<ca_context *>(nullptr);
        ca_context_open(c);
        return c;
    }();
    return context;
}

} // namespace

void SystemSounds::prepare()
{
    soundThread().start([] {
        if (ca_context *c = soundContext())
            for (const char *id : {"complete", "dialog-error"})
                ca_context_cache(c, CA_PROP_EVENT_ID, id, nullptr);
    });
}

void SystemSounds::play(const char *eventId)
{
    soundThread().start([id = QByteArray(eventId)] {
        if (ca_context *c = soundContext())
            ca_context_play(c, 0, CA_PROP_EVENT_ID, id.constData(), CA_PROP_EVENT_DESCRIPTION, "ZELK", nullptr);
    });
}
