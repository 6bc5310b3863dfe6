/*
 * Finds the XML file beside a clip and fills the gaps in the clip's metadata from it. parse walks
 * the XML once and passes the start and end tags to startElement and endElement, which keep the
 * path of open elements in m_elements; attributes are stored only where that whole path matches a
 * known one. The timecode stays as text until startTimecode decodes it, because it also needs the
 * rate and the picture format, which come from other elements. fillMissingFields comes last and
 * leaves fields that already have a value alone.
 */
#include "SonySidecar.h"

#include "SMPTETimecode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cmath>

namespace {

// Keys are lower case, so look up with lowered text. A value not listed here is kept by
// startElement as the XML spells it.
const QHash<QString, QString> &colorNames()
{
    static const QHash<QString, QString> names{
        {QStringLiteral("s-log"), QStringLiteral("S-Log")},
        {QStringLiteral("s-log2"), QStringLiteral("S-Log2")},
        {QStringLiteral("s-log3"), QStringLiteral("S-Log3")},
        {QStringLiteral("s-log3-cine"), QStringLiteral("S-Log3")},
        {QStringLiteral("s-gamut"), QStringLiteral("S-Gamut")},
        {QStringLiteral("s-gamut3"), QStringLiteral("S-Gamut3")},
        {QStringLiteral("s-gamut3-cine"), QStringLiteral("S-Gamut3.Cine")},
        {QStringLiteral("rec709"), QStringLiteral("Rec.709")},
        {QStringLiteral("rec2020"), QStringLiteral("Rec.2020")},
        {QStringLiteral("hlg"), QStringLiteral("HLG")},
        {QStringLiteral("pq"), QStringLiteral("PQ")},
    };
    return names;
}

std::optional<QString> attribute(const QXmlStreamAttributes &attributes, const QString &name)
{
    if (!attributes.hasAttribute(name))
        return std::nullopt;
    return attributes.value(name).toString();
}

// toInt alone would accept spaces around the number, which the pattern refuses; ok turns false
// when the digits overflow an int.
std::optional<int> integer(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!form.match(text).hasMatch() || !ok)
        return std::nullopt;
    return v;
}

std::optional<double> decimal(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    bool ok = false;
    const double v = text.toDouble(&ok);   // always the C locale
    if (!form.match(text).hasMatch() || !ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Whole paths from the root, compared with all of m_elements: an element of the same name at
// another place or depth doesn't match.
const QStringList kTimecodeTable{QStringLiteral("NonRealTimeMeta"), QStringLiteral("LtcChangeTable")};
const QStringList kTimecodeChange{QStringLiteral("NonRealTimeMeta"), QStringLiteral("LtcChangeTable"), QStringLiteral("LtcChange")};
const QStringList kVideoFrame{QStringLiteral("NonRealTimeMeta"), QStringLiteral("VideoFormat"), QStringLiteral("VideoFrame")};
const QStringList kDevice{QStringLiteral("NonRealTimeMeta"), QStringLiteral("Device")};
const QStringList kAcquisitionItem{QStringLiteral("NonRealTimeMeta"), QStringLiteral("AcquisitionRecord"), QStringLiteral("Group"),
                                   QStringLiteral("Item")};

} // namespace

// For C0001.MP4 this tries C0001M01.XML, then C0001M01.xml. A file that opens but doesn't parse
// doesn't end the search; the second spelling still gets its turn.
std::optional<SonySidecar> SonySidecar::read(const QString &clipPath)
{
    const QFileInfo clip(clipPath);
    const QString base = clip.completeBaseName() + QStringLiteral("M01.");
    for (const QString &ending : {QStringLiteral("XML"), QStringLiteral("xml")}) {
        QFile file(clip.dir().filePath(base + ending));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (auto sidecar = parse(file))
            return sidecar;
    }
    return std::nullopt;
}

std::optional<SonySidecar> SonySidecar::parse(QIODevice &device)
{
    SonySidecar sidecar;
    QXmlStreamReader xml(&device);
    // With namespaces on, name() is the local name without a prefix, which is what the path tables
    // hold.
    xml.setNamespaceProcessing(true);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return std::nullopt;   // no DTD, so no entity can ever be declared or fetched
        case QXmlStreamReader::StartElement:
            sidecar.startElement(xml.name().toString(), xml.attributes());
            break;
        case QXmlStreamReader::EndElement:
            sidecar.endElement();
            break;
        default:
            break;
        }
    }
    // atEnd is also true after an error, so a broken or cut-off document ends the loop like a
    // whole one. What was gathered until then is thrown away.
    if (xml.hasError())
        return std::nullopt;
    return sidecar;
}

void SonySidecar::startElement(const QString &name, const QXmlStreamAttributes &attributes)
{
    // Pushed before any comparison or early return, so that the pop in endElement always matches
    // it.
    m_elements.append(name);
    if (m_elements == kTimecodeTable) {
        tcFPS.reset();
        if (auto fps = attribute(attributes, QStringLiteral("tcFps")))
            tcFPS = integer(*fps);
        const auto half = attribute(attributes, QStringLiteral("halfStep"));
        halfStep = half == u"true" || half == u"1";
    } else if (m_elements == kTimecodeChange) {
        // Only the first change gives the start timecode. The mark is set even when that change
        // has no value, so a later one can't pass for the start.
        if (!m_hasFirstChange) {
            m_hasFirstChange = true;
            timecodeValue = attribute(attributes, QStringLiteral("value"));
        }
    } else if (m_elements == kVideoFrame) {
        if (auto text = attribute(attributes, QStringLiteral("formatFps"))) {
            // The format may end in a scan letter: "59.94p" becomes 59.94. Text that is no number,
            // or is outside 1 to 240, leaves formatFPS as it was.
            if (!text->isEmpty() && text->back().isLetter())
                text->chop(1);
            if (auto fps = decimal(*text); fps && *fps >= 1 && *fps <= 240)
                formatFPS = fps;
        }
    } else if (m_elements == kDevice) {
        make = attribute(attributes, QStringLiteral("manufacturer"));
        model = attribute(attributes, QStringLiteral("modelName"));
        serial = attribute(attributes, QStringLiteral("serialNo"));
    } else if (m_elements == kAcquisitionItem) {
        const auto value = attribute(attributes, QStringLiteral("value"));
        if (!value || value->isEmpty())
            return;
        const QString named = colorNames().value(value->toLower(), *value);
        const auto itemName = attribute(attributes, QStringLiteral("name"));
        if (itemName == u"CaptureGammaEquation")
            gamma = named;
        else if (itemName == u"CaptureColorPrimaries")
            gamut = named;
        else if (itemName == u"CodingEquations")
            matrix = named;
    }
}

void SonySidecar::endElement()
{
    if (!m_elements.isEmpty())
        m_elements.removeLast();
}

// The value is eight hex digits, a pair each for frames, seconds, minutes and hours, with decimal
// digits in the nibbles. "10203401" is 01:34:20 and frame 10. The tens are read with only two or
// three bits, because the bits above them are flags.
std::optional<QString> SonySidecar::startTimecode() const
{
    static const QRegularExpression hex8(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    if (!timecodeValue || !hex8.match(*timecodeValue).hasMatch() || !tcFPS || *tcFPS < 1 || *tcFPS > 30)
        return std::nullopt;
    const uint32_t v = timecodeValue->toUInt(nullptr, 16);
    const int fps = *tcFPS;
    const auto digits = [v](int first, int count) { return int((v >> first) & ((1u << count) - 1)); };
    const int frameUnits = digits(24, 4), secondUnits = digits(16, 4), minuteUnits = digits(8, 4), hourUnits = digits(0, 4);
    if (frameUnits > 9 || secondUnits > 9 || minuteUnits > 9 || hourUnits > 9)
        return std::nullopt;
    const int frames = frameUnits + 10 * digits(28, 2);
    const int seconds = secondUnits + 10 * digits(20, 3);
    const int minutes = minuteUnits + 10 * digits(12, 3);
    const int hours = hourUnits + 10 * digits(4, 2);
    if (hours > 23 || minutes > 59 || seconds > 59 || frames >= fps)
        return std::nullopt;

    // At 30 the flag, or a 29.97 picture rate, means drop-frame counting, whose first two
    // labels of most minutes do not exist.
    const bool dropFrame = fps == 30 && (digits(30, 1) == 1 || formatFPS == 29.97);
    // Such a label, 00:01:00;01 for example, names no frame, so the value is refused; 00:10:00;00
    // exists and passes.
    if (dropFrame && frames <= 1 && seconds == 0 && minutes % 10 != 0)
        return std::nullopt;
    const int64_t m = hours * 60 + minutes;
    // Takes back the labels skipped so far, two a minute except each tenth: 00:01:00;02 gives 1802
    // - 2 = 1800, the count that format turns into the same label again.
    int64_t count = int64_t(fps) * (m * 60 + seconds) + frames - (dropFrame ? 2 * (m - m / 10) : 0);

    // Without a picture format, twice the timecode rate is assumed, so halfStep alone leads to a
    // multiplier of 2. Rounding makes 59.94 into 60, which the whole-number division below needs.
    const double video = std::round(formatFPS.value_or(2.0 * fps));
    if (!std::isfinite(video) || std::fabs(video) > 2147483647.0)
        return std::nullopt;
    const int64_t r = int64_t(video);
    int64_t multiplier = 1;
    // The count moves to the picture rate only when that is a whole multiple of the timecode rate:
    // 120 over 30 gives 4, while 50 over 30 keeps the count at 30.
    if (halfStep && r > fps && r % fps == 0) {
        multiplier = r / fps;
        if (multiplier == 2) {
            // High frame rate: the field mark tells which of the two pictures of a
            // timecode frame came first.
            const int fieldMark = fps == 25 ? digits(7, 1) : digits(23, 1);
            count = 2 * count + fieldMark;
        } else {
            count *= multiplier;
        }
    }
    return SMPTETimecode::format(uint64_t(count), uint64_t(fps * multiplier), dropFrame, true);
}

// The timecode is decoded only when info has none. A value the sidecar lacks, or a timecode that
// was refused, leaves its field empty.
void SonySidecar::fillMissingFields(ClipInfo &info) const
{
    const auto fill = [](std::optional<QString> &field, const std::optional<QString> &value) {
        if (!field)
            field = value;
    };
    if (!info.startTimecode)
        info.startTimecode = startTimecode();
    fill(info.transferFunction, gamma);
    fill(info.colorPrimaries, gamut);
    fill(info.yCbCrMatrix, matrix);
    fill(info.cameraMake, make);
    fill(info.cameraModel, model);
    fill(info.cameraSerialNumber, serial);
}
