/*
 * Holds view rules that QML calls as functions: percentages, font resolution, splitting text into
 * visible characters, and finding images among the resources. They keep no state.
 */
#include "ViewRules.h"

#include <QGuiApplication>
#include <QFile>
#include <QScreen>
#include <QTextBoundaryFinder>

#include <cmath>

qint64 percentShown(double fraction)
{
    const double percent = fraction * 100;
    // 2^63 is exact as a double; anything at or past it has no 64-bit integer.
    constexpr double kLimit = 9223372036854775808.0;
    // The range is tested before the cast, since casting a double that does not fit is undefined
    // in C++. A fraction of 0.999 gives 99.9 and shows 99.
    if (!std::isfinite(percent) || percent >= kLimit || percent <= -kLimit)
        return 0;
    return static_cast<qint64>(percent);
}

qreal ViewRules::fontDpi() const
{
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        return 96;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return qRound(screen->logicalDotsPerInchY());
    return 96;
}

QStringList graphemes(const QString &text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // An "e" with a combining accent followed by "x" gives two strings, of lengths 2 and 1; an
    // empty text gives an empty list.
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            out << text.mid(start, end - start);
        start = end;
    }
    return out;
}

QUrl ViewRules::image(const QString &name) const
{
    // The .png wins where both files exist.
    for (const QLatin1String suffix : {QLatin1String(".png"), QLatin1String(".svg")}) {
        const QString path = QStringLiteral(":/images/") + name + suffix;
        if (QFile::exists(path))
            return QUrl(QStringLiteral("qrc") + path);
    }
    return QUrl();
}
