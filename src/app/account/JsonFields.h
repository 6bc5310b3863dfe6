#pragma once
// Strict reading of a JSON object the server sent: a member that is missing or of another
// type marks the whole value bad; `bad` names the first such key.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <cmath>

struct JsonFields {
    QJsonObject o;
    QString bad;

    QJsonValue need(const char *key, QJsonValue::Type type)
    {
        const QJsonValue v = o.value(QLatin1StringView(key));
        if (v.type() != type && bad.isEmpty())
            bad = QLatin1StringView(key);
        return v;
    }
    QString text(const char *key) { return need(key, QJsonValue::String).toString(); }
    bool flag(const char *key) { return need(key, QJsonValue::Bool).toBool(); }
    double number(const char *key) { return need(key, QJsonValue::Double).toDouble(); }
    // A whole number that fits a qint64.
    qint64 integer(const char *key)
    {
        const QJsonValue v = need(key, QJsonValue::Double);
        const double d = v.toDouble();
        if (bad.isEmpty() && (d != std::floor(d) || std::abs(d) > 9.2e18))
            bad = QLatin1StringView(key);
        return v.toInteger();
    }
    // A UUID written out whole, without braces.
    QUuid uuid(const char *key)
    {
        const QString written = text(key);
        const QUuid id = QUuid::fromString(written);
        if ((id.isNull() || written.size() != 36) && bad.isEmpty())
            bad = QLatin1StringView(key);
        return id;
    }
};
