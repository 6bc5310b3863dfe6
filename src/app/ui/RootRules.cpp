/*
 * Turns the root view's state into a page identity, a run taking precedence over the screen.
 */
#include "RootRules.h"

#include <QUuid>

QString RootRules::pageID(bool hasRun, const QString &screen, const QString &project, const QString &proxyID)
{
    if (hasRun)
        return QStringLiteral("run");
    if (screen == QLatin1String("project"))
        return QStringLiteral("project:") + project;
    // Parsing first makes differently written forms of one UUID the same page.
    if (screen == QLatin1String("proxy"))
        return QStringLiteral("proxy:") + QUuid(proxyID).toString(QUuid::WithoutBraces).toUpper();
    return screen;
}
