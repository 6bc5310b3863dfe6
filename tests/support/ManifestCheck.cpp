#include "ManifestCheck.h"

namespace ManifestCheck {

QString sharedSchema(const QString &name)
{
    return QStringLiteral(ZELK_SHARED "/schemas/") + name;
}

QString schemaProblems(const QString &file, const QString &schemaName)
{
    const ToolRun r = runTool(QStringLiteral("xmllint"),
                              {QStringLiteral("--nonet"), QStringLiteral("--noout"), QStringLiteral("--schema"),
                               sharedSchema(schemaName), file});
    if (r.exitCode == 0)
        return {};
    return QStringLiteral("xmllint exit %1: ").arg(r.exitCode) + QString::fromUtf8(r.err);
}
}
