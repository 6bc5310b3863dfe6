#pragma once
// The server's own HTTP/1.1 front on QTcpServer, small and strict, for the open internet: a
// body is refused by its announced size before it is read and counted as it arrives when
// chunked; slow and idle connections are closed; one client holds only a few connections; one
// request of a connection is served at a time, so pipelined replies keep their order; a request
// with both Content-Length and Transfer-Encoding is refused; HTTP/1.0 gets a 1.0 reply.
#include "Http.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>

class HttpFront : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int headerMs = 10000;          // to send the request line and headers
        int idleMs = 30000;            // between requests, and without progress while a reply is read
        int minBytesPerSec = 16384;    // a body gets headerMs plus its size at this rate
        int perClient = 32;            // open connections of one address
        int total = 2000;              // open connections in all
        qsizetype maxHead = 16 * 1024; // request line and headers
        // The proxies' addresses and networks: their connections are not capped per client, and
        // their client is the last address of X-Forwarded-For. Anyone else's X-Forwarded-For is
        // ignored.
        QList<QPair<QHostAddress, int>> trustedProxies;
        qint64 bodyBudget = 256LL * 1024 * 1024;  // bodies being received or served, all together
    };
    // The largest body taken for a request, by its method and path.
    using BodyLimit = std::function<qsizetype(const QByteArray &method, const QString &path)>;
    using Handler = std::function<void(const Request &, const Done &)>;

    HttpFront(Limits limits, BodyLimit bodyLimit, Handler handler, QObject *parent = nullptr);
    ~HttpFront() override;

    // The port listened on, or 0.
    quint16 listen(const QHostAddress &host, quint16 port);
    // Takes a socket that listens already.
    quint16 listen(qintptr socket) { return m_server.setSocketDescriptor(socket) ? m_server.serverPort() : 0; }
    QString listenError() const { return m_server.errorString(); }
    void close() { m_server.close(); }

    // Stops taking connections (those the system has already accepted are taken first), closes
    // the idle ones and answers every request already under way, each with Connection: close.
    // `drained` is called once no connection has a request left, or when `maxMs` have passed,
    // with the number of connections still busy then.
    void drain(int maxMs, std::function<void(int busy)> drained);

private:
    friend class HttpConnection;
    void accept();
    void take(QTcpSocket *socket);
    // Answers 503 at once to a connection over the caps and closes it once the client has.
    void refuseAtOnce(QTcpSocket *socket);
    bool isTrustedProxy(const QHostAddress &peer) const;
    void release(const QString &client);
    // Calls `drained` when draining and no connection is busy any more.
    void checkDrained();
    int busyConnections() const;

    Limits m_limits;
    BodyLimit m_bodyLimit;
    Handler m_handler;
    QTcpServer m_server;
    QHash<QString, int> m_perClient;
    int m_open = 0;
    int m_refusing = 0;  // connections over the caps, read before they are answered 503
    int m_quickRefusing = 0;  // connections over the caps answered 503 at once, closing
    qint64 m_bodyBytes = 0;
    bool m_draining = false;
    std::function<void(int)> m_drained;
};
