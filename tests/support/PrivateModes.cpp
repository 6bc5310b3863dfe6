/*
 * Runs coreutils' stat once per path, so the result has one entry for each path, in the same
 * order.
 */
#include "PrivateModes.h"

#include "ExternalTools.h"

QStringList statModes(const QStringList &paths)
{
    QStringList out;
    for (const QString &path : paths) {
        const ToolRun r = runTool(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), QStringLiteral("--"), path});
        out << (r.exitCode == 0 ? QString::fromUtf8(r.out).trimmed() : QString());
    }
    return out;
}
