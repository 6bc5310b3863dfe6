/*
 * Hands out the app's bundled images by name, reading them from the resources on the first request
 * and keeping them until the program ends.
 */
#include "model/Res.h"

#include <QHash>

namespace Res {
namespace {

const QHash<QString, QImage> &cache()
{
    static const QHash<QString, QImage> images = [] {
        QHash<QString, QImage> loaded;
        for (const char *name : {"app_icon", "slate_logo_white", "slate_logo_black"}) {
            const QImage image(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
            // An image that fails to load is left out, so image() answers nothing for it, as for
            // an unknown name.
            if (!image.isNull())
                loaded.insert(QLatin1String(name), image);
        }
        return loaded;
    }();
    return images;
}

} // namespace

std::optional<QImage> image(const QString &name)
{
    const auto it = cache().constFind(name);
    if (it == cache().constEnd())
        return std::nullopt;
    return *it;
}

} // namespace Res
