#include "CompletionNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <algorithm>

namespace CompletionNotifications {
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

QPointer<Center> g_center;

// The one window of the application, shown again as the user left it before minimising:
// a maximised or full-screen window stays so (showNormal() would shrink it).
void bringBackWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->title() != QLatin1String("ZELK"))
            continue;
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->setVisible(true);
        window->raise();
        window->requestActivate();
        return;
    }
}
}

Center::Center(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto *watcher = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // A new owner numbers its notifications afresh.
                m_posted.clear();
                ++m_ownerWords;
                setAvailable(!newOwner.isEmpty());
            });
    bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint,QString)));

    askOwner(0);
}

void Center::askOwner(quint64 number)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << kService;
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, number, asked = m_ownerWords](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const auto post = std::find_if(m_waiting.begin(), m_waiting.end(),
                                       [number](const Waiting &waiting) { return waiting.number == number; });
        QDBusPendingReply<bool> reply = *w;
        if (!reply.isValid()) {
            if (post != m_waiting.end())
                post->state = Waiting::Drop;
            sendAnswered();
            return;
        }
        if (m_ownerWords != asked) {
            // The bus's word of a new or lost owner can reach us before the answer to a question
            // asked earlier: that answer is older than what we know and is let go. A post waiting
            // on it asks again, since the words heard so far may not be the last.
            if (post != m_waiting.end())
                askOwner(number);
            return;
        }
        setAvailable(reply.value());
        if (post != m_waiting.end())
            post->state = reply.value() ? Waiting::Send : Waiting::Drop;
        sendAnswered();
    });
}

void Center::post(const QString &title, const QString &body)
{
    if (m_available && m_waiting.isEmpty()) {
        notify(title, body);
        return;
    }
    if (!QDBusConnection::sessionBus().isConnected())
        return;
    // Behind a post still waiting, this one waits too, even when the service is known to be there.
    m_waiting.append({++m_made, title, body, m_available ? Waiting::Send : Waiting::Asking});
    if (!m_available)
        askOwner(m_made);
}

void Center::sendAnswered()
{
    while (!m_waiting.isEmpty() && m_waiting.front().state != Waiting::Asking) {
        const Waiting post = m_waiting.takeFirst();
        if (post.state == Waiting::Send)
            notify(post.title, post.body);
    }
}

void Center::setAvailable(bool available)
{
    if (m_available == available)
        return;
    m_available = available;
    Q_EMIT availableChanged();
}

void Center::notify(const QString &title, const QString &body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("suppress-sound"), true}};
    call << QStringLiteral("ZELK") << uint(0) << QString() << title << body
         << QStringList{kDefaultAction, QStringLiteral("ZELK")} << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        QDBusPendingReply<uint> reply = *w;
        if (reply.isValid())
            m_posted.insert(reply.value());
        w->deleteLater();
    });
}

void Center::actionInvoked(uint id, const QString &action)
{
    if (action == kDefaultAction && m_posted.contains(id))
        bringBackWindow();
}

void install()
{
    if (!g_center)
        g_center = new Center(qApp);
}

Center *center()
{
    return g_center && g_center->available() ? g_center.data() : nullptr;
}

void post(const QString &title, const QString &body)
{
    if (g_center)
        g_center->post(title, body);
}

void postProxies(int cardCount, int generated, int total, const QString &countLine)
{
    // Only a batch that made every proxy says so: one that found them already made, or skipped
    // or lost some, says what it did.
    if (generated == total)
        post(QStringLiteral("代理已全部生成"), QStringLiteral("%1 张卡 · %2/%3 个代理").arg(cardCount).arg(generated).arg(total));
    else
        post(QStringLiteral("代理任务已结束"), QStringLiteral("%1 张卡 · ").arg(cardCount) + countLine);
}

}
