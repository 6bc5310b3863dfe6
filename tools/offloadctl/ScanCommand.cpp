// offloadctl scan DIR: the card walk as the copy run sees it, one "PATH<TAB>SIZE" line per
// file, in the order the run copies them.
#include "Commands.h"
#include "OffloadEngine.h"

namespace {
const bool registered = registerCommand(QStringLiteral("scan"), QStringLiteral("DIR"), [](const QStringList &args) {
    if (args.size() != 1) {
        err() << "usage: offloadctl scan DIR\n";
        return 2;
    }
    auto walked = OffloadEngine::scan(args.first());
    if (!walked) {
        err() << walked.error().errorDescription() << '\n';
        return 1;
    }
    for (const OffloadEngine::Item &item : walked->files)
        out() << item.relPath << '\t' << item.size << '\n';
    return 0;
});
} // namespace
