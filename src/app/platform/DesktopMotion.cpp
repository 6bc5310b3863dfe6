/*
 * Keeps one flag, the inverse of the desktop's enable-animations setting. start() subscribes to
 * the portal's change signal and sends an asynchronous Read; an error reply or an unconnected bus
 * leads to a single run of gsettings instead. Answers from all three routes end in set(), and one
 * that isn't a boolean leaves the flag as it was.
 */
#include "DesktopMotion.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kKey = QStringLiteral("enable-animations");

// The portal's Read wraps the value in one variant more than its signal does.
QVariant unwrap(QVariant value)
{
    // Peels any depth: the Read reply, a variant in a variant holding true, takes two turns, while
    // a plain bool takes none.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

DesktopMotion::DesktopMotion(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus) {}

void DesktopMotion::start()
{
    if (!m_bus.isConnected()) {
        readGSettings();
        return;
    }
    // Any sender: the path and interface are the portal's own.
    // The slot's QDBusVariant must be a known type before the bus can match it.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before Read is sent, so a change made while the reply is pending still arrives.
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kGroup << kKey;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isError()) {
            // No portal, or one without this setting: GSettings may still know.
            readGSettings();
            return;
        }
        const QVariant value = unwrap(QVariant::fromValue(reply.value()));
        if (value.userType() == QMetaType::Bool)
            set(!value.toBool());
    });
}

void DesktopMotion::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    // The signal reports other settings too, so both group and key must match.
    if (group != kGroup || key != kKey)
        return;
    const QVariant v = unwrap(value.variant());
    if (v.userType() == QMetaType::Bool)
        set(!v.toBool());
}

void DesktopMotion::readGSettings()
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return;
    auto *process = new QProcess(this);
    // The output is inverted: "false\n" is trimmed to "false" and gives set(true).
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        const QByteArray out = process->readAllStandardOutput().trimmed();
        if (status == QProcess::NormalExit && code == 0 && (out == "true" || out == "false"))
            set(out == "false");
    });
    // A program that fails to start never emits finished, so the process is deleted from here.
    connect(process, &QProcess::errorOccurred, process, &QObject::deleteLater);
    process->start(gsettings, {QStringLiteral("get"), kGroup, kKey});
}

void DesktopMotion::set(bool off)
{
    if (m_off == off)
        return;
    // Stored before the signal, so a slot calling animationsOff() reads the new value.
    m_off = off;
    Q_EMIT animationsOffChanged();
}
