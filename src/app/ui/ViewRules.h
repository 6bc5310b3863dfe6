#pragma once
#include <QObject>

// The integer a big percentage shows: fraction × 100 truncated toward zero, neither rounded
// nor clamped (1.2 shows 120). A fraction that is not finite, or whose percentage does not
// fit in 64 bits, shows 0.
qint64 percentShown(double fraction);

// Rules of the views that are functions rather than layout, reachable from QML as `ViewRules`.
class ViewRules : public QObject {
    Q_OBJECT
    Q_PROPERTY(qreal fontDpi READ fontDpi CONSTANT)
public:
    using QObject::QObject;
    // Qt turns a font's point size into pixels with this resolution; sizes in the views are
    // pixels, so QML sets pointSize = pixels × 72 / fontDpi where pixelSize (an int) won't do.
    qreal fontDpi() const;
    Q_INVOKABLE qint64 percentShown(double fraction) const { return ::percentShown(fraction); }
};
