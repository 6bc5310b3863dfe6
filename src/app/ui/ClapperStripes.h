#pragma once
#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QQuickPaintedItem>

// The light bands of a clapperboard over a w × h surface: parallelograms 22 wide measured
// horizontally, leaning 45° to the right, every other step of 22 from x = −h, the first
// one covering the left edge. The last may run past the right edge; callers clip.
QList<QPolygonF> clapperStripes(qreal w, qreal h);

// Fills its bounds with `ground` and draws clapperStripes in `stripe`, inside a rounded
// rectangle of `radius` (square corners at 0).
class ClapperStripesItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QColor ground MEMBER m_ground NOTIFY colorsChanged)
    Q_PROPERTY(QColor stripe MEMBER m_stripe NOTIFY colorsChanged)
    Q_PROPERTY(qreal radius MEMBER m_radius NOTIFY colorsChanged)
public:
    explicit ClapperStripesItem(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void colorsChanged();

private:
    QColor m_ground = Qt::black, m_stripe = Qt::white;
    qreal m_radius = 0;
};
