#pragma once
#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QQuickPaintedItem>

// The leaning stripes of a moving progress bar over a w × h surface at time t (seconds).
namespace FlowBarStripes {
double firstX(double t, double h);
QList<QPolygonF> stripes(double w, double h, double t);
} // namespace FlowBarStripes

class FlowStripesItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(double time MEMBER m_time NOTIFY timeChanged)
    Q_PROPERTY(QColor color MEMBER m_color NOTIFY timeChanged)
public:
    explicit FlowStripesItem(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;
Q_SIGNALS:
    void timeChanged();

private:
    double m_time = 0;
    QColor m_color = QColor::fromRgbF(0.055, 0.055, 0.063, 0.16);
};
