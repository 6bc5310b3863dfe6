/*
 * Builds the nested maps of a proxy batch from the inside out: clip details go into a file, files
 * into a job, jobs into a session. A new session has an empty results map, which addResult fills
 * under the name key() makes, so a result belongs to a file only if card and path agree. The
 * functions return fresh maps; addResult alone changes its argument.
 */
#pragma once
// Proxy batches as the model publishes them to the views (see ProxyRules.h), built for tests.
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <initializer_list>

namespace proxytest {

// Unknown details are left out instead of stored as zero or empty: clip(0, 0, {}) is an empty map
// without any keys.
inline QVariantMap clip(int width, int height, const QString &codec, const QString &thumbnail = {})
{
    QVariantMap c;
    if (width > 0)
        c[QStringLiteral("width")] = width;
    if (height > 0)
        c[QStringLiteral("height")] = height;
    if (!codec.isEmpty())
        c[QStringLiteral("videoCodec")] = codec;
    if (!thumbnail.isEmpty())
        c[QStringLiteral("thumbnail")] = thumbnail;
    return c;
}

inline QVariantMap file(const QString &card, const QString &relPath, const QVariantMap &clipInfo = {})
{
    return {{QStringLiteral("card"), card}, {QStringLiteral("path"), relPath},
            {QStringLiteral("relPath"), relPath}, {QStringLiteral("clip"), clipInfo}};
}

inline QVariantMap job(const QString &id, const QString &cardName, const QVariantList &files,
                       const QString &output = {})
{
    // Without an output the folder is made from the card's name: "A001" goes to
    // /media/zelk/B1/Proxy/A001.
    return {{QStringLiteral("id"), id}, {QStringLiteral("cardName"), cardName},
            {QStringLiteral("output"), output.isEmpty() ? QStringLiteral("/media/zelk/B1/Proxy/") + cardName : output},
            {QStringLiteral("files"), files}};
}

inline QVariantMap result(const QString &status, const QString &message = {})
{
    QVariantMap r{{QStringLiteral("status"), status}};
    if (!message.isEmpty())
        r[QStringLiteral("message")] = message;
    return r;
}

// Card "A001" with path "x.mov" gives "A001|x.mov".
inline QString key(const QVariantMap &f)
{
    return f.value(QStringLiteral("card")).toString() + QLatin1Char('|') + f.value(QStringLiteral("path")).toString();
}

inline QVariantMap progress(const QVariantMap &f, double fraction, double rate = 0.05, double validUntil = 1e9)
{
    return {{QStringLiteral("card"), f.value(QStringLiteral("card"))}, {QStringLiteral("path"), f.value(QStringLiteral("path"))},
            {QStringLiteral("fraction"), fraction}, {QStringLiteral("rate"), rate}, {QStringLiteral("validUntil"), validUntil}};
}

// A batch over `jobs`; total counts their files.
inline QVariantMap session(const QString &id, const QVariantList &jobs, const QString &preset = QStringLiteral("h2641080p"))
{
    int total = 0;
    for (const QVariant &j : jobs)
        total += j.toMap().value(QStringLiteral("files")).toList().size();
    return {{QStringLiteral("id"), id}, {QStringLiteral("project"), QStringLiteral("TinLantern")},
            {QStringLiteral("preset"), preset}, {QStringLiteral("jobs"), jobs}, {QStringLiteral("total"), total},
            {QStringLiteral("startedAt"), QVariant()}, {QStringLiteral("finishedAt"), QVariant()},
            {QStringLiteral("current"), QVariant()}, {QStringLiteral("results"), QVariantMap()},
            {QStringLiteral("cancelling"), false}};
}

// Reading a map out of a QVariant yields a copy, so the results are taken out, changed and put
// back. A second result for the same file replaces the first.
inline void addResult(QVariantMap &s, const QVariantMap &f, const QVariantMap &r)
{
    QVariantMap all = s.value(QStringLiteral("results")).toMap();
    all[key(f)] = r;
    s[QStringLiteral("results")] = all;
}

} // namespace proxytest
