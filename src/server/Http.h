#pragma once
// One request as the handlers see it, taken whole from the socket so that a reply may be made
// later (a delay fault, a password hashed off the event loop), and one reply.
#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

class QIODevice;

#include <atomic>
#include <functional>
#include <memory>

struct Request {
    QByteArray method;
    QString path;          // as sent, still percent-encoded
    QStringList segments;  // the path split at "/" and each part decoded, so "%2F" stays inside one
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString client;  // the address of the peer
    // Set once the connection is gone, from then on nobody waits for the reply.
    std::shared_ptr<const std::atomic<bool>> gone;
    // The time the call's own work (a password's) took, kept on the event loop: the bound on the
    // call's waits for the database leaves it out, so a slow password is never "the database is away".
    struct OwnWork {
        qint64 tookMs = 0;
        qint64 since = -1;  // under way since then (a steady clock's milliseconds), or -1
        qint64 spentMs(qint64 now) const { return tookMs + (since >= 0 ? now - since : 0); }
    };
    std::shared_ptr<OwnWork> ownWork = std::make_shared<OwnWork>();

    // The value of a header by its name in any letter case; empty when absent.
    QByteArray header(QByteArrayView name) const;
    // The content type without its parameters, lower-cased.
    QByteArray mediaType() const;
    QByteArray cookie(QByteArrayView name) const;
};

struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    // A body read from here as the client takes it, instead of `body`.
    std::shared_ptr<QIODevice> stream;
    qint64 streamSize = 0;
    // No reply at all: the connection is dropped (a test fault).
    bool drop = false;

    static Reply json(const QJsonValue &value, int status = 200);
    // {"error": message}: the form of every refusal.
    static Reply error(int status, const QString &message);
    static Reply ok();
};

using Done = std::function<void(Reply)>;
