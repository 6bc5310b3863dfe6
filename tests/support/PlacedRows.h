#pragma once
// How a positioner's rows stand once its transitions are over: every child it places (shown,
// of some size) whole (opaque, full size) and clear of every other, read in the order they
// stand, top to bottom and then left to right.
//
//   EXPECT_EQ(misplaced(h->item("destRows")), QStringList()) << "after a replug";
//   EXPECT_EQ(unstacked(h->item("destRows")), QStringList());       // a column's, at rest
#include <QQuickItem>
#include <QStringList>

#include <algorithm>
#include <cmath>

// The children a positioner places, in the order they stand.
inline QList<QQuickItem *> placedRows(QQuickItem *positioner)
{
    QList<QQuickItem *> out;
    for (QQuickItem *child : positioner->childItems())
        if (child->isVisible() && child->width() > 0 && child->height() > 0)
            out << child;
    std::stable_sort(out.begin(), out.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    return out;
}

// What is wrong with them: two that overlap, one still faded or shrunk. Empty when all is well.
inline QStringList misplaced(QQuickItem *positioner)
{
    const auto name = [](QQuickItem *item) {
        return QStringLiteral("%1 at (%2, %3)").arg(item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName())
            .arg(item->x()).arg(item->y());
    };
    QStringList out;
    const QList<QQuickItem *> rows = placedRows(positioner);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i]->opacity() != 1 || rows[i]->scale() != 1)
            out << QStringLiteral("%1 at opacity %2, scale %3").arg(name(rows[i])).arg(rows[i]->opacity()).arg(rows[i]->scale());
        const QRectF a(rows[i]->x(), rows[i]->y(), rows[i]->width(), rows[i]->height());
        for (qsizetype j = i + 1; j < rows.size(); ++j) {
            const QRectF b(rows[j]->x(), rows[j]->y(), rows[j]->width(), rows[j]->height());
            // Edges that touch are not an overlap; a part of a pixel is drawn as none.
            if (a.adjusted(0.5, 0.5, -0.5, -0.5).intersects(b.adjusted(0.5, 0.5, -0.5, -0.5)))
                out << name(rows[i]) + QStringLiteral(" overlaps ") + name(rows[j]);
        }
    }
    return out;
}

// What is wrong with a column's rows as they stand: the first not at its top, or one not right
// below the one before at the column's spacing (left where a move began, or still moving).
inline QStringList unstacked(QQuickItem *column)
{
    QStringList out;
    qreal expected = column->property("topPadding").toReal();
    for (QQuickItem *row : placedRows(column)) {
        if (std::abs(row->y() - expected) > 0.5)
            out << QStringLiteral("%1 at y %2, not %3").arg(row->objectName()).arg(row->y()).arg(expected);
        expected = row->y() + row->height() + column->property("spacing").toReal();
    }
    return out;
}
