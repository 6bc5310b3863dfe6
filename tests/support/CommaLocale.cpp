#include "CommaLocale.h"
#include "ChildProcess.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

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
        // Built aside and renamed into place: a test process running beside this one finds the
        // whole locale or none, never one still being written.
        QTemporaryDir building(dir + QStringLiteral("/building-XXXXXX"));
        const QString built = building.filePath(QStringLiteral("de_DE.UTF-8"));
        ChildProcess localedef;
        const bool ran = localedef.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"),
                                                                      QStringLiteral("-f"), QStringLiteral("UTF-8"), built});
        // Exit status 1 is warnings only: the locale is written.
        const bool made = building.isValid() && ran && localedef.waitForFinished(60000) && localedef.exitCode() >= 0
                          && localedef.exitCode() <= 1 && QDir(built).exists();
        if (!made)
            return QStringLiteral("no de_DE.UTF-8 locale and localedef could not build one");
        // Another process may have put its own in place first; it is as good as ours.
        std::rename(QFile::encodeName(built).constData(), QFile::encodeName(target).constData());
        if (!QDir(target).exists())
            return QStringLiteral("de_DE.UTF-8 built but could not be put in place");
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
