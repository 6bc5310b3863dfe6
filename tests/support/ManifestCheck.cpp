/*
 * Runs xmllint on a file against a shared schema and turns its exit code and error output into a
 * message, after making sure the schema is there.
 */
#include "ManifestCheck.h"
#include "SharedFiles.h"

namespace {
// Without the schema the check can't be made: the test ends as skipped, saying why.
void needSchema(const QString &name, bool &have)
{
    // Set first, so that have stays false when the macro leaves this function early.
    have = false;
    SKIP_WITHOUT_SHARED(QStringLiteral("schemas/") + name);
    have = true;
}
}

namespace ManifestCheck {

QString sharedSchema(const QString &name)
{
    return sharedPath(QStringLiteral("schemas/") + name);
}

QString schemaProblems(const QString &file, const QString &schemaName)
{
    bool have = false;
    needSchema(schemaName, have);
    // Empty here means unchecked, not accepted.
    if (!have)
        return {};
    const ToolRun r = runTool(QStringLiteral("xmllint"),
                              {QStringLiteral("--nonet"), QStringLiteral("--noout"), QStringLiteral("--schema"),
                               sharedSchema(schemaName), file});
    if (r.exitCode == 0)
        return {};
    return QStringLiteral("xmllint exit %1: ").arg(r.exitCode) + QString::fromUtf8(r.err);
}
}
