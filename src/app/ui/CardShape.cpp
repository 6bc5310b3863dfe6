/*
 * Builds the card outline as a path and paints it as a Qt Quick item. paint() makes the path anew
 * from the current bounds and properties, so no stored outline can go stale. A property change
 * emits shapeChanged, which schedules the repaint.
 */
#include "CardShape.h"

#include <QPainter>

QPainterPath cardShapePath(const QRectF &rect, qreal cut, qreal r)
{
    const qreal minX = rect.left(), minY = rect.top(), maxX = rect.right(), maxY = rect.bottom();
    QPainterPath path;
    path.moveTo(minX + r, minY);
    // For a rect from 0 to 100 and a cut of 20, the top edge stops at x = 80 and the cut runs to
    // (100, 20).
    path.lineTo(maxX - cut, minY);
    path.lineTo(maxX, minY + cut);
    path.lineTo(maxX, maxY - r);
    path.quadTo(maxX, maxY, maxX - r, maxY);
    path.lineTo(minX + r, maxY);
    path.quadTo(minX, maxY, minX, maxY - r);
    path.lineTo(minX, minY + r);
    path.quadTo(minX, minY, minX + r, minY);
    path.closeSubpath();
    return path;
}

CardShapeItem::CardShapeItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &CardShapeItem::shapeChanged, this, [this] { update(); });
}

void CardShapeItem::paint(QPainter *painter)
{
    const QPainterPath path = cardShapePath(boundingRect(), m_cut, m_r);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, m_fill);
    // A width of 0 has to stop here, since QPen would draw it as a one-pixel cosmetic line.
    if (m_strokeWidth <= 0 || m_stroke.alpha() == 0)
        return;
    // A stroke twice as wide, clipped to the outline, leaves exactly its inner half.
    painter->setClipPath(path);
    painter->strokePath(path, QPen(m_stroke, 2 * m_strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
}
