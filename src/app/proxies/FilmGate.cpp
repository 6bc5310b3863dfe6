/*
 * Draws a strip of film sliding through a gate in the middle of the item, and words the size and
 * codec of a source file and its proxy. scaleAt() and project() follow the same taper: the first
 * gives the scale at a screen position, the second places points of film so that widths shrink
 * along with it. step() settles motion and phase for one animation frame and asks for a repaint;
 * paint() reads that stored state. setFile() brings in the thumbnail, at once or later from a
 * worker.
 */
#include "FilmGate.h"

#include "ProxyBatches.h"
#include "platform/MainThread.h"
#include "ui/Thumbs.h"
#include "ui/UiTypes.h"

#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QtQml>

#include <algorithm>
#include <cmath>

namespace {

double clamp01(double t) { return std::clamp(t, 0.0, 1.0); }
double smoothStep(double t) { return t * t * (3 - 2 * t); }

QVariantMap clipOf(const QVariantMap &file) { return file.value(QStringLiteral("clip")).toMap(); }

// Tells a missing or null value from a present one; zero still passes, so proxySpec checks the
// size itself.
std::optional<int> positive(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toInt();
}

QString fileName(const QVariantMap &file)
{
    return QFileInfo(file.value(QStringLiteral("relPath")).toString()).fileName();
}

// A side scaled down to the proxy, truncated, made even and at least 2.
int proxySide(int side, double k)
{
    // For 4096×2160 and the preset "h264720p", k is 1280 / 4096 = 0.3125, and the height of 675
    // becomes 674.
    const int scaled = int(std::trunc(side * k));
    return std::max(scaled - scaled % 2, 2);
}

} // namespace

namespace FilmGate {

double scaleAt(double p, double gate, double taper)
{
    // The ramp is 168 wide and centred on the gate, where the default taper gives 1 - 0.45 × 0.5 =
    // 0.775.
    return 1 - taper * smoothStep(clamp01((p - gate + 84) / 168));
}

double project(double x, double gate, double taper)
{
    // u³(1 - u/2) is the integral of smoothStep, and 0.09375 is its value at u = 0.5, which keeps
    // x = 0 exactly at the gate. Past x = 108, where u stays 1, the max() term carries the
    // slowdown on. With the default taper, x = 108 lands about 68.5 right of the gate and x = -108
    // about 98.9 left of it.
    const double u = clamp01((x + 108) / 216);
    return x + gate - taper * (std::max(x - 108, 0.0) + 216 * (u * u * u * (1 - u / 2) - 0.09375));
}

QPainterPath filmBand(double width, double center, double gate, double taper)
{
    QPainterPath path;
    for (int k = 0; k <= 32; ++k) {
        const double x = width * k / 32;
        const QPointF p(x, center - 63 * scaleAt(x, gate, taper));
        k == 0 ? path.moveTo(p) : path.lineTo(p);
    }
    // The lower edge runs back from right to left, so the closed outline does not cross itself.
    for (int k = 32; k >= 0; --k) {
        const double x = width * k / 32;
        path.lineTo(x, center + 63 * scaleAt(x, gate, taper));
    }
    path.closeSubpath();
    return path;
}

bool moving(const QVariantMap &progress, double uptime)
{
    if (progress.isEmpty())
        return false;
    // A missing rate reads as 0 and keeps the film still; a missing fraction also reads as 0 and
    // counts as not complete.
    return progress.value(QStringLiteral("rate")).toDouble() > 0 &&
           uptime < progress.value(QStringLiteral("validUntil")).toDouble() &&
           progress.value(QStringLiteral("fraction")).toDouble() < 1;
}

QString originalSpec(const QVariantMap &file)
{
    const QVariantMap clip = clipOf(file);
    QStringList parts;
    const auto w = positive(clip.value(QStringLiteral("width")));
    const auto h = positive(clip.value(QStringLiteral("height")));
    if (w && h)
        parts << QStringLiteral("%1×%2").arg(*w).arg(*h);
    const QString codec = clip.value(QStringLiteral("videoCodec")).toString();
    if (!codec.isEmpty())
        parts << codec;
    return parts.isEmpty() ? QStringLiteral("—") : parts.join(QStringLiteral(" · "));
}

QString proxySpec(const QVariantMap &file, const QString &preset)
{
    const bool small = preset == QLatin1String("h264720p");
    const QString codec = preset == QLatin1String("proRes422Proxy1080p") ? QStringLiteral("ProRes Proxy")
                                                                         : QStringLiteral("H.264");
    const QVariantMap clip = clipOf(file);
    const auto w = positive(clip.value(QStringLiteral("width")));
    const auto h = positive(clip.value(QStringLiteral("height")));
    QString size = small ? QStringLiteral("720p") : QStringLiteral("1080p");
    if (w && h && std::min(*w, *h) >= 2) {
        const double limit = small ? 1280 : 1920;
        // The limit applies to the longer side, so portrait clips are handled too, and the cap at
        // 1 keeps a small source from being enlarged.
        const double k = std::min(limit / std::max(*w, *h), 1.0);
        size = QStringLiteral("%1×%2").arg(proxySide(*w, k)).arg(proxySide(*h, k));
    }
    return size + QStringLiteral(" · ") + codec;
}

} // namespace FilmGate

FilmGateItem::FilmGateItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // proxySpec depends on both preset and file but notifies through specChanged alone, so both
    // changes are passed on to it.
    connect(this, &FilmGateItem::presetChanged, this, &FilmGateItem::specChanged);
    connect(this, &FilmGateItem::fileChanged, this, &FilmGateItem::specChanged);
}

void FilmGateItem::setFile(const QVariant &file)
{
    if (file == m_file)
        return;
    m_file = file;
    // Runs before fileChanged, so its listeners don't find the previous file's picture.
    loadPicture();
    Q_EMIT fileChanged();
    update();
}

QString FilmGateItem::originalSpec() const { return FilmGate::originalSpec(m_file.toMap()); }
QString FilmGateItem::proxySpec() const { return FilmGate::proxySpec(m_file.toMap(), m_preset); }

// From the cache at once; a miss is read on a worker and shown when it arrives, if the gate
// still shows that file.
void FilmGateItem::loadPicture()
{
    const QString name = clipOf(m_file.toMap()).value(QStringLiteral("thumbnail")).toString();
    // Recorded before any read starts: a worker's late result for another name is dropped by
    // comparing with it.
    m_pictureName = name;
    const bool had = !m_picture.isNull();
    m_picture = name.isEmpty() ? QImage() : Thumbs::cached(name);
    if (had != !m_picture.isNull())
        Q_EMIT pictureChanged();
    if (name.isEmpty() || !m_picture.isNull())
        return;
    // The worker uses only its copies of name and folder; the item is looked at again in the
    // posted call, where self is null if it has been deleted.
    QPointer<FilmGateItem> self(this);
    const QString folder = Thumbs::folder(qmlEngine(this));
    QThreadPool::globalInstance()->start([self, name, folder] {
        QImage image = Thumbs::image(name, folder);
        if (image.isNull())
            return;
        MainThread::post([self, name, image] {
            if (!self || self->m_pictureName != name)
                return;
            self->m_picture = image;
            Q_EMIT self->pictureChanged();
            self->update();
        });
    });
}

void FilmGateItem::step(double time, double uptime)
{
    const std::optional<double> date = time >= 0 ? std::optional<double>(time) : std::nullopt;
    m_hasDate = date.has_value();
    const QVariantMap progress = m_progress.isNull() ? QVariantMap{} : m_progress.toMap();
    m_moving = FilmGate::moving(progress, uptime);
    const double dt = m_clock.tickSeconds(date);
    if (m_moving) {
        const double rate = progress.value(QStringLiteral("rate")).toDouble();
        // The square root lifts slow rates: 0.25 gives 0.5 × 160 + 22 = 102, and from a rate of 1
        // up the speed stays at 182.
        m_phase = m_clock.advance(QStringLiteral("film"), std::min(std::sqrt(rate), 1.0) * 160 + 22, dt);
    } else {
        m_phase = m_clock.stop(QStringLiteral("film"));
    }
    Q_EMIT stepped();
    update();
}

void FilmGateItem::paint(QPainter *painter)
{
    using namespace FilmGate;
    const double W = width(), H = height();
    const double gx = W / 2, cy = H / 2;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);

    painter->save();
    painter->setOpacity(m_moving ? 1 : 0.48);
    const QPainterPath band = filmBand(W, cy, gx);
    painter->fillPath(band, m_raised);
    QColor edge = m_chalk;
    edge.setAlphaF(0.24);
    painter->setPen(QPen(edge, 1));
    painter->drawPath(band);
    painter->setPen(Qt::NoPen);
    painter->setClipPath(band);

    const QVariantMap file = m_file.toMap();
    const QString label = file.isEmpty() ? QStringLiteral("等待素材") : fileName(file);
    QFont labelFont(m_labelFamily);
    labelFont.setPixelSize(9);
    const bool picture = !m_picture.isNull() && std::min(m_picture.width(), m_picture.height()) > 0;

    // Frames all look alike, so the strip repeats every pitch and only the remainder matters: a
    // phase of 300 draws like 40.
    const double offset = m_hasDate ? std::fmod(m_phase, kPitch) : 0;
    // Film right of the gate is squeezed, so reaching the edge takes gx / (1 - kTaper) of it, plus
    // a spare pitch, rounded up to whole pitches to keep the frames in step with offset. For W =
    // 400 that is 363.6 + 130, rounded up to 520.
    const double span = kPitch * std::ceil((gx / (1 - kTaper) + kPitch) / kPitch);
    for (double x = offset - span; x <= span; x += kPitch) {
        // Both edges are projected on their own, so a frame 114 wide narrows gradually as it
        // crosses and ends 62.7 wide, in proportion to its height.
        const double c = project(x, gx), a = project(x - 57, gx), b = project(x + 57, gx);
        if (b >= 0 && a <= W) {
            const double s = scaleAt(c, gx);
            const QRectF frame(QPointF(a, cy - 43 * s), QPointF(b, cy + 43 * s));
            QPainterPath rounded;
            rounded.addRoundedRect(frame, 3, 3);
            painter->fillPath(rounded, m_cardInk);
            painter->save();
            painter->setClipPath(rounded, Qt::IntersectClip);
            if (picture) {
                // The larger factor makes the picture cover the frame; what sticks out is cut by
                // the rounded clip.
                const double k = std::max(frame.width() / m_picture.width(), frame.height() / m_picture.height());
                const QSizeF size(m_picture.width() * k, m_picture.height() * k);
                painter->drawImage(QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size), m_picture);
            } else {
                painter->translate(frame.center());
                painter->scale(s, s);
                painter->setFont(labelFont);
                painter->setPen(m_dim);
                painter->drawText(QRectF(-200, -20, 400, 40), Qt::AlignCenter, label);
            }
            painter->restore();
        }
        // The holes sit 32.5 apart, at ±16.25 and ±48.75 from the frame's centre, so the spacing
        // runs on evenly into the next frame.
        for (int i = 0; i < 4; ++i) {
            const double p = project(x + kPitch * (i - 1.5) * 0.25, gx);
            const double t = scaleAt(p, gx);
            for (double top : {cy - 57 * t, cy + 51 * t}) {
                QPainterPath hole;
                hole.addRoundedRect(QRectF(p - 5 * t, top, 10 * t, 6 * t), 1.5 * t, 1.5 * t);
                painter->fillPath(hole, m_ink);
            }
        }
    }
    // Drops the band's clip and opacity, so the gate line can reach beyond the strip and is dimmed
    // only by its own alpha.
    painter->restore();

    QColor gate = m_amber;
    gate.setAlphaF(m_moving ? 1 : 0.58);
    painter->fillRect(QRectF(gx - 1, 2, 2, std::max(H - 4, 0.0)), gate);
}

void registerProxyTypes()
{
    qmlRegisterType<FilmGateItem>("Zelk", 1, 0, "FilmGateItem");
    registerAppPart<ProxyBatches>("Proxies");
}
