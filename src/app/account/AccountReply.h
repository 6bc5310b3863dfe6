#pragma once
// What comes back from the account server, as plain values: a reply's parts and the ways a
// call fails, and how a reply's type and body are read.
#include "Result.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <variant>

// Media types are compared without their parameters: "application/json; charset=utf-8" is JSON.
QByteArray mediaType(const QByteArray &contentType);
// Any JSON value at the top level, null and scalars included; an empty body is not JSON.
std::optional<QJsonValue> parseAnyJson(const QByteArray &body);

// A request the account server refused: its own text (or "服务器返回 <status>") and the status;
// status 0 where no HTTP status applies. The only error whose text reaches the user.
struct AuthError {
    QString message;
    int status = 0;
};
// No reply at all: no connection, a time-out, a cancelled request, an address that can't be formed.
struct TransportError {
    int code = 0;  // QNetworkReply::NetworkError
    QString text;
};
// A reply that is not the server's JSON (an HTML page of a proxy, an empty 204).
struct BadServerResponse {
    int status = 0;
    QByteArray contentType;
};
// A JSON reply that does not decode as the expected reply.
struct DecodingError {
    QString text;
};
using AccountError = std::variant<AuthError, TransportError, BadServerResponse, DecodingError>;

// One HTTP reply of the account server.
struct AccountReply {
    int status = 0;  // 0: not an HTTP reply
    QByteArray contentType;
    QByteArray body;
    // The server answered 304 (the list has not changed): body is the one it answered before.
    bool unchanged = false;
};
