#include "CommaLocale.h"
#include "ChildProcess.h"

#include <QDir>
#include <QLocale>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {

bool decimalPointIsComma()
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    return buf[1] == ',';
}

} // namespace

QString useCommaDecimalLocale()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") && decimalPointIsComma())
        return {};

    const QString dir = QDir::tempPath() + QStringLiteral("/zelk-test-locales");
    const QString target = dir + QStringLiteral("/de_DE.UTF-8");
    if (!QDir(target).exists()) {
        QDir().mkpath(dir);
        ChildProcess localedef;
        const bool ran = localedef.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"),
                                                                      QStringLiteral("-f"), QStringLiteral("UTF-8"), target});
        if (!ran || !localedef.waitForFinished(60000) || !QDir(target).exists())
            return QStringLiteral("no de_DE.UTF-8 locale and localedef could not build one");
    }
    setenv("LOCPATH", QFile::encodeName(dir).constData(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") || !decimalPointIsComma())
        return QStringLiteral("de_DE.UTF-8 built but setlocale refused it");
    return {};
}

void restoreDefaultLocale()
{
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
}
