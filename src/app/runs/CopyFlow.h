#pragma once
#include <QAbstractItemModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "ui/FlowClock.h"
#include "ui/MapListModel.h"

#include <map>
#include <optional>
#include <vector>

// What the copy-flow diagram draws, built from the run: one lane per card that is being read
// or analysed, one plate per backup drive, and which drive holds the run back.
namespace CopyFlow {

constexpr double kRowHeight = 56;

struct CardInput {
    QString id, name, status, phase;   // status and phase by case name
    double fraction = 0;
    bool hasRecord = false;
    struct Destination {
        QString path;
        double bytesPerSecond = 0;
    };
    std::vector<Destination> destinations;
};
struct DiskInput {
    QString path, name;
    QStringList destinations;
    bool full = false;   // no room left for the files still to come
};

struct Source {
    QString id, name;
    QString state;                      // scanning, copying, paused or finishing
    double fraction = 0;
    std::map<QString, double> rates;    // drive path → bytes per second; empty unless copying
};
struct Disk {
    QString id, name;
    double bytesPerSecond = 0;
    bool limiting = false;
    bool full = false;   // a full drive writes slowly or not at all: it is called full, not slowest
};
struct Diagram {
    std::vector<Source> sources;
    std::vector<Disk> disks;
};

Diagram build(const std::vector<CardInput> &cards, const std::vector<DiskInput> &disks);
// Dash speed in points per second for a write rate in bytes per second.
double targetDashSpeed(double bytesPerSecond);
double height(int lanes, int drives);

QVariantList toVariant(const std::vector<Source> &sources);
// The cards' plates as a list model holds them, one row per card by its id: id, name, state
// and fraction.
QStringList plateRoles();
QVariantList toVariant(const std::vector<Disk> &disks);

} // namespace CopyFlow

// The lanes, dashes and dots of the diagram on one surface. Without frame() calls it is
// drawn still; each frame() advances the dashes by the time since the previous one.
class CopyFlowLanesItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QVariantList sources READ sources WRITE setSources NOTIFY diagramChanged)
    Q_PROPERTY(QVariantList disks READ disks WRITE setDisks NOTIFY diagramChanged)
    Q_PROPERTY(QColor amber MEMBER m_amber NOTIFY diagramChanged)
    Q_PROPERTY(QColor chalk MEMBER m_chalk NOTIFY diagramChanged)
    Q_PROPERTY(int paints READ paints NOTIFY painted)
public:
    explicit CopyFlowLanesItem(QQuickItem *parent = nullptr);
    QVariantList sources() const { return m_sourcesValue; }
    void setSources(const QVariantList &sources);
    QVariantList disks() const { return m_disksValue; }
    void setDisks(const QVariantList &disks);
    int paints() const { return m_paints; }
    FlowClock &clock() { return m_clock; }

    Q_INVOKABLE void frame();
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void diagramChanged();
    void painted();

private:
    QVariantList m_sourcesValue, m_disksValue;
    QColor m_amber = QColor::fromRgbF(1, 0.7, 0.1), m_chalk = QColor::fromRgbF(0.95, 0.937, 0.9);
    FlowClock m_clock;
    std::optional<QDateTime> m_frameDate;
    int m_paints = 0;
};

// A source plate's ground: a card outline filled and stroked, with a 2-point progress line
// along its bottom from the leading edge, clipped to the outline.
class FlowPlateItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(double fraction MEMBER m_fraction NOTIFY plateChanged)
    Q_PROPERTY(QColor fillColor MEMBER m_fill NOTIFY plateChanged)
    Q_PROPERTY(QColor strokeColor MEMBER m_stroke NOTIFY plateChanged)
    Q_PROPERTY(QColor lineColor MEMBER m_line NOTIFY plateChanged)
public:
    explicit FlowPlateItem(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;
Q_SIGNALS:
    void plateChanged();

private:
    double m_fraction = 0;
    QColor m_fill, m_stroke, m_line;
};

// The run as the diagram and the batch header read it: rebuilt from the run's `cards` list
// model and `backupDisks` once per turn of the event loop in which either changed, however
// many rows a tick touched.
class RunFlow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *run READ run WRITE setRun NOTIFY runChanged)
    Q_PROPERTY(QVariantList sources READ sources NOTIFY changed)
    // The sources' plates, changed row by row: a card arriving or leaving animates alone.
    Q_PROPERTY(MapListModel *plates READ plates CONSTANT)
    Q_PROPERTY(QVariantList disks READ disks NOTIFY changed)
    Q_PROPERTY(QStringList pauseReasons READ pauseReasons NOTIFY changed)
    Q_PROPERTY(bool copying READ copying NOTIFY changed)
    Q_PROPERTY(double height READ height NOTIFY changed)
    Q_PROPERTY(int cardCount READ cardCount NOTIFY changed)
public:
    explicit RunFlow(QObject *parent = nullptr);
    QObject *run() const { return m_run; }
    void setRun(QObject *run);
    QVariantList sources() const { return m_sources; }
    QVariantList disks() const { return m_disks; }
    MapListModel *plates() const { return m_plates; }
    QStringList pauseReasons() const { return m_pauseReasons; }
    bool copying() const { return m_copying; }
    double height() const { return m_height; }
    int cardCount() const { return m_cardCount; }

Q_SIGNALS:
    void runChanged();
    void changed();

private Q_SLOTS:
    void scheduleRebuild();

private:
    void rebuild();
    void attachCards();
    bool m_rebuildPending = false;
    QPointer<QObject> m_run;
    QPointer<QAbstractItemModel> m_cards;
    QList<QMetaObject::Connection> m_cardConnections;
    QVariantList m_sources, m_disks;
    MapListModel *m_plates;
    QStringList m_pauseReasons;
    bool m_copying = false;
    double m_height = CopyFlow::kRowHeight;
    int m_cardCount = 0;
};

// Registers CopyFlowLanesItem, FlowPlateItem and RunFlow, and `Runs` (the runs the run views
// read), under `import Zelk`.
void registerRunTypes();
