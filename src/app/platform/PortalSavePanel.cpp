/*
 * Asks the desktop portal where to save a file and falls back to another save panel where the
 * portal can't serve the request. choose() works out the request's path, listens there, then sends
 * SaveFile with the name filters converted to the portal's structure. The reply can only correct
 * the path or report failure; the chosen file comes later through responded(). m_handle, m_request
 * and m_done describe the one open request: m_request is kept so that toFallback() can repeat it
 * from either handler.
 */
#include "platform/PortalSavePanel.h"

#include "platform/PortalFolderChooser.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QCoreApplication>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QRegularExpression>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The portal's filter type, a(sa(us)): a name and (kind, pattern) pairs, kind 0 a glob.
struct DBusPattern {
    uint kind = 0;
    QString pattern;
};
struct DBusFilter {
    QString name;
    QList<DBusPattern> patterns;
};
using DBusFilters = QList<DBusFilter>;

// The order of the fields is the wire format: an unsigned integer, then a string, inside one
// structure. The reading operator must keep the same order.
QDBusArgument &operator<<(QDBusArgument &arg, const DBusPattern &p)
{
    arg.beginStructure();
    arg << p.kind << p.pattern;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusPattern &p)
{
    arg.beginStructure();
    arg >> p.kind >> p.pattern;
    arg.endStructure();
    return arg;
}

// Writing the list uses the operator for DBusPattern above for each element, which yields the
// nested a(us).
QDBusArgument &operator<<(QDBusArgument &arg, const DBusFilter &f)
{
    arg.beginStructure();
    arg << f.name << f.patterns;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusFilter &f)
{
    arg.beginStructure();
    arg >> f.name >> f.patterns;
    arg.endStructure();
    return arg;
}

} // namespace


PortalSavePanel::Filter PortalSavePanel::portalFilter(const QString &nameFilter)
{
    // The pattern is anchored at the end, so only the last parentheses hold globs: "Image (raw)
    // (*.png *.jpg)" gives the name "Image (raw)" and the globs "*.png" and "*.jpg".
    static const QRegularExpression form(QStringLiteral("^(.*?)\\s*\\(([^)]*)\\)\\s*$"));
    const QRegularExpressionMatch m = form.match(nameFilter);
    // Text without that form serves as both name and glob: "*.txt" gives "*.txt" and {"*.txt"}.
    if (!m.hasMatch())
        return {nameFilter, {nameFilter}};
    // Without a name the globs stand in for it: "(*.pdf)" is shown as "*.pdf".
    return {m.captured(1).isEmpty() ? m.captured(2) : m.captured(1),
            m.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)};
}

PortalSavePanel::PortalSavePanel(const QDBusConnection &bus, std::shared_ptr<SavePanel> fallback, QObject *parent)
    : QObject(parent), m_bus(bus), m_fallback(std::move(fallback))
{
    // QtDBus can send its own types inside a QVariant only once they are registered, so this has
    // to come before choose() builds its options.
    qDBusRegisterMetaType<DBusPattern>();
    qDBusRegisterMetaType<QList<DBusPattern>>();
    qDBusRegisterMetaType<DBusFilter>();
    qDBusRegisterMetaType<DBusFilters>();
}

PortalSavePanel::~PortalSavePanel()
{
    closeDialog();
}

// Works on the current m_handle. Call it with false before m_handle is changed or cleared, else
// the old subscription stays behind.
void PortalSavePanel::listen(bool on)
{
    if (on)
        m_bus.connect(kService, m_handle, kRequest, QStringLiteral("Response"), this, SLOT(responded(uint,QVariantMap)));
    else
        m_bus.disconnect(kService, m_handle, kRequest, QStringLiteral("Response"), this, SLOT(responded(uint,QVariantMap)));
}

void PortalSavePanel::choose(const Request &request, Done done)
{
    // The older caller is told that nothing was chosen before the new request starts.
    if (m_done) {
        closeDialog();
        std::exchange(m_done, {})(std::nullopt);
    }
    if (!m_portal || !m_bus.isConnected()) {
        m_portal = false;
        m_fallback->choose(request, std::move(done));
        return;
    }
    // The prefix differs from the folder chooser's: both count from 1 in the same process, and
    // equal tokens would give two requests one path.
    const QString token = QStringLiteral("zelksave%1_%2").arg(QCoreApplication::applicationPid()).arg(++m_tokens);
    m_handle = portalRequestHandle(m_bus, token);
    listen(true);
    m_done = std::move(done);
    m_request = request;

    DBusFilters filters;
    for (const QString &f : request.nameFilters) {
        const Filter pf = portalFilter(f);
        DBusFilter filter{pf.name, {}};
        // Kind 0 marks a glob: "PDF (*.pdf)" becomes "PDF" with the single pair (0, "*.pdf").
        for (const QString &glob : pf.globs)
            filter.patterns << DBusPattern{0, glob};
        filters << filter;
    }
    QVariantMap options{
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("accept_label"), QStringLiteral("保存")},
        {QStringLiteral("modal"), true},
        {QStringLiteral("current_name"), request.suggestedName},
    };
    if (request.start.isLocalFile())
        options.insert(QStringLiteral("current_folder"), portalPath(request.start.toLocalFile()));
    // Without filters both options are left out; first() also needs a list that isn't empty. The
    // first filter is the one preselected.
    if (!filters.isEmpty()) {
        options.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filters.first()));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kFileChooser, QStringLiteral("SaveFile"));
    call << portalParentWindow() << request.title << options;

    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // Compared with m_handle when the reply comes, to recognise a request that was answered,
    // closed or replaced meanwhile.
    const QString asked = m_handle;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, asked](QDBusPendingCallWatcher *) {
        watcher->deleteLater();
        if (m_handle != asked || !m_done)
            return;   // answered already, or replaced by a newer request
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            // No portal, or one without a file chooser: ZELK's own dialog from now on.
            listen(false);
            m_handle.clear();
            m_portal = false;
            toFallback();
            return;
        }
        // Older portals make up their own path: listen there instead.
        if (const QString handle = reply.value().path(); handle != m_handle) {
            // Stop at the old path, switch, then listen at the new one: listen() reads m_handle
            // each time.
            listen(false);
            m_handle = handle;
            listen(true);
        }
    });
}

// Moves the callback out, so this object has no open question while the fallback asks. m_portal is
// left to the caller: a failed call clears it, response 2 does not.
void PortalSavePanel::toFallback()
{
    m_fallback->choose(m_request, std::exchange(m_done, {}));
}

void PortalSavePanel::responded(uint response, const QVariantMap &results)
{
    // Signals are delivered queued: an older dialog's answer may come after a newer question.
    if (!m_done || !calledFromDBus() || message().path() != m_handle)
        return;
    listen(false);
    m_handle.clear();
    // 2: the portal ended it without the user, as one without a dialog backend does.
    if (response == 2) {
        toFallback();
        return;
    }
    std::optional<QUrl> file;
    // 0: chosen; 1: cancelled.
    if (response == 0) {
        // Only the first address counts. An empty list or one that isn't a local file leaves the
        // result empty, as a cancel does.
        const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
        if (!uris.isEmpty() && QUrl(uris.first()).isLocalFile())
            file = QUrl(uris.first());
    }
    std::exchange(m_done, {})(file);
}

// Doesn't run or clear m_done; the destructor relies on this to close the dialog without calling
// back.
void PortalSavePanel::closeDialog()
{
    if (m_handle.isEmpty())
        return;
    listen(false);
    m_bus.asyncCall(QDBusMessage::createMethodCall(kService, m_handle, kRequest, QStringLiteral("Close")));
    m_handle.clear();
}
