#pragma once
#include <QObject>
#include <QStringList>
#include <QUrl>

// The integer a big percentage shows: fraction × 100 truncated toward zero, neither rounded
// nor clamped (1.2 shows 120). A fraction that is not finite, or whose percentage does not
// fit in 64 bits, shows 0.
qint64 percentShown(double fraction);

// The characters of a text as a reader sees them (grapheme clusters), in order.
QStringList graphemes(const QString &text);

// Rules of the views that are functions rather than layout, reachable from QML as `Look.view` (also `App.view`).
class ViewRules : public QObject {
    Q_OBJECT
    Q_PROPERTY(qreal fontDpi READ fontDpi CONSTANT)
public:
    using QObject::QObject;
    // Qt turns a font's point size into pixels with this resolution; sizes in the views are
    // pixels, so QML sets pointSize = pixels × 72 / fontDpi where pixelSize (an int) won't do.
    qreal fontDpi() const;
    Q_INVOKABLE qint64 percentShown(double fraction) const { return ::percentShown(fraction); }
    Q_INVOKABLE QStringList graphemes(const QString &text) const { return ::graphemes(text); }
    // An image of the application's resources (":/images/<name>.png" or ".svg"); empty when there is none,
    // so that views draw their stand-in without asking Image to load a missing file.
    Q_INVOKABLE QUrl image(const QString &name) const;
};
