/*
 * Checks the shared look of the app: first the plain rules and shapes (percentages, card outline,
 * stripes), then fonts and symbols, then the QML components on one page, kGallery. Most component
 * tests load that page in a QmlHarness, find parts by objectName inside their parent, and compare
 * properties or grabbed pixels with colours written out here. Motion is tested in two ways: by
 * waiting for the final pose with EXPECT_SOON, or by stepping an AnimationClock to chosen moments.
 * Whether reduce motion is on decides whether a change moves at all, so tests that depend on it
 * set it before making the change.
 */
#include "CardShape.h"
#include "ClapperStripes.h"
#include "QmlHarness.h"
#include "AnimationClock.h"
#include "QtTestValues.h"
#include "Symbols.h"
#include "ViewRules.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QSignalSpy>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The palette as given, written out here so that the views are checked against it.
const QColor kInk = QColor::fromRgbF(0.055, 0.055, 0.063);
const QColor kRaised = QColor::fromRgbF(0.15, 0.15, 0.168);
const QColor kChalk = QColor::fromRgbF(0.95, 0.937, 0.9);
const QColor kAmber = QColor::fromRgbF(1, 0.7, 0.1);
const QColor kBad = QColor::fromRgbF(1, 0.36, 0.31);

// Gives a translucent colour. A comparison with a painted pixel first has to lay it over its
// ground with over(), while a comparison with a QML property takes it as it is.
QColor chalkAt(double alpha)
{
    QColor c = kChalk;
    c.setAlphaF(alpha);
    return c;
}
// These call chalkAt, which reads kChalk, so they must stay below it: globals of one source file
// are initialised from top to bottom.
const QColor kDim = chalkAt(0.58), kFaint = chalkAt(0.3), kLine = chalkAt(0.13);

// Every shared piece on one page. Probed controls sit at whole-pixel places.
const QByteArray kGallery = R"QML(
import QtQuick
import Zelk
import "qml/components"

Item {
    width: 1100; height: 740

    Column {
        x: 10; y: 10; spacing: 14

        Row {
            spacing: 8
            Repeater {
                model: [["ink", Theme.ink], ["surface", Theme.surface], ["raised", Theme.raised], ["chalk", Theme.chalk],
                        ["dim", Theme.dim], ["faint", Theme.faint], ["line", Theme.line], ["amber", Theme.amber],
                        ["good", Theme.good], ["bad", Theme.bad], ["cardInk", Theme.cardInk]]
                delegate: Column {
                    required property var modelData
                    spacing: 3
                    Rectangle { width: 88; height: 30; radius: 4; color: modelData[1]; border.width: 1; border.color: Theme.line }
                    Text { text: modelData[0]; font: Theme.mono(10); color: Theme.dim }
                }
            }
        }

        Row {
            spacing: 28
            Eyebrow { en: "OFFLOAD"; zh: "拷卡"; color: Theme.amber }
            Fact { objectName: "factPlain"; value: "1.28 TB"; label: "已拷" }
            Fact { objectName: "factBad"; value: "3"; label: "失败"; color: Theme.bad }
            Column {
                RowFact { objectName: "rowFactNarrow"; width: 90; value: "12345678901234"; unit: "文件" }
                RowFact { width: 90; value: "412"; unit: "文件" }
                RowFact { width: 90; value: "A001" }
            }
            Text {
                objectName: "fmtLine"
                text: Fmt.bytes(1280000000000) + " · " + Fmt.hms(3725.4) + " · " + Fmt.dateTime(new Date(Date.UTC(2024, 4, 1, 1, 30, 0)))
                font: Theme.text(13); color: Theme.dim
            }
        }

        Row {
            spacing: 40
            BigPercentage { objectName: "bigPercentage"; fraction: 0.42; size: 96; height: 104 }
            Stamp { objectName: "stampLanded"; en: "VERIFIED"; zh: "校验通过"; color: Theme.good; enSize: 40; landed: true }
            Stamp { objectName: "stamp"; en: "FAILED"; zh: "校验失败"; color: Theme.bad; enSize: 40; landed: false }
        }

        Item {
            width: 1080; height: 44
            PrimaryButton { x: 0; objectName: "primary"; text: "开始拷卡"; symbol: "play.fill"; tip: "开始" }
            PrimaryButton { x: 160; objectName: "primaryDisabled"; text: "开始拷卡"; enabled: false }
            GhostButton { x: 320; y: 6; objectName: "ghostBad"; text: "删除记录"; tint: Theme.bad }
            GhostButton { x: 440; y: 6; text: "复制"; symbol: "doc.on.doc"; tint: Theme.good }
            OutlinedLabel { x: 540; y: 8; objectName: "labelSolid"; title: "预览"; symbol: "film" }
            OutlinedLabel { x: 640; y: 6; objectName: "labelDashedHovered"; title: "其他文件夹…"; symbol: "plus"; dashed: true; hovered: true }
            OutlinedLabel { x: 780; y: 6; title: "其他卡…"; symbol: "plus"; dashed: true }
            OutlinedLabel { x: 900; y: 8; title: "好"; hovered: true }
        }

        Row {
            spacing: 24
            CardShape { width: 60; height: 75 }
            CardShape { width: 60; height: 75; fillColor: Theme.amber; strokeColor: Theme.cardInk; strokeWidth: 2 }
            ClapperStripes { width: 348; height: 26; anchors.verticalCenter: parent.verticalCenter }
        }

        Flow {
            width: 1080; spacing: 4
            Repeater {
                model: App.symbols.names
                delegate: Row {
                    required property string modelData
                    width: 176; height: 26; spacing: 6
                    Symbol { objectName: "symbol " + modelData; name: modelData; size: 20; color: Theme.chalk }
                    Text { text: modelData; font: Theme.mono(10); color: Theme.dim; anchors.verticalCenter: parent.verticalCenter }
                }
            }
        }
    }
}
)QML";

// Turns points into pixels at the app's font resolution, 72 points to the inch; at 96 dpi, for
// instance, 30 pt give 40 px.
qreal pixelSize(const QFont &font) { return font.pointSizeF() * ViewRules().fontDpi() / 72; }

// The colour among an item's pixels that lies farthest from `ground`: the core of its text.
QColor farthestFrom(const QImage &image, const QRect &area, const QColor &ground)
{
    // Antialiased edge pixels are blends of text and ground and so lie nearer to the ground than
    // the core does. An area with nothing drawn gives the ground itself back, which then fails a
    // comparison with a text colour.
    QColor best = ground;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (colorDistance(image.pixelColor(x, y), ground) > colorDistance(best, ground))
                best = image.pixelColor(x, y);
    return best;
}

QRect sceneRect(QQuickItem *item)
{
    // The result also serves as pixel coordinates in a grabbed image, which needs one image pixel
    // per scene unit; toRect rounds, so the item should sit at whole pixels.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
}

} // namespace

// ---- Rules and geometry ----------------------------------------------------------------------

TEST(BigPercentageRule, TruncatesTowardZeroAndShowsZeroForWhatHasNoNumber)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The cut is toward zero, so 0.999 stays at 99 and -0.004 gives 0, and nothing is capped at
    // 100. 1e17 times 100 is 1e19, beyond the largest qint64 of about 9.2e18, and shows 0 like nan
    // and the infinities.
    const struct { double fraction; qint64 shown; } cases[] = {
        {0.999, 99}, {0.5, 50}, {1.0, 100}, {1.2, 120}, {0.0, 0}, {-0.004, 0},
        {std::nan(""), 0}, {inf, 0}, {-inf, 0}, {1e17, 0}, {-1e17, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(percentShown(c.fraction), c.shown);
    }
}

TEST(CardShapePath, IsThePlainRectangleWithoutCutOrRadiusAndCutsTheTopRightCorner)
{
    const QPainterPath plain = cardShapePath(QRectF(0, 0, 60, 75), 0, 0);
    const QPolygonF outline = plain.toFillPolygon();
    // The shoelace sum, which gives twice the enclosed area. The bounding box alone would also fit
    // a card with its corner cut, so the area of 4500 is what proves all four corners. The loop
    // relies on the polygon ending at its first point.
    double area = 0;
    for (int i = 0; i + 1 < outline.size(); ++i)
        area += outline[i].x() * outline[i + 1].y() - outline[i + 1].x() * outline[i].y();
    EXPECT_EQ(outline.boundingRect(), QRectF(0, 0, 60, 75));
    EXPECT_DOUBLE_EQ(std::abs(area) / 2, 60.0 * 75.0);

    // The cut runs from (36, 0) to (60, 24), so at x = 59 its edge lies at y = 23: the probe at
    // 22.5 is outside and the one at 23.5 inside.
    const QPainterPath card = cardShapePath(QRectF(0, 0, 60, 75), 24, 3.5);
    EXPECT_EQ(QPointF(card.elementAt(0)), QPointF(3.5, 0));   // the top edge starts after the corner…
    EXPECT_EQ(QPointF(card.elementAt(1)), QPointF(36, 0));    // …and runs to the cut,
    EXPECT_EQ(QPointF(card.elementAt(2)), QPointF(60, 24));   // which ends 24 down the right edge
    EXPECT_TRUE(card.contains(QPointF(35, 0.5)));
    EXPECT_FALSE(card.contains(QPointF(59, 22.5)));
    EXPECT_TRUE(card.contains(QPointF(59, 23.5)));
    EXPECT_FALSE(card.contains(QPointF(0.3, 74.7)));          // rounded bottom-left corner
}

TEST(ClapperStripesBands, StartEveryOtherStepFromMinusTheHeight)
{
    EXPECT_TRUE(clapperStripes(0, 0).isEmpty());

    const QList<QPolygonF> bands = clapperStripes(100, 20);
    ASSERT_EQ(bands.size(), 3);
    // Drawn bands start 44 apart, twice their width of 22; a fourth would start at 112, past the
    // width of 100. The first starts one height to the left so that its slanted top reaches the
    // edge at x = 0.
    const qreal starts[] = {-20, 24, 68};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const qreal x = starts[i];
        // Each band leans right by the height: its top edge sits 20 further along than its bottom
        // edge.
        EXPECT_EQ(bands[i], QPolygonF({{x, 20}, {x + 20, 0}, {x + 42, 0}, {x + 22, 20}}));
    }
}

// ---- Type and symbols ------------------------------------------------------------------------

TEST(ThemeFonts, ResolveExactlyAndTheFigureDigitsShareOneAdvance)
{
    // QFontInfo reports the family that was really matched, so a missing font shows up here as the
    // name of its substitute.
    for (const char *family : {"Noto Sans CJK SC", "Noto Sans Mono CJK SC"}) {
        SCOPED_TRACE(family);
        EXPECT_EQ(QFontInfo(QFont(QString::fromLatin1(family))).family(), QString::fromLatin1(family));
    }

    QmlHarness h;
    h.loadPage(kGallery);
    // The font is taken from a component on the page rather than built here, so the check covers
    // what the app really draws with. factValue occurs in each Fact, hence the lookup inside
    // factPlain.
    const QFont figure = h.item(h.item("factPlain"), "factValue")->property("font").value<QFont>();
    const QFontInfo figureInfo(figure);
    EXPECT_EQ(figureInfo.family(), figure.family());
    EXPECT_EQ(figureInfo.weight(), QFont::Bold);
    // Digits of equal width keep a running figure from shifting sideways as it counts.
    const QFontMetricsF metrics(figure);
    for (char d = '0'; d <= '9'; ++d)
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QLatin1Char(d)), metrics.horizontalAdvance(QLatin1Char('0'))) << d;

    // Chinese is drawn by Noto Sans CJK itself, never by a fallback box.
    const QFont chinese = h.item(h.item("stampLanded"), "stampZh")->property("font").value<QFont>();
    EXPECT_EQ(QFontInfo(chinese).family(), QStringLiteral("Noto Sans CJK SC"));
    const QFontMetrics chineseMetrics(chinese);
    for (const QChar c : QStringLiteral("校验通过失败拷卡其他文件夹预览删除记录开始"))
        EXPECT_TRUE(chineseMetrics.inFontUcs4(c.unicode())) << QString(c).toStdString();
}

TEST(Symbols, EveryNameHasAGlyphOrAnOutlineAndAnUnknownNameWarns)
{
    const QFont iconFont(kSymbolFontFamily);
    // Has to hold first: with a substituted font the ligature checks below would be about the
    // wrong glyphs.
    ASSERT_EQ(QFontInfo(iconFont).family(), kSymbolFontFamily);
    for (const SymbolGlyph &g : symbolTable()) {
        SCOPED_TRACE(g.name.toStdString());
        // An entry without a ligature is drawn from an outline instead, so that outline must
        // exist.
        if (g.ligature.isEmpty()) {
            EXPECT_FALSE(symbolOutline(g.name).isEmpty());
            continue;
        }
        // A ligature the font knows shapes to one glyph; an unknown one stays a row of letters.
        QTextLayout layout(g.ligature, iconFont);
        // A text layout has glyph runs only after a line has been created between beginLayout and
        // endLayout.
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        // Letters taken from a fallback font would come as runs of their own, so each run's family
        // is checked and the glyphs are summed over all runs.
        for (const QGlyphRun &run : layout.glyphRuns()) {
            EXPECT_EQ(run.rawFont().familyName(), kSymbolFontFamily);
            glyphs += run.glyphIndexes().size();
        }
        EXPECT_EQ(glyphs, 1);
    }

    QmlHarness h;
    // gearshape.2 is not in the table; the one warning has to name it, so that a mistyped symbol
    // can be found.
    h.loadPage("import QtQuick\nimport \"qml/components\"\nSymbol { name: \"gearshape.2\" }");
    const QStringList warnings = h.takeWarnings();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QLatin1String("gearshape.2"))) << warnings[0].toStdString();
}

// ---- The gallery -----------------------------------------------------------------------------

TEST(ThemeGallery, ShowsThePaletteEveryComponentALandedStampAndEverySymbol)
{
    QmlHarness h;
    ASSERT_NE(h.loadPage(kGallery), nullptr);
    for (const SymbolGlyph &g : symbolTable())
        EXPECT_TRUE(h.find(QStringLiteral("symbol ") + g.name)->property("known").toBool()) << g.name.toStdString();
    // The gallery starts with this stamp not landed; it is landed and its ring left to fade out so
    // that the saved picture shows it at rest.
    h.find("stamp")->setProperty("landed", true);
    EXPECT_SOON(h.item(h.item("stamp"), "stampRing")->opacity() == 0);
    h.saveScreen(QStringLiteral("gallery"));
}

TEST(ThemeGallery, FactsColourTheirValueAndKeepTheLabelDimAndARowFactStaysOnOneLine)
{
    QmlHarness h;
    h.loadPage(kGallery);
    const auto color = [&](const char *fact, const char *part) {
        return h.item(h.item(QString::fromLatin1(fact)), QString::fromLatin1(part))->property("color").value<QColor>();
    };
    // Compared as 8-bit RGBA: QColor's own == also looks at finer 16-bit channels, where a colour
    // from QML may differ by a rounding.
    EXPECT_EQ(color("factPlain", "factValue").rgba(), kChalk.rgba());
    EXPECT_EQ(color("factBad", "factValue").rgba(), kBad.rgba());
    EXPECT_EQ(color("factBad", "factLabel").rgba(), kDim.rgba());
    EXPECT_EQ(color("factPlain", "factLabel").rgba(), kDim.rgba());

    // The fourteen digits do not fit into 90 together with the unit, so the value has to be cut
    // off on its one line instead of wrapping or pushing past the row.
    QQuickItem *narrow = h.item("rowFactNarrow");
    QQuickItem *value = h.item(narrow, "rowFactValue");
    EXPECT_EQ(narrow->width(), 90);
    EXPECT_EQ(value->property("lineCount").toInt(), 1);
    EXPECT_TRUE(value->property("truncated").toBool());
    EXPECT_LE(value->x() + value->width(), 90);
}

TEST(ThemeGallery, FmtGivesTheEnginesTextsInTheFixedTimeZone)
{
    QmlHarness h;
    h.loadPage(kGallery);
    // Sizes count in powers of 1000, so 1280000000000 is 1.28 TB. 3725.4 s is 1 h 2 min 5 s with
    // the fraction dropped. The month 4 of Date.UTC counts from 0 and means May, and 01:30 UTC
    // reads 09:30 in the fixed zone, eight hours ahead.
    EXPECT_EQ(h.text("fmtLine"), QStringLiteral("1.28 TB · 01:02:05 · 2024-05-01 09:30:00"));
}

TEST(ThemeGallery, StampIsProportionalToItsEnglishSizeAndLandsTilted)
{
    QmlHarness h;
    h.loadPage(kGallery);
    QQuickItem *stamp = h.item("stamp");
    QQuickItem *zh = h.item(stamp, "stampZh");
    QQuickItem *words = zh->parentItem();
    // Sizes as shares of the enSize of 40: the Chinese text 0.28 (11.2), the letter spacing 0.075
    // (3), the side margins 0.48 (19.2), the top margin 0.3 (12) and the bottom margin 0.22 (8.8).
    EXPECT_NEAR(pixelSize(zh->property("font").value<QFont>()), 11.2, 0.01);
    const QFont en = h.item(stamp, "stampEn")->property("font").value<QFont>();
    EXPECT_NEAR(pixelSize(en), 40, 0.01);
    EXPECT_EQ(en.letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_EQ(en.letterSpacing(), 3);
    EXPECT_NEAR(words->x(), 19.2, 0.01);
    EXPECT_NEAR(stamp->width() - words->x() - words->width(), 19.2, 0.01);
    EXPECT_NEAR(words->y(), 12, 0.01);
    EXPECT_NEAR(stamp->height() - words->y() - words->height(), 8.8, 0.01);

    QQuickItem *body = h.item(stamp, "stampBody");
    QQuickItem *ring = h.item(stamp, "stampRing");
    EXPECT_EQ(body->opacity(), 0);
    h.app().setReduceMotion(false);
    stamp->setProperty("landed", true);
    // Read straight after the change, with no wait in between, so a stamp that jumped to its
    // landed look would already be at 1 here.
    EXPECT_LT(body->opacity(), 1);   // still on its way down
    EXPECT_SOON(qFuzzyCompare(body->scale(), 1) && qFuzzyCompare(body->rotation(), -5) && body->opacity() == 1);
    EXPECT_SOON(qFuzzyCompare(ring->scale(), 1.45) && ring->opacity() == 0);
}

// The landing frame by frame: the stamp drops on its spring, already past its size and tilt by
// 0.16 s (a fixed curve of the same length is still short of them then), and rests by 0.7 s;
// its ring waits 0.12 s, then swells and fades on its ease-out.
TEST(ThemeGallery, StampLandsOnItsSpringAndItsRingFollowsLate)
{
    QmlHarness h;
    h.setMotion(true);
    h.loadPage(kGallery);
    QQuickItem *stamp = h.item("stamp");
    QQuickItem *body = h.item(stamp, "stampBody");
    QQuickItem *ring = h.item(stamp, "stampRing");
    AnimationClock clock;
    stamp->setProperty("landed", true);
    // 0.112 s in, still inside the ring's wait of 0.12 s: the ring has not moved while the body is
    // nearly opaque.
    clock.step(112);
    EXPECT_DOUBLE_EQ(ring->scale(), 1);
    EXPECT_GT(body->opacity(), 0.9);
    // Now at 0.16 s. The body comes from 2.6 and -14 degrees, so a scale below 1 and a tilt above
    // -5 mean that it has overshot; the ring is 0.04 s into its swell.
    clock.step(48);
    EXPECT_LT(body->scale(), 0.95);
    EXPECT_GT(body->rotation(), -5);
    EXPECT_GT(ring->scale(), 1);
    h.saveScreen(QStringLiteral("stamp-landing"));
    // 112 + 48 + 540 = 700 ms, the moment by which everything must be at rest.
    clock.step(540);
    EXPECT_NEAR(body->scale(), 1, 0.005);
    EXPECT_NEAR(body->rotation(), -5, 0.05);
    EXPECT_EQ(body->opacity(), 1);
    EXPECT_NEAR(ring->scale(), 1.45, 0.005);
    EXPECT_LT(ring->opacity(), 0.005);
}

TEST(ThemeGallery, StampUnderReduceMotionTakesEitherLookAtOnce)
{
    QmlHarness h;
    h.loadPage(kGallery);
    QQuickItem *stamp = h.item("stamp");
    QQuickItem *body = h.item(stamp, "stampBody");
    QQuickItem *ring = h.item(stamp, "stampRing");
    h.app().setReduceMotion(true);
    // Both directions are tried, landed first, so the second row also shows that taking the stamp
    // back restores the full starting pose and not just the opacity.
    const struct { bool landed; qreal scale, rotation, opacity, ringScale, ringOpacity; } looks[] = {
        {true, 1, -5, 1, 1.45, 0},
        {false, 2.6, -14, 0, 1, 0.7},
    };
    for (const auto &look : looks) {
        SCOPED_TRACE(look.landed);
        stamp->setProperty("landed", look.landed);
        // Read before any frame or timer could move it.
        EXPECT_DOUBLE_EQ(body->scale(), look.scale);
        EXPECT_DOUBLE_EQ(body->rotation(), look.rotation);
        EXPECT_DOUBLE_EQ(body->opacity(), look.opacity);
        EXPECT_DOUBLE_EQ(ring->scale(), look.ringScale);
        EXPECT_NEAR(ring->opacity(), look.ringOpacity, 1e-9);
    }
}

TEST(ThemeGallery, BigPercentageRollsOnlyWhenItsNumberChangesAndNeverUnderReduceMotion)
{
    QmlHarness h;
    QQuickItem *big = h.loadComponent(QStringLiteral("qml/components/BigPercentage.qml"), {{"fraction", 0.41}, {"size", 96}});
    ASSERT_NE(big, nullptr);
    QSignalSpy rolls(big, SIGNAL(rollStarted()));

    h.app().setReduceMotion(false);
    big->setProperty("fraction", 0.42);
    // 41 becomes 42, so the shown number changes and a roll starts.
    EXPECT_GT(rolls.count(), 0);
    EXPECT_EQ(big->property("number").toString(), QStringLiteral("42"));

    big->setProperty("fraction", 0.411);
    // Going from 42 down to 41 rolls too, so the spy is cleared before the step that must not
    // roll: 0.411 and 0.419 both show 41.
    rolls.clear();
    big->setProperty("fraction", 0.419);
    EXPECT_EQ(rolls.count(), 0);

    h.app().setReduceMotion(true);
    big->setProperty("fraction", 0.5);
    EXPECT_EQ(rolls.count(), 0);
    // The number still has to change under reduce motion; only the roll is left out.
    EXPECT_EQ(big->property("number").toString(), QStringLiteral("50"));
}

// A copy updates its percentage every 0.3 s: each roll ends before that, and a digit that
// changes again while it rolls jumps to its value instead of catching a half-rolled one.
TEST(ThemeGallery, BigPercentageDigitsSettleBeforeTheNextUpdate)
{
    QmlHarness h;
    h.app().setReduceMotion(false);
    QQuickItem *big = h.loadComponent(QStringLiteral("qml/components/BigPercentage.qml"), {{"fraction", 0.41}, {"size", 96}});
    ASSERT_NE(big, nullptr);
    EXPECT_LT(big->property("rollDuration").toInt(), 300);
    QQuickItem *number = h.item(big, QStringLiteral("percentNumber"));
    // Finds the digit with index 0, the units place: 43 shows its 3 there. Children without a now
    // text are passed over, as they are not shown digits. It searches afresh at each call, so no
    // pointer is kept across a change of the number.
    auto units = [&]() -> QQuickItem * {
        for (QQuickItem *digit : number->childItems())
            if (digit->property("now").toString() != QString() && digit->property("index").toInt() == 0)
                return digit;
        return nullptr;
    };
    QSignalSpy rolls(big, SIGNAL(rollStarted()));
    // Waits out any motion from loading, so that the next change finds a digit at rest and has to
    // roll.
    EXPECT_SOON(units()->property("travel").toDouble() == 1);
    big->setProperty("fraction", 0.42);
    ASSERT_EQ(rolls.count(), 1);
    EXPECT_LT(units()->property("travel").toDouble(), 1);
    h.saveScreen(QStringLiteral("percentage-rolling"));

    // Comes while the units digit is still on its way from 1 to 2: no second roll starts, and the
    // digit stands on 3 at once.
    big->setProperty("fraction", 0.43);
    EXPECT_EQ(rolls.count(), 1);
    EXPECT_EQ(units()->property("travel").toDouble(), 1);
    EXPECT_EQ(units()->property("shown").toString(), QStringLiteral("3"));
    h.saveScreen(QStringLiteral("percentage-jumped"));

    EXPECT_SOON(units()->property("travel").toDouble() == 1);
    // After the jump the digit is at rest again, so this change rolls as the first one did.
    big->setProperty("fraction", 0.44);
    EXPECT_EQ(rolls.count(), 2);
}

TEST(ThemeGallery, ButtonsPaintTheirGroundsAndText)
{
    QmlHarness h;
    h.loadPage(kGallery);
    const int tolerance = 3;

    // Disabled primary: faint text on raised, pressed or not.
    QQuickItem *disabled = h.item("primaryDisabled");
    EXPECT_EQ(disabled->height(), 44);
    h.press(disabled);
    // The probe lies at mid-height and 6 in from the left, on the bare ground beside the text.
    EXPECT_LE(colorDistance(h.pixel(disabled, {6, 22}), kRaised), tolerance);
    // The insets keep the button's edge and corners out of the search, so that the farthest colour
    // can only come from the text. Its tolerance is wider, 12 against 3, because thin strokes may
    // not fill a pixel completely.
    const QRect inner = sceneRect(disabled).adjusted(26, 8, -26, -8);
    EXPECT_LE(colorDistance(farthestFrom(h.grab(), inner, kRaised), over(kFaint, kRaised)), 12);
    h.release(disabled);

    // Enabled primary pressed: amber at 80 % over the ground.
    QQuickItem *primary = h.item("primary");
    EXPECT_LE(colorDistance(h.pixel(primary, {6, 22}), kAmber), tolerance);
    h.press(primary);
    // Over the ink ground this is red 0.8 × 1 + 0.2 × 0.055 = 0.811, and likewise for the other
    // channels.
    EXPECT_SOON(colorDistance(h.pixel(primary, {6, 22}), over(QColor::fromRgbF(1, 0.7, 0.1, 0.8), kInk)) <= tolerance);
    h.release(primary);

    // Ghost: tinted text on chalk at 7 % (14 % pressed), a 1 pt line border over it.
    QQuickItem *ghost = h.item("ghostBad");
    EXPECT_EQ(ghost->height(), 32);
    // 7 % chalk over ink gives red 0.07 × 0.95 + 0.93 × 0.055, about 0.118. The border is laid
    // over this wash and not over the bare ink.
    const QColor wash = over(chalkAt(0.07), kInk);
    EXPECT_LE(colorDistance(h.pixel(ghost, {6, 16}), wash), tolerance);
    EXPECT_LE(colorDistance(h.pixel(ghost, {0, 16}), over(kLine, wash)), tolerance);
    // The second pixel already shows the plain wash, so the border is one pixel wide.
    EXPECT_LE(colorDistance(h.pixel(ghost, {1, 16}), wash), tolerance);
    EXPECT_LE(colorDistance(farthestFrom(h.grab(), sceneRect(ghost).adjusted(14, 6, -14, -6), wash), over(kBad, wash)), 12);
    h.press(ghost);
    EXPECT_SOON(colorDistance(h.pixel(ghost, {6, 16}), over(chalkAt(0.14), kInk)) <= tolerance);
    h.release(ghost);
}

TEST(ThemeGallery, OutlinedLabelsAreSolidOrDashedAmberWhenHovered)
{
    QmlHarness h;
    h.loadPage(kGallery);

    QQuickItem *solid = h.item("labelSolid");
    EXPECT_EQ(solid->height(), 28);
    EXPECT_LE(colorDistance(h.pixel(solid, {0, 14}), over(kLine, kInk)), 3);
    // Inside the border the page's ink shows through: this label has no fill.
    EXPECT_LE(colorDistance(h.pixel(solid, {2, 14}), kInk), 3);

    // Along the straight top edge the dashes run 6 drawn, 5 apart, in amber.
    QQuickItem *dashed = h.item("labelDashedHovered");
    EXPECT_EQ(dashed->height(), 32);
    // One grab serves all probes below, so they see the same frame.
    const QImage image = h.grab();
    const QRect r = sceneRect(dashed);
    QList<int> on, off;
    bool drawn = false;
    int run = 0;
    // Walks along the top row, 8 in from both ends to stay clear of the rounded corners, and
    // counts how long each stretch of drawn or empty pixels lasts. A pixel counts as drawn when it
    // is nearer to amber than to ink.
    for (int x = r.left() + 8; x < r.right() - 8; ++x) {
        const bool now = colorDistance(image.pixelColor(x, r.top()), kAmber) < colorDistance(image.pixelColor(x, r.top()), kInk);
        if (now == drawn) {
            ++run;
            continue;
        }
        // A stretch that begins at the first scanned pixel may have started before it and is left
        // out; the last one is not closed by a change and so is not stored either.
        if (run > 0 && x - run > r.left() + 8)   // only whole runs
            (drawn ? on : off) << run;
        drawn = now;
        run = 1;
    }
    // Without these the loops below would pass on empty lists, for instance with a solid border.
    ASSERT_GE(on.size(), 3);
    ASSERT_GE(off.size(), 3);
    for (int n : on)
        EXPECT_NEAR(n, 6, 1);
    for (int n : off)
        EXPECT_NEAR(n, 5, 1);
    // Pixels at the ends of a dash can be blends, so the one farthest from ink is taken as the
    // line's true colour.
    QColor core = kInk;
    for (int x = r.left() + 8; x < r.right() - 8; ++x)
        if (colorDistance(image.pixelColor(x, r.top()), kInk) > colorDistance(core, kInk))
            core = image.pixelColor(x, r.top());
    EXPECT_LE(colorDistance(core, kAmber), 3);
}

TEST(ThemeGallery, RiseHidesUntilRevealedAndOnlyFadesUnderReduceMotion)
{
    const QByteArray page = R"QML(
import QtQuick
import "qml/components"
Reveal {
    id: page
    objectName: "page"
    entered: false
    Rise { objectName: "block"; shown: page.shown; Rectangle { width: 100; height: 40; color: Theme.amber } }
}
)QML";
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce);
        QmlHarness h;
        // Set before the page loads, so the block already takes its hidden pose under the right
        // setting.
        h.app().setReduceMotion(reduce);
        h.loadPage(page);
        QQuickItem *block = h.item("block");
        QQuickItem *reveal = h.item("page");
        // Measured in scene coordinates relative to the page, so that a shift made by a transform
        // counts too; the block's own y would not show it.
        const auto drop = [&] { return block->mapToScene({0, 0}).y() - reveal->mapToScene({0, 0}).y(); };
        QTest::qWait(50);   // stays: the block must not come in before the page is entered, which only time can show
        EXPECT_EQ(block->opacity(), 0);
        // With motion the block waits 18 below its place; under reduce motion it is already there
        // and only its opacity is to change.
        EXPECT_NEAR(drop(), reduce ? 0 : 18, 0.01);
        reveal->setProperty("entered", true);
        EXPECT_SOON(block->opacity() == 1 && std::abs(drop()) < 0.01);
    }
}
