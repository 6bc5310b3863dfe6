// The history file's encode and decode: ours (RapidJSON) against QJsonDocument, on a history
// of 200 cards x 5,000 files. Run each benchmark in its own process to read its memory:
//   JsonBench --benchmark_filter=DecodeOurs
// "peakMB" is the rise of the process's peak resident memory over what it held before the call.
#include "Models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "SyntheticHistory.h"

namespace {

// The text is encoded once, on first call, and then lives until the process ends. Every later call
// returns the same bytes by reference, so both decoders read identical input.
const QByteArray &historyJson()
{
    static const QByteArray json = encodeCardRecords(syntheticHistory());
    return json;
}

// ---- The QJsonDocument baseline: the same form, built and walked with Qt's DOM ----

QString dateText(const QDateTime &d) { return d.toUTC().toString(Qt::ISODate); }

// Optional fields that hold nothing leave their key out altogether instead of writing null, which
// is why qtDecode asks contains() before it reads modDate or clip.
QJsonObject qtFile(const FileRecord &f)
{
    QJsonObject o;
    o[QLatin1StringView("relPath")] = f.relPath;
    // The qint64 overload keeps the number an integer. As a double, sizes above 2^53 would be
    // rounded: 9007199254740993 would become 9007199254740992.
    o[QLatin1StringView("size")] = qint64(f.size);
    o[QLatin1StringView("hash")] = f.hash;
    o[QLatin1StringView("status")] = rawValue(f.status);
    if (f.error)
        o[QLatin1StringView("error")] = *f.error;
    if (f.modDate)
        o[QLatin1StringView("modDate")] = dateText(*f.modDate);
    o[QLatin1StringView("kind")] = rawValue(f.kind);
    if (f.clip) {
        const ClipInfo &c = *f.clip;
        QJsonObject clip;
        auto text = [&](const char *k, const std::optional<QString> &v) { if (v) clip[QLatin1StringView(k)] = *v; };
        // The auto parameter lets one lambda take optionals of different number types. A width of
        // 1920 goes in as 1920.0 and, having no fraction, comes back through toInteger() as 1920.
        auto num = [&](const char *k, const auto &v) { if (v) clip[QLatin1StringView(k)] = double(*v); };
        text("videoCodec", c.videoCodec), num("fps", c.fps), num("width", c.width), num("height", c.height);
        num("duration", c.duration), text("audioCodec", c.audioCodec), num("sampleRate", c.sampleRate);
        num("channels", c.channels), text("startTimecode", c.startTimecode), text("cameraMake", c.cameraMake);
        text("cameraModel", c.cameraModel), text("thumbnail", c.thumbnail);
        o[QLatin1StringView("clip")] = clip;
    }
    if (f.additionalHashes) {
        QJsonObject h;
        for (const auto &[a, v] : *f.additionalHashes)
            h[rawValue(a)] = v;
        o[QLatin1StringView("additionalHashes")] = h;
    }
    return o;
}

// Builds the whole DOM before any text is produced, so the tree and the finished text are in
// memory together at the end.
QByteArray qtEncode(const std::vector<CardRecord> &cards)
{
    QJsonArray array;
    for (const CardRecord &c : cards) {
        QJsonObject o;
        o[QLatin1StringView("id")] = c.id.toString(QUuid::WithoutBraces).toUpper();
        o[QLatin1StringView("projectName")] = c.projectName;
        o[QLatin1StringView("cardName")] = c.cardName;
        o[QLatin1StringView("sourcePath")] = c.sourcePath;
        o[QLatin1StringView("destinations")] = QJsonArray::fromStringList(c.destinations);
        // ISODate has whole seconds only, and dateText converts to UTC first: 12:00:00.750 at
        // +02:00 is written as 10:00:00Z, so the fraction doesn't survive a round trip.
        o[QLatin1StringView("start")] = dateText(c.start);
        o[QLatin1StringView("end")] = dateText(c.end);
        QJsonArray files;
        for (const FileRecord &f : c.files)
            files.append(qtFile(f));
        o[QLatin1StringView("files")] = files;
        o[QLatin1StringView("totalBytes")] = qint64(c.totalBytes);
        o[QLatin1StringView("strictVerify")] = c.strictVerify;
        o[QLatin1StringView("hostName")] = c.hostName;
        o[QLatin1StringView("mhlFiles")] = QJsonArray::fromStringList(c.mhlFiles);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// Parses everything into a DOM, then copies it field by field into records while the DOM is still
// held. Text that can't be parsed gives an empty array and so an empty vector, with no separate
// error.
std::vector<CardRecord> qtDecode(const QByteArray &json)
{
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    std::vector<CardRecord> out;
    out.reserve(size_t(array.size()));
    for (const QJsonValue &cv : array) {
        // Being const, the object gives an undefined value for a missing key, which then converts
        // to an empty string, 0 or false. On a non-const object, operator[] could add the key.
        const QJsonObject o = cv.toObject();
        CardRecord c;
        c.id = QUuid::fromString(o[QLatin1StringView("id")].toString());
        c.projectName = o[QLatin1StringView("projectName")].toString();
        c.cardName = o[QLatin1StringView("cardName")].toString();
        c.sourcePath = o[QLatin1StringView("sourcePath")].toString();
        c.start = QDateTime::fromString(o[QLatin1StringView("start")].toString(), Qt::ISODate);
        c.end = QDateTime::fromString(o[QLatin1StringView("end")].toString(), Qt::ISODate);
        const QJsonArray files = o[QLatin1StringView("files")].toArray();
        c.files.reserve(size_t(files.size()));
        for (const QJsonValue &fv : files) {
            const QJsonObject fo = fv.toObject();
            FileRecord f;
            f.relPath = fo[QLatin1StringView("relPath")].toString();
            f.size = fo[QLatin1StringView("size")].toInteger();
            f.hash = fo[QLatin1StringView("hash")].toString();
            // Text that names no known status, or a missing key, counts as failed, so a damaged
            // entry can't pass for a file in some other state.
            f.status = fromRaw<FileStatus>(fo[QLatin1StringView("status")].toString()).value_or(FileStatus::failed);
            f.kind = fromRaw<MediaKind>(fo[QLatin1StringView("kind")].toString()).value_or(MediaKind::other);
            if (fo.contains(QLatin1StringView("modDate")))
                f.modDate = QDateTime::fromString(fo[QLatin1StringView("modDate")].toString(), Qt::ISODate);
            const QJsonObject h = fo[QLatin1StringView("additionalHashes")].toObject();
            // A missing key reads as an empty object, so the optional stays unset for files
            // without additional hashes.
            if (!h.isEmpty())
                f.additionalHashes = std::map<AdditionalHashAlgorithm, QString>{
                    {AdditionalHashAlgorithm::md5, h[QLatin1StringView("md5")].toString()}};
            if (fo.contains(QLatin1StringView("clip"))) {
                const QJsonObject co = fo[QLatin1StringView("clip")].toObject();
                ClipInfo clip;
                clip.videoCodec = co[QLatin1StringView("videoCodec")].toString();
                clip.fps = co[QLatin1StringView("fps")].toDouble();
                clip.width = co[QLatin1StringView("width")].toInteger();
                clip.height = co[QLatin1StringView("height")].toInteger();
                clip.duration = co[QLatin1StringView("duration")].toDouble();
                clip.audioCodec = co[QLatin1StringView("audioCodec")].toString();
                clip.sampleRate = co[QLatin1StringView("sampleRate")].toDouble();
                clip.channels = co[QLatin1StringView("channels")].toInteger();
                clip.startTimecode = co[QLatin1StringView("startTimecode")].toString();
                clip.cameraMake = co[QLatin1StringView("cameraMake")].toString();
                clip.cameraModel = co[QLatin1StringView("cameraModel")].toString();
                clip.thumbnail = co[QLatin1StringView("thumbnail")].toString();
                f.clip = clip;
            }
            c.files.push_back(std::move(f));
        }
        c.totalBytes = o[QLatin1StringView("totalBytes")].toInteger();
        c.strictVerify = o[QLatin1StringView("strictVerify")].toBool();
        c.hostName = o[QLatin1StringView("hostName")].toString();
        for (const QJsonValue &m : o[QLatin1StringView("mhlFiles")].toArray())
            c.mhlFiles << m.toString();
        out.push_back(std::move(c));
    }
    return out;
}

// Runs fn once per iteration and keeps only the size it returns. The result itself is freed inside
// fn, so freeing it is part of the time, and no two results are alive at once.
template <class Fn>
void measure(benchmark::State &state, Fn &&fn)
{
    // Callers must have built their input by now: what is already resident is subtracted from the
    // peak below.
    const double before = residentMB();
    for (auto _ : state)
        benchmark::DoNotOptimize(fn());
    state.counters["peakMB"] = peakMB() - before;
    state.counters["jsonMB"] = double(historyJson().size()) / 1e6;
    // Converted before multiplying, so the product is a double: 200 x 5,000 gives 1000000.
    state.counters["files"] = double(kCards) * kFilesPerCard;
}

void EncodeOurs(benchmark::State &state)
{
    // Called only so that the first use happens here, before the timing and the memory baseline in
    // measure().
    syntheticHistory(), historyJson();
    measure(state, [] { return encodeCardRecords(syntheticHistory()).size(); });
}

void DecodeOurs(benchmark::State &state)
{
    // Without this the first timed iteration would also encode the whole history.
    historyJson();
    measure(state, [] {
        auto cards = decodeCardRecords(historyJson());
        // A failed decode could return early and look fast, so it ends the run instead of leaving
        // a figure.
        if (!cards)
            std::abort();
        return cards->size();
    });
}

void EncodeQJsonDocument(benchmark::State &state)
{
    syntheticHistory(), historyJson();
    measure(state, [] { return qtEncode(syntheticHistory()).size(); });
}

void DecodeQJsonDocument(benchmark::State &state)
{
    // Builds the text with our encoder, not qtEncode, so this reads the same bytes as DecodeOurs.
    historyJson();
    measure(state, [] { return qtDecode(historyJson()).size(); });
}

} // namespace

// A fixed count keeps the library from choosing its own; each iteration already handles the full
// history.
BENCHMARK(EncodeOurs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DecodeOurs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(EncodeQJsonDocument)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DecodeQJsonDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
