#include "HttpFront.h"

#include "Texts.h"

#include <QDebug>
#include <QIODevice>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kReadChunk = 64 * 1024;
constexpr qint64 kWriteAhead = 256 * 1024;  // of a streamed file in the socket's buffer
constexpr int kMaxHeaders = 100;
constexpr qsizetype kMaxChunkLine = 1024;
constexpr int kDrainMs = 2000;
// While the server stops, a connection that has not sent its first request yet: it may be on its way.
constexpr int kFirstRequestMs = 1000;
constexpr qint64 kMaxDrain = 16 * 1024 * 1024;
// Connections over the caps that are read before they are refused, at most: past these one is
// refused at once.
constexpr int kMaxRefusing = 32;
// Connections refused at once that are still read (and their bytes dropped) until the client
// closes, at most: past these one is closed at once.
constexpr int kMaxQuickRefusing = 1024;
constexpr qint64 kQuickDrain = 64 * 1024;

QByteArray reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    default: return "Status";
    }
}

bool isToken(QByteArrayView s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        if (!(QChar::isLetterOrNumber(uchar(c)) && uchar(c) < 0x80) && (c == 0 || !std::strchr("!#$%&'*+-.^_`|~", c)))
            return false;
    }
    return true;
}

// Visible ASCII, spaces and tabs only: no line breaks or other control characters.
bool isFieldValue(QByteArrayView s)
{
    for (char c : s) {
        const uchar u = uchar(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

// A number in `base` (10 or 16) of at most 15 digits, with nothing around them: where a request
// ends must not depend on who trims or how far a parser reads.
std::optional<qint64> number(QByteArrayView s, int base)
{
    if (s.isEmpty() || s.size() > 15)
        return std::nullopt;
    qint64 v = 0;
    for (char c : s) {
        const int d = c >= '0' && c <= '9'                 ? c - '0'
                      : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                           : -1;
        if (d < 0)
            return std::nullopt;
        v = v * base + d;
    }
    return v;
}

// The path and query of a request target: itself in origin form, the part after the authority in
// absolute form; nothing for other forms.
std::optional<QByteArray> originForm(const QByteArray &target)
{
    if (target.startsWith('/'))
        return target;
    const qsizetype colon = target.indexOf("://");
    if (colon <= 0 || !isToken(QByteArrayView(target).first(colon)))
        return std::nullopt;
    const QByteArray scheme = target.left(colon).toLower();
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    const qsizetype authority = colon + 3;
    qsizetype end = authority;
    while (end < target.size() && target[end] != '/' && target[end] != '?' && target[end] != '#')
        ++end;
    if (end == authority || (end < target.size() && target[end] == '#'))
        return std::nullopt;
    const QByteArray rest = target.mid(end);
    return rest.startsWith('/') ? rest : "/" + rest;
}

QList<QByteArray> tokens(const QByteArray &value)
{
    QList<QByteArray> out;
    for (const QByteArray &t : value.split(','))
        out.append(t.trimmed().toLower());
    return out;
}

} // namespace

// One client connection: reads one request at a time, hands it on, writes its reply, and only
// then reads the next.
class HttpConnection : public QObject {
public:
    // `overCaps`: its request is read and answered 503, then it is closed.
    HttpConnection(HttpFront &front, QTcpSocket *socket, QString client, bool fromProxy, bool overCaps = false)
        : QObject(&front), m_front(front), m_socket(socket), m_client(std::move(client)), m_fromProxy(fromProxy),
          m_overCaps(overCaps), m_gone(std::make_shared<std::atomic<bool>>(false))
    {
        socket->setParent(this);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { timedOut(); });
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            if (m_state == State::draining)
                drain();
            else
                readMore();
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { written(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { gone(); });
        arm(m_front.m_limits.headerMs);
        readMore();
    }
    ~HttpConnection() override
    {
        m_socket->disconnect(this);
        m_gone->store(true);
        m_state = State::closing;
        releaseBody();
        if (m_overCaps) {
            --m_front.m_refusing;
            m_front.checkDrained();
        } else {
            m_front.release(m_client);
        }
    }

    // Whether a request of this connection is under way, or its first may still come: the server
    // waits for these as it stops. Closing after a reply counts until the client has read it.
    bool busy() const
    {
        if (m_state == State::head)
            return m_started || !m_in.isEmpty() || m_requests == 0;
        return m_state != State::closing;
    }

    // The server stops: an idle connection is closed now; one with a request under way is closed
    // once it is answered (send() says Connection: close).
    void stopWhenIdle()
    {
        if (m_state != State::head || m_started)
            return;
        readMore();
        if (m_state != State::head || m_started)
            return;
        char byte;
        const ssize_t waiting = ::recv(int(m_socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (waiting > 0)
            return;  // a request has arrived: its readyRead is on its way
        if (m_requests == 0 && waiting < 0) {
            arm(kFirstRequestMs);
            return;
        }
        m_state = State::closing;
        m_timer.stop();
        m_socket->disconnectFromHost();
    }

private:
    enum class State { head, body, chunkSize, chunkData, chunkEnd, trailers, handling, writing, draining, closing };

    bool reading() const { return m_state < State::handling; }

    void arm(int ms) { m_timer.start(ms); }

    void gone()
    {
        if (m_gone->exchange(true))
            return;
        m_timer.stop();
        m_state = State::closing;
        deleteLater();
    }

    void readMore()
    {
        while (reading() && m_socket->state() == QAbstractSocket::ConnectedState) {
            // What has arrived, at most the socket's buffer (kReadChunk).
            const QByteArray chunk = m_socket->readAll();
            if (chunk.isEmpty())
                break;
            m_in += chunk;
            parse();
        }
    }

    // Takes from m_in what the state allows; stops when more bytes are needed or a request is whole.
    void parse()
    {
        for (;;) {
            switch (m_state) {
            case State::head: {
                if (!m_started) {
                    // Blank lines between requests are allowed.
                    qsizetype skip = 0;
                    while (m_in.mid(skip, 2) == "\r\n")
                        skip += 2;
                    m_in.remove(0, skip);
                    if (m_in.isEmpty())
                        return;
                    m_started = true;
                    ++m_requests;
                    arm(m_front.m_limits.headerMs);
                }
                const qsizetype end = m_in.indexOf("\r\n\r\n");
                // A line ended by LF alone is refused at once rather than waited on: a peer that
                // ends lines so would otherwise sit until the header timeout.
                const qsizetype scanned = std::min(end < 0 ? m_in.size() : end, m_front.m_limits.maxHead + 4);
                if (bareLineFeed(m_headScanned, scanned))
                    return refuse(400, Texts::badRequest);
                m_headScanned = scanned;
                if (end < 0 || end > m_front.m_limits.maxHead) {
                    if (end >= 0 || m_in.size() > m_front.m_limits.maxHead)
                        refuse(431, Texts::badRequest);
                    return;
                }
                const QByteArray head = m_in.left(end);
                m_in.remove(0, end + 4);
                m_headScanned = 0;
                if (!takeHead(head))
                    return;
                break;
            }
            case State::body:
                if (takeBody())
                    dispatch();
                return;
            case State::chunkSize: {
                const std::optional<qsizetype> end = lineEnd(kMaxChunkLine, 400);
                if (!end)
                    return;
                QByteArray line = m_in.left(*end);
                m_in.remove(0, *end + 2);
                if (const qsizetype semi = line.indexOf(';'); semi >= 0)
                    line.truncate(semi);
                // No blanks around the size: where a request ends must not depend on who trims.
                const std::optional<qint64> size = number(line, 16);
                if (!size || *end > kMaxChunkLine)
                    return refuse(400, Texts::badRequest);
                if (*size == 0) {
                    m_state = State::trailers;
                    break;
                }
                // Counted as it comes: a chunk past the limit ends the request before it is read.
                if (m_request.body.size() + *size > m_limit)
                    return refuse(413, Texts::tooLarge);
                m_remaining = *size;
                m_state = State::chunkData;
                break;
            }
            case State::chunkData:
                if (!takeBody())
                    return;
                m_state = State::chunkEnd;
                break;
            case State::chunkEnd:
                if (m_in.size() < 2)
                    return;
                if (!m_in.startsWith("\r\n"))
                    return refuse(400, Texts::badRequest);
                m_in.remove(0, 2);
                m_state = State::chunkSize;
                break;
            case State::trailers: {
                // Trailers are read and ignored.
                const std::optional<qsizetype> end = lineEnd(m_front.m_limits.maxHead, 431);
                if (!end)
                    return;
                m_trailerBytes += *end + 2;
                if (m_trailerBytes > m_front.m_limits.maxHead)
                    return refuse(431, Texts::badRequest);
                m_in.remove(0, *end + 2);
                if (*end == 0) {
                    dispatch();
                    return;
                }
                break;
            }
            default: return;
            }
        }
    }

    // Moves what has come of the body's next m_remaining bytes (the whole body, or a chunk's
    // data) into the request; true once all of them are in.
    bool takeBody()
    {
        const qsizetype take = std::min<qsizetype>(m_remaining, m_in.size());
        m_request.body += QByteArrayView(m_in).first(take);
        m_in.remove(0, take);
        m_remaining -= take;
        return m_remaining <= 0;
    }

    // Where the next line of a chunked body (a chunk's size or a trailer) ends, at its CRLF;
    // nothing while the line is still coming, or when it is refused: a bare LF, or a line still
    // unended past `most` bytes, answered `status`.
    std::optional<qsizetype> lineEnd(qsizetype most, int status)
    {
        const qsizetype end = m_in.indexOf("\r\n");
        if (bareLineFeed(0, end < 0 ? m_in.size() : end)) {
            refuse(400, Texts::badRequest);
            return std::nullopt;
        }
        if (end < 0) {
            if (m_in.size() > most)
                refuse(status, Texts::badRequest);
            return std::nullopt;
        }
        return end;
    }

    // What the headers say about the connection and the body's framing.
    struct HeadFacts {
        QList<QByteArray> lengths, codings, connection;
        QByteArray expect;
        int hosts = 0;
    };

    // The request line and headers; false when the request was refused or, having no body, is
    // already handed on.
    bool takeHead(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        if (m_overCaps) {
            // Answered once its head is read, so that the client is there to read the answer; the
            // rest it sends is read and dropped while the connection closes.
            if (takeRequestLine(lines)) {
                m_keepAlive = false;
                Reply busy = Reply::error(503, QString::fromUtf8(Texts::busy));
                busy.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
                send(busy);
            }
            return false;
        }
        HeadFacts facts;
        qint64 length = 0;
        if (!takeRequestLine(lines) || !takeHeaders(lines, &facts) || !takeFraming(facts, &length) || !reserveBody(length, facts.expect))
            return false;
        if (length == 0 && !m_chunked) {
            dispatch();
            return false;
        }
        awaitBody(length);
        return true;
    }

    // Every line ended by CRLF, then the method, target and version, which begin a new request.
    bool takeRequestLine(const QList<QByteArray> &lines)
    {
        for (const QByteArray &line : lines)
            if (!line.endsWith('\r') && &line != &lines.last())
                return refuse(400, Texts::badRequest), false;
        const QByteArray requestLine = lines[0].chopped(lines.size() > 1 ? 1 : 0);
        QList<QByteArray> first = requestLine.split(' ');
        if (first.size() != 3 || !isToken(first[0]) || !isFieldValue(first[1]) || first[1].contains('\t'))
            return refuse(400, Texts::badRequest), false;
        // The absolute form, which a proxy may send, names the same resource by its path.
        if (const std::optional<QByteArray> origin = originForm(first[1]))
            first[1] = *origin;
        else
            return refuse(400, Texts::badRequest), false;
        if (first[2] == "HTTP/1.1" || first[2] == "HTTP/1.0")
            m_version = first[2];
        else
            return refuse(first[2].startsWith("HTTP/") ? 505 : 400, Texts::badRequest), false;
        if (lines.size() - 1 > kMaxHeaders)
            return refuse(431, Texts::badRequest), false;

        Request &r = m_request;
        r = Request();
        // HEAD is answered as GET is, without the body.
        m_head = first[0] == "HEAD";
        r.method = m_head ? QByteArray("GET") : first[0];
        r.client = m_client;
        r.gone = m_gone;
        const QByteArray &target = first[1];
        const qsizetype question = target.indexOf('?');
        r.path = QString::fromLatin1(question < 0 ? target : target.left(question));
        if (question >= 0)
            r.query = QUrlQuery(QString::fromLatin1(target.mid(question + 1)));
        // Split before decoding, so that an encoded "/" stays inside its segment.
        const QStringList raw = r.path.split(u'/');
        for (qsizetype i = 1; i < raw.size(); ++i)
            r.segments.append(QUrl::fromPercentEncoding(raw[i].toLatin1()));
        return true;
    }

    // The header lines into the request, and what they say about framing into `facts`.
    bool takeHeaders(const QList<QByteArray> &lines, HeadFacts *facts)
    {
        Request &r = m_request;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            // A folded line continues the header above it: an old form, and a way to hide one.
            const qsizetype colon = line.indexOf(':');
            if (line.startsWith(' ') || line.startsWith('\t') || colon <= 0 || !isToken(QByteArrayView(line).first(colon)))
                return refuse(400, Texts::badRequest), false;
            const QByteArray name = line.left(colon), value = line.mid(colon + 1).trimmed();
            if (!isFieldValue(value))
                return refuse(400, Texts::badRequest), false;
            r.headers.append({name, value});
            const QByteArray lower = name.toLower();
            if (lower == "content-length")
                facts->lengths.append(value);
            else if (lower == "transfer-encoding")
                facts->codings.append(value);
            else if (lower == "connection")
                facts->connection += tokens(value);
            else if (lower == "expect")
                facts->expect = value.toLower();
            else if (lower == "host")
                ++facts->hosts;
            else if (lower == "x-forwarded-for" && m_fromProxy) {
                const QHostAddress forwarded(QString::fromLatin1(value.split(',').last().trimmed()));
                if (!forwarded.isNull())
                    r.client = forwarded.toString();
            }
        }
        return true;
    }

    // Keep-alive, the host, and where the body ends: its length, or chunks.
    bool takeFraming(const HeadFacts &facts, qint64 *length)
    {
        m_keepAlive = m_version == "HTTP/1.1" ? !facts.connection.contains("close") : facts.connection.contains("keep-alive");
        // HTTP/1.1 names its host exactly once; 1.0 may leave it out.
        if (facts.hosts > 1 || (facts.hosts == 0 && m_version == "HTTP/1.1"))
            return refuse(400, Texts::badRequest), false;

        // Both lengths at once is how one request is smuggled inside another: refused, and the
        // connection closed, since where this request ends is not known.
        if (!facts.codings.isEmpty() && !facts.lengths.isEmpty())
            return refuse(400, Texts::badRequest), false;
        *length = 0;
        for (const QByteArray &v : facts.lengths) {
            const std::optional<qint64> n = number(v, 10);
            if (!n || (*length != 0 && *n != *length) || (&v != &facts.lengths.first() && *n != *length))
                return refuse(400, Texts::badRequest), false;
            *length = *n;
        }
        m_chunked = !facts.codings.isEmpty();
        if (m_chunked && (facts.codings.size() != 1 || facts.codings[0].toLower() != "chunked" || m_version == "HTTP/1.0"))
            return refuse(facts.codings.size() == 1 && m_version == "HTTP/1.1" ? 501 : 400, Texts::badRequest), false;
        return true;
    }

    // The body's limit by its path, its room in the shared budget, and a 100 Continue when asked.
    bool reserveBody(qint64 length, const QByteArray &expect)
    {
        m_limit = m_front.m_bodyLimit(m_request.method, m_request.path);
        if (length > m_limit)
            return refuse(413, Texts::tooLarge), false;
        const bool hasBody = length > 0 || m_chunked;
        // Memory for bodies is shared by all connections: past the budget a body waits for none.
        m_reserved = hasBody ? (m_chunked ? m_limit : length) : 0;
        if (m_front.m_bodyBytes + m_reserved > m_front.m_limits.bodyBudget) {
            m_reserved = 0;
            return refuse(503, Texts::busy), false;
        }
        m_front.m_bodyBytes += m_reserved;
        if (!expect.isEmpty()) {
            if (expect != "100-continue" || m_version != "HTTP/1.1")
                return refuse(417, Texts::badRequest), false;
            if (hasBody)
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        return true;
    }

    void awaitBody(qint64 length)
    {
        // A body gets its time by its size: a slow sender is cut off, a large one is not.
        const qint64 size = m_chunked ? m_limit : length;
        arm(int(std::min<qint64>(m_front.m_limits.headerMs + size * 1000 / m_front.m_limits.minBytesPerSec, 600000)));
        m_request.body.reserve(m_chunked ? 0 : length);
        m_remaining = length;
        m_state = m_chunked ? State::chunkSize : State::body;
    }

    void dispatch()
    {
        m_state = State::handling;
        m_timer.stop();
        QPointer<HttpConnection> self(this);
        m_front.m_handler(m_request, [self](const Reply &reply) {
            if (self && self->m_state == State::handling)
                self->send(reply);
        });
    }

    // Answers and closes: what follows in the connection cannot be trusted to be a request.
    void refuse(int status, const char *text)
    {
        m_keepAlive = false;
        if (m_version.isEmpty())
            m_version = "HTTP/1.1";
        send(Reply::error(status, QString::fromUtf8(text)));
    }

    void send(const Reply &reply)
    {
        if (reply.drop) {
            m_socket->abort();
            return;
        }
        // A stopping server closes each connection after its reply.
        if (m_front.m_draining)
            m_keepAlive = false;
        const qint64 length = reply.stream ? reply.streamSize : reply.body.size();
        QByteArray out = m_version + ' ' + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
        // A 304 has no content: it names none, and a length would be taken for the list's own.
        const bool unchanged = reply.status == 304;
        if (!unchanged) {
            out += "Content-Type: " + reply.contentType + "\r\n";
            out += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
        out += "Cache-Control: no-store\r\n";
        bool retryAfter = false;
        for (const auto &[k, v] : reply.headers) {
            out += k + ": " + v + "\r\n";
            retryAfter = retryAfter || k.compare("Retry-After", Qt::CaseInsensitive) == 0;
        }
        // Every "try again later" says when: a busy server, a full queue, a database away.
        if (reply.status == 503 && !retryAfter)
            out += "Retry-After: 1\r\n";
        if (!m_keepAlive)
            out += "Connection: close\r\n";
        else if (m_version == "HTTP/1.0")
            out += "Connection: keep-alive\r\n";
        out += "\r\n";
        m_state = State::writing;
        m_socket->write(out);
        if (m_head || unchanged) {
            // The length is the one GET would have sent; the body is not.
        } else if (reply.stream) {
            m_stream = reply.stream;
            m_streamLeft = reply.streamSize;
            pump();
        } else {
            m_socket->write(reply.body);
        }
        arm(m_front.m_limits.idleMs);
    }

    // Feeds a file to the socket as fast as the client takes it, never much of it in memory.
    void pump()
    {
        while (m_stream && m_streamLeft > 0 && m_socket->bytesToWrite() < kWriteAhead) {
            const QByteArray chunk = m_stream->read(std::min<qint64>(kReadChunk, m_streamLeft));
            if (chunk.isEmpty()) {
                // The file shrank under us: the promised length cannot be kept.
                m_socket->abort();
                return;
            }
            m_streamLeft -= chunk.size();
            m_socket->write(chunk);
        }
        if (m_streamLeft == 0)
            m_stream.reset();
    }

    void written()
    {
        if (m_state != State::writing)
            return;
        arm(m_front.m_limits.idleMs);  // progress
        pump();
        if (m_stream || m_socket->bytesToWrite() > 0)
            return;
        if (!m_keepAlive) {
            // Our side ends; what the client still sends (the rest of a refused body) is read and
            // thrown away for a moment, so that its system does not reset the connection before
            // the client has read the reply.
            m_state = State::draining;
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
            arm(kDrainMs);
            drain();
            return;
        }
        // A reply begun before the server began to stop keeps the connection open.
        m_state = State::head;
        m_started = false;
        m_head = false;
        m_trailerBytes = 0;
        m_request = Request();
        releaseBody();
        arm(m_front.m_limits.idleMs);
        // A pipelined request may already be waiting.
        parse();
        readMore();
        if (m_front.m_draining) {
            stopWhenIdle();
            m_front.checkDrained();
        }
    }

    // Whether m_in[from, to) holds an LF without its CR.
    bool bareLineFeed(qsizetype from, qsizetype to) const
    {
        for (qsizetype i = m_in.indexOf('\n', from); i >= 0 && i < to; i = m_in.indexOf('\n', i + 1))
            if (i == 0 || m_in[i - 1] != '\r')
                return true;
        return false;
    }

    void releaseBody()
    {
        m_front.m_bodyBytes -= std::exchange(m_reserved, 0);
    }

    void drain()
    {
        for (;;) {
            const QByteArray chunk = m_socket->readAll();
            if (chunk.isEmpty())
                return;
            m_drained += chunk.size();
            if (m_drained > kMaxDrain) {
                m_socket->abort();
                return;
            }
        }
    }

    void timedOut()
    {
        if ((m_state == State::head && !m_started) || !reading()) {
            m_socket->abort();
            return;
        }
        refuse(408, Texts::timedOut);
    }

    HttpFront &m_front;
    QTcpSocket *m_socket;
    QString m_client;
    bool m_fromProxy;  // a trusted proxy's connection: its X-Forwarded-For names the client
    bool m_overCaps;
    std::shared_ptr<std::atomic<bool>> m_gone;
    QTimer m_timer;
    State m_state = State::head;
    QByteArray m_in;
    QByteArray m_version;
    Request m_request;
    bool m_started = false;
    int m_requests = 0;  // begun on this connection
    bool m_head = false;
    qsizetype m_headScanned = 0;  // of m_in, found free of bare line feeds
    bool m_keepAlive = true;
    bool m_chunked = false;
    qsizetype m_limit = 0;
    qint64 m_remaining = 0;
    qsizetype m_trailerBytes = 0;
    std::shared_ptr<QIODevice> m_stream;
    qint64 m_streamLeft = 0;
    qint64 m_drained = 0;
    qint64 m_reserved = 0;  // of the front's body budget
};

HttpFront::HttpFront(Limits limits, BodyLimit bodyLimit, Handler handler, QObject *parent)
    : QObject(parent), m_limits(limits), m_bodyLimit(std::move(bodyLimit)), m_handler(std::move(handler))
{
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
    // Out of descriptors, accepting again at once would only spin: a pause lets connections end.
    connect(&m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        qWarning().noquote() << "cannot accept a connection:" << m_server.errorString() << error;
        m_server.pauseAccepting();
        QTimer::singleShot(100, this, [this] { m_server.resumeAccepting(); });
    });
}

HttpFront::~HttpFront()
{
    m_drained = {};
    // Connections refused at once: closed without a word to this front, which is going.
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly)) {
        socket->disconnect();
        delete socket;
    }
    // Connections give their counts back on the way, so they go before the counts do.
    const QObjectList connections = children();
    qDeleteAll(connections);
}

quint16 HttpFront::listen(const QHostAddress &host, quint16 port)
{
    return m_server.listen(host, port) ? m_server.serverPort() : 0;
}

void HttpFront::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection())
        take(socket);
}

void HttpFront::take(QTcpSocket *socket)
{
    QHostAddress peer = socket->peerAddress();
    if (const QHostAddress v4(peer.toIPv4Address()); peer.protocol() == QAbstractSocket::IPv6Protocol && !v4.isNull() &&
                                                      peer.isEqual(v4, QHostAddress::ConvertV4MappedToIPv4))
        peer = v4;
    const QString client = peer.toString();
    const bool proxy = isTrustedProxy(peer);
    if (m_open >= m_limits.total || (!proxy && m_perClient.value(client) >= m_limits.perClient)) {
        // Over the caps: its request is read and answered 503, and the connection closed so that
        // the client reads the answer (closed unread, its request would meet a reset instead).
        if (m_refusing < kMaxRefusing) {
            ++m_refusing;
            socket->setReadBufferSize(kReadChunk);
            new HttpConnection(*this, socket, client, false, true);
            return;
        }
        // Too many of those too: told so at once, unread, so others keep being served.
        refuseAtOnce(socket);
        return;
    }
    ++m_open;
    ++m_perClient[client];
    socket->setReadBufferSize(kReadChunk);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    new HttpConnection(*this, socket, client, proxy);
}

void HttpFront::refuseAtOnce(QTcpSocket *socket)
{
    const QByteArray body = Reply::error(503, QString::fromUtf8(Texts::busy)).body;
    const QByteArray reply = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + body;
    const int fd = int(socket->socketDescriptor());
    // A new connection's buffer takes the few bytes whole. Our side then ends, and what the client
    // sends (its request, sent before it reads) is read and dropped until it closes, for a moment
    // at most: closed with it unread, the connection would be reset under the client before it
    // has read the reply.
    if (m_quickRefusing >= kMaxQuickRefusing || ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL) != reply.size()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ::shutdown(fd, SHUT_WR);
    ++m_quickRefusing;
    socket->setReadBufferSize(kReadChunk);
    auto dropped = std::make_shared<qint64>(0);
    auto done = [this, socket, ended = std::make_shared<bool>(false)] {
        if (std::exchange(*ended, true))
            return;
        --m_quickRefusing;
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QTcpSocket::readyRead, socket, [socket, dropped, done] {
        *dropped += socket->readAll().size();
        if (*dropped > kQuickDrain)
            done();
    });
    connect(socket, &QTcpSocket::disconnected, socket, done);
    QTimer::singleShot(kDrainMs, socket, done);
}

bool HttpFront::isTrustedProxy(const QHostAddress &peer) const
{
    return std::any_of(m_limits.trustedProxies.cbegin(), m_limits.trustedProxies.cend(),
                       [&](const QPair<QHostAddress, int> &net) { return peer.isInSubnet(net); });
}

void HttpFront::release(const QString &client)
{
    --m_open;
    if (--m_perClient[client] <= 0)
        m_perClient.remove(client);
    checkDrained();
}

void HttpFront::drain(int maxMs, std::function<void(int busy)> drained)
{
    if (m_draining)
        return;
    m_draining = true;
    m_drained = std::move(drained);
    // Connections the system has completed but nobody has taken yet would be reset by the close,
    // with their requests sent and never answered: taken first. Qt's own queue, then the system's.
    accept();
    if (const qintptr listening = m_server.socketDescriptor(); listening >= 0) {
        for (;;) {
            const int fd = ::accept4(int(listening), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                break;
            auto *socket = new QTcpSocket(&m_server);
            if (!socket->setSocketDescriptor(fd)) {
                ::close(fd);
                delete socket;
                continue;
            }
            take(socket);
        }
    }
    m_server.close();
    for (QObject *child : children())
        if (auto *connection = dynamic_cast<HttpConnection *>(child))
            connection->stopWhenIdle();
    QTimer::singleShot(maxMs, this, [this] {
        if (m_drained)
            std::exchange(m_drained, {})(busyConnections());
    });
    checkDrained();
}

int HttpFront::busyConnections() const
{
    int busy = 0;
    for (QObject *child : children())
        if (auto *connection = dynamic_cast<HttpConnection *>(child))
            busy += connection->busy() ? 1 : 0;
    return busy;
}

void HttpFront::checkDrained()
{
    if (!m_draining || !m_drained || busyConnections() > 0)
        return;
    // Told from the event loop, not from inside the connection that ended last.
    QTimer::singleShot(0, this, [this] {
        if (m_drained && busyConnections() == 0)
            std::exchange(m_drained, {})(0);
    });
}
