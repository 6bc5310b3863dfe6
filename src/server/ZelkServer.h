#pragma once
// The server behind its HTTP front: gives each path its body limit, applies the frame every call
// shares (identifying headers, size, content type), the test controls' faults, and routes it.
#include "Api.h"
#include "FeedbackPage.h"
#include "Http.h"
#include "HttpFront.h"
#include "TestControls.h"

#include <QObject>
#include <QTimer>

#include <memory>

class ZelkServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        Api::Options api;
        bool testControls = false;
        QString updatesDir;  // empty: no update feed
        HttpFront::Limits limits;
    };

    ZelkServer(Store &store, Options options, QObject *parent = nullptr);
    ~ZelkServer() override;

    // The port listened on, or 0.
    quint16 listen(const QHostAddress &host, quint16 port) { return m_front.listen(host, port); }
    // Listens on a socket bound (and listening) already; the port, or 0.
    quint16 listen(qintptr socket) { return m_front.listen(socket); }
    QString listenError() const { return m_front.listenError(); }
    // Stops taking connections and answers the requests already received (see HttpFront::drain).
    void stop(int maxMs, std::function<void(int busy)> stopped) { m_front.drain(maxMs, std::move(stopped)); }

private:
    void handle(const Request &r, const Done &done);
    static qsizetype bodyLimit(const QByteArray &method, const QString &path, bool testControls);
    void route(const Request &r, const Done &done);
    // Answers the call "try again later" once it has waited `msecs` more for the database, its own
    // work not counted (`ownCounted` of it counted already); unless it was answered by then.
    void boundDatabaseWaits(std::shared_ptr<const Request::OwnWork> own, std::shared_ptr<bool> answered, Done done, qint64 msecs,
                            qint64 ownCounted);
    void routeApi(const Request &r, const QStringList &s, const Done &done);

    Store &m_store;
    Options m_options;
    Api m_api;
    FeedbackPage m_feedback;
    std::unique_ptr<TestControls> m_controls;
    QTimer m_sweep;
    HttpFront m_front;  // last: no request arrives before the rest is ready
};
