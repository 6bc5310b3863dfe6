#pragma once
// The images shipped with the application ("app_icon", "slate_logo_white",
// "slate_logo_black"), loaded once on first use from ":/images/<name>.png", else rendered
// 512 px square from ":/images/<name>.svg". A missing or unreadable image is simply not
// there: every reader draws without it.
#include <QImage>
#include <QString>

#include <optional>

namespace Res {
std::optional<QImage> image(const QString &name);
}
