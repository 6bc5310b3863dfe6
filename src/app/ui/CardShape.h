#pragma once
#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>

// Outline of a memory card: three corners rounded by quadratic curves whose control point is
// the corner itself, and a 45° cut of `cut` at the top right. `cut` and `r` are used as given.
QPainterPath cardShapePath(const QRectF &rect, qreal cut, qreal r);

// Draws cardShapePath over the item's bounds: a fill, then a stroke lying inside the outline.
class CardShapeItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(qreal cut MEMBER m_cut NOTIFY shapeChanged)
    Q_PROPERTY(qreal r MEMBER m_r NOTIFY shapeChanged)
    Q_PROPERTY(QColor fillColor MEMBER m_fill NOTIFY shapeChanged)
    Q_PROPERTY(QColor strokeColor MEMBER m_stroke NOTIFY shapeChanged)
    Q_PROPERTY(qreal strokeWidth MEMBER m_strokeWidth NOTIFY shapeChanged)
public:
    explicit CardShapeItem(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void shapeChanged();

private:
    qreal m_cut = 0, m_r = 0, m_strokeWidth = 0;
    QColor m_fill = Qt::transparent, m_stroke = Qt::transparent;
};
