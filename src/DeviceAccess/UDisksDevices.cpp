#include "UDisksDevices.h"

#include "PlatformFiles.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QVariantMap>

#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/sysmacros.h>

namespace UDisksDevices {

namespace {

// Quiet unless asked for (QT_LOGGING_RULES="zelk.devices.info=true"): the engine says itself
// what a drive it could not read back means.
Q_LOGGING_CATEGORY(devices, "zelk.devices", QtWarningMsg)

// A copy must not wait on a bus that does not answer.
constexpr int kTimeoutMs = 2000;
// A refusal stands a while: a card of a thousand files asks once, not a thousand times.
constexpr auto kRefusalStands = std::chrono::seconds(30);

QString kernelNameOf(dev_t device)
{
    const QString link = QStringLiteral("/sys/dev/block/%1:%2").arg(major(device)).arg(minor(device));
    const QString target = QFileInfo(link).canonicalFilePath();
    return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

int openOnSystemBus(dev_t device, const QString &node)
{
    using Clock = std::chrono::steady_clock;
    static std::mutex lock;
    static std::map<dev_t, Clock::time_point> refused;
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto it = refused.find(device);
        if (it != refused.end() && Clock::now() < it->second)
            return -1;
    }
    QString why;
    const int fd = openDevice(QDBusConnection::systemBus(), device, &why);
    std::lock_guard<std::mutex> hold(lock);
    if (fd < 0) {
        refused[device] = Clock::now() + kRefusalStands;
        qCInfo(devices, "UDisks2 gives no descriptor of %s: %s", qUtf8Printable(node), qUtf8Printable(why));
    } else {
        refused.erase(device);
    }
    return fd;
}

} // namespace

QString blockObjectPath(const QString &kernelName)
{
    // UDisks2's own escaping of object path elements: every byte outside [A-Za-z0-9] as "_xx".
    QString escaped;
    for (const char c : kernelName.toUtf8()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            escaped += QLatin1Char(c);
        else
            escaped += QStringLiteral("_%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0'));
    }
    return QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + escaped;
}

int openDevice(const QDBusConnection &bus, dev_t device, QString *why)
{
    auto no = [why](const QString &text) {
        if (why)
            *why = text;
        return -1;
    };
    if (!bus.isConnected())
        return no(QStringLiteral("no system bus"));
    if (!(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
        return no(QStringLiteral("the bus passes no descriptors"));
    const QString kernelName = kernelNameOf(device);
    if (kernelName.isEmpty())
        return no(QStringLiteral("no block device %1:%2").arg(major(device)).arg(minor(device)));
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.UDisks2"), blockObjectPath(kernelName),
                                                      QStringLiteral("org.freedesktop.UDisks2.Block"),
                                                      QStringLiteral("OpenDevice"));
    // The engine works in the background: polkit may allow or refuse, never ask for a password.
    ask.setArguments({QStringLiteral("r"), QVariantMap{{QStringLiteral("auth.no_user_interaction"), true}}});
    ask.setInteractiveAuthorizationAllowed(false);
    const QDBusMessage reply = bus.call(ask, QDBus::Block, kTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return no(reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
    const QDBusUnixFileDescriptor handed = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().value(0));
    if (!handed.isValid())
        return no(QStringLiteral("UDisks2 answered without a descriptor"));
    const int fd = ::fcntl(handed.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? fd : no(QStringLiteral("can't keep the descriptor"));
}

void install() { setDeviceOpener(&openOnSystemBus); }

} // namespace UDisksDevices
