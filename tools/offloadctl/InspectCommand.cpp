/*
 * Turns the arguments into a file, a media kind and an optional thumbnail folder, passes them to
 * MediaInspector::inspect and prints the encoded clip. Bad arguments return 2 before any
 * inspection; no clip returns 1.
 */
#include "Commands.h"
#include "MediaInspector.h"
#include "Models.h"

namespace {
const bool registered = registerCommand(
    QStringLiteral("inspect"), QStringLiteral("FILE [--thumbs DIR] [--kind video|audio]"), [](const QStringList &args) {
        QString file, thumbs, kindText;
        for (int i = 0; i < args.size(); ++i) {
            if (args[i] == QLatin1String("--thumbs") && i + 1 < args.size())
                thumbs = args[++i];
            else if (args[i] == QLatin1String("--kind") && i + 1 < args.size())
                kindText = args[++i];
            else if (file.isEmpty() && !args[i].startsWith(QLatin1String("--")))
                file = args[i];
            else
                file.clear(), i = int(args.size());
        }
        if (file.isEmpty()) {
            err() << "用法：offloadctl inspect FILE [--thumbs DIR] [--kind video|audio]\n";
            return 2;
        }
        // The kind a card scan would give the file, unless told otherwise.
        MediaKind kind = MediaKinds::classify(file);
        if (!kindText.isEmpty()) {
            const auto given = fromRaw<MediaKind>(kindText);
            if (!given) {
                err() << "未知的类型：" << kindText << '\n';
                return 2;
            }
            kind = *given;
        }
        const auto clip = MediaInspector::inspect(file, kind, thumbs.isEmpty() ? std::nullopt : std::optional<QString>(thumbs));
        // Standard output still gets a line, "null", when there is no clip.
        if (!clip) {
            out() << "null\n";
            return 1;
        }
        out() << QString::fromUtf8(encodeClipInfo(*clip)) << '\n';
        return 0;
    });
}
