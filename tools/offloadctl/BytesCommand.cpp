/*
 * Parses its single argument as a signed 64-bit integer and prints what Fmt::bytes makes of it,
 * otherwise returning 2.
 */
#include "Commands.h"
#include "Models.h"

namespace {
const bool registered = registerCommand(QStringLiteral("bytes"), QStringLiteral("N"), [](const QStringList &args) {
    bool ok = false;
    const qlonglong n = args.value(0).toLongLong(&ok);
    if (args.size() != 1 || !ok) {
        err() << "用法：offloadctl bytes N\n";
        return 2;
    }
    out() << Fmt::bytes(n) << '\n';
    return 0;
});
}
