/*
 * Looks up headers and cookies by scanning a request's header list in order, and builds JSON
 * replies, error() and ok() both through json().
 */
#include "Http.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray Request::header(QByteArrayView name) const
{
    // The first match wins: a repeated header's later values are not seen here.
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

QByteArray Request::mediaType() const
{
    QByteArray type = header("content-type");
    // "Text/HTML; charset=utf-8" is cut to "Text/HTML" and returned as "text/html".
    const qsizetype semi = type.indexOf(';');
    if (semi >= 0)
        type.truncate(semi);
    return type.trimmed().toLower();
}

QByteArray Request::cookie(QByteArrayView name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &pair : v.split(';')) {
            const QByteArray item = pair.trimmed();
            // Split at the first "=" only, so "a=b=c" gives "b=c" for "a"; the name's case must
            // match, unlike a header's.
            const qsizetype eq = item.indexOf('=');
            if (eq > 0 && QByteArrayView(item).first(eq) == name)
                return item.mid(eq + 1);
        }
    }
    return {};
}

Reply Reply::json(const QJsonValue &value, int status)
{
    Reply r;
    r.status = status;
    // Only objects and arrays are serialised; a bare string, number or bool also becomes null.
    if (value.isObject())
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        r.body = "null";
    return r;
}

Reply Reply::error(int status, const QString &message)
{
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

Reply Reply::ok()
{
    return json(QJsonObject{{QStringLiteral("ok"), true}});
}
