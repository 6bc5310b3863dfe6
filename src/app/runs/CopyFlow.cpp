/*
 * Turns a live run into the copy-flow diagram and paints it. RunFlow watches the run object and
 * its card model, gathers their changes into one queued rebuild, and reads rows and drives into
 * plain inputs. build() makes lanes, drive totals and the limiting mark from them, and the result
 * is published as variant lists in the shape CopyFlowLanesItem::paint() reads. Painting joins
 * cards to drives by the drive's path, and the dash phases come from the item's clock.
 */
#include "CopyFlow.h"

#include "RunRules.h"
#include "Runs.h"
#include "ui/CardShape.h"
#include "ui/UiTypes.h"

#include <QMetaProperty>
#include <QPainter>
#include <QPainterPath>
#include <QtQml>

#include <algorithm>
#include <cmath>
#include <utility>

namespace CopyFlow {

namespace {

// A card in another status gets no lane, but RunFlow still includes it in cardCount and in the
// pause reasons.
bool isLane(const CardInput &card)
{
    return card.status == QLatin1String("running") || card.status == QLatin1String("analyzing");
}

// The state is the card's phase, except that an analysing card shows as finishing. While copying,
// a drive's rate is the sum over the card's folders on it: two folders at 100 and 50 MB/s give
// 150, and a drive holding none of them gets 0.
Source sourceOf(const CardInput &card, const std::vector<DiskInput> &disks)
{
    Source s{card.id, card.name, card.phase, 0, {}};
    const bool analysing = card.status == QLatin1String("analyzing");
    if (analysing)
        s.state = QStringLiteral("finishing");
    // Analysis starts from a card already read, and a record also counts as complete, so the
    // reported fraction matters only before that.
    s.fraction = analysing || card.hasRecord ? 1.0 : std::clamp(card.fraction, 0.0, 1.0);
    if (card.status == QLatin1String("running") && card.phase == QLatin1String("copying")) {
        for (const DiskInput &disk : disks) {
            double sum = 0;
            for (const CardInput::Destination &d : card.destinations)
                if (disk.destinations.contains(d.path))
                    sum += d.bytesPerSecond;
            s.rates[disk.path] = sum;
        }
    }
    return s;
}

} // namespace

Diagram build(const std::vector<CardInput> &cards, const std::vector<DiskInput> &disks)
{
    Diagram out;
    for (const CardInput &card : cards)
        if (isLane(card))
            out.sources.push_back(sourceOf(card, disks));

    double smallest = 0, largest = 0;
    int positive = 0;
    for (const DiskInput &disk : disks) {
        double rate = 0;
        for (const Source &s : out.sources) {
            const auto it = s.rates.find(disk.path);
            if (it != s.rates.end())
                rate += it->second;
        }
        // The path becomes the drive's id, which paint() uses to look up a lane's rate; the two
        // must stay the same string.
        out.disks.push_back({disk.path, disk.name, rate, false, disk.full});
        // Idle and full drives stay out of the comparison, so neither can be taken for the slowest
        // one.
        if (rate > 0 && !disk.full) {
            smallest = positive == 0 ? rate : std::min(smallest, rate);
            largest = std::max(largest, rate);
            ++positive;
        }
    }
    // With drives at 100 and 200 MB/s the first is limiting, as 100 is below 0.6 × 200 = 120; at
    // 130 neither is. The exact comparison works because smallest was copied from these same sums,
    // and drives tied for slowest are all marked.
    for (Disk &d : out.disks)
        d.limiting = !d.full && d.bytesPerSecond > 0 && positive > 1 && d.bytesPerSecond == smallest && d.bytesPerSecond < 0.6 * largest;
    return out;
}

double targetDashSpeed(double bytesPerSecond)
{
    // Written as a negation so that NaN gives 0 as well as zero and negative rates.
    if (!(bytesPerSecond > 0))
        return 0;
    // The root keeps slow rates visibly moving: 150 MB/s gives √0.25 × 190 + 30 = 125 points per
    // second. From 600 MB/s upward the speed stays at 220.
    return std::sqrt(std::min(bytesPerSecond / 600'000'000.0, 1.0)) * 190 + 30;
}

// The taller column decides, with one row as the minimum: 3 lanes and 2 drives give 168.
double height(int lanes, int drives) { return kRowHeight * std::max({1, lanes, drives}); }

QVariantList toVariant(const std::vector<Source> &sources)
{
    QVariantList list;
    for (const Source &s : sources) {
        QVariantMap rates;
        for (const auto &[path, rate] : s.rates)
            rates.insert(path, rate);
        list << QVariantMap{{"id", s.id}, {"name", s.name}, {"state", s.state}, {"fraction", s.fraction}, {"rates", rates}};
    }
    return list;
}

QStringList plateRoles() { return {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("state"), QStringLiteral("fraction")}; }

QVariantList toVariant(const std::vector<Disk> &disks)
{
    QVariantList list;
    for (const Disk &d : disks)
        list << QVariantMap{{"id", d.id}, {"name", d.name}, {"bytesPerSecond", d.bytesPerSecond}, {"limiting", d.limiting}, {"full", d.full}};
    return list;
}

} // namespace CopyFlow

// ---- Lanes ----

CopyFlowLanesItem::CopyFlowLanesItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &CopyFlowLanesItem::diagramChanged, this, [this] { update(); });
}

void CopyFlowLanesItem::setSources(const QVariantList &sources)
{
    m_sourcesValue = sources;
    Q_EMIT diagramChanged();
}

void CopyFlowLanesItem::setDisks(const QVariantList &disks)
{
    m_disksValue = disks;
    Q_EMIT diagramChanged();
}

void CopyFlowLanesItem::frame()
{
    // Only the time is noted here; the dashes advance when paint() takes it.
    m_frameDate = QDateTime::currentDateTimeUtc();
    update();
}

void CopyFlowLanesItem::paint(QPainter *painter)
{
    // Taking the date also clears it, so a repaint caused by new data or colours passes the clock
    // no time instead of reusing the last frame's.
    const double dt = m_clock.tick(std::exchange(m_frameDate, std::nullopt));
    painter->setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height(), rowH = CopyFlow::kRowHeight;
    const qsizetype lanes = m_sourcesValue.size(), drives = m_disksValue.size();
    // Both columns are centred on the item's middle. With h = 168 and three lanes the centres fall
    // at 28, 84 and 140; a single drive sits at 84.
    auto laneY = [&](qsizetype i) { return h / 2 + rowH * (double(i) - (double(lanes) - 1) / 2); };
    auto driveY = [&](qsizetype j) { return h / 2 + rowH * (double(j) - (double(drives) - 1) / 2); };

    QColor base = m_chalk;
    base.setAlphaF(0.1);
    QColor amberDim = m_amber;
    amberDim.setAlphaF(0.62);
    QColor pausedDash = m_chalk;
    pausedDash.setAlphaF(0.28);
    QColor idleDot = m_chalk;
    idleDot.setAlphaF(0.3);

    for (qsizetype i = 0; i < lanes; ++i) {
        const QVariantMap source = m_sourcesValue.at(i).toMap();
        const QString state = source.value(QStringLiteral("state")).toString();
        const QVariantMap rates = source.value(QStringLiteral("rates")).toMap();
        const bool copying = state == QLatin1String("copying");
        const bool dashed = copying || state == QLatin1String("paused");
        for (qsizetype j = 0; j < drives; ++j) {
            const QVariantMap disk = m_disksValue.at(j).toMap();
            const QString driveID = disk.value(QStringLiteral("id")).toString();
            const double y0 = laneY(i), y1 = driveY(j);
            QPainterPath path(QPointF(10, y0));
            // The control points share the height of their own end, so the curve leaves the card
            // and meets the drive horizontally.
            path.cubicTo(QPointF(w / 2, y0), QPointF(w / 2, y1), QPointF(w - 10, y1));
            painter->strokePath(path, QPen(base, 2));

            const double rate = copying ? rates.value(driveID).toDouble() : 0;
            const QString key = source.value(QStringLiteral("id")).toString() + u'|' + driveID;
            // Runs before the dashed test, so a lane that is not copying still gives the clock a
            // target speed of 0. Phases are kept per card and drive, hence the joined key.
            const double phase = m_clock.advance(key, CopyFlow::targetDashSpeed(rate), dt);
            if (!dashed)
                continue;
            const QColor color = !copying ? pausedDash : disk.value(QStringLiteral("limiting")).toBool() ? amberDim : m_amber;
            constexpr double kWidth = 2.5;
            QPen dash(color, kWidth, Qt::CustomDashLine, Qt::RoundCap, Qt::MiterJoin);
            dash.setMiterLimit(10);
            // Qt measures dash patterns and offsets in pen widths, hence the division. Dash and
            // gap repeat every 26 points, the period the offset below wraps at; changing one means
            // changing the other.
            dash.setDashPattern({9 / kWidth, 17 / kWidth});
            // Qt's offset moves the pattern back along the path, as a positive phase does; the
            // minus sends the dashes from the card toward the drive.
            dash.setDashOffset(std::fmod(26 - std::fmod(phase, 26), 26) / kWidth);
            painter->strokePath(path, dash);
        }
    }
    // The dots come after all curves so that they cover the line ends. A card's dot is amber by
    // its state, even at rate 0, while a drive's needs bytes arriving.
    painter->setPen(Qt::NoPen);
    for (qsizetype i = 0; i < lanes; ++i) {
        const bool copying = m_sourcesValue.at(i).toMap().value(QStringLiteral("state")).toString() == QLatin1String("copying");
        painter->setBrush(copying ? m_amber : idleDot);
        painter->drawEllipse(QPointF(10, laneY(i)), 3.5, 3.5);
    }
    for (qsizetype j = 0; j < drives; ++j) {
        const bool busy = m_disksValue.at(j).toMap().value(QStringLiteral("bytesPerSecond")).toDouble() > 0;
        painter->setBrush(busy ? m_amber : idleDot);
        painter->drawEllipse(QPointF(w - 10, driveY(j)), 3.5, 3.5);
    }
    ++m_paints;
    Q_EMIT painted();
}

FlowPlateItem::FlowPlateItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &FlowPlateItem::plateChanged, this, [this] { update(); });
}

void FlowPlateItem::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = cardShapePath(boundingRect(), 13, 7);
    painter->fillPath(outline, m_fill);
    // Set after the fill, so it bounds the progress line and the stroke that follow.
    painter->setClipPath(outline);
    // Never quite empty: a sliver marks where the line starts.
    const double f = std::max(m_fraction, 0.001);
    painter->fillRect(QRectF(0, height() - 2, width() * f, 2), m_line);
    // Twice the width, half of it clipped away: the stroke lies inside the outline.
    painter->strokePath(outline, QPen(m_stroke, 2));
}

// ---- The run as the diagram reads it ----

namespace {

// Roles are found by name because the card model is known only as a QAbstractItemModel; -1 means
// it has no such role.
int roleOf(const QAbstractItemModel *model, const char *name)
{
    const QHash<int, QByteArray> roles = model->roleNames();
    for (auto it = roles.begin(); it != roles.end(); ++it)
        if (it.value() == name)
            return it.key();
    return -1;
}

QVariant plain(const QVariant &value)
{
    // A QJSValue from a JavaScript list or object reaches C++ as such; make it a QVariant tree.
    if (value.canConvert<QVariantList>() && value.typeId() != QMetaType::QString)
        return value.toList();
    return value;
}

} // namespace

RunFlow::RunFlow(QObject *parent) : QObject(parent), m_plates(new MapListModel(CopyFlow::plateRoles(), this)) {}

void RunFlow::setRun(QObject *run)
{
    if (m_run == run)
        return;
    // This drops the old run's own signals only; those of its card model are replaced by
    // attachCards() during the rebuild.
    if (m_run)
        disconnect(m_run, nullptr, this, nullptr);
    m_run = run;
    if (m_run) {
        const QMetaObject *meta = m_run->metaObject();
        // The run is a plain QObject, so its notify signals are connected through the meta-object.
        // The slot is looked up by its signature text: renaming scheduleRebuild() or taking it out
        // of the slots section breaks this at run time, not at compile time.
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("scheduleRebuild()"));
        for (const char *name : {"cards", "backupDisks"}) {
            const QMetaProperty property = meta->property(meta->indexOfProperty(name));
            if (property.hasNotifySignal())
                connect(m_run, property.notifySignal(), this, slot);
        }
    }
    Q_EMIT runChanged();
    // Done directly, so the values fit the new run when setRun() returns; with a null run they
    // become empty lists and one row of height. Handlers of runChanged still see the previous
    // values.
    rebuild();
}

void RunFlow::attachCards()
{
    // Called on every rebuild because the run may hand out another model; an unchanged one keeps
    // its connections.
    auto *cards = m_run ? qobject_cast<QAbstractItemModel *>(m_run->property("cards").value<QObject *>()) : nullptr;
    if (cards == m_cards)
        return;
    for (const auto &c : std::as_const(m_cardConnections))
        disconnect(c);
    m_cardConnections.clear();
    m_cards = cards;
    if (!cards)
        return;
    auto again = [this] { scheduleRebuild(); };
    m_cardConnections << connect(cards, &QAbstractItemModel::dataChanged, this, again)
                      << connect(cards, &QAbstractItemModel::rowsInserted, this, again)
                      << connect(cards, &QAbstractItemModel::rowsRemoved, this, again)
                      << connect(cards, &QAbstractItemModel::rowsMoved, this, again)
                      << connect(cards, &QAbstractItemModel::modelReset, this, again)
                      << connect(cards, &QAbstractItemModel::layoutChanged, this, again);
}

void RunFlow::scheduleRebuild()
{
    // The first change queues the rebuild and later ones return here until it has run, so a burst
    // of row signals costs one pass.
    if (std::exchange(m_rebuildPending, true))
        return;
    QMetaObject::invokeMethod(this, [this] {
        // setRun() may have rebuilt in the meantime and cleared the flag, which leaves this queued
        // call nothing to do.
        if (m_rebuildPending)
            rebuild();
    }, Qt::QueuedConnection);
}

void RunFlow::rebuild()
{
    // Cleared first, so that a change arriving during the rebuild, or from a handler of changed,
    // queues another.
    m_rebuildPending = false;
    attachCards();
    std::vector<CopyFlow::CardInput> cards;
    std::vector<RunText::PauseInput> pauses;
    if (m_cards) {
        const int id = roleOf(m_cards, "id"), name = roleOf(m_cards, "cardName"), status = roleOf(m_cards, "status"),
                  phase = roleOf(m_cards, "phase"), fraction = roleOf(m_cards, "fraction"), record = roleOf(m_cards, "record"),
                  destinations = roleOf(m_cards, "destinations"), reason = roleOf(m_cards, "pauseReason");
        for (int row = 0; row < m_cards->rowCount(); ++row) {
            const QModelIndex i = m_cards->index(row, 0);
            CopyFlow::CardInput card;
            card.id = i.data(id).toString();
            card.name = i.data(name).toString();
            card.status = i.data(status).toString();
            card.phase = i.data(phase).toString();
            card.fraction = i.data(fraction).toDouble();
            const QVariant r = i.data(record);
            card.hasRecord = r.isValid() && !r.isNull();
            for (const QVariant &d : plain(i.data(destinations)).toList()) {
                const QVariantMap m = plain(d).toMap();
                card.destinations.push_back({m.value(QStringLiteral("path")).toString(), m.value(QStringLiteral("bytesPerSecond")).toDouble()});
            }
            // Must come before the move below, which empties the card's strings.
            pauses.push_back({card.status, card.phase, i.data(reason).toString()});
            cards.push_back(std::move(card));
        }
    }
    std::vector<CopyFlow::DiskInput> disks;
    if (m_run)
        for (const QVariant &d : plain(m_run->property("backupDisks")).toList()) {
            const QVariantMap m = plain(d).toMap();
            disks.push_back({m.value(QStringLiteral("path")).toString(), m.value(QStringLiteral("name")).toString(),
                             plain(m.value(QStringLiteral("destinations"))).toStringList(),
                             m.value(QStringLiteral("full")).toBool()});
        }
    const CopyFlow::Diagram diagram = CopyFlow::build(cards, disks);
    m_sources = CopyFlow::toVariant(diagram.sources);
    m_disks = CopyFlow::toVariant(diagram.disks);
    m_plates->setRows(m_sources);
    m_pauseReasons = RunText::pauseReasons(pauses);
    // Both are tested: an analysing card does not count as copying, whatever its phase says.
    m_copying = std::any_of(cards.begin(), cards.end(), [](const CopyFlow::CardInput &c) {
        return c.status == QLatin1String("running") && c.phase == QLatin1String("copying");
    });
    m_cardCount = int(cards.size());
    m_height = CopyFlow::height(int(diagram.sources.size()), int(diagram.disks.size()));
    // One signal serves all the derived properties, so it goes out only after the last of them is
    // set.
    Q_EMIT changed();
}

// Has to run before any QML that imports Zelk is loaded, or these type names will not resolve.
void registerRunTypes()
{
    qmlRegisterType<CopyFlowLanesItem>("Zelk", 1, 0, "CopyFlowLanesItem");
    qmlRegisterType<RunFlow>("Zelk", 1, 0, "RunFlow");
    qmlRegisterType<FlowPlateItem>("Zelk", 1, 0, "FlowPlateItem");
    registerAppPart<Runs>("Runs");
}
