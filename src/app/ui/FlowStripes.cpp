/*
 * Computes the stripes for a given time and paints them in one colour. Motion comes from outside:
 * setting a new time emits timeChanged, and the repaint derives all positions from that time
 * alone.
 */
#include "FlowStripes.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace FlowBarStripes {

// For h = 10, t = 0 gives -28 and t = 1 gives -20 (26 mod 18 = 8). The wrap equals the stripe
// spacing, so the jump back doesn't show.
double firstX(double t, double h) { return -18 - h + std::fmod(t * 26, 18); }

QList<QPolygonF> stripes(double w, double h, double t)
{
    QList<QPolygonF> out;
    for (double x = firstX(t, h); x < w; x += 18)
        out << QPolygonF({{x, h}, {x + h, 0}, {x + h + 9, 0}, {x + 9, h}});
    return out;
}

} // namespace FlowBarStripes

FlowStripesItem::FlowStripesItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &FlowStripesItem::timeChanged, this, [this] { update(); });
}

void FlowStripesItem::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath all;
    for (const QPolygonF &p : FlowBarStripes::stripes(width(), height(), m_time))
        all.addPolygon(p);
    painter->fillPath(all, m_color);
}
