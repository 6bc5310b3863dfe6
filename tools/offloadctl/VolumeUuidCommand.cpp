#include "Commands.h"
#include "PlatformFiles.h"

// The UUID by which a copy run recognises the volume holding DIR, upper case, or "none".
namespace {
const bool registered = registerCommand(QStringLiteral("volume-uuid"), QStringLiteral("DIR"), [](const QStringList &args) {
    if (args.size() != 1) {
        err() << "用法：offloadctl volume-uuid DIR\n";
        return 2;
    }
    auto dir = openSearchFolder(args[0]);
    if (!dir) {
        err() << args[0] << "：" << dir.error().text() << '\n';
        return 1;
    }
    const auto uuid = volumeUUID(dir->get());
    out() << (uuid ? uuid->toString(QUuid::WithoutBraces).toUpper() : QStringLiteral("none")) << '\n';
    return 0;
});
}
