/*
 * Plays the UDisks2 service for one block device on a private bus. The constructor brings up the
 * bus, opens it to every user and starts a thread that registers the device object and the service
 * name, then serves calls from its own event loop. The constructor waits for that set-up, so a
 * program started afterwards finds the service there. An OpenDevice call is first noted in a list
 * shared with the test's thread under a mutex, then answered as the chosen Answer says.
 */
#include "UDisksStandIn.h"

#include "PrivateBus.h"
#include "UDisksDevices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <QVariantMap>

#include <fcntl.h>
#include <future>
#include <unistd.h>

namespace {
const QString kService = QStringLiteral("org.freedesktop.UDisks2");
}

class StandInBlockDevice : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Block")
public:
    StandInBlockDevice(const QString &device, UDisksStandIn::Answer answer, QMutex *lock, QStringList *calls)
        : m_device(device), m_answer(answer), m_lock(lock), m_calls(calls)
    {
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor OpenDevice(const QString &mode, const QVariantMap &options)
    {
        QString call = QStringLiteral("OpenDevice ") + mode;
        // A QVariantMap iterates in key order, so the options come out sorted however the caller
        // listed them.
        for (auto it = options.begin(); it != options.end(); ++it)
            call += u' ' + it.key() + u'=' + it.value().toString();
        if (message().isInteractiveAuthorizationAllowed())
            call += QStringLiteral(" interactive");
        // The message carries only the sender's bus name; the uid behind it is asked of the bus.
        call += QStringLiteral(" uid %1").arg(connection().interface()->serviceUid(message().service()).value());
        {
            // Recorded before any answer, so refused and unanswered calls are in the list too.
            QMutexLocker hold(m_lock);
            m_calls->append(call);
        }
        if (m_answer == UDisksStandIn::Answer::refuse) {
            sendErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorized"),
                           QStringLiteral("Not authorized to perform operation"));
            return {};
        }
        if (m_answer == UDisksStandIn::Answer::never) {
            // Without this, Qt would send the empty return value as the reply.
            setDelayedReply(true);   // and the reply never comes
            return {};
        }
        if (mode != QLatin1String("r")) {
            sendErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.Failed"), QStringLiteral("only \"r\" is handed over here"));
            return {};
        }
        // /dev/zero opens without error, so the caller gets a working descriptor that is not the
        // device's.
        const QString path = m_answer == UDisksStandIn::Answer::otherFile ? QStringLiteral("/dev/zero") : m_device;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            sendErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.Failed"), QString::fromLocal8Bit(strerror(errno)));
            return {};
        }
        // The wrapper keeps its own copy, so fd must still be closed here or each call would leak
        // one.
        QDBusUnixFileDescriptor handed(fd);   // a duplicate
        ::close(fd);
        return handed;
    }

private:
    QString m_device;
    UDisksStandIn::Answer m_answer;
    QMutex *m_lock;
    QStringList *m_calls;
};

class UDisksStandInThread : public QThread {
public:
    UDisksStandInThread(const QString &address, const QString &device, UDisksStandIn::Answer answer)
        : m_address(address), m_device(device), m_answer(answer)
    {
    }

    QString start()
    {
        // get_future() works once per promise, so start() can be called only once. get() blocks
        // until run() has set up or failed; an empty string means success.
        std::future<QString> ready = m_ready.get_future();
        QThread::start();
        return ready.get();
    }

    QStringList calls() const
    {
        QMutexLocker hold(&m_lock);
        return m_calls;
    }

protected:
    void run() override
    {
        const QString name = QStringLiteral("udisks-stand-in-%1").arg(quintptr(this));
        {
            // This scope ends before disconnectFromBus(), because the connection closes only when
            // no QDBusConnection refers to it any more.
            QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
            StandInBlockDevice block(m_device, m_answer, &m_lock, &m_calls);
            const QString path = UDisksDevices::blockObjectPath(QFileInfo(m_device).fileName());
            QString error;
            if (!bus.isConnected())
                error = QStringLiteral("the stand-in can't reach the bus: ") + bus.lastError().message();
            else if (!bus.registerObject(path, &block, QDBusConnection::ExportAllSlots))
                error = QStringLiteral("the stand-in can't register ") + path;
            else if (!bus.registerService(kService))
                error = QStringLiteral("the stand-in can't own ") + kService;
            // Set on failure as well, since start() is waiting for it.
            m_ready.set_value(error);
            if (error.isEmpty())
                exec();
            bus.unregisterService(kService);
            bus.unregisterObject(path);
        }
        QDBusConnection::disconnectFromBus(name);
    }

private:
    QString m_address, m_device;
    UDisksStandIn::Answer m_answer;
    std::promise<QString> m_ready;
    mutable QMutex m_lock;
    QStringList m_calls;
};

UDisksStandIn::UDisksStandIn(const QString &devicePath, Answer answer) : m_bus(std::make_unique<PrivateBus>())
{
    if (!m_bus->ok()) {
        m_error = QString::fromStdString(m_bus->error());
        return;
    }
    if (!m_bus->admitEveryone()) {
        m_error = QStringLiteral("can't open the private bus to every user");
        return;
    }
    m_thread = std::make_unique<UDisksStandInThread>(m_bus->address(), devicePath, answer);
    m_error = m_thread->start();
}

UDisksStandIn::~UDisksStandIn()
{
    // There is no thread when the bus failed. wait() is needed because destroying a QThread that
    // still runs aborts the program.
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
}

QString UDisksStandIn::address() const { return m_bus->address(); }

QString UDisksStandIn::systemBusSetting() const { return QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + m_bus->address(); }

bool UDisksStandIn::ok() const { return m_error.isEmpty(); }
std::string UDisksStandIn::error() const { return m_error.toStdString(); }
QStringList UDisksStandIn::calls() const { return m_thread ? m_thread->calls() : QStringList(); }

#include "UDisksStandIn.moc"
