#pragma once
// The desktop's own folder dialog through the XDG desktop portal
// (org.freedesktop.portal.FileChooser.OpenFile on the session bus): GNOME and KDE answer it
// with their native dialogs, which have places, a new-folder button and several folders.
// Where no portal answers the call, this request and every later one go to `fallback`.
// Every call is asynchronous: the main thread never waits on the bus.
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>

#include <memory>

#include "platform/FolderChooser.h"

// The request path the portal will use for our token, so that its Response, which may come
// before the call's reply, is already heard.
QString portalRequestHandle(const QDBusConnection &bus, const QString &token);
// The portal takes paths as NUL-terminated bytes.
QByteArray portalPath(const QString &path);

class PortalFolderChooser : public QObject, public FolderChooser, protected QDBusContext {
    Q_OBJECT
public:
    PortalFolderChooser(const QDBusConnection &bus, std::shared_ptr<FolderChooser> fallback, QObject *parent = nullptr);
    ~PortalFolderChooser() override;

    void choose(const Request &request, Done done) override;
    // False once the portal failed to answer a call: the fallback serves from then on.
    bool portalAvailable() const { return m_portal; }

private Q_SLOTS:
    void responded(uint response, const QVariantMap &results);

private:
    void finish(const QList<QUrl> &folders);
    void closeDialog();

    QDBusConnection m_bus;
    std::shared_ptr<FolderChooser> m_fallback;
    bool m_portal = true;
    QString m_handle;   // the open request's object path
    Request m_request;
    Done m_done;
    quint64 m_tokens = 0;
};

// The window handle the portal parents its dialog to: "x11:<hex XID>" under X11, else "".
QString portalParentWindow();
