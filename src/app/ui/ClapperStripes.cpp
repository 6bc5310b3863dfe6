/*
 * Works out the leaning bands for a surface and paints them over a ground colour. paint() sets the
 * rounded clip first, so that ground and bands are both cut by it, then fills the bands as one
 * path. A colour or radius change schedules a repaint through colorsChanged.
 */
#include "ClapperStripes.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr qreal kBand = 22;
}

QList<QPolygonF> clapperStripes(qreal w, qreal h)
{
    QList<QPolygonF> bands;
    if (w <= -h)
        return bands;
    qreal x = -h;
    // For w = 60 and h = 20, x runs through -20, 2, 24 and 46; the even steps give bands at -20
    // and 24, and 46 + 22 ends the loop.
    for (int i = 0;; ++i, x += kBand) {
        if (i % 2 == 0)
            bands << QPolygonF({{x, h}, {x + h, 0}, {x + h + kBand, 0}, {x + kBand, h}});
        if (!(x + kBand < w))
            break;
    }
    return bands;
}

ClapperStripesItem::ClapperStripesItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &ClapperStripesItem::colorsChanged, this, [this] { update(); });
}

void ClapperStripesItem::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    if (m_radius > 0) {
        QPainterPath corners;
        corners.addRoundedRect(boundingRect(), m_radius, m_radius);
        painter->setClipPath(corners);
    }
    painter->fillRect(boundingRect(), m_ground);
    QPainterPath bands;
    bands.setFillRule(Qt::WindingFill);
    for (const QPolygonF &band : clapperStripes(width(), height()))
        bands.addPolygon(band);
    painter->fillPath(bands, m_stripe);
}
