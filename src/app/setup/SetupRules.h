#pragma once
// The set-up page's rules: how its source tiles and destination rows draw, the next-step
// hint, where the proxy format chooser stands, the duplicate sheet's title, the automatic-start bar's text and the proxy
// formats' names. The views read them on App.sources.
#include <QDateTime>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class SetupRules : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A destination is short when this copy's size is known (need > 0) and the free space
    // does not hold it with the start's margin on top.
    Q_INVOKABLE static bool isShort(double need, double free);
    // The capacity bar over `width`: { used (share of the width), segmentX, segmentWidth,
    // short }. This copy's segment starts after the used part, never runs past the free part,
    // and is at least 3 wide for a copy of any known size. Empty without a capacity (total < 1).
    Q_INVOKABLE static QVariantMap capacityBar(double total, double free, double need, double width);
    // The name of the mounted volume whose mount point is the longest prefix of `folder`
    // (each volume a map with `url` and `name`); empty when that mount point is "/" or the
    // folder itself, or none holds it.
    // False while the volume holding the folder does not answer (its filesystem hangs).
    Q_INVOKABLE static bool volumeAnswers(const QString &folder, const QVariantList &volumes);
    Q_INVOKABLE static QString volumeName(const QString &folder, const QVariantList &volumes);

    // What the user has to do next, or the copy's summary: "N 张卡[ · size] → M 份备份".
    // `blocker` is the model's reason why the copy can't start, empty when there is none.
    Q_INVOKABLE static QString nextStep(int sources, int destinations, const QString &projectName, const QString &blocker,
                                        qint64 totalBytes);
    // The chooser's panel, `width` wide, right edge in line with the button and its bottom 8
    // above it: the frame it stands in, from the window's top (height max(top − 8, 0)).
    Q_INVOKABLE static QRectF chooserFrame(const QRectF &button, qreal width);
    Q_INVOKABLE static QString duplicateTitle(int n);
    // The automatic-start bar's text `secondsLeft` before the start; never a negative count.
    static QString countdownText(double secondsLeft, const QString &cardName, const QStringList &diskNames);
    // The same from `App.sources.countdown` at the given moment.
    Q_INVOKABLE static QString countdownText(const QVariant &countdown, const QDateTime &now);
    // Milliseconds from `epochMs` to just past the start of the next minute: the page's minute
    // timer lands on the minute, not a minute after it was built.
    Q_INVOKABLE static int msToNextMinute(double epochMs);
    // "h2641080p" → "H.264 1080p"; the cases in their order.
    Q_INVOKABLE static QString proxyName(const QString &preset);
    Q_INVOKABLE static QStringList proxyPresets();
};
