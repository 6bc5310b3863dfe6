/*
 * Turns the JSON text of an update feed entry into a Release, or into nothing. The small helpers
 * each check the type of one value, and releaseFromJson() gives a result only when all of them
 * agree, so a caller never sees a half-filled entry.
 */
#include "Release.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

std::optional<QString> requiredText(const QJsonObject &o, const char *key)
{
    // Only the type is checked: a missing key fails because it reads as undefined, while an empty
    // string passes.
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// Absent and null both mean "not given"; any other type spoils the document.
bool optionalText(const QJsonObject &o, const char *key, std::optional<QString> &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        out.reset();
        return true;
    }
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

// JSON numbers arrive as doubles: 2.5, 1e300 and a digit string are not build numbers.
std::optional<qint64> wholeNumber(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The upper bound is exclusive because 2^63 itself has no 64-bit integer, while -2^63 has one.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -0x1p63 || d >= 0x1p63)
        return std::nullopt;
    // Read as an integer again because a double is exact only up to 2^53: 9007199254740993 would
    // otherwise come out as 9007199254740992.
    return v.toInteger(static_cast<qint64>(d));
}

} // namespace

std::optional<Release> releaseFromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();

    Release r;
    const auto version = requiredText(o, "version");
    const auto build = wholeNumber(o.value(QLatin1String("build")));
    const auto zip = requiredText(o, "zip");
    const auto sha256 = requiredText(o, "sha256");
    if (!version || !build || !zip || !sha256)
        return std::nullopt;
    if (!optionalText(o, "notes", r.notes) || !optionalText(o, "signature", r.signature))
        return std::nullopt;
    r.version = *version;
    r.build = *build;
    r.zip = *zip;
    r.sha256 = *sha256;
    return r;
}
