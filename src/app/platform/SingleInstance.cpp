#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

namespace {
// A request is any number of "source URL" lines, then "show". URLs travel encoded, so a folder
// name's spaces and line breaks can't end a line.
const QByteArray kSource = "source ";
const QByteArray kShow = "show\n";
const QByteArray kShown = "shown\n";
// No launch names this much; a peer that sends more is not a launch.
constexpr qint64 kRequestLimit = 1 << 20;
// How long a holder has to answer a request it was given: the launch ends within a few seconds.
constexpr qint64 kAnswerMs = 2000;
}

SingleInstance::SingleInstance(const QString &key, const QString &runtimeDir, QObject *parent) : QObject(parent)
{
    const QString dir = runtimeDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : runtimeDir;
    QDir().mkpath(dir);
    // Short and fixed: a socket path must fit in sun_path.
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    m_base = dir + QStringLiteral("/zelk-") + QString::fromLatin1(digest);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim(const QList<QUrl> &sources)
{
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Only a dead holder makes the lock stale, never its age: a ZELK may run for weeks.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return askToShow(sources);
    }
    // QLockFile makes it with the umask's mode; it names this process and its computer.
    ::chmod(QFile::encodeName(lockPath()).constData(), 0600);
    // A socket left by a holder that died answers nobody.
    QLocalServer::removeServer(socketPath());
    return Claim::first;
}

void SingleInstance::listen()
{
    if (!m_lock || m_server)
        return;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->listen(socketPath());
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

void SingleInstance::answer()
{
    while (QLocalSocket *peer = m_server->nextPendingConnection()) {
        peer->setReadBufferSize(kRequestLimit);
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        struct Request {
            QList<QUrl> sources;
            qint64 size = 0;
        };
        auto request = std::make_shared<Request>();
        connect(peer, &QLocalSocket::readyRead, peer, [this, peer, request] {
            while (peer->canReadLine()) {
                const QByteArray line = peer->readLine(kRequestLimit);
                request->size += line.size();
                if (line == kShow) {
                    Q_EMIT activationRequested(request->sources);
                    peer->write(kShown);
                    peer->flush();
                    peer->disconnectFromServer();
                    return;
                }
                const QUrl url = line.startsWith(kSource) && line.endsWith('\n')
                                     ? QUrl::fromEncoded(line.mid(kSource.size()).chopped(1), QUrl::StrictMode)
                                     : QUrl();
                if (!url.isLocalFile() || request->size > kRequestLimit) {
                    peer->disconnectFromServer();
                    return;
                }
                request->sources.append(url);
            }
            // A line that never ends is not a request.
            if (peer->bytesAvailable() >= kRequestLimit)
                peer->disconnectFromServer();
        });
    }
}

// The holder may be starting and not listen yet: it is given a few seconds to listen, and then
// two to answer a request it was given.
SingleInstance::Claim SingleInstance::askToShow(const QList<QUrl> &sources) const
{
    QByteArray request;
    for (const QUrl &source : sources)
        request += kSource + source.toEncoded(QUrl::FullyEncoded) + '\n';
    request += kShow;
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (!socket.waitForConnected(500)) {
            QThread::msleep(100);
            continue;
        }
        socket.write(request);
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(1000))
                return Claim::unanswered;
        }
        // Written whole, the request is the holder's: a holder held up reads it when it goes on.
        const QDeadlineTimer answer(kAnswerMs);
        QByteArray reply;
        while (!reply.endsWith('\n') && socket.waitForReadyRead(int(std::max<qint64>(1, answer.remainingTime()))))
            reply += socket.readAll();
        if (reply == kShown)
            return Claim::forwarded;
        return reply.isEmpty() && socket.state() == QLocalSocket::ConnectedState ? Claim::delivered : Claim::unanswered;
    }
    return Claim::unanswered;
}
