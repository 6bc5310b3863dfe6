#pragma once
// The film gate of the running proxy screen: a strip of film running left to right through a
// gate in the middle; past the gate the strip narrows and its frames shrink to the proxy's
// size. The film runs at a speed that follows the conversion's rate and stands still, dimmed,
// while the conversion does not move.
#include "ui/FlowClock.h"

#include <QImage>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QVariantMap>

#include <optional>

namespace FilmGate {
constexpr double kPitch = 130, kTaper = 0.45;

// The frame scale at screen position p for a gate at g: 1 up to g − 84, 1 − taper from g + 84,
// a smooth step in between.
double scaleAt(double p, double gate, double taper = kTaper);
// Where a point of film at x (0 at the gate) is drawn: full speed far left, 1 − taper of the
// speed far right, the integral of the smooth step between.
double project(double x, double gate, double taper = kTaper);
// The strip's outline: 126 high left of the gate, 126 × (1 − taper) right of it, 33 points
// along each edge.
QPainterPath filmBand(double width, double center, double gate, double taper = kTaper);
// The film moves while the progress is fresh (uptime below validUntil), has a rate and the
// file is not complete.
bool moving(const QVariantMap &progress, double uptime);
// The source's size and codec ("W×H · codec", "—" without either), and the proxy's
// ("1920×1080 · H.264"; the preset's nominal "1080p" / "720p" without a usable size).
QString originalSpec(const QVariantMap &file);
QString proxySpec(const QVariantMap &file, const QString &preset);
} // namespace FilmGate

// Draws the gate. QML calls step() on each animation frame (at most 30 a second) with the
// frame's time, or with none under reduce motion, and feeds `uptime` from the model's clock.
// The thumbnail is taken from the Thumbs cache; a miss is read off the GUI thread.
class FilmGateItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QVariant file READ file WRITE setFile NOTIFY fileChanged)
    Q_PROPERTY(QVariant progress MEMBER m_progress NOTIFY progressChanged)
    Q_PROPERTY(QString preset MEMBER m_preset NOTIFY presetChanged)
    Q_PROPERTY(QString originalSpec READ originalSpec NOTIFY fileChanged)
    Q_PROPERTY(QString proxySpec READ proxySpec NOTIFY specChanged)
    Q_PROPERTY(bool moving READ isMoving NOTIFY stepped)
    Q_PROPERTY(double phase READ phase NOTIFY stepped)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY pictureChanged)
    Q_PROPERTY(QColor ink MEMBER m_ink)
    Q_PROPERTY(QColor raised MEMBER m_raised)
    Q_PROPERTY(QColor chalk MEMBER m_chalk)
    Q_PROPERTY(QColor dim MEMBER m_dim)
    Q_PROPERTY(QColor amber MEMBER m_amber)
    Q_PROPERTY(QColor cardInk MEMBER m_cardInk)
    Q_PROPERTY(QString labelFamily MEMBER m_labelFamily)
public:
    explicit FilmGateItem(QQuickItem *parent = nullptr);

    QVariant file() const { return m_file; }
    void setFile(const QVariant &file);
    QString originalSpec() const;
    QString proxySpec() const;
    bool isMoving() const { return m_moving; }
    double phase() const { return m_phase; }
    bool hasPicture() const { return !m_picture.isNull(); }

    // One animation frame: time in seconds (any steady origin), or a negative time for none.
    Q_INVOKABLE void step(double time, double uptime);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void fileChanged();
    void progressChanged();
    void presetChanged();
    void specChanged();
    void stepped();
    void pictureChanged();

private:
    void loadPicture();

    QVariant m_file, m_progress;
    QString m_preset = QStringLiteral("h2641080p");
    QImage m_picture;
    QString m_pictureName;
    FlowClock m_clock;
    bool m_moving = false, m_hasDate = false;
    double m_phase = 0;
    QColor m_ink, m_raised, m_chalk, m_dim, m_amber, m_cardInk;
    QString m_labelFamily;
};

// Registers FilmGateItem, and `Proxies` (the batches the proxy views read), under `import Zelk`.
void registerProxyTypes();
