#pragma once
// The set-up page's texts and placements that are functions: the next-step hint, where the
// proxy format chooser stands, the duplicate sheet's title and the proxy formats' names.
// Reachable from QML as `SetupRules`.
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>

class SetupRules : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // What the user has to do next, or the copy's summary: "N 张卡[ · size] → M 份备份".
    // `blocker` is the model's reason why the copy can't start, empty when there is none.
    Q_INVOKABLE static QString nextStep(int sources, int destinations, const QString &projectName, const QString &blocker,
                                        qint64 totalBytes);
    // The chooser's panel, `width` wide, right edge in line with the button and its bottom 8
    // above it: the frame it stands in, from the window's top (height max(top − 8, 0)).
    Q_INVOKABLE static QRectF chooserFrame(const QRectF &button, qreal width);
    Q_INVOKABLE static QString duplicateTitle(int n);
    // "h2641080p" → "H.264 1080p"; the cases in their order.
    Q_INVOKABLE static QString proxyName(const QString &preset);
    Q_INVOKABLE static QStringList proxyPresets();
};
