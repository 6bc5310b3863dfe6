/*
 * Maps symbol names to what draws them: a ligature of an icon font, or for the drive symbols an
 * outline built here. Symbols::glyph() looks the name up in the sorted table and returns either
 * the ligature or the outline as SVG path text. An unknown name gives an empty result at each
 * stage, so callers can test for that.
 */
#include "Symbols.h"

#include <QTransform>

#include <algorithm>

namespace {

// Sorted by name. An empty ligature marks an outline of our own (driveOutline below).
const SymbolGlyph kTable[] = {
    {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("arrow_circle_down")},
    {QStringLiteral("arrow.right"), QStringLiteral("arrow_forward")},
    {QStringLiteral("checkmark"), QStringLiteral("check")},
    {QStringLiteral("checkmark.circle.fill"), QStringLiteral("check_circle")},
    {QStringLiteral("chevron.down"), QStringLiteral("expand_more")},
    {QStringLiteral("chevron.left"), QStringLiteral("chevron_left")},
    {QStringLiteral("chevron.up"), QStringLiteral("expand_less")},
    {QStringLiteral("circle"), QStringLiteral("radio_button_unchecked")},
    {QStringLiteral("doc.on.doc"), QStringLiteral("content_copy")},
    {QStringLiteral("doc.richtext"), QStringLiteral("article")},
    {QStringLiteral("eject"), QStringLiteral("eject")},
    {QStringLiteral("ellipsis"), QStringLiteral("more_horiz")},
    {QStringLiteral("exclamationmark"), QStringLiteral("priority_high")},
    {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("warning")},
    {QStringLiteral("externaldrive"), {}},
    {QStringLiteral("externaldrive.badge.xmark"), {}},
    {QStringLiteral("externaldrive.fill"), {}},
    {QStringLiteral("film"), QStringLiteral("theaters")},
    {QStringLiteral("folder"), QStringLiteral("folder")},
    {QStringLiteral("folder.badge.plus"), QStringLiteral("create_new_folder")},
    {QStringLiteral("gearshape"), QStringLiteral("settings")},
    {QStringLiteral("internaldrive"), {}},
    {QStringLiteral("laptopcomputer"), QStringLiteral("laptop")},
    {QStringLiteral("largecircle.fill.circle"), QStringLiteral("radio_button_checked")},
    {QStringLiteral("minus.circle.fill"), QStringLiteral("remove_circle")},
    {QStringLiteral("pause.circle.fill"), QStringLiteral("pause_circle_filled")},
    {QStringLiteral("person.2.fill"), QStringLiteral("group")},
    {QStringLiteral("person.badge.plus"), QStringLiteral("person_add")},
    {QStringLiteral("play.fill"), QStringLiteral("play_arrow")},
    {QStringLiteral("plus"), QStringLiteral("add")},
    {QStringLiteral("sdcard"), QStringLiteral("sd_card")},
    {QStringLiteral("timer"), QStringLiteral("timer")},
    {QStringLiteral("xmark"), QStringLiteral("close")},
    {QStringLiteral("xmark.circle.fill"), QStringLiteral("cancel")},
    {QStringLiteral("xmark.octagon.fill"), QStringLiteral("dangerous")},
};

// A flat drive box lying on its side, with a status light; `filled` draws it solid with the
// light cut out, otherwise as a 1.6 wide outline with the light inside.
QPainterPath driveOutline(const QRectF &box, bool filled)
{
    QPainterPath path;
    // With odd-even filling each nested shape flips what is inside it. In the outline the inner
    // rectangle cuts the hole and the light, one level deeper, is solid again; in the filled drive
    // the light lies directly in the body and becomes a hole.
    path.setFillRule(Qt::OddEvenFill);
    path.addRoundedRect(box, 2.6, 2.6);
    if (!filled)
        path.addRoundedRect(box.adjusted(1.6, 1.6, -1.6, -1.6), 1.2, 1.2);
    // For the box (2, 7, 20, 10) the light is centred at (18, 12), and the slot below starts at x
    // 5.6 and is 8 long, so the two never overlap and cancel out.
    const QPointF light(box.right() - 4, box.center().y());
    path.addEllipse(light, 1.3, 1.3);
    path.addRoundedRect(QRectF(box.left() + 3.6, box.center().y() - 0.8, box.width() * 0.4, 1.6), 0.8, 0.8);
    return path;
}

// A small × badge, a cross made of one polygon so that odd-even filling keeps it whole.
QPainterPath crossBadge(const QPointF &centre, qreal arm, qreal half)
{
    QPolygonF plus;
    // The twelve corners of an upright plus, in order round its edge: `arm` is the reach from the
    // centre, `half` is half the thickness of a bar.
    for (const QPointF &p : {QPointF(-half, -arm), QPointF(half, -arm), QPointF(half, -half), QPointF(arm, -half),
                             QPointF(arm, half), QPointF(half, half), QPointF(half, arm), QPointF(-half, arm),
                             QPointF(-half, half), QPointF(-arm, half), QPointF(-arm, -half), QPointF(-half, -half)})
        plus << p;
    // addPolygon() does not close the shape by itself, so the first corner is repeated.
    plus << plus.first();
    QTransform t;
    // QTransform applies the last call first: the plus is turned about its own centre, then moved.
    // In the other order it would swing round the origin.
    t.translate(centre.x(), centre.y());
    t.rotate(45);
    QPainterPath path;
    path.addPolygon(t.map(plus));
    return path;
}

} // namespace

QList<SymbolGlyph> symbolTable() { return QList<SymbolGlyph>(std::begin(kTable), std::end(kTable)); }

std::optional<SymbolGlyph> findSymbol(const QString &name)
{
    // The binary search relies on the table being sorted by QString's own `<`; an entry added out
    // of order could make itself or others impossible to find.
    const auto *it = std::lower_bound(std::begin(kTable), std::end(kTable), name,
                                      [](const SymbolGlyph &g, const QString &n) { return g.name < n; });
    // lower_bound gives the first name not less than the one sought, which may be another: "check"
    // lands on "checkmark".
    if (it == std::end(kTable) || it->name != name)
        return std::nullopt;
    return *it;
}

// The names here have to match the table entries with an empty ligature; such an entry without a
// branch here would yield an empty path.
QPainterPath symbolOutline(const QString &name)
{
    const QRectF box(2, 7, 20, 10);
    if (name == QLatin1String("externaldrive"))
        return driveOutline(box, false);
    if (name == QLatin1String("externaldrive.fill"))
        return driveOutline(box, true);
    if (name == QLatin1String("internaldrive"))
        return driveOutline(QRectF(2, 8.5, 20, 7), false);
    if (name == QLatin1String("externaldrive.badge.xmark")) {
        QPainterPath path = driveOutline(QRectF(1, 4, 17, 9.5), false);
        // The cross reaches (4.6 + 1.1) / √2 ≈ 4.03 from its centre, so its top is at about 14.47,
        // clear of the drive's lower edge at 13.5. An overlap would cancel out under odd-even
        // filling.
        path.addPath(crossBadge(QPointF(18.5, 18.5), 4.6, 1.1));
        return path;
    }
    return {};
}

// The text carries no fill rule, so whoever draws it has to fill odd-even: the nested shapes run
// the same way round, and non-zero filling would close the holes.
QString svgPathData(const QPainterPath &path)
{
    QString d;
    // QString::number() writes a decimal point in every locale, as SVG needs: 2.6 becomes "2.600".
    const auto num = [](qreal v) { return QString::number(v, 'f', 3); };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            d += QLatin1Char('M') + num(e.x) + QLatin1Char(' ') + num(e.y);
            break;
        case QPainterPath::LineToElement:
            d += QLatin1Char('L') + num(e.x) + QLatin1Char(' ') + num(e.y);
            break;
        case QPainterPath::CurveToElement: {
            // Qt stores a cubic curve as three elements: the first control point here, then the
            // second control point and the end point as data elements.
            const QPainterPath::Element c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
            d += QLatin1Char('C') + num(e.x) + QLatin1Char(' ') + num(e.y) + QLatin1Char(' ') + num(c2.x) +
                 QLatin1Char(' ') + num(c2.y) + QLatin1Char(' ') + num(end.x) + QLatin1Char(' ') + num(end.y);
            // Together with the loop's own step this passes all three elements, so the data
            // elements are not visited by themselves.
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    return d;
}

QStringList Symbols::names() const
{
    QStringList names;
    for (const SymbolGlyph &g : kTable)
        names << g.name;
    return names;
}

QVariantMap Symbols::glyph(const QString &name) const
{
    const std::optional<SymbolGlyph> g = findSymbol(name);
    if (!g)
        return {};
    // The map has one key, and which one it is tells the caller whether to set text in the icon
    // font or fill a path.
    if (!g->ligature.isEmpty())
        return {{QStringLiteral("ligature"), g->ligature}};
    return {{QStringLiteral("path"), svgPathData(symbolOutline(name))}};
}
