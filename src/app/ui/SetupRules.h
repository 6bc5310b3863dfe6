#pragma once
// The set-up page's source tiles and destination rows: the rules they draw by, for
// `import Zelk` as the singleton SetupRules.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class SetupRules : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A destination is short when this copy's size is known (need > 0) and above the free space.
    Q_INVOKABLE static bool isShort(double need, double free);
    // The capacity bar over `width`: { used (share of the width), segmentX, segmentWidth,
    // short }. This copy's segment starts after the used part, never runs past the free part,
    // and is at least 3 wide for a copy of any known size. Empty without a capacity (total < 1).
    Q_INVOKABLE static QVariantMap capacityBar(double total, double free, double need, double width);
    // The name of the mounted volume whose mount point is the longest prefix of `folder`
    // (each volume a map with `url` and `name`); empty when that mount point is "/" or the
    // folder itself, or none holds it.
    Q_INVOKABLE static QString volumeName(const QString &folder, const QVariantList &volumes);
};
