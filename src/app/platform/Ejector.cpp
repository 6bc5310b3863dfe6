#include "platform/Ejector.h"

#include "PlatformFiles.h"
#include "UDisksDevices.h"
#include "platform/MainThread.h"
#include "platform/VolumeProvider.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <sys/mount.h>
#include <sys/sysmacros.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
// Flushing a big drive before the unmount may take long; D-Bus's default of 25 s is too short.
constexpr int kUnmountTimeoutMs = 10 * 60 * 1000;
// How long an unmount of our own waits out a volume that is busy for a moment: 10 × 300 ms.
constexpr int kBusyAttempts = 10;
constexpr unsigned long kBusyPauseMs = 300;

// Errors meaning "no UDisks2 here, or it does not know this device": unmount ourselves.
bool noUDisks(const QDBusError &e)
{
    static const QSet<QDBusError::ErrorType> types{QDBusError::ServiceUnknown, QDBusError::NoServer,
                                                   QDBusError::Disconnected, QDBusError::UnknownObject,
                                                   QDBusError::UnknownInterface, QDBusError::UnknownMethod,
                                                   QDBusError::UnknownProperty, QDBusError::InvalidArgs};
    return types.contains(e.type()) || e.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// The kernel name of the block device mounted at mountPoint, from the mount table and sysfs.
QString kernelNameOf(const QString &mountPoint)
{
    for (const VolumeMount &m : SystemVolumeProvider().volumeMounts()) {
        if (m.mountPoint != mountPoint || m.device == 0)
            continue;
        const QString link = QStringLiteral("/sys/dev/block/%1:%2").arg(major(m.device)).arg(minor(m.device));
        return QFileInfo(QFileInfo(link).canonicalFilePath()).fileName();
    }
    return {};
}

QDBusMessage call(const QString &path, const QString &interface, const QString &method, const QVariantList &args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, interface, method);
    m.setArguments(args);
    return m;
}

// Runs then(reply) on context's thread when the call ends; nothing when context is gone.
void whenAnswered(QObject *context, const QDBusConnection &bus, const QDBusMessage &msg, int timeoutMs,
                  std::function<void(const QDBusMessage &)> then)
{
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [then = std::move(then)](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        then(w->reply());
    });
}

} // namespace

SystemEjector::SystemEjector(QObject *parent) : SystemEjector(QDBusConnection::systemBus(), parent) {}

SystemEjector::SystemEjector(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus) {}

SystemEjector::~SystemEjector() { m_pool.waitForDone(); }

QString SystemEjector::blockObjectPath(const QString &kernelName) { return UDisksDevices::blockObjectPath(kernelName); }

void SystemEjector::eject(const QString &mountPoint, Done done)
{
    const QString kernelName = kernelNameOf(mountPoint);
    if (kernelName.isEmpty() || !m_bus.isConnected()) {
        unmountHere(mountPoint, done);
        return;
    }
    const QString block = blockObjectPath(kernelName);
    const QDBusMessage ask = call(block, kProperties, QStringLiteral("Get"), {kBlock, QStringLiteral("Drive")});
    whenAnswered(this, m_bus, ask, -1, [this, block, mountPoint, done](const QDBusMessage &reply) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            if (noUDisks(QDBusError(reply)))
                unmountHere(mountPoint, done);
            else
                done(reply.errorMessage());
            return;
        }
        const QString drive = qvariant_cast<QDBusObjectPath>(qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant()).path();
        unmountAndEject(block, drive, done);
    });
}

void SystemEjector::unmountAndEject(const QString &block, const QString &drive, const Done &done)
{
    const QDBusMessage unmount = call(block, kFilesystem, QStringLiteral("Unmount"), {QVariantMap()});
    whenAnswered(this, m_bus, unmount, kUnmountTimeoutMs, [this, drive, done](const QDBusMessage &reply) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            done(reply.errorMessage());
            return;
        }
        // Loop devices and other driveless block devices end here.
        if (drive.isEmpty() || drive == QLatin1String("/")) {
            done({});
            return;
        }
        ejectDrive(drive, done);
    });
}

void SystemEjector::ejectDrive(const QString &drive, const Done &done)
{
    const QDBusMessage ask = call(drive, kProperties, QStringLiteral("GetAll"), {kDrive});
    whenAnswered(this, m_bus, ask, -1, [this, drive, done](const QDBusMessage &reply) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            done(reply.errorMessage());
            return;
        }
        const QVariantMap props = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        // A card reader keeps its medium's slot: eject. A USB disk is the drive: power it off.
        QString method;
        if (props.value(QStringLiteral("Ejectable")).toBool())
            method = QStringLiteral("Eject");
        else if (props.value(QStringLiteral("CanPowerOff")).toBool())
            method = QStringLiteral("PowerOff");
        if (method.isEmpty()) {
            done({});
            return;
        }
        whenAnswered(this, m_bus, call(drive, kDrive, method, {QVariantMap()}), kUnmountTimeoutMs,
                     [done](const QDBusMessage &r) { done(r.type() == QDBusMessage::ErrorMessage ? r.errorMessage() : QString()); });
    });
}

void SystemEjector::unmountHere(const QString &mountPoint, const Done &done)
{
    m_pool.start([this, mountPoint, done] {
        // A reader that is just closing (a thumbnailer, an indexer, a folder walk) keeps the
        // volume busy for a moment: ask again a few times before calling it in use.
        const QByteArray path = QFile::encodeName(mountPoint);
        int rc = ::umount2(path.constData(), UMOUNT_NOFOLLOW);
        for (int attempt = 1; rc != 0 && errno == EBUSY && attempt < kBusyAttempts; ++attempt) {
            QThread::msleep(kBusyPauseMs);
            rc = ::umount2(path.constData(), UMOUNT_NOFOLLOW);
        }
        const QString error = rc == 0 ? QString() : systemErrorText(errno);
        // The destructor waits for this worker, so the ejector is still here to queue to.
        MainThread::post(this, [done, error] { done(error); });
    });
}
