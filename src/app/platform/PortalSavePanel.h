#pragma once
// The desktop's own save dialog through the XDG desktop portal
// (org.freedesktop.portal.FileChooser.SaveFile on the session bus), modal over the app's window
// and titled. Where no portal answers, this request and every later one go to `fallback`.
// Every call is asynchronous: the main thread never waits on the bus.
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

#include "platform/SavePanel.h"

class PortalSavePanel : public QObject, public SavePanel, protected QDBusContext {
    Q_OBJECT
public:
    PortalSavePanel(const QDBusConnection &bus, std::shared_ptr<SavePanel> fallback, QObject *parent = nullptr);
    ~PortalSavePanel() override;

    void choose(const Request &request, Done done) override;
    // False once the portal failed to answer a call: the fallback serves from then on.
    bool portalAvailable() const { return m_portal; }

    // "PDF (*.pdf)" as the portal's filter: a name and its glob patterns.
    struct Filter {
        QString name;
        QStringList globs;
    };
    static Filter portalFilter(const QString &nameFilter);

private Q_SLOTS:
    void responded(uint response, const QVariantMap &results);

private:
    void listen(bool on);
    void toFallback();
    void closeDialog();

    QDBusConnection m_bus;
    std::shared_ptr<SavePanel> m_fallback;
    bool m_portal = true;
    QString m_handle;   // the open request's object path
    Request m_request;
    Done m_done;
    quint64 m_tokens = 0;
};
