/*
 * Resolves paths under the shared folder, reading the environment afresh on each call so that a
 * value set at run time wins over the built-in path, and words the reason for skipping.
 */
#include "SharedFiles.h"

#include <QFileInfo>

QString sharedPath(const QString &relative)
{
    const QString base = qEnvironmentVariableIsSet("ZELK_SHARED") ? qEnvironmentVariable("ZELK_SHARED")
                                                                   : QStringLiteral(ZELK_SHARED);
    return base + u'/' + relative;
}

QString missingShared(const QString &relative)
{
    const QString path = sharedPath(relative);
    if (QFileInfo::exists(path))
        return {};
    return QStringLiteral("needs the shared schemas and fixtures: no ") + path
        + QStringLiteral(" (set ZELK_SHARED to the shared folder)");
}
