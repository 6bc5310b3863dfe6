/*
 * Asks the desktop portal for folders over D-Bus and passes the request to the fallback chooser
 * where the portal can't serve it. choose() subscribes to the Response signal, then sends the
 * call; the reply only confirms or corrects the request's path, and responded() brings the user's
 * answer. m_handle names the open request and m_done holds its callback, which is moved out before
 * it is run so that it can't run twice. One request is open at a time: a newer one closes the
 * older.
 */
#include "platform/PortalFolderChooser.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QGuiApplication>
#include <QWindow>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

} // namespace

// Bus name ":1.42" and token "zelk100_1" give
// "/org/freedesktop/portal/desktop/request/1_42/zelk100_1".
QString portalRequestHandle(const QDBusConnection &bus, const QString &token)
{
    QString sender = bus.baseService();
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0).replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

QByteArray portalPath(const QString &path)
{
    QByteArray bytes = QFile::encodeName(path);
    // The appended NUL counts in the array's size and so is sent too: "/a" becomes three bytes.
    bytes.append('\0');
    return bytes;
}

QString portalParentWindow()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    QWindow *window = QGuiApplication::focusWindow();
    // No window has the focus while another application is active; the first visible top-level
    // window stands in.
    if (!window) {
        const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
        for (QWindow *w : windows)
            if (w->isVisible()) {
                window = w;
                break;
            }
    }
    // Base 16 without a prefix: window ID 71303175 gives "x11:4400007".
    return window ? QStringLiteral("x11:") + QString::number(window->winId(), 16) : QString();
}

PortalFolderChooser::PortalFolderChooser(const QDBusConnection &bus, std::shared_ptr<FolderChooser> fallback,
                                         QObject *parent)
    : QObject(parent), m_bus(bus), m_fallback(std::move(fallback))
{
}

// Closes an open dialog, but does not run the pending callback.
PortalFolderChooser::~PortalFolderChooser()
{
    closeDialog();
}

void PortalFolderChooser::choose(const Request &request, Done done)
{
    // The older caller gets an empty list, the same answer as for a cancelled dialog, and is not
    // left waiting.
    if (m_done) {
        closeDialog();
        std::exchange(m_done, {})({});
    }
    // A lost bus connection also switches to the fallback for good: nothing sets m_portal back to
    // true.
    if (!m_portal || !m_bus.isConnected()) {
        m_portal = false;
        m_fallback->choose(request, std::move(done));
        return;
    }
    // The counter gives each request its own path, e.g. zelk4321_1 and then zelk4321_2, which is
    // how a late answer to the first is told from one to the second.
    const QString token = QStringLiteral("zelk%1_%2").arg(QCoreApplication::applicationPid()).arg(++m_tokens);
    m_handle = portalRequestHandle(m_bus, token);
    m_bus.connect(kService, m_handle, kRequest, QStringLiteral("Response"), this, SLOT(responded(uint,QVariantMap)));
    m_done = std::move(done);
    m_request = request;

    QVariantMap options{
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("accept_label"), request.prompt},
        {QStringLiteral("modal"), true},
        {QStringLiteral("directory"), true},
        {QStringLiteral("multiple"), request.multiple},
    };
    if (request.start.isLocalFile())
        options.insert(QStringLiteral("current_folder"), portalPath(request.start.toLocalFile()));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kFileChooser, QStringLiteral("OpenFile"));
    call << portalParentWindow() << request.prompt << options;

    // The dialog may stay open as long as the user likes: the call's reply is only the handle.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // A copy, because m_handle may be empty or belong to a newer request when the reply arrives. A
    // Response that overtakes the reply clears m_handle too, and the reply is then ignored.
    const QString asked = m_handle;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, asked, request](QDBusPendingCallWatcher *) {
        watcher->deleteLater();
        if (m_handle != asked || !m_done)
            return;   // answered already, or replaced by a newer request
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            // No portal, or one without a file chooser: ZELK's own chooser from now on.
            m_bus.disconnect(kService, m_handle, kRequest, QStringLiteral("Response"), this,
                             SLOT(responded(uint,QVariantMap)));
            // Cleared so that a later closeDialog() doesn't send Close to a request that never
            // came about.
            m_handle.clear();
            m_portal = false;
            m_fallback->choose(request, std::exchange(m_done, {}));
            return;
        }
        // Older portals make up their own path: listen there instead.
        const QString handle = reply.value().path();
        if (handle != m_handle) {
            m_bus.disconnect(kService, m_handle, kRequest, QStringLiteral("Response"), this,
                             SLOT(responded(uint,QVariantMap)));
            // From here on responded() and closeDialog() go by the path the portal really uses.
            m_handle = handle;
            m_bus.connect(kService, m_handle, kRequest, QStringLiteral("Response"), this,
                          SLOT(responded(uint,QVariantMap)));
        }
    });
}

void PortalFolderChooser::responded(uint response, const QVariantMap &results)
{
    // Signals are delivered queued: an older dialog's answer may come after a newer question.
    if (!m_done || !calledFromDBus() || message().path() != m_handle)
        return;
    m_bus.disconnect(kService, m_handle, kRequest, QStringLiteral("Response"), this, SLOT(responded(uint,QVariantMap)));
    m_handle.clear();
    // 2: the portal ended it without the user, as one without a dialog backend does.
    if (response == 2) {
        // m_portal stays true here, unlike after a failed call: the next choose() tries the portal
        // again.
        m_fallback->choose(m_request, std::exchange(m_done, {}));
        return;
    }
    QList<QUrl> folders;
    // 0: chosen; 1: cancelled.
    if (response == 0)
        for (const QString &uri : results.value(QStringLiteral("uris")).toStringList()) {
            const QUrl url(uri);
            // Other URLs are dropped; if none is local, the caller sees the same empty list as on
            // cancel.
            if (url.isLocalFile())
                folders << url;
        }
    finish(folders);
}

void PortalFolderChooser::finish(const QList<QUrl> &folders)
{
    // m_done is empty before the callback runs, so a callback may call choose() again without its
    // own question being taken for one still open.
    Done done = std::exchange(m_done, {});
    if (done)
        done(folders);
}

// Leaves m_done alone: choose() answers it itself. With no open request it does nothing, so a
// repeated call is harmless.
void PortalFolderChooser::closeDialog()
{
    if (m_handle.isEmpty())
        return;
    m_bus.disconnect(kService, m_handle, kRequest, QStringLiteral("Response"), this, SLOT(responded(uint,QVariantMap)));
    m_bus.asyncCall(QDBusMessage::createMethodCall(kService, m_handle, kRequest, QStringLiteral("Close")));
    m_handle.clear();
}
