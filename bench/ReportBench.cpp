// The PDF report of a whole project: 1,000 cards, each with 20 video clips (every one with
// its own thumbnail file), 4 sound files and 6 sidecars, one card in ten with a failed file
// and one in four with MD5 and SHA-1. Reported per run: pages, file size, and "peakMB", the
// rise of the process's peak resident memory over what it held before drawing. Run it in its
// own process to read the memory:  ReportBench --benchmark_filter=Project
// "History" draws the report of the benchmarks' 200-card history (a million rows of text, no
// thumbnails) straight through the generator.
#include "Models.h"
#include "ReportGenerator.h"
#include "SyntheticHistory.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

namespace {

// The loops in card() add the files in this order, so each card holds 30: videos at indexes 0 to
// 19, sounds at 20 to 23, sidecars at 24 to 29. The failed file is picked by index and relies on
// it.
constexpr int kVideos = 20, kSounds = 4, kSidecars = 6;
constexpr int kThumbnails = 200;   // distinct files; each row still reads and embeds its own

// Owns the temporary folder that holds the thumbnails and, in drawProject, the PDF too. The folder
// goes when this object does, so it must outlive the drawing and the reading of the file's size
// and pages.
struct Project {
    QTemporaryDir dir;
    std::vector<CardRecord> cards;

    QString thumbs() const { return dir.filePath(QStringLiteral("Thumbnails")); }

    explicit Project(int cardCount)
    {
        QDir(dir.path()).mkpath(QStringLiteral("Thumbnails"));
        for (int t = 0; t < kThumbnails; ++t) {
            QImage img(480, 270, QImage::Format_RGB32);
            // Integer division keeps the hue within 0 to 358 (t = 199 gives 358), inside the 0 to
            // 359 that fromHsv takes.
            img.fill(QColor::fromHsv(t * 360 / kThumbnails, 160, 200));
            QPainter p(&img);
            p.setPen(Qt::white);
            // Twenty lines, all crossing at the middle (240, 135), so the JPEG holds more than one
            // flat colour.
            for (int x = 0; x < 480; x += 24)
                p.drawLine(x, 0, 480 - x, 270);
            // The painter's scope lasts past the save, so it is ended by hand first.
            p.end();
            img.save(QStringLiteral("%1/t%2.jpg").arg(thumbs()).arg(t), "JPEG", 80);
        }
        // A fixed start gives the same times on each run. Cards begin 15 minutes apart and last
        // 10: card 1 runs from 08:15 to 08:25.
        const QDateTime base(QDate(2026, 12, 9), QTime(8, 0), Qt::UTC);
        for (int c = 0; c < cardCount; ++c)
            cards.push_back(card(c, base.addSecs(c * 900)));
    }

    static CardRecord card(int c, const QDateTime &start)
    {
        CardRecord card;
        card.id = QUuid::createUuid();
        card.projectName = QStringLiteral("Tin Lantern");
        card.cardName = QStringLiteral("A%1").arg(c, 4, 10, QChar(u'0'));
        card.sourcePath = QStringLiteral("/media/dit/") + card.cardName;
        // The day folder follows the card number, not the start time: card 40 begins at 18:00 on
        // the first date, yet goes to Day1.
        card.destinations = {QStringLiteral("/mnt/RAID/TinLantern/Day%1/").arg(c / 40) + card.cardName,
                             QStringLiteral("/mnt/Shuttle/TinLantern/Day%1/").arg(c / 40) + card.cardName};
        card.start = start;
        card.end = start.addSecs(600);
        card.hostName = QStringLiteral("dit-cart");
        for (const QString &d : card.destinations)
            card.mhlFiles << d + QStringLiteral("/") + card.cardName + QStringLiteral(".mhl");
        // Size and hash come from the number of files already on the card, so both are taken
        // before the push. Card 1's third file (index 2) gets 1,000,003 + 2 = 1,000,005, written
        // as 00000000000f4245. Hashes stay distinct across cards while a card has no more than
        // 1,000,003 files.
        const auto add = [&](const QString &relPath, MediaKind kind, std::optional<ClipInfo> clip) {
            FileRecord f;
            f.relPath = relPath;
            f.size = 1'800'000'000 + int64_t(card.files.size()) * 7919;
            f.hash = QStringLiteral("%1").arg(quint64(c) * 1'000'003 + card.files.size(), 16, 16, QChar(u'0'));
            f.status = FileStatus::verified;
            f.kind = kind;
            f.clip = std::move(clip);
            if (c % 4 == 0)
                f.additionalHashes = std::map<AdditionalHashAlgorithm, QString>{
                    {AdditionalHashAlgorithm::md5, QString(32, u'a')}, {AdditionalHashAlgorithm::sha1, QString(40, u'b')}};
            card.files.push_back(std::move(f));
        };
        for (int i = 0; i < kVideos; ++i) {
            ClipInfo v;
            v.videoCodec = QStringLiteral("XAVC S-I 4K");
            // One clip in each card is HD among UHD ones, so the rows don't all carry the same
            // picture size.
            v.width = i == 7 ? 1920 : 3840;
            v.height = i == 7 ? 1080 : 2160;
            v.fps = 23.976;
            v.duration = 31.5 + i;
            v.audioCodec = QStringLiteral("PCM");
            v.sampleRate = 48000;
            v.channels = 4;
            v.transferFunction = QStringLiteral("S-Log3");
            v.colorPrimaries = QStringLiteral("S-Gamut3.Cine");
            v.yCbCrMatrix = QStringLiteral("Rec.709");
            v.cameraMake = QStringLiteral("Sony");
            v.cameraModel = QStringLiteral("FX6");
            v.startTimecode = QStringLiteral("14:%1:00:00").arg(i, 2, 10, QChar(u'0'));
            // Each card takes the next 20 thumbnails and the names start over after ten cards:
            // card 9 uses t180 to t199, card 10 begins at t0 again.
            v.thumbnail = QStringLiteral("t%1.jpg").arg((c * kVideos + i) % kThumbnails);
            add(QStringLiteral("PRIVATE/M4ROOT/CLIP/%1C%2.MP4").arg(card.cardName).arg(i, 3, 10, QChar(u'0')), MediaKind::video, v);
        }
        for (int i = 0; i < kSounds; ++i) {
            ClipInfo a;
            a.duration = 600;
            a.audioCodec = QStringLiteral("PCM");
            a.sampleRate = 48000;
            a.channels = 2;
            a.startTimecode = QStringLiteral("14:00:00:00");
            a.timecodeFrameRate = 25;
            add(QStringLiteral("AUDIO/%1_%2.WAV").arg(card.cardName).arg(i), MediaKind::audio, a);
        }
        for (int i = 0; i < kSidecars; ++i)
            add(QStringLiteral("PRIVATE/M4ROOT/CLIP/%1C%2M01.XML").arg(card.cardName).arg(i, 3, 10, QChar(u'0')),
                MediaKind::other, std::nullopt);
        // Index 3 is the fourth video, there once the loops above have run. Card 0 counts among
        // the tenth, so even a small project has a failure, and its Chinese message makes the
        // report draw text beyond Latin letters.
        if (c % 10 == 0) {
            card.files[3].status = FileStatus::failed;
            card.files[3].error = QStringLiteral("回读校验不一致：/mnt/Shuttle 上的副本与源卡的 xxHash64 不同");
        }
        // Summed last, when the card has all its files: about 54 GB for 30 of them, far past 32
        // bits.
        for (const FileRecord &f : card.files)
            card.totalBytes += f.size;
        return card;
    }
};

// Reads the page count with pdfinfo, where installed.
void countPages(benchmark::State &state, const QString &pdf)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    // Without pdfinfo this returns false, and the run simply goes without a "pages" counter.
    if (info.waitForFinished(60000)) {
        // Multiline lets ^ match at the start of the "Pages:" line, wherever it stands in the
        // output.
        const auto m = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
                           .match(QString::fromUtf8(info.readAllStandardOutput()));
        if (m.hasMatch())
            state.counters["pages"] = m.captured(1).toDouble();
    }
}

void drawProject(benchmark::State &state)
{
    Project project(int(state.range(0)));
    const QString pdf = project.dir.filePath(QStringLiteral("report.pdf"));
    // Taken once the cards and thumbnails are made, so the records already held count towards the
    // baseline.
    const double before = residentMB();
    for (auto _ : state) {
        ReportGenerator generator(QStringLiteral("Tin Lantern"), project.cards,
                                  ReportGenerator::Assets{std::nullopt, project.thumbs()});
        if (!generator.write(pdf)) {
            state.SkipWithError("report not written");
            return;
        }
    }
    state.counters["peakMB"] = peakMB() - before;
    state.counters["pdfMB"] = double(QFileInfo(pdf).size()) / 1e6;
    countPages(state, pdf);
}

void drawHistory(benchmark::State &state)
{
    // Fetched before the timed loop, so making the history is not part of the drawing time.
    const std::vector<CardRecord> &cards = syntheticHistory();
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    for (auto _ : state) {
        ReportGenerator generator(QStringLiteral("Tin Lantern"), cards);
        if (!generator.write(pdf)) {
            state.SkipWithError("report not written");
            return;
        }
    }
    state.counters["pdfMB"] = double(QFileInfo(pdf).size()) / 1e6;
    countPages(state, pdf);
}

} // namespace

// Each size is drawn once, with no repeats to fill a minimum time; 100 against 1,000 cards shows
// how time and memory grow.
BENCHMARK(drawProject)->Name("Project")->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(drawHistory)->Name("History")->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    // Set before the application object, which picks its platform as it is built; a platform
    // chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
