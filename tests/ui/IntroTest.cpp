/*
 * Checks the opening sequence: the greeting for the hour, the phases, the layers that carry the
 * mark and the greeting to their places, and the type-on, reveal and rise effects. Most tests load
 * a page or component through a QmlHarness, set a property such as the phase, and wait with
 * EXPECT_SOON for the state it leads to. Places are compared in scene coordinates through
 * sceneRect(), so items under different parents and scales can be set side by side. Where the
 * drawing itself matters, pixels are read: colours for the mark, sharpness() for the blur.
 */
#include "Intro.h"
#include "QmlHarness.h"
#include "AnimationClock.h"
#include "QtTestValues.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Gives the box as drawn, with the scales and offsets of the item and its parents applied: an item
// 34 high at scale 1.5 comes out 51 high.
QRectF sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Each of the four numbers may be off by half a pixel on its own: x of 100 and 100.4 match, 100
// and 100.6 don't.
bool near(const QRectF &a, const QRectF &b)
{
    const qreal tolerance = 0.5;
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance &&
           std::abs(a.width() - b.width()) <= tolerance && std::abs(a.height() - b.height()) <= tolerance;
}

// A slot of scale 1.5 in a header, and the layer over the window aiming at it.
const QByteArray kSlotPage = R"QML(
import QtQuick
import Zelk
import "qml/intro"
Item {
    BrandSlot { id: slot; objectName: "slot"; x: 300; y: 40; markScale: 1.5 }
    IntroLayer {
        objectName: "layer"
        anchors.fill: parent
        phase: IntroPhase.Dark
        target: IntroAnchors.brand ? Qt.rect(IntroAnchors.brand.x, IntroAnchors.brand.y, IntroAnchors.brand.width, IntroAnchors.brand.height) : undefined
    }
}
)QML";

} // namespace

// GoogleTest finds this by argument-dependent lookup, so it has to stand in QRectF's own
// namespace, outside the anonymous one. It makes a failed EXPECT_PRED2 show the numbers.
void PrintTo(const QRectF &r, std::ostream *os)
{
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << " × " << r.height() << ")";
}

// The cases sit on both sides of each change of greeting, at 5, 11, 13 and 18 o'clock: 4:59 is
// still night, 5:00 is morning. Midnight is covered by 23:59 and 0:00.
TEST(Greeting, FollowsTheHourAndAddsTheNameAfterAFullWidthComma)
{
    const QTimeZone zone(8 * 3600);
    const auto at = [&](int h, int m) { return QDateTime(QDate(2024, 5, 1), QTime(h, m), zone); };
    const struct { int h, m; const char *text; } cases[] = {
        {0, 0, "夜深了"}, {4, 59, "夜深了"}, {5, 0, "早上好"}, {10, 59, "早上好"}, {11, 0, "中午好"},
        {12, 59, "中午好"}, {13, 0, "下午好"}, {17, 59, "下午好"}, {18, 0, "晚上好"}, {23, 59, "晚上好"},
    };
    // POSIX counts the offset westward, so CST-8 is eight hours ahead of UTC, the same as `zone`.
    // The hour is then the same whether it is read as given or in local time.
    TimeZoneScope tz("CST-8");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Greeting::text({}, at(c.h, c.m)), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(Greeting::text(QStringLiteral("Lin"), at(9, 0)), QStringLiteral("早上好，Lin"));

    // From QML: no name, null and "" add no comma.
    Greeting greeting;
    // A fixed clock keeps the result from depending on the hour at which the test runs.
    greeting.setClock([&] { return at(9, 0); });
    for (const QVariant &none : {QVariant(), QVariant::fromValue(nullptr), QVariant(QString())})
        EXPECT_EQ(greeting.text(none), QStringLiteral("早上好"));
    EXPECT_EQ(greeting.text(QVariant(QStringLiteral("Lin"))), QStringLiteral("早上好，Lin"));
}

// Both ends of the range and the first value beyond each: a number outside gives no phase instead
// of being clamped to one.
TEST(IntroPhase, KnowsOnlyZeroToFour)
{
    EXPECT_EQ(IntroPhase::fromRaw(3), IntroPhase::fly);
    EXPECT_EQ(IntroPhase::fromRaw(0), IntroPhase::dark);
    EXPECT_EQ(IntroPhase::fromRaw(4), IntroPhase::done);
    EXPECT_EQ(IntroPhase::fromRaw(5), std::nullopt);
    EXPECT_EQ(IntroPhase::fromRaw(-1), std::nullopt);
}

// Without a slot the mark rests in the header's place at the header's size; a slot of scale
// 1.5 is 51 high and the mark lands on it at that scale.
TEST(IntroLayer, LandsTheMarkOnItsSlotOrOnTheHeaderPlace)
{
    QmlHarness h;
    QQuickItem *layer = h.loadPage(R"QML(
import QtQuick
import Zelk
import "qml/intro"
IntroLayer { objectName: "layer"; phase: IntroPhase.Done }
)QML");
    ASSERT_NE(layer, nullptr);
    QQuickItem *mark = h.item(QStringLiteral("introMark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_SOON(mark->isVisible());
    const QRectF rest = sceneRect(mark);
    // The slot's height in the loop below follows from this one: 34 × 1.5 = 51.
    EXPECT_DOUBLE_EQ(rest.height(), 34);
    EXPECT_DOUBLE_EQ(rest.center().x(), 78 + 70);
    // 17 is half the height of 34, so the mark's top edge lies at 12.
    EXPECT_DOUBLE_EQ(rest.center().y(), 12 + 17);


    // With motion too, the springs and the fly curve end where they should.
    for (const bool reduce : {true, false}) {
        SCOPED_TRACE(reduce);
        h.app().setReduceMotion(reduce);
        ASSERT_NE(h.loadPage(kSlotPage), nullptr);
        // Looked up anew in each round, since loadPage() has just brought in another page.
        QObject *layer = h.find(QStringLiteral("layer"));
        QQuickItem *slot = h.item(QStringLiteral("slot"));
        EXPECT_DOUBLE_EQ(slot->height(), 51);
        QQuickItem *flying = h.item(QStringLiteral("introFlyingMark"));
        layer->setProperty("phase", IntroPhase::mark);
        // Each phase is waited out before the next is set, so the flight starts from a settled
        // pose.
        EXPECT_SOON(flying->opacity() == 1 && flying->scale() == 1);
        layer->setProperty("phase", IntroPhase::clap);
        EXPECT_SOON(flying->property("word").toDouble() == 1);

        layer->setProperty("phase", IntroPhase::fly);
        // 1.5 is the slot's scale, and the quotient is about 0.556. The tolerance of 1e-9 accepts
        // the end value of the animation, not a frame close to it. The position is awaited
        // separately below.
        EXPECT_SOON(std::abs(flying->scale() - 1.5 / 2.7) < 1e-9);
        EXPECT_SOON(near(sceneRect(flying), sceneRect(slot)));
        layer->setProperty("phase", IntroPhase::done);
        QQuickItem *landed = h.item(QStringLiteral("introMark"));
        // The resting mark replaces the flying one here. Its box is compared with the slot's as
        // well, so the exchange can't show as a jump.
        EXPECT_SOON(landed->isVisible() && !flying->isVisible());
        EXPECT_PRED2(near, sceneRect(landed), sceneRect(slot));
        EXPECT_DOUBLE_EQ(landed->property("markScale").toDouble(), 1.5);
    }
}

TEST(IntroLayer, BlocksClicksUntilTheMarkFlies)
{
    QmlHarness h;
    QQuickItem *page = h.loadPage(R"QML(
import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "qml/intro"
Item {
    Button { objectName: "header"; x: 500; y: 20; text: "设置"; property int clicks: 0; onClicked: clicks++ }
    IntroLayer { objectName: "layer"; anchors.fill: parent; phase: IntroPhase.Clap }
}
)QML");
    ASSERT_NE(page, nullptr);
    QQuickItem *header = h.item(QStringLiteral("header"));
    h.click(header);
    QTest::qWait(50);   // stays: the click must not get through, which only time can show
    EXPECT_EQ(header->property("clicks").toInt(), 0);

    // The same click now counts, which shows that the button could be hit and the layer had held
    // the first click back. A total of 1 also rules out that the first one arrived late.
    h.find(QStringLiteral("layer"))->setProperty("phase", IntroPhase::done);
    h.click(header);
    EXPECT_SOON(header->property("clicks").toInt() == 1);
}

// The mark is the artwork's clapperboard over an amber card (the chalk square stands in only
// where the artwork is missing). The two poses are saved.
TEST(IntroLayer, DrawsTheMarkAndTheClapperboard)
{
    QmlHarness h;
    QQuickItem *layer = h.loadPage(R"QML(
import QtQuick
import Zelk
import "qml/intro"
IntroLayer { objectName: "layer"; phase: IntroPhase.Dark }
)QML");
    ASSERT_NE(layer, nullptr);
    // The page is loaded dark and the phase set afterwards, so the mark comes in by the change of
    // phase.
    layer->setProperty("phase", IntroPhase::mark);
    QQuickItem *clapper = h.item(QStringLiteral("introClapper"));
    QQuickItem *flying = h.item(QStringLiteral("introFlyingMark"));
    EXPECT_SOON(clapper->opacity() == 1 && flying->opacity() == 1);
    // Searched under the flying mark, so that a part of the same name elsewhere in the scene isn't
    // taken.
    QQuickItem *square = h.item(flying, QStringLiteral("brandSquare"));
    QQuickItem *icon = h.item(flying, QStringLiteral("brandIcon"));
    EXPECT_SOON(!square->isVisible());
    // The card's amber in the lower middle, the clapper's chalk above it.
    EXPECT_LE(colorDistance(h.pixel(icon, {icon->width() / 2, icon->height() * 0.75}), QColor(0xff, 0xb3, 0x1a)), 12);
    // The points are fractions of the icon's size and move with it; a distance of up to 12 allows
    // for small differences in drawing.
    EXPECT_LE(colorDistance(h.pixel(icon, {icon->width() * 0.335, icon->height() * 0.385}), QColor(0xf2, 0xef, 0xe6)), 12);
    // Icon only, in the middle of the window.
    EXPECT_NEAR(sceneRect(icon).center().x(), QmlHarness::kWidth / 2.0, 0.5);
    h.saveScreen(QStringLiteral("intro-mark"));

    layer->setProperty("phase", IntroPhase::clap);
    QQuickItem *words = h.item(flying, QStringLiteral("brandWords"));
    EXPECT_SOON(words->opacity() == 1);
    // The words and the stick are both awaited, so the saved picture shows the end pose.
    EXPECT_SOON(h.item(QStringLiteral("introUpperStick"))->property("angle").toDouble() == 0);
    h.saveScreen(QStringLiteral("intro-clap"));
}

TEST(GreetLayer, DrawsNothingWithoutATargetAndTypesTheGreetingLargeWithOne)
{
    QmlHarness h;
    QQuickItem *layer = h.loadComponent(QStringLiteral("qml/intro/GreetLayer.qml"),
                                        {{"text", QStringLiteral("早上好，Lin")}, {"phase", GreetPhase::typing},
                                         {"width", QmlHarness::kWidth}, {"height", QmlHarness::kHeight}});
    ASSERT_NE(layer, nullptr);
    QQuickItem *holder = h.item(QStringLiteral("greetHolder"));
    // Text and phase are already set, so it is the missing target alone that keeps the holder
    // empty.
    EXPECT_FALSE(holder->property("active").toBool());
    EXPECT_EQ(holder->childItems().size(), 0);

    // The time carries no zone and is therefore local, so it is nine o'clock wherever the test
    // runs.
    const QString greeting = Greeting::text(QStringLiteral("Lin"), QDateTime(QDate(2024, 5, 1), QTime(9, 0)));
    layer->setProperty("text", greeting);
    layer->setProperty("target", QRectF(60, 80, 200, 44));
    QQuickItem *text = nullptr;
    // The text item appears only some time after the target is set, so the lookup is repeated
    // inside the condition.
    EXPECT_SOON((text = h.item(QStringLiteral("greetText"))) != nullptr);
    ASSERT_NE(text, nullptr);
    // The greeting has 7 characters, so the last is typeOnChar6. Once it is opaque, the typing has
    // reached the end.
    QQuickItem *last = h.item(text, QStringLiteral("typeOnChar%1").arg(greeting.size() - 1));
    EXPECT_SOON(last->opacity() == 1);
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("早上好，Lin"));
    EXPECT_NEAR(sceneRect(text).center().x(), QmlHarness::kWidth / 2.0, 1);
    EXPECT_NEAR(sceneRect(text).center().y(), QmlHarness::kHeight / 2.0, 1);
    h.saveScreen(QStringLiteral("greeting-typing"));

    layer->setProperty("phase", GreetPhase::landing);
    // The centre of the target: 60 + 200 / 2 = 160 and 80 + 44 / 2 = 102.
    EXPECT_SOON(std::abs(sceneRect(text).center().x() - 160) < 1 && std::abs(sceneRect(text).center().y() - 102) < 1);
}

TEST(TypeOn, DelaysEachCharacterAndOnlyFadesUnderReduceMotion)
{
    QmlHarness h;
    QQuickItem *typeOn = h.loadComponent(QStringLiteral("qml/intro/TypeOn.qml"),
                                         {{"text", QStringLiteral("收卡")}, {"shown", false}, {"x", 100}, {"y", 100}});
    ASSERT_NE(typeOn, nullptr);
    QQuickItem *first = h.item(QStringLiteral("typeOnChar0"));
    QQuickItem *second = h.item(QStringLiteral("typeOnChar1"));
    ASSERT_TRUE(first && second);
    EXPECT_DOUBLE_EQ(first->property("delay").toDouble(), 0);
    EXPECT_DOUBLE_EQ(second->property("delay").toDouble(), 0.055);
    EXPECT_EQ(second->opacity(), 0);
    // Still hidden, the character is already at its final height, so only its opacity has to
    // change.
    EXPECT_DOUBLE_EQ(sceneRect(second).y(), 100);   // not dropped

    typeOn->setProperty("shown", true);
    EXPECT_SOON(second->opacity() == 1);
    typeOn->setProperty("shown", false);
    // Read without a wait: a fade-out would still show some opacity here.
    EXPECT_EQ(second->opacity(), 0);   // hiding is immediate
}

// How sharp the drawing in `area` is: the steepest step in green between neighbouring pixels,
// against the brightest pixel's rise above the darkest. A crisp glyph steps most of that rise
// from one pixel to the next; a blurred one spreads it over several.
qreal sharpness(const QImage &shot, const QRect &area)
{
    // The limits start reversed, so the first pixel sets both. `area` must lie inside the shot.
    int low = 255, high = 0, steepest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const int g = qGreen(shot.pixel(x, y));
            low = std::min(low, g);
            high = std::max(high, g);
            // Comparing only with the left and upper neighbours takes each pair once and never
            // reads outside `area`.
            if (x > area.left())
                steepest = std::max(steepest, std::abs(g - qGreen(shot.pixel(x - 1, y))));
            if (y > area.top())
                steepest = std::max(steepest, std::abs(g - qGreen(shot.pixel(x, y - 1))));
        }
    // Dividing by the range makes the result independent of opacity: a step of 150 in a range of
    // 200 gives 0.75, and so does 75 in 100 at half strength. A range below 20 counts as blank,
    // which also avoids dividing by zero.
    return high - low < 20 ? 0 : qreal(steepest) / (high - low);
}

// With motion a hidden character is blurred with radius 6 and sharpens as it comes in: drawn
// half in, its strokes are soft, and shown, they are crisp. Under reduce motion it never blurs.
TEST(TypeOn, BlursEachCharacterWhileHiddenAndSharpensAsItComesIn)
{
    for (const bool motion : {true, false}) {
        SCOPED_TRACE(motion ? "motion" : "reduce motion");
        QmlHarness h;
        h.setMotion(motion);
        QQuickItem *typeOn = h.loadComponent(QStringLiteral("qml/intro/TypeOn.qml"),
                                             {{"text", QStringLiteral("晚上好")}, {"shown", false}, {"x", 100}, {"y", 100}});
        ASSERT_NE(typeOn, nullptr);
        QQuickItem *first = h.item(QStringLiteral("typeOnChar0"));
        EXPECT_EQ(first->property("blur").toReal(), motion ? 6 : 0);
        // Widened by 12, twice the blur radius, so that the soft edge is measured too.
        const QRect area = sceneRect(first).toAlignedRect().adjusted(-12, -12, 12, 12);
        // Made before `shown` is set, so the entrance runs only as far as the steps below take it.
        AnimationClock clock;
        typeOn->setProperty("shown", true);
        // Frame by frame to half opacity; the limit of 1000 ends the loop if the character never
        // comes in.
        while (first->opacity() < 0.5 && clock.now() < 1000)
            clock.step(16);
        // Makes sure the grab catches the character on its way, not after its arrival.
        ASSERT_LT(first->opacity(), 0.9);
        const qreal coming = sharpness(h.grab(), area);
        if (motion)
            h.saveScreen(QStringLiteral("type-on-blurred"));
        clock.step(1200);
        EXPECT_EQ(first->property("blur").toReal(), 0);
        const qreal shown = sharpness(h.grab(), area);
        // A blank or soft grab fails here, before it can serve as the measure for the other one.
        // With 0.8 shown, the half-drawn character must stay below 0.48 with motion and above 0.64
        // without.
        EXPECT_GT(shown, 0.5);
        if (motion)
            EXPECT_LT(coming, 0.6 * shown);
        else
            EXPECT_GT(coming, 0.8 * shown);
    }
}

// Loaded on its own page, the title must be opaque at once, with no intro to bring it in.
// `published` compares identity: the anchor must be this very item.
TEST(GreetingTitle, IsVisibleOutsideTheRootAndPublishesItself)
{
    QmlHarness h;
    QQuickItem *page = h.loadPage(R"QML(
import QtQuick
import Zelk
import "qml/intro"
Item {
    readonly property bool published: IntroAnchors.greet === title
    GreetingTitle { id: title; objectName: "title"; text: "晚上好" }
}
)QML");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(h.item(QStringLiteral("title"))->opacity(), 1);
    EXPECT_TRUE(page->property("published").toBool());
}

TEST(Reveal, PassesTrueOnceOnScreenOutsideTheRoot)
{
    QmlHarness h;
    QQuickItem *reveal = h.loadComponent(QStringLiteral("qml/components/Reveal.qml"));
    ASSERT_NE(reveal, nullptr);
    // Nothing sets `shown` here; being loaded into the window has to be enough.
    EXPECT_SOON(reveal->property("shown").toBool());
}

// A hidden block sits 18 lower and at 0.985 with motion, in place under reduce motion.
TEST(Rise, KeepsItsPlaceUnderReduceMotion)
{
    const QByteArray page = R"QML(
import QtQuick
import "qml/components"
Item {
    Rise { objectName: "rise"; x: 100; y: 100; shown: false
        Rectangle { width: 200; height: 40; color: "white" } }
}
)QML";
    for (const bool reduce : {true, false}) {
        SCOPED_TRACE(reduce);
        // A new harness for each round, with the setting made before the page loads, so the block
        // is hidden under that setting from the start.
        QmlHarness h;
        h.app().setReduceMotion(reduce);
        ASSERT_NE(h.loadPage(page), nullptr);
        const QRectF shown = sceneRect(h.item(QStringLiteral("rise")));
        if (reduce) {
            EXPECT_PRED2(near, shown, QRectF(100, 100, 200, 40));
        } else {
            // 100 + 18. The narrow tolerance also fixes the top edge as the one the scaling keeps:
            // shrinking 40 to 39.4 about the centre would add 0.3. The width becomes 197.
            EXPECT_NEAR(shown.y(), 118, 0.01);
            EXPECT_NEAR(shown.width(), 200 * 0.985, 0.01);
        }
    }
}
