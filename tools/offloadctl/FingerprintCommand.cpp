// offloadctl fingerprint DIR: the card's fingerprint as the history stores it (JSON).
#include "Commands.h"
#include "OffloadEngine.h"

namespace {
const bool registered = registerCommand(QStringLiteral("fingerprint"), QStringLiteral("DIR"), [](const QStringList &args) {
    if (args.size() != 1) {
        err() << "用法：offloadctl fingerprint DIR\n";
        return 2;
    }
    auto f = OffloadEngine::fingerprint(args.first());
    if (!f) {
        err() << errorDescription(f.error()) << '\n';
        return 1;
    }
    out() << QString::fromUtf8(encodeCardFingerprint(*f)) << '\n';
    return 0;
});
} // namespace
