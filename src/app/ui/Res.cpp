/*
 * Serves the shipped images by name from a table filled on the first request; image() hands out a
 * copy, or nothing for a name that did not load.
 */
#include "Res.h"

#include <QHash>
#include <QImageReader>

namespace Res {
namespace {

constexpr int kSvgSide = 512;

const QHash<QString, QImage> &cache()
{
    // Initialising a function-local static runs once, even when several threads ask first.
    static const QHash<QString, QImage> images = [] {
        QHash<QString, QImage> loaded;
        for (const char *name : {"app_icon", "slate_logo_white", "slate_logo_black"}) {
            QImage image(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
            if (image.isNull()) {
                // Artwork drawn as SVG is rendered once, large enough for print.
                QImageReader reader(QStringLiteral(":/images/%1.svg").arg(QLatin1String(name)));
                if (reader.canRead()) {
                    reader.setScaledSize(QSize(kSvgSide, kSvgSide));
                    image = reader.read();
                }
            }
            // Failed images are left out, so a found entry is never a null image.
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
