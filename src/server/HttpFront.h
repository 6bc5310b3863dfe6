#pragma once
// The server's own HTTP/1.1 front on QTcpServer, small and strict, for the open internet: a
// body is refused by its announced size before it is read and counted as it arrives when
// chunked; slow and idle connections are closed; one client holds only a few connections; one
// request of a connection is served at a time, so pipelined replies keep their order; a request
// with both Content-Length and Transfer-Encoding is refused; HTTP/1.0 gets a 1.0 reply.
#include "Http.h"

#include <QHash>
#include <QObject>
#include <QTcpServer>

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
        // Behind a proxy on this machine: connections from loopback are the proxy's (not capped
        // per client), and their client is the last address of X-Forwarded-For.
        bool trustProxy = false;
        qint64 bodyBudget = 256LL * 1024 * 1024;  // bodies being received or served, all together
    };
    // The largest body taken for a request, by its method and path.
    using BodyLimit = std::function<qsizetype(const QByteArray &method, const QString &path)>;
    using Handler = std::function<void(const Request &, const Done &)>;

    HttpFront(Limits limits, BodyLimit bodyLimit, Handler handler, QObject *parent = nullptr);
    ~HttpFront() override;

    // The port listened on, or 0.
    quint16 listen(const QHostAddress &host, quint16 port);
    void close() { m_server.close(); }

private:
    friend class HttpConnection;
    void accept();
    void release(const QString &client);

    Limits m_limits;
    BodyLimit m_bodyLimit;
    Handler m_handler;
    QTcpServer m_server;
    QHash<QString, int> m_perClient;
    int m_open = 0;
    qint64 m_bodyBytes = 0;
};
