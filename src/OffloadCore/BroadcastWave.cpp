/*
 * Finds a WAV file's start timecode by walking its chunk headers and combining three sources: the
 * sample rate in fmt, the sample count in bext, and the frame rate and drop-frame flag in iXML.
 * timecode opens the file, readChunks collects these values, and timecodeOf turns them into a
 * frame number for SMPTETimecode to format. The first two are required, while a missing iXML rate
 * falls back to 25. Cancellation, a read error and a file that isn't WAVE all end the same way,
 * with no value.
 */
#include "BroadcastWave.h"

#include "SMPTETimecode.h"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cmath>

namespace BroadcastWave {

namespace {

// Upper bound on what is read into memory for iXML; a larger chunk is skipped like an unknown one.
constexpr uint64_t kMaxIXML = 1048576;
constexpr uint64_t kSizeFromDs64 = 0xFFFFFFFF;

// Starts at the last byte, the most significant: 10 00 00 00 gives 16. The caller must have
// checked that offset + count lies inside data, and count may be at most 8.
uint64_t littleEndian(const QByteArray &data, qsizetype offset, int count)
{
    uint64_t v = 0;
    for (int i = count - 1; i >= 0; --i)
        v = (v << 8) | uint8_t(data.at(offset + i));
    return v;
}

QByteArray fourCC(const QByteArray &data, qsizetype offset)
{
    return data.mid(offset, 4);
}

// "25", "29.97", "1e2": a plain decimal number, never "nan", "inf" or hexadecimal.
std::optional<double> decimal(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = text.toDouble(&ok);   // always the C locale
    // "1e999" matches the pattern but overflows, so the form alone is not enough.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Half away from zero.
double roundHalfAway(double v)
{
    return std::round(v);
}

// Each field is filled by the first chunk that yields a value, and later ones are ignored. An iXML
// chunk that doesn't parse leaves its field empty, so a later one may still fill it.
struct Chunks {
    std::optional<uint32_t> sampleRate;
    std::optional<uint64_t> timeReference;
    std::optional<IXML> ixml;
};

// Up to count bytes; fewer at the end of the file. No value on a read error: a drive
// that fails mid-file must not pass for a short file.
std::optional<QByteArray> readUpTo(QFile &file, qint64 count)
{
    QByteArray bytes = file.read(count);
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Walks the chunk headers; reads only the chunks it needs and never the audio.
std::optional<Chunks> readChunks(QFile &file, const std::function<bool()> &isCancelled)
{
    const uint64_t fileSize = uint64_t(file.size());
    if (!file.seek(0))
        return std::nullopt;
    const auto read = [&file](qint64 count) { return readUpTo(file, count); };
    const auto headerRead = read(12);
    if (!headerRead)
        return std::nullopt;
    const QByteArray &header = *headerRead;
    if (header.size() < 12 || fourCC(header, 8) != "WAVE")
        return std::nullopt;
    const QByteArray container = fourCC(header, 0);
    const bool riff = container == "RIFF";
    if (!riff && container != "RF64" && container != "BW64")
        return std::nullopt;

    // The RIFF size leaves out the first 8 bytes, hence the + 8; the file's real size caps it when
    // the file was cut short. RF64 and BW64 begin with the file size, and ds64 may lower it.
    uint64_t limit = riff ? std::min(littleEndian(header, 4, 4) + 8, fileSize) : fileSize;
    std::optional<uint64_t> ds64DataSize;
    Chunks found;
    uint64_t offset = 12;
    while (offset + 8 <= limit) {
        if (isCancelled && isCancelled())
            return std::nullopt;   // what was found so far may lack the iXML rate
        // This seek is what skips chunk bodies, the audio included.
        if (file.pos() != qint64(offset) && !file.seek(qint64(offset)))
            return std::nullopt;
        const auto headerBytes = read(8);
        if (!headerBytes)
            return std::nullopt;
        const QByteArray &chunkHeader = *headerBytes;
        if (chunkHeader.size() < 8)
            break;
        const QByteArray id = fourCC(chunkHeader, 0);
        uint64_t size = littleEndian(chunkHeader, 4, 4);
        // Works only if ds64 came before data; otherwise the placeholder is taken as a literal
        // size and normally fails the fit check below.
        if (size == kSizeFromDs64 && id == "data" && ds64DataSize)
            size = *ds64DataSize;
        // The loop condition keeps offset + 8 within limit, so the subtraction can't wrap. Values
        // found in earlier chunks are still returned.
        if (size > limit - (offset + 8))
            break;   // the chunk does not fit: nothing after it can be trusted
        // Chunks are padded to an even length: a 5-byte chunk at offset 12 puts the next one at 12
        // + 8 + 5 + 1 = 26.
        const uint64_t next = offset + 8 + size + (size % 2);

        if (id == "ds64" && !riff && size >= 28) {
            const auto d = read(28);
            if (!d)
                return std::nullopt;
            if (d->size() == 28) {
                // Capped to fileSize before 8 is added, so a huge 64-bit size in the file can't
                // wrap round to a small limit.
                limit = std::min(limit, std::min(fileSize, littleEndian(*d, 0, 8)) + 8);
                ds64DataSize = littleEndian(*d, 8, 8);
            }
        } else if (id == "fmt " && !found.sampleRate && size >= 16) {
            const auto d = read(16);
            if (!d)
                return std::nullopt;
            if (d->size() == 16)
                found.sampleRate = uint32_t(littleEndian(*d, 4, 4));
        } else if (id == "bext" && !found.timeReference && size >= 346) {
            const auto d = read(346);
            if (!d)
                return std::nullopt;
            // The 8 bytes at 338 end exactly at 346, the minimum size required above.
            if (d->size() == 346)
                found.timeReference = littleEndian(*d, 338, 8);
        } else if (id == "iXML" && !found.ixml && size >= 1 && size <= kMaxIXML) {
            const auto d = read(qint64(size));
            if (!d)
                return std::nullopt;
            if (uint64_t(d->size()) == size)
                found.ixml = IXML::parse(*d);
        }
        // With all three values found, the remaining headers are not visited.
        if (found.sampleRate && found.timeReference && found.ixml)
            break;
        offset = next;
    }
    return found;
}

std::optional<Timecode> timecodeOf(const Chunks &chunks)
{
    if (!chunks.sampleRate || !chunks.timeReference || *chunks.sampleRate == 0)
        return std::nullopt;
    const std::optional<double> ixmlRate = chunks.ixml ? chunks.ixml->frameRate : std::nullopt;
    const double rate = ixmlRate.value_or(25);
    const double fps = roundHalfAway(rate);
    if (!std::isfinite(fps) || fps < 1 || fps > 4294967295.0)
        return std::nullopt;
    // The flag counts only where the rounded rate is a multiple of 30, as with 29.97, 59.94 and
    // 119.88; at 25 or 23.976 it is ignored.
    const bool dropFrame = chunks.ixml && chunks.ixml->dropFrame && uint64_t(fps) % 30 == 0;
    // Uses the exact rate, not the rounded fps: 172800000 samples at 48000 Hz are 3600 s, which is
    // 90000 frames at 25 but 107892 at 30000/1001.
    const double frames = roundHalfAway(double(*chunks.timeReference) / double(*chunks.sampleRate) * rate);
    // The negated test also catches NaN. The upper bound is 2^64, beyond which the cast to
    // uint64_t would be undefined.
    if (!(frames >= 0) || frames >= 18446744073709551616.0)
        return std::nullopt;
    const auto text = SMPTETimecode::format(uint64_t(frames), uint64_t(fps), dropFrame, true);
    if (!text)
        return std::nullopt;
    return Timecode{*text, rate, !ixmlRate.has_value()};
}

} // namespace

std::optional<Timecode> timecode(const QString &path, const std::function<bool()> &isCancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto chunks = readChunks(file, isCancelled);
    file.close();
    return chunks ? timecodeOf(*chunks) : std::nullopt;
}

std::optional<IXML> IXML::parse(const QByteArray &chunk)
{
    // Padding NULs are not legal XML and would turn a good document into a parse error.
    qsizetype end = chunk.size();
    while (end > 0 && chunk.at(end - 1) == '\0')
        --end;
    QXmlStreamReader xml(chunk.left(end));
    xml.setNamespaceProcessing(true);

    IXML found;
    // Set while inside one of the two elements. Text is gathered in value until the matching end
    // tag, since the reader may deliver it in several pieces.
    std::optional<QString> field;
    QString value;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            return std::nullopt;   // no DTD, so no entity can ever be declared or fetched
        case QXmlStreamReader::EntityReference:
            return std::nullopt;
        case QXmlStreamReader::StartElement:
            if (xml.name() == u"TIMECODE_RATE" || xml.name() == u"TIMECODE_FLAG") {
                field = xml.name().toString();
                value.clear();
            }
            break;
        case QXmlStreamReader::Characters:
            if (field)
                value += xml.text();
            break;
        case QXmlStreamReader::EndElement:
            if (field && xml.name() == *field) {
                // A repeated element overwrites the earlier one, even when the later rate is
                // invalid and clears it.
                const QString trimmed = value.trimmed();
                if (*field == u"TIMECODE_FLAG")
                    found.dropFrame = trimmed.toUpper() == u"DF";
                else
                    found.frameRate = rate(trimmed);
                field.reset();
            }
            break;
        default:
            break;
        }
    }
    // An error anywhere discards the values already gathered, so a truncated document gives
    // nothing.
    if (xml.hasError())
        return std::nullopt;
    return found;
}

std::optional<double> IXML::rate(const QString &text)
{
    const QStringList parts = text.split(u'/');
    if (parts.size() > 2)
        return std::nullopt;
    std::optional<double> value = decimal(parts[0].trimmed());
    if (!value)
        return std::nullopt;
    if (parts.size() == 2) {
        const auto divisor = decimal(parts[1].trimmed());
        if (!divisor || !(*divisor > 0))
            return std::nullopt;
        *value /= *divisor;
    }
    // Checked after the division, because the numerator of "30000/1001" is far above 120 by
    // itself.
    if (!(*value >= 1 && *value <= 120))
        return std::nullopt;
    if (parts.size() == 1) {
        // The decimal names of the NTSC-family rates stand for the exact fractions.
        if (*value == 23.976 || *value == 23.98)
            return 24000.0 / 1001;
        if (*value == 29.97)
            return 30000.0 / 1001;
        if (*value == 59.94)
            return 60000.0 / 1001;
        if (*value == 119.88)
            return 120000.0 / 1001;
    }
    return value;
}

} // namespace BroadcastWave
