/*
 * Draws a PDF report of card copies: a cover, a section for each counted card and a guide for
 * checking backups by hand. In write() the painter draws on a PDF writer, whose bytes pass through
 * a device that corrects text maps into a file put in place on commit. Drawing moves the shared
 * cursor m_y down a page measured in points; a block that would cross kLimit first calls
 * newPage(), which adds the footer and resets the cursor. Text takes its fonts from a cache and
 * notes its characters for the text map, so both must exist before anything is drawn.
 */
#include "ReportGenerator.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRawFont>
#include <QSaveFile>
#include <QTextLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Below this line a block moves to the next page; the footer rule lies at 796.
constexpr double kLimit = 782;
// The content column runs from x = 44 to 551; the literal 44 and 507 in the drawing code stand for
// the same column.
constexpr double kContentW = 507;
// A thumbnail larger than this is not one the inspector wrote.
constexpr qint64 kMaxThumbnailBytes = 16 * 1024 * 1024;
// Pixels per point kept of a thumbnail (216 dpi): sharp in print, small in the file.
constexpr double kThumbPixelsPerPoint = 3;

const QColor ink = QColor::fromRgbF(0.07f, 0.07f, 0.08f);
const QColor sub = QColor::fromRgbF(0.42f, 0.42f, 0.45f);
const QColor rowBG = QColor::fromRgbF(0.955f, 0.955f, 0.95f);
const QColor accent = QColor::fromRgbF(0.93f, 0.6f, 0.f);
// Marks a proven result: the cover's banner, a card's verdict and a file's status. Results short
// of that use the red below.
const QColor good = QColor::fromRgbF(0.1f, 0.6f, 0.32f);
const QColor bad = QColor::fromRgbF(0.84f, 0.18f, 0.16f);
const QColor white = QColor(Qt::white);

QColor withAlpha(QColor c, double alpha)
{
    // The colour came in by value, so the shared constants above keep their own alpha.
    c.setAlphaF(float(alpha));
    return c;
}

// Owns one file descriptor and closes it on every way out of a function. It cannot be copied,
// since two owners would close the same number twice; -1 stands for none.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { if (m_fd >= 0) ::close(m_fd); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The name of a file directly inside the thumbnails folder, nothing else.
bool isPlainFileName(const QString &name)
{
    // A null character would end the C string given to openat early, so the name checked and the
    // name opened would differ.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Reads one thumbnail through the open folder, refusing links and anything but a
// regular file, so that a name can never reach outside the folder. The image is decoded at
// the size it is drawn, filling a frame of the given size in points.
QImage readThumbnail(int dirFd, const QString &name, const QSizeF &frame)
{
    if (dirFd < 0 || !isPlainFileName(name))
        return {};
    const QByteArray encoded = QFile::encodeName(name);
    // O_NOFOLLOW makes a link fail to open. O_NONBLOCK keeps the open of a named pipe from waiting
    // for a writer; the file type test below then turns the pipe away.
    Fd fd(::openat(dirFd, encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return {};
    struct stat st {};
    // Asked of the open descriptor, so the file judged is the file read, even if the name is
    // replaced meanwhile. The size limit also bounds the buffer allocated next.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxThumbnailBytes)
        return {};
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the size fstat gave. What was read is kept, and the
        // decoder decides whether it makes an image.
        if (n <= 0)
            break;
        done += n;
    }
    data.truncate(done);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // A format that does not tell its size in advance is decoded at full size; drawThumbnail
    // scales it anyway.
    if (size.width() > 0 && size.height() > 0) {
        // The larger ratio is taken so that the image covers the frame. An 800 x 400 image for a
        // 50 x 50 point frame gives max(0.0625, 0.125) * 3 = 0.375 and is decoded at 300 x 150. A
        // scale of 1 or more would only enlarge, so the image then keeps its own size.
        const double scale = std::max(frame.width() / size.width(), frame.height() / size.height()) * kThumbPixelsPerPoint;
        if (scale < 1)   // JPEG decodes at a fraction of its size for little more than the cost of that fraction
            reader.setScaledSize(QSize(std::max(1, int(std::ceil(size.width() * scale))),
                                       std::max(1, int(std::ceil(size.height() * scale)))));
    }
    return reader.read();
}

const QString &systemFamily()
{
    // Looked up once per process. Without this family the desktop's general font stands in, and
    // line heights follow whichever was found.
    static const QString family = QFontDatabase::hasFamily(QStringLiteral("Noto Sans CJK SC"))
        ? QStringLiteral("Noto Sans CJK SC")
        : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return family;
}

const QString &monoFamily()
{
    static const QString family = QFontDatabase::hasFamily(QStringLiteral("Noto Sans Mono CJK SC"))
        ? QStringLiteral("Noto Sans Mono CJK SC")
        : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return family;
}

enum class W8 { regular, medium, semibold, bold };

QFont makeFont(const QString &family, double size, W8 weight)
{
    QFont f(family);
    f.setPointSizeF(size);
    switch (weight) {
    case W8::regular: f.setWeight(QFont::Normal); break;
    case W8::medium: f.setWeight(QFont::Medium); break;
    case W8::semibold: f.setWeight(QFont::DemiBold); break;
    case W8::bold: f.setWeight(QFont::Bold); break;
    }
    // Outlines at design widths: what is measured is what gets drawn, at any zoom.
    f.setHintingPreference(QFont::PreferNoHinting);
    // Glyphs straight from the character map: a glyph that shaping substitutes (these fonts
    // swap digits next to letters) has no character in the PDF's text map and is lost to
    // search and copy.
    f.setStyleStrategy(QFont::StyleStrategy(QFont::PreferOutline | QFont::PreferNoShaping));
    return f;
}

} // namespace

// A font of the report: the system or the monospaced family at a size and weight.
struct ReportFace {
    bool monospaced = false;
    double size = 0;
    W8 weight = W8::regular;

    // The ordering makes a face usable as the key of the font cache's map.
    auto operator<=>(const ReportFace &) const = default;
    QFont font() const { return makeFont(monospaced ? monoFamily() : systemFamily(), size, weight); }
};

namespace {

ReportFace sys(double size, W8 weight = W8::regular) { return {false, size, weight}; }
ReportFace mono(double size, W8 weight = W8::regular) { return {true, size, weight}; }

// One visual line: line breaks and tabs become spaces.
QString oneLine(QString text)
{
    // Each character is replaced by one space, so the length stays the same.
    for (QChar &c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}

// A path breaks after a "/" where one is at hand, so a line never ends inside a name ("/d" over
// "ev/loop5"); a single name wider than the line is still broken anywhere by the layout.
QString breakAfterSeparators(const QString &text, const QFont &font, QPaintDevice *device, double width)
{
    const QFontMetricsF metrics(font, device);
    QStringList lines;
    // Line breaks already in the text are kept: each line is broken up separately and they are
    // joined again at the end.
    for (const QString &line : text.split(QChar::LineSeparator)) {
        QString broken, current;
        qsizetype start = 0;
        // Runs one past the end so that the part after the last "/" is flushed too: "/media/a"
        // yields the pieces "/", "media/" and "a".
        for (qsizetype i = 0; i <= line.size(); ++i) {
            if (i < line.size() && line[i] != QLatin1Char('/'))
                continue;
            const QString piece = line.mid(start, i + 1 - start);
            start = i + 1;
            // A hair of slack: the layout's own measure of a line may round the other way.
            if (!current.isEmpty() && metrics.horizontalAdvance(current + piece) > width - 0.5) {
                // Only a line that already holds something is ended here. A first piece wider than
                // the line stays whole and is left to the layout to break.
                broken += current + QChar::LineSeparator;
                current.clear();
            }
            current += piece;
        }
        lines << broken + current;
    }
    return lines.join(QChar::LineSeparator);
}

// Breaks the text into lines stacked from y = 0 and returns their total height through the last
// parameter. Measuring and drawing both come through here, so the same text, font, width and wrap
// mode give the same height.
std::unique_ptr<QTextLayout> layoutParagraph(const QString &text, const QFont &font, QPaintDevice *device,
                                             double width, bool anyCharacter, Qt::Alignment align, double *height)
{
    QString t = text;
    // Folded first so that no carriage return stays behind as a character. QTextLayout breaks a
    // line at the line separator, which is why the newlines are then replaced.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    if (anyCharacter && t.contains(QLatin1Char('/')))
        t = breakAfterSeparators(t, font, device, width);
    auto layout = std::make_unique<QTextLayout>(t, font, device);
    QTextOption option(align);
    option.setTextDirection(Qt::LeftToRight);
    // Between words, but a word wider than the line still breaks rather than overflowing.
    option.setWrapMode(anyCharacter ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        // The width decides how much text falls on this line and so how tall it is; it has to be
        // set before the height is read.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    *height = y;
    return layout;
}

QString lastComponent(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/media/a/Roll1/" gives "Roll1", while "/" and a name without a slash come back as they are.
    return slash < 0 || path.size() == 1 ? path : path.mid(slash + 1);
}

// The path without its last component: "/media/a/Roll1" gives "/media/a", "/x" gives "/".
QString parentFolder(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    if (slash == 0)
        return QStringLiteral("/");
    QString parent = path.left(slash);
    // A doubled separator leaves a slash behind: "/a//b" is cut to "/a/" and then to "/a".
    while (parent.size() > 1 && parent.endsWith(QLatin1Char('/')))
        parent.chop(1);
    return parent;
}

// An empty text counts as missing, so it adds no blank part to a joined line.
bool known(const std::optional<QString> &s) { return s && !s->isEmpty(); }

// A rate truncated toward zero, when it is finite and fits.
std::optional<int64_t> truncated(double v)
{
    if (!std::isfinite(v))
        return std::nullopt;
    const double t = std::trunc(v);
    // The limits are -2^63 and 2^63. The upper one is excluded because int64_t ends one below it,
    // and converting a double outside the range is undefined.
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
        return std::nullopt;
    return int64_t(t);
}

bool lessByCodePoints(const QString &a, const QString &b)
{
    // Composed forms are compared first, so the two spellings of an accented letter sort together;
    // the raw text breaks the tie between them. Code points are used because QString compares
    // UTF-16 units, where U+10000 (stored as D800 DC00) would sort before U+FFFD.
    const QList<uint> na = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> nb = b.normalized(QString::NormalizationForm_C).toUcs4();
    if (na != nb)
        return std::lexicographical_compare(na.begin(), na.end(), nb.begin(), nb.end());
    const QList<uint> ra = a.toUcs4(), rb = b.toUcs4();
    return std::lexicographical_compare(ra.begin(), ra.end(), rb.begin(), rb.end());
}

int additionalCount(const FileRecord &file)
{
    if (!file.additionalHashes)
        return 0;
    int n = 0;
    // These are the two digests drawAdditionalHashes can draw. An algorithm added there has to be
    // counted here too, or its line would overrun the row.
    for (AdditionalHashAlgorithm a : {AdditionalHashAlgorithm::md5, AdditionalHashAlgorithm::sha1})
        n += file.additionalHashes->count(a) ? 1 : 0;
    return n;
}

double digestBlock(const FileRecord &file)
{
    const int n = additionalCount(file);
    // Eleven points a line, as drawAdditionalHashes steps, and three of padding: one digest takes
    // 14, two take 25.
    return n >= 1 ? n * 11 + 3 : 0;
}


// Why a card was not proven from a medium: its backups were not read back from their drives,
// or the card itself could not be read a second time past the cache (its strict second read).
// The card's own reason is the one that names its source folder.
struct Unread {
    bool backups = false;
    bool card = false;
};
Unread unreadOf(const CardRecord &card)
{
    Unread out;
    const QString cardPrefix = card.sourcePath + QStringLiteral("：");
    // The conditional picks which flag to set. A reason counts as the card's when it starts with
    // the source path and a full-width colon; with no source path they all count for the backups.
    for (const QString &why : card.notReadBack.value_or(QStringList()))
        (!card.sourcePath.isEmpty() && why.startsWith(cardPrefix) ? out.card : out.backups) = true;
    return out;
}

// The verdict line of a card proven nowhere else wrong.
QString unreadVerdict(const Unread &u)
{
    using Verdicts::Reason;
    if (u.backups && u.card)
        return QStringLiteral("✕ ") + Verdicts::sentence(Reason::notReadBack) + QStringLiteral("；") + Verdicts::sentence(Reason::notReadAgain);
    // With neither flag set the sentence about the backups is used, so the line is not left
    // without a reason.
    return QStringLiteral("✕ ") + Verdicts::sentence(u.card ? Reason::notReadAgain : Reason::notReadBack);
}

bool hasProblem(const CardRecord &card)
{
    // One manifest is expected for each destination, so a different count is a problem even when
    // no file failed.
    return !card.failedFiles().empty() || card.mhlFiles.size() != card.destinations.size() || !card.readBackFromDrives();
}

// Passes the PDF through to the file, handing each text map to the fixer on its way. The
// PDF engine writes a text map in one piece; one that came split would pass unchanged.
class PdfOutput : public QIODevice {
public:
    using Fix = std::function<QByteArray(QByteArray)>;
    // The file is borrowed and has to outlive this device.
    PdfOutput(QIODevice *file, Fix fix) : m_file(file), m_fix(std::move(fix)) {}
    // Bytes passed on are not revisited; the writer gets no seeking.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        static const QByteArray kTextMap("/CIDInit /ProcSet findresource begin");
        QByteArrayView chunk(data, len);
        // Both the opening and the closing words must be in this one piece before it is treated as
        // a text map.
        if (chunk.startsWith(kTextMap) && chunk.contains("endcmap")) {
            const QByteArray fixed = m_fix(chunk.toByteArray());
            // The caller is told that its own len bytes were written, so a corrected map of
            // another length, like a short write, becomes a write error.
            return m_file->write(fixed) == len ? len : -1;
        }
        return m_file->write(data, len);
    }

private:
    QIODevice *m_file;
    Fix m_fix;
};

} // namespace

// The PDF's text map names each glyph by the first character the font maps to it, so a
// glyph the font shares reads back wrong: 文 as the Kangxi radical ⽂, 长 as ⻓, a space as
// a tab. Each such entry is pointed back at the character the report drew with that glyph.
class ReportGenerator::TextMapFixer {
public:
    void noteDrawn(const QString &text)
    {
        // Converted to UCS-4 so that a surrogate pair is noted as one character rather than as two
        // halves.
        for (char32_t c : text.toUcs4())
            m_drawn.insert(c);
    }

    // Same length in, same length out: the PDF's byte offsets stay valid.
    QByteArray fix(QByteArray cmap)
    {
        // Both kinds of section are corrected in place. The eighth letter of the opening word
        // tells them apart: "r" in beginbfrange, "c" in beginbfchar.
        for (const auto &[begin, end] : {std::pair{"beginbfrange", "endbfrange"}, std::pair{"beginbfchar", "endbfchar"}}) {
            qsizetype from = 0;
            while ((from = cmap.indexOf(begin, from)) >= 0) {
                const qsizetype stop = cmap.indexOf(end, from);
                // A section without its closing word is left as it is.
                if (stop < 0)
                    break;
                fixSection(cmap, from + qsizetype(strlen(begin)), stop, begin[7] == 'r');
                from = stop;
            }
        }
        return cmap;
    }

private:
    // Lines "<src> <src> <dst>" and "<src> <end> [<dst> ...]" (ranges) or "<src> <dst>".
    void fixSection(QByteArray &cmap, qsizetype from, qsizetype to, bool ranges)
    {
        while (from < to) {
            qsizetype eol = cmap.indexOf('\n', from);
            // The last line of a section may have no newline before the closing word; its end is
            // then the section's end.
            if (eol < 0 || eol > to)
                eol = to;
            const QList<QByteArray> tokens = cmap.mid(from, eol - from).split(' ');
            if (ranges && tokens.size() >= 3 && tokens[2].startsWith('[')) {
                // Steps from one "<" to the next inside the brackets. The search itself may run
                // into later lines; the test against eol ends the loop there.
                for (qsizetype at = cmap.indexOf('[', from); at >= 0 && at < eol; at = cmap.indexOf('<', at + 1))
                    if (cmap[at] == '<')
                        fixValue(cmap, at);
            } else if (ranges && tokens.size() == 3 && tokens[0] == tokens[1]) {
                // A range of a single glyph. In "<0041> <0041> <2F42>" the last six characters are
                // the value, so eol - 6 is its "<". A range over several glyphs with one start
                // value is left alone, since changing the start would move all of them.
                fixValue(cmap, eol - 6);
            } else if (!ranges && tokens.size() == 2) {
                fixValue(cmap, eol - 6);
            }
            from = eol + 1;
        }
    }

    void fixValue(QByteArray &cmap, qsizetype at)
    {
        // Only a value of exactly four hex digits has both brackets in these places. A longer one,
        // such as a surrogate pair, is skipped.
        if (at < 0 || at + 6 > cmap.size() || cmap[at] != '<' || cmap[at + 5] != '>')
            return;
        bool ok = false;
        const uint v = cmap.mid(at + 1, 4).toUInt(&ok, 16);
        // A character the report did draw is taken to be right already, even if it shares its
        // glyph with another.
        if (!ok || v == 0 || m_drawn.count(v))
            return;
        // Four upper-case digits replace four, which keeps the length: 2F42 becomes 6587 when 文
        // was drawn, and a tab's 0009 becomes 0020 when a space was.
        if (const char32_t d = drawnAlias(v))
            cmap.replace(at + 1, 4, QByteArray::number(uint(d), 16).toUpper().rightJustified(4, '0'));
    }

    char32_t drawnAlias(char32_t v)
    {
        // Built on the first lookup from the characters noted so far and not rebuilt, so text
        // noted after that has no part in these tables.
        if (m_fonts.empty()) {
            // Glyph numbers belong to a font, so each face gets a table of its own. The size plays
            // no part in the numbers.
            for (const ReportFace &face : {sys(9.5), sys(9.5, W8::bold), mono(9.5)}) {
                Font font{QRawFont::fromFont(face.font()), {}};
                // Control characters and those beyond four hex digits are left out; glyph() takes
                // a single UTF-16 unit. When two drawn characters share a glyph, the first one met
                // keeps the entry.
                for (char32_t d : m_drawn)
                    if (d >= 0x20 && d <= 0xFFFF && !QChar::isSurrogate(d))
                        font.byGlyph.try_emplace(glyph(font.raw, d), d);
                // Glyph 0 stands for a character the font lacks. Left in, it would tie unrelated
                // missing characters together.
                font.byGlyph.erase(0);
                m_fonts.push_back(std::move(font));
            }
        }
        // The map does not say here which face it belongs to, so the faces are tried in turn and
        // the first match wins.
        for (const Font &font : m_fonts) {
            const auto it = font.byGlyph.find(glyph(font.raw, v));
            if (it != font.byGlyph.end())
                return it->second;
        }
        return 0;
    }

    static quint32 glyph(const QRawFont &raw, char32_t c)
    {
        const QChar ch = QChar(char16_t(c));
        quint32 g = 0;
        int n = 1;
        // n goes in as the room for glyphs and comes back as the number found. Anything but one
        // glyph counts as missing.
        return raw.glyphIndexesForChars(&ch, 1, &g, &n) && n == 1 ? g : 0;
    }

    struct Font {
        QRawFont raw;
        std::unordered_map<quint32, char32_t> byGlyph;
    };
    std::unordered_set<char32_t> m_drawn;
    std::vector<Font> m_fonts;
};

// Each font the report draws with, as the painter sets it on the PDF device, and its line
// height. Making a font, resolving it for the device and reading its metrics cost more than
// laying out the short line drawn with it, and a long history draws a few fonts a million times.
class ReportGenerator::Fonts {
public:
    struct Font {
        QFont font;
        QFont onDevice;   // what QPainter::setFont makes of the font
        double lineHeight;
    };

    Fonts(QPainter *painter, QPaintDevice *device) : m_painter(painter), m_device(device) {}

    // The entry stays valid while the generator draws.
    const Font &operator()(const ReportFace &face)
    {
        auto it = m_fonts.find(face);
        if (it == m_fonts.end()) {
            const QFont font = face.font();
            // Set on the painter so that its resolved form can be read back below. The first use
            // of a face therefore changes the painter's current font.
            m_painter->setFont(font);
            const QFontMetricsF fm(font, m_device);
            // Rounded up to whole points, with a negative leading taken as none, so that stacked
            // lines do not creep into each other.
            const double height = std::ceil(fm.ascent() + fm.descent() + std::max<qreal>(0, fm.leading()));
            // A std::map does not move its entries, so references returned earlier survive this
            // insertion.
            it = m_fonts.emplace(face, Font{font, m_painter->font(), height}).first;
        }
        return it->second;
    }

private:
    QPainter *m_painter;
    QPaintDevice *m_device;
    std::map<ReportFace, Font> m_fonts;
};

// ---- Common specification --------------------------------------------------------------------

std::optional<QString> ReportGenerator::CommonSpec::mostCommon(const std::vector<std::optional<QString>> &texts)
{
    // Absent texts are not counted: a line most clips lack can still be the common one.
    std::map<QString, int> counts;
    for (const auto &t : texts)
        if (t)
            ++counts[*t];
    std::optional<QString> best;
    int bestCount = 0;
    for (const auto &[text, count] : counts) {
        // A tie goes to the text that sorts first, so the order of the files does not matter: two
        // clips of "A" and two of "B" give "A".
        if (!best || count > bestCount || (count == bestCount && lessByCodePoints(text, *best))) {
            best = text;
            bestCount = count;
        }
    }
    return best;
}

std::optional<QString> ReportGenerator::CommonSpec::videoLine(const ClipInfo &clip)
{
    QStringList parts;
    if (known(clip.videoCodec))
        parts << *clip.videoCodec;
    // A picture size is named when both sides are known; one side alone is dropped.
    if (clip.width && clip.height)
        parts << QString::number(*clip.width) + QChar(0x00D7) + QString::number(*clip.height);
    if (clip.fps && std::isfinite(*clip.fps))
        parts << Fmt::fps(*clip.fps) + QStringLiteral(" fps");
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> ReportGenerator::CommonSpec::colorLine(const ClipInfo &clip)
{
    QStringList parts;
    // A value shared by several of the three fields is named once: "BT.709" in all of them gives
    // just "BT.709".
    for (const auto *p : {&clip.transferFunction, &clip.colorPrimaries, &clip.yCbCrMatrix})
        if (known(*p) && !parts.contains(**p))
            parts << **p;
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" / "));
}

std::optional<QString> ReportGenerator::CommonSpec::audioLine(const ClipInfo &clip)
{
    QStringList parts;
    if (known(clip.audioCodec))
        parts << *clip.audioCodec;
    // Whole kilohertz: 48000 gives "48 kHz" and 44100 gives "44 kHz". A rate that is not finite
    // adds nothing.
    if (clip.sampleRate)
        if (const auto khz = truncated(*clip.sampleRate / 1000.0))
            parts << QString::number(*khz) + QStringLiteral(" kHz");
    if (clip.channels)
        parts << QString::number(*clip.channels) + QStringLiteral(" 声道");
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

ReportGenerator::CommonSpec::CommonSpec(const std::vector<FileRecord> &files)
{
    std::vector<std::optional<QString>> videos, colors, audios;
    for (const FileRecord &f : files) {
        if (!f.clip)
            continue;
        // A clip without such a line adds an empty entry, which mostCommon passes over.
        videos.push_back(videoLine(*f.clip));
        colors.push_back(colorLine(*f.clip));
        audios.push_back(audioLine(*f.clip));
    }
    // The three lines are chosen independently, so the common picture and the common sound may
    // come from different clips.
    video = mostCommon(videos);
    color = mostCommon(colors);
    audio = mostCommon(audios);
}

QStringList ReportGenerator::CommonSpec::differences(const std::optional<ClipInfo> &clip) const
{
    QStringList out;
    if (!clip)
        return out;
    // A line counts as a difference only when both the clip and the card have one; something
    // unknown is not reported as different.
    const std::pair<std::optional<QString>, const std::optional<QString> *> kinds[] = {
        {videoLine(*clip), &video}, {colorLine(*clip), &color}, {audioLine(*clip), &audio}};
    for (const auto &[line, common] : kinds)
        if (line && *common && *line != **common)
            out << *line;
    return out;
}

std::optional<QString> ReportGenerator::mostCommonCamera(const std::vector<FileRecord> &files)
{
    struct Noted { QString key, model; std::optional<QString> make; };
    std::vector<Noted> noted;
    std::map<QString, int> counts;
    for (const FileRecord &f : files) {
        if (!f.clip || !known(f.clip->cameraModel))
            continue;
        // Counted without regard to letter case, so "X1" and "x1" are one model.
        const QString key = f.clip->cameraModel->toLower();
        noted.push_back({key, *f.clip->cameraModel, f.clip->cameraMake});
        ++counts[key];
    }
    if (noted.empty())
        return std::nullopt;
    const Noted *winner = nullptr;
    // The strict comparison keeps the earliest model on a tie, spelled as its first file spells
    // it.
    for (const Noted &n : noted)
        if (!winner || counts[n.key] > counts[winner->key])
            winner = &n;
    for (const Noted &n : noted) {
        if (n.key != winner->key || !known(n.make))
            continue;
        // The make is put in front unless the model already starts with it: make "Acme" with model
        // "X1" gives "Acme X1", and with model "Acme X1" the name stays as it is. The first known
        // make decides, whichever way the test goes.
        if (!winner->key.startsWith(n.make->toLower()))
            return *n.make + QLatin1Char(' ') + winner->model;
        break;
    }
    return winner->model;
}

double ReportGenerator::rowHeight(const FileRecord &file, const CommonSpec &spec)
{
    // Text needs 34 points, or 45 with a line of differences. Both fit in the minimum of 46, so at
    // present only digests make a row taller: two of them give 46 + 25 = 71.
    const double text = spec.differences(file.clip).isEmpty() ? 34 : 45;
    return std::max(46.0, text) + digestBlock(file);
}

// ---- Generator -------------------------------------------------------------------------------

ReportGenerator::ReportGenerator(QString title, std::vector<CardRecord> cards, Assets assets)
    : m_title(std::move(title)), m_cards(std::move(cards)), m_assets(std::move(assets)),
      m_generated(QDateTime::currentDateTime())
{
    // Cards with equal start times keep the order they were given in. The cover reads its first
    // day from the front of this list, and its last day and host name from the back.
    std::stable_sort(m_cards.begin(), m_cards.end(),
                     [](const CardRecord &a, const CardRecord &b) { return a.start < b.start; });
    // An icon that failed to load is dropped, so the drawing code needs to test only for its
    // presence.
    if (m_assets.appIcon && m_assets.appIcon->isNull())
        m_assets.appIcon.reset();
}

ReportGenerator::~ReportGenerator()
{
    // write() sets this to -1 once it has closed the folder itself.
    if (m_thumbsFd >= 0)
        ::close(m_thumbsFd);
}

Result<void> ReportGenerator::write(const QString &path)
{
    const auto failure = [&] { return OffloadError::invalid(QStringLiteral("无法创建 PDF：") + path); };
    // The report appears whole or not at all: a cut-short PDF would look like a report.
    QSaveFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly))
        return failure();
    m_textMap = std::make_unique<TextMapFixer>();
    // A local of this call that the writer keeps a pointer to, so the writer has to be gone before
    // this function returns; both ways out below reset it.
    PdfOutput output(&file, [this](QByteArray cmap) { return m_textMap->fix(std::move(cmap)); });
    output.open(QIODevice::WriteOnly);

    m_writer = std::make_unique<QPdfWriter>(&output);
    // At 72 dots per inch a device unit is one point, so the coordinates in this code are points.
    m_writer->setResolution(72);
    // ExactMatch keeps the given size from being snapped to a standard paper size close to it.
    m_writer->setPageLayout(QPageLayout(QPageSize(QSizeF(W, H), QPageSize::Point, QString(), QPageSize::ExactMatch),
                                        QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    m_writer->setTitle(m_title + QStringLiteral(" 拷卡报告"));
    m_writer->setCreator(QStringLiteral("ZELK"));
    m_ctx = std::make_unique<QPainter>();
    // Nothing has been drawn at this point, so the parts made so far are released and the pending
    // file is dropped.
    if (!m_ctx->begin(m_writer.get())) {
        m_ctx.reset();
        m_writer.reset();
        m_textMap.reset();
        file.cancelWriting();
        return failure();
    }
    m_ctx->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    m_fonts = std::make_unique<Fonts>(m_ctx.get(), m_writer.get());
    // Opened once and used as the base for each thumbnail's openat. If it cannot be opened the
    // report is still written, with empty frames.
    if (m_assets.thumbsDir)
        m_thumbsFd = ::open(QFile::encodeName(*m_assets.thumbsDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    // Counting starts afresh, so a second call numbers its pages from 1 again.
    m_page = 0;
    beginPage();
    cover();
    // A run superseded by a later run of the same card into the same folders has no section: the
    // cover counts that card by its newest run, and the sections say what the cover counts.
    for (const CardRecord *card : countedCards())
        cardSection(*card);
    verificationGuide();
    endPage();

    // Ending the painter completes the document while the fixer and the output still stand. The
    // parts are then released against the order of their making: the font cache points at the
    // painter, the painter at the writer, and the writer at the output.
    const bool drawn = m_ctx->end();
    m_fonts.reset();
    m_ctx.reset();
    m_writer.reset();
    m_textMap.reset();
    if (m_thumbsFd >= 0) {
        ::close(m_thumbsFd);
        m_thumbsFd = -1;
    }
    // The commit is what puts the file under its final name. After a failed drawing it is not
    // reached, and QSaveFile discards the pending file when it goes out of scope.
    if (!drawn || !file.commit())
        return failure();
    return {};
}

// ---- Page frame and shared drawing -------------------------------------------------------------

void ReportGenerator::beginPage()
{
    ++m_page;
    // The writer starts out with its first page open, so a page is asked for from the second on.
    if (m_page > 1)
        m_writer->newPage();
    // The cover draws its own band in place of the running header.
    if (m_page == 1) {
        m_y = M;
        return;
    }
    fill(QRectF(0, 0, W, 6), ink, 0);
    const ReportFace f = sys(8.5, W8::medium);
    // The title's box ends at 44 + 387 = 431, where the right-hand label's box begins, so a long
    // title is shortened instead of running into it.
    drawText(m_title, 44, 20, 387, f, sub, Align::left);
    drawText(QStringLiteral("拷卡报告"), 431, 20, 120, f, sub, Align::right);
    m_y = 46;
}

void ReportGenerator::endPage()
{
    fill(QRectF(44, H - footerH, 507, 0.8), ink, 0);
    double textX = 44;
    // The text moves right to leave six points after the icon, which ends at x = 64.
    if (m_assets.appIcon) {
        drawIcon(QRectF(44, 805, 20, 20));
        textX = 70;
    }
    drawText(QStringLiteral("ZELK · 生成于 ") + Fmt::dateTime(m_generated), textX, 810, 300, sys(7.5), sub, Align::left);
    fill(QRectF(531, 807, 20, 15), ink, 4);
    drawText(QString::number(m_page), 531, 809.5, 20, sys(8, W8::semibold), white, Align::center);
}

void ReportGenerator::newPage()
{
    // The footer carries the current page number, so it has to be drawn before the count moves on.
    // m_y is reset by this call; callers must take their positions after it.
    endPage();
    beginPage();
}

void ReportGenerator::fill(const QRectF &rect, const QColor &color, double radius)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    if (radius > 0)
        path.addRoundedRect(rect, radius, radius);
    else
        path.addRect(rect);
    m_ctx->fillPath(path, color);
}

double ReportGenerator::lineHeight(const ReportFace &face) const
{
    return (*m_fonts)(face).lineHeight;
}

void ReportGenerator::drawText(const QString &text, double x, double y, double width, const ReportFace &face,
                               const QColor &color, Align align)
{
    const Fonts::Font &f = (*m_fonts)(face);
    const QString line = oneLine(text);
    const QRectF box(x, y, width, f.lineHeight);
    // Most of the cost of a long report lies in short lines, so the single-layout way is tried
    // first; what it declines is shortened and drawn by the painter below.
    if (drawWholeLine(line, box, f.onDevice, color, align))
        return;
    const QFontMetricsF fm(f.font, m_writer.get());
    // Shortened in the middle, so a long file name keeps both its beginning and its extension.
    const QString shown = fm.elidedText(line, Qt::ElideMiddle, width);
    if (shown.isEmpty())
        return;
    // Noted as shown rather than as given: the shortened line holds an ellipsis the text did not
    // have.
    m_textMap->noteDrawn(shown);
    const Qt::Alignment h = align == Align::left ? Qt::AlignLeft : align == Align::right ? Qt::AlignRight : Qt::AlignHCenter;
    m_ctx->setFont(f.font);
    m_ctx->setPen(color);
    m_ctx->drawText(box, int(h | Qt::AlignTop | Qt::TextSingleLine), shown);
}

// Draws a line that fits its box exactly as QPainter::drawText places it, from one layout that
// both measures and draws it; the painter would shape the text twice, once to elide it and
// once to draw it. Draws nothing and returns false for a line that may need eliding or
// clipping, and for any case whose placement this does not reproduce.
bool ReportGenerator::drawWholeLine(const QString &line, const QRectF &box, const QFont &font, const QColor &color,
                                    Align align)
{
    // Trailing spaces count toward the eliding width but not the line's; U+009C separates
    // length variants the painter chooses between; right to left swaps the alignment.
    const Qt::LayoutDirection direction = m_ctx->layoutDirection();
    if (line.isEmpty() || line.back().isSpace() || line.contains(QChar(0x9C)) || direction == Qt::RightToLeft)
        return false;
    QTextLayout layout(line, font);
    layout.setCacheEnabled(true);
    QTextOption option;
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    // Wide enough that the text does not wrap. If some of it is still left over, the line is not a
    // single one and is declined.
    first.setLineWidth(0x01000000);
    first.setPosition(QPointF(0, 0));
    const bool oneLine = first.textLength() == line.size() && !layout.createLine().isValid();
    layout.endLayout();
    // A point of room: a line within that of the width is left to the painter's own elide test.
    const double advance = first.horizontalAdvance();
    // Unlike the advance, this is the width QTextLine uses for placing text within a line.
    const double natural = first.naturalTextWidth();
    // In a box 120 wide, a line passes with an advance of up to 119 and a natural width of up to
    // 118.
    if (!oneLine || advance + 1 > box.width() || natural + 2 > box.width())
        return false;
    // Where the painter would clip the line to its box.
    const double boundsX = align == Align::right ? box.width() - natural : align == Align::center ? (box.width() - natural) / 2 : 0;
    // This covers the height too: a line taller than its box is left to the painter, which clips
    // it.
    if (!box.contains(QRectF(box.x() + boundsX, box.y(), natural, first.height())))
        return false;
    // Noted after the last test, since a declined line is noted by drawText in the form it is
    // finally shown.
    m_textMap->noteDrawn(line);
    m_ctx->setPen(color);
    const double x = align == Align::right ? box.width() - advance : align == Align::center ? (box.width() - advance) / 2 : 0;
    first.draw(m_ctx.get(), QPointF(box.x() + x, box.y()));
    return true;
}

double ReportGenerator::measureLines(const QString &text, const ReportFace &face, double width, bool anyCharacter) const
{
    double height = 0;
    // Laid out just for its height; the layout itself is thrown away. drawLines has to be given
    // the same face, width and wrap mode for the result to hold.
    layoutParagraph(text, (*m_fonts)(face).font, m_writer.get(), width, anyCharacter, Qt::AlignLeft, &height);
    return height;
}

void ReportGenerator::drawLines(const QString &text, double x, double y, double width, const ReportFace &face,
                                const QColor &color, Align align, bool anyCharacter)
{
    const Qt::Alignment h = align == Align::left ? Qt::AlignLeft : align == Align::right ? Qt::AlignRight : Qt::AlignHCenter;
    double height = 0;
    auto layout = layoutParagraph(text, (*m_fonts)(face).font, m_writer.get(), width, anyCharacter, h, &height);
    // The raw text may hold newlines. They do no harm in the set, because control characters are
    // left out when the glyph tables are built.
    m_textMap->noteDrawn(text);
    m_ctx->setPen(color);
    layout->draw(m_ctx.get(), QPointF(x, y));
}

void ReportGenerator::drawIcon(const QRectF &rect)
{
    // Needs an icon to be present; both callers test for it first.
    m_ctx->drawImage(rect, *m_assets.appIcon);
}

void ReportGenerator::section(const QString &title, const QString &caption)
{
    // Asks for more than the heading takes, so that a title is not left alone at the foot of a
    // page.
    if (m_y + 80 > kLimit)
        newPage();
    m_y += 6;
    const ReportFace t = sys(17, W8::semibold);
    drawText(title, 44, m_y, kContentW, t, ink, Align::left);
    // The heading's height comes from the font in use, so a fallback font moves what follows
    // instead of overlapping it.
    m_y += lineHeight(t) + 2;
    const ReportFace c = sys(8, W8::bold);
    drawText(caption.toUpper(), 44, m_y, kContentW, c, accent, Align::left);
    m_y += lineHeight(c) + 10;
}

void ReportGenerator::kv(const QString &key, const QString &value, const std::optional<QColor> &valueColor,
                         bool monoValue)
{
    const ReportFace vf = monoValue ? mono(8.5) : sys(9.5, W8::semibold);
    // Values wrap where drawText would shorten them, so a long path is shown in full. Their column
    // runs from 182 to 539, twelve points inside the row.
    const double h = std::ceil(measureLines(value, vf, 357, true));
    // Seven points above and below the text, and at least 26 in all: a height of 12 gives a row of
    // 26, a height of 40 one of 54.
    const double a = std::max(h + 14, 26.0);
    if (m_y + a + 4 > kLimit)
        newPage();
    fill(QRectF(44, m_y, 507, a), rowBG, 5);
    drawText(key, 56, m_y + 7.5, 120, sys(9.5), sub, Align::left);
    drawLines(value, 182, m_y + (a - h) / 2, 357, vf, valueColor.value_or(ink), Align::right, true);
    m_y += a + 4;
}

// ---- Cover and guide ---------------------------------------------------------------------------

std::vector<const CardRecord *> ReportGenerator::countedCards() const
{
    // The pointers lead into m_cards, which must not change while they are in use.
    std::vector<const CardRecord *> all;
    for (const CardRecord &c : m_cards)
        all.push_back(&c);
    return countedCopies(all);
}

void ReportGenerator::cover()
{
    fill(QRectF(0, 0, W, 104), ink, 0);
    double brandX = 44;
    if (m_assets.appIcon) {
        drawIcon(QRectF(44, 24.5, 55, 55));
        brandX = 111;
    }
    drawText(QStringLiteral("ZELK"), brandX, 33, 145, sys(30, W8::bold), white, Align::left);
    drawText(QStringLiteral("拷卡报告"), 331, 34, 220, sys(17, W8::semibold), white, Align::right);
    drawText(QStringLiteral("OFFLOAD REPORT"), 331, 58, 220, sys(8, W8::bold), accent, Align::right);
    fill(QRectF(0, 104, W, 3), accent, 0);

    m_y = 134;
    const ReportFace titleFont = sys(28, W8::bold);
    // The title may take several lines here, so its height is measured with the same width and
    // wrap mode it is drawn with.
    const double titleH = measureLines(m_title, titleFont, kContentW, false);
    drawLines(m_title, 44, 134, kContentW, titleFont, ink, Align::left, false);
    m_y += std::ceil(titleH) + 6;

    if (!m_cards.empty()) {
        const QString first = Fmt::day(m_cards.front().start);
        const QString last = Fmt::day(m_cards.back().end);
        const ReportFace f = sys(10, W8::medium);
        // A report that begins and ends on one day shows that day once.
        drawText(first == last ? first : first + QStringLiteral(" – ") + last, 44, m_y, kContentW, f, sub, Align::left);
        m_y += lineHeight(f) + 12;
    }

    // A card run again into the same folders counts once, by its newest run; the time spent
    // takes every run.
    const std::vector<const CardRecord *> counted = countedCards();

    int64_t failed = 0;
    bool manifests = true;
    Unread unread;
    // From each card's one list of reasons, as its page says them.
    for (const CardRecord *card : counted)
        for (const Verdicts::CardReason &r : Verdicts::reasonsOf(*card)) {
            // Summed over the cards: 2 failed files on one and 1 on another are announced as 3.
            // The other kinds just need to occur once.
            failed += r.reason == Verdicts::Reason::filesFailed ? r.count : 0;
            manifests = manifests && r.reason != Verdicts::Reason::manifestNotWritten;
            unread.backups = unread.backups || r.reason == Verdicts::Reason::notReadBack;
            unread.card = unread.card || r.reason == Verdicts::Reason::notReadAgain;
        }
    // Every kind of reason the counted cards have, the worst first: a file that failed, a
    // manifest missing, then copies not read back.
    using Verdicts::Reason;
    const QString seeCards = QStringLiteral("，请查看各素材卡的说明");
    QStringList said;
    if (failed >= 1)
        said << QStringLiteral("有 ") + Verdicts::sentence(Reason::filesFailed, failed) + QStringLiteral("，请查看各素材卡的失败明细");
    if (!manifests)
        said << QStringLiteral("有素材卡的") + Verdicts::sentence(Reason::manifestNotWritten);
    if (unread.backups && unread.card)
        said << QStringLiteral("有素材卡") + Verdicts::sentence(Reason::notReadBack) + QStringLiteral("或")
                + Verdicts::sentence(Reason::notReadAgain);
    else if (unread.backups || unread.card)
        said << QStringLiteral("有素材卡") + Verdicts::sentence(unread.card ? Reason::notReadAgain : Reason::notReadBack) + seeCards;
    // Green stands only when no counted card gave a reason; a single one turns the whole banner
    // red.
    const QColor bannerColor = said.isEmpty() ? good : bad;
    const QString banner = said.isEmpty() ? QStringLiteral("✓  全部文件已通过 xxHash64 回读校验")
                                          : QStringLiteral("✕  ") + said.join(QStringLiteral("；"));
    const ReportFace bannerFace = sys(10.5, W8::semibold);
    const double bannerH = std::max(30.0, std::ceil(measureLines(banner, bannerFace, 477, false)) + 17);
    fill(QRectF(44, m_y, 507, bannerH), withAlpha(bannerColor, 0.12), 6);
    fill(QRectF(44, m_y, 4, bannerH), bannerColor, 2);
    drawLines(banner, 60, m_y + 8.5, 477, bannerFace, bannerColor, Align::left, false);
    m_y += bannerH + 14;

    section(QStringLiteral("任务总览"), QStringLiteral("Project Overview"));
    int64_t totalBytes = 0, fileCount = 0;
    double elapsed = 0;
    bool strict = false;
    QStringList parents;
    // Sizes and file counts take the counted cards, so a repeated run does not add its files
    // twice.
    for (const CardRecord *c : counted) {
        totalBytes += c->totalBytes;
        fileCount += int64_t(c->files.size());
    }
    for (const CardRecord &c : m_cards) {
        elapsed += c.elapsed();
        // One run with the strict second read is enough for the longer description of the method.
        strict = strict || c.strictVerify;
        for (const QString &d : c.destinations) {
            // Folders are listed by their parent, once each: "/media/a/Roll1" and "/media/a/Roll2"
            // both appear as "/media/a".
            const QString p = parentFolder(d);
            if (!parents.contains(p))
                parents << p;
        }
    }
    kv(QStringLiteral("素材卡数"), QString::number(counted.size()), std::nullopt, false);
    kv(QStringLiteral("总大小"), Fmt::bytes(totalBytes), std::nullopt, false);
    kv(QStringLiteral("文件总数"), QString::number(fileCount), std::nullopt, false);
    kv(QStringLiteral("累计备份用时"), Fmt::hms(elapsed), std::nullopt, false);
    kv(QStringLiteral("校验方式"),
       strict ? QStringLiteral("xxHash64 · 目标回读 + 源卡二次读取") : QStringLiteral("xxHash64 · 目标回读校验"),
       std::nullopt, false);
    kv(QStringLiteral("备份目的地"), parents.join(QLatin1Char('\n')), std::nullopt, false);
    if (!m_cards.empty())
        kv(QStringLiteral("操作电脑"), m_cards.back().hostName, std::nullopt, false);

    section(QStringLiteral("素材总览"), QStringLiteral("Clips Overview"));
    coverRow({QString(), QStringLiteral("素材片段"), QStringLiteral("时长"), QStringLiteral("文件数"), QStringLiteral("文件大小")}, true);
    const std::pair<MediaKind, QString> kinds[] = {
        {MediaKind::video, QStringLiteral("视频")}, {MediaKind::audio, QStringLiteral("声音")}, {MediaKind::other, QStringLiteral("其他")}};
    for (const auto &[kind, name] : kinds) {
        int64_t count = 0, bytes = 0;
        double duration = 0;
        for (const CardRecord *c : counted)
            for (const FileRecord &f : c->files) {
                if (f.kind != kind)
                    continue;
                ++count;
                bytes += f.size;
                // One duration that is not a number would spoil the whole sum, so it is left out,
                // as is a missing one; the file is still counted.
                if (f.clip && f.clip->duration && std::isfinite(*f.clip->duration))
                    duration += *f.clip->duration;
            }
        coverRow({name, QString::number(count), kind == MediaKind::other ? QStringLiteral("—") : Fmt::hms(duration),
                  QString::number(count), Fmt::bytes(bytes)},
                 false);
    }
}

void ReportGenerator::coverRow(const QStringList &cells, bool header)
{
    // The shares add up to 1 and divide 483 points, the row's 507 less 12 at either side, so the
    // last column ends at 539.
    static constexpr double fractions[] = {0.22, 0.19, 0.21, 0.17, 0.21};
    if (m_y + 30 > kLimit)
        newPage();
    if (!header)
        fill(QRectF(44, m_y, 507, 26), rowBG, 5);
    double x = 56;
    for (int i = 0; i < 5; ++i) {
        const double w = fractions[i] * 483;
        const bool plain = header || i == 0;
        // value() gives an empty text for a missing cell, so a short list leaves blanks.
        drawText(cells.value(i), x, m_y + 7.5, w, sys(header ? 8.5 : 9.5, plain ? W8::regular : W8::semibold),
                 plain ? sub : ink, i == 0 ? Align::left : Align::right);
        x += w;
    }
    m_y += 30;
}

namespace {

// The element that holds a file's xxHash64 in the manifests the cards' backups carry: MHL 1.1
// writes xxhash64be, ASC MHL xxh64; a report of both kinds names each with its format.
QString hashElementsNamed(const std::vector<CardRecord> &cards)
{
    bool mhl11 = false, asc = false;
    // A card that does not name its manifest format is taken as MHL 1.1, and so is a report
    // without cards.
    for (const CardRecord &c : cards)
        (c.manifestFormat.value_or(ManifestFormat::mhl11) == ManifestFormat::ascMHL ? asc : mhl11) = true;
    if (asc && mhl11)
        return QStringLiteral("xxhash64be（MHL 1.1）或 xxh64（ASC MHL）");
    return asc ? QStringLiteral("xxh64") : QStringLiteral("xxhash64be");
}

} // namespace

void ReportGenerator::verificationGuide()
{
    // Asks for more room than section() would, to keep the start of the instructions with their
    // heading.
    if (m_y + 100 > kLimit)
        newPage();
    section(QStringLiteral("如何自行复核"), QStringLiteral("Verify Your Backups"));
    const ReportFace body = sys(9.5);
    const QString intro = QStringLiteral("每个备份文件夹写入一份 .mhl 哈希清单，ASC MHL 清单在 ascmhl 文件夹内。打开终端，在备份文件夹中运行：");
    double h = measureLines(intro, body, kContentW, false);
    drawLines(intro, 44, m_y, kContentW, body, ink, Align::left, false);
    m_y += std::ceil(h) + 4;
    const ReportFace cmd = mono(10);
    drawText(QStringLiteral("xxhsum -H64 文件"), 56, m_y, 495, cmd, ink, Align::left);
    m_y += lineHeight(cmd) + 5;
    // The element names are gathered from all runs, including those the cover does not count,
    // because their backups may carry either kind of manifest.
    const QString outro = QStringLiteral("将“文件”替换为要复核的备份文件路径，把输出哈希与 .mhl 中该文件的 ") + hashElementsNamed(m_cards)
        + QStringLiteral(" 值比较。“已校验”表示每个文件都从备份盘回读，并与源卡的哈希比对一致。");
    h = measureLines(outro, body, kContentW, false);
    drawLines(outro, 44, m_y, kContentW, body, ink, Align::left, false);
    m_y += std::ceil(h);
}

// ---- Card section ------------------------------------------------------------------------------

void ReportGenerator::cardSection(const CardRecord &card)
{
    // Each card starts on a page of its own; this also closes the page before it.
    newPage();
    const ReportFace heading = sys(22, W8::bold);
    drawText(QStringLiteral("素材卡：") + card.cardName, 44, m_y, kContentW, heading, ink, Align::left);
    m_y += lineHeight(heading) + 2;
    const ReportFace caption = sys(8, W8::bold);
    drawText(QStringLiteral("OFFLOAD SUMMARY"), 44, m_y, kContentW, caption, accent, Align::left);
    m_y += lineHeight(caption) + 10;

    const std::vector<FileRecord> videos = card.filesOf(MediaKind::video);
    const std::vector<FileRecord> audios = card.filesOf(MediaKind::audio);
    const std::vector<FileRecord> failed = card.failedFiles();
    const QString total = QString::number(card.files.size());

    // Every reason, in the order the card's rows and its result note use, each with its cause
    // and its disks as the note says them.
    if (const QString verdicts = Verdicts::reasonsText(card, true); !verdicts.isEmpty())
        kv(QStringLiteral("校验结果"), QStringLiteral("✕ ") + verdicts, bad, false);
    else if (hasProblem(card))
        kv(QStringLiteral("校验结果"), unreadVerdict(unreadOf(card)), bad, false);
    else
        kv(QStringLiteral("校验结果"), QStringLiteral("✓ 全部通过（") + total + QStringLiteral(" 个文件）"), good, false);
    kv(QStringLiteral("总大小"), Fmt::bytes(card.totalBytes), std::nullopt, false);
    // The total includes files that are neither video nor audio, so the numbers in the brackets
    // may add up to less.
    QString count = total;
    if (!videos.empty() || !audios.empty()) {
        QStringList parts;
        if (!videos.empty())
            parts << QStringLiteral("视频 ") + QString::number(videos.size());
        if (!audios.empty())
            parts << QStringLiteral("音频 ") + QString::number(audios.size());
        count += QStringLiteral("（") + parts.join(QStringLiteral(" · ")) + QStringLiteral("）");
    }
    kv(QStringLiteral("文件数量"), count, std::nullopt, false);
    // Taken from all files of the card, not just its videos.
    if (const auto camera = mostCommonCamera(card.files))
        kv(QStringLiteral("摄影机"), *camera, std::nullopt, false);
    // Built from the video clips alone: the sound line below is the sound recorded in them, and
    // the video rows are compared with the same specification.
    const CommonSpec spec(videos);
    if (spec.video)
        kv(QStringLiteral("画面"), *spec.video, std::nullopt, false);
    if (spec.color)
        kv(QStringLiteral("色彩"), *spec.color, std::nullopt, false);
    if (spec.audio)
        kv(QStringLiteral("声音"), *spec.audio, std::nullopt, false);
    kv(QStringLiteral("开始时间"), Fmt::dateTime(card.start), std::nullopt, false);
    kv(QStringLiteral("备份用时"), Fmt::hms(card.elapsed()), std::nullopt, false);
    kv(QStringLiteral("源路径"), card.sourcePath, std::nullopt, false);
    // Without a backup known to be unread the plain list is used, even if something else, such as
    // the card's second read, kept the card from being proven.
    if (card.readBackFromDrives() || card.unreadBackups().isEmpty()) {
        kv(QStringLiteral("备份目的地"), card.destinations.join(QLatin1Char('\n')), std::nullopt, false);
    } else {
        // Which backups were read back from their drives and which were not, one line each.
        QStringList lines;
        // The index ties a destination to its read-back result, so both have to keep the same
        // order.
        for (qsizetype i = 0; i < card.destinations.size(); ++i)
            lines << card.destinations[i] + (card.readBackOn(i) ? QStringLiteral("  ✓ 已回读") : QStringLiteral("  ✕ 未回读"));
        kv(QStringLiteral("备份目的地"), lines.join(QLatin1Char('\n')), bad, false);
    }
    // The name of the first manifest stands for all of them; its folder is left out.
    if (!card.mhlFiles.isEmpty())
        kv(QStringLiteral("哈希清单 (MHL)"), lastComponent(card.mhlFiles.first()), std::nullopt, false);

    // Each such drive's why and what to do, in the card's own box, before the failed files; the
    // card's own second read is no read-back.
    const QString cardPrefix = card.sourcePath + QStringLiteral("：");
    for (const QString &why : card.notReadBack.value_or(QStringList()))
        kv(!card.sourcePath.isEmpty() && why.startsWith(cardPrefix) ? QStringLiteral("第二次读取") : QStringLiteral("未回读"), why, bad, false);

    if (!failed.empty()) {
        section(QStringLiteral("失败明细"), QStringLiteral("Failed Files"));
        const ReportFace msgFont = sys(8.5);
        for (const FileRecord &f : failed) {
            const QString message = f.error ? *f.error : QStringLiteral("未知错误");
            const double mh = std::ceil(measureLines(message, msgFont, 483, false));
            // The message starts 22 points below the top of the box and has 8 left under it, which
            // makes the 30. Its height is measured first so that box and text move to the next
            // page together.
            const double b = mh + 30;
            if (m_y + b + 4 > kLimit)
                newPage();
            fill(QRectF(44, m_y, 507, b), withAlpha(bad, 0.08), 5);
            drawText(f.relPath, 56, m_y + 7, 483, sys(9.5, W8::semibold), bad, Align::left);
            drawLines(message, 56, m_y + 22, 483, msgFont, ink, Align::left, false);
            m_y += b + 4;
        }
    }

    if (!videos.empty()) {
        // More than section() asks for, because the column names follow the heading and should not
        // be parted from the list.
        if (m_y + 136 > kLimit)
            newPage();
        section(QStringLiteral("视频素材列表"), QStringLiteral("Video Clips"));
        videoHeader();
        for (const FileRecord &f : videos) {
            const double h = rowHeight(f, spec);
            // Tested here and not in videoRow, because a new page has to repeat the column names
            // before the row is drawn. The 4 is the gap videoRow adds after itself.
            if (m_y + h + 4 > kLimit) {
                newPage();
                videoHeader();
            }
            videoRow(card, f, spec);
        }
    }

    if (!audios.empty()) {
        section(QStringLiteral("音频素材列表"), QStringLiteral("Audio Clips"));
        for (const FileRecord &f : audios)
            compactRow(card, f, true);
    }

    const std::vector<FileRecord> others = card.filesOf(MediaKind::other);
    if (!others.empty()) {
        section(QStringLiteral("其他文件"), QStringLiteral("Other Files"));
        for (const FileRecord &f : others)
            compactRow(card, f, false);
    }
}

void ReportGenerator::videoHeader()
{
    const ReportFace f = sys(8, W8::semibold);
    // The positions follow the columns of videoRow and have to change together with them. The
    // status label ends at 499 + 44 = 543, as the mark does at 483 + 60.
    drawText(QStringLiteral("片段"), 124, m_y, 150, f, sub, Align::left);
    drawText(QStringLiteral("开始时码"), 306, m_y, 80, f, sub, Align::left);
    drawText(QStringLiteral("时长"), 390, m_y, 60, f, sub, Align::left);
    drawText(QStringLiteral("大小"), 456, m_y, 50, f, sub, Align::right);
    drawText(QStringLiteral("状态"), 499, m_y, 44, f, sub, Align::right);
    m_y += 14;
}

void ReportGenerator::videoRow(const CardRecord &card, const FileRecord &file, const CommonSpec &spec)
{
    // The same height cardSection used for its page test, so the row drawn is the row that was
    // found to fit.
    const double h = rowHeight(file, spec);
    const double top = m_y;
    fill(QRectF(44, top, 507, h), rowBG, 5);
    drawThumbnail(file, top);

    const std::optional<ClipInfo> &clip = file.clip;
    drawText(lastComponent(file.relPath), 124, top + 10, 170, sys(9, W8::semibold), ink, Align::left);
    drawText(file.hash.isEmpty() ? QStringLiteral("—") : file.hash, 124, top + 23, 170, mono(7), sub, Align::left);
    drawText(clip && clip->startTimecode ? *clip->startTimecode : QStringLiteral("—"), 306, top + 10, 80, mono(8.5), ink,
             Align::left);
    if (clip && clip->audioTimecode)
        drawText(QStringLiteral("LTC ") + *clip->audioTimecode, 306, top + 23, 80, mono(7), sub, Align::left);
    // A duration that is missing or not finite shows as a dash.
    const bool hasDuration = clip && clip->duration && std::isfinite(*clip->duration);
    drawText(hasDuration ? Fmt::timecode(*clip->duration, clip->fps) : QStringLiteral("—"), 390, top + 10, 64, mono(8.5),
             ink, Align::left);
    drawText(Fmt::bytes(file.size), 456, top + 10, 50, sys(8.5), ink, Align::right);
    statusMark(card, file, 483, top + 10.5);
    const QStringList diffs = spec.differences(clip);
    // Below the digest line, inside the 46-point row: drawn over the digest it could not be read.
    if (!diffs.isEmpty())
        drawText(QStringLiteral("规格不同：") + diffs.join(QStringLiteral(" · ")), 124, top + 34, 417, sys(7.5), accent,
                 Align::left);
    const double d = digestBlock(file);
    // Placed from the bottom of the row up. With two digests h is 71 and d is 25, so the lines
    // start at 44 and 55 points below the top, clear of the differences at 34.
    drawAdditionalHashes(file, 124, top + h - d - 2, 417);
    m_y += h + 4;
}

void ReportGenerator::drawThumbnail(const FileRecord &file, double top)
{
    const QRectF frame(49, top + 5, thumbW, thumbH);
    // Drawn first, so a clip without a readable thumbnail still shows a dark frame and the text
    // columns stay aligned.
    fill(frame, ink, 3);
    if (!file.clip || !file.clip->thumbnail || m_thumbsFd < 0)
        return;
    const QImage image = readThumbnail(m_thumbsFd, *file.clip->thumbnail, frame.size());
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return;
    // The larger ratio fills the frame and the excess is cut off evenly: a 300 x 150 image in a 50
    // x 50 frame is drawn at 100 x 50, with 25 points hidden on either side.
    const double scale = std::max(thumbW / image.width(), thumbH / image.height());
    const QSizeF size(image.width() * scale, image.height() * scale);
    const QRectF target(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
                        size.height());
    // The clip path would otherwise stay in force and hide the rest of the page.
    m_ctx->save();
    QPainterPath clipPath;
    clipPath.addRoundedRect(frame, 3, 3);
    m_ctx->setClipPath(clipPath);
    m_ctx->setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_ctx->setOpacity(1);
    m_ctx->drawImage(target, image);
    m_ctx->restore();
}

void ReportGenerator::compactRow(const CardRecord &card, const FileRecord &file, bool audio)
{
    QStringList timecodes;
    const std::optional<ClipInfo> &clip = file.clip;
    if (audio && clip) {
        if (clip->startTimecode) {
            // The label depends on whether the clip gives a frame rate for its timecode; an
            // assumed rate is written out after it as an estimate.
            QString line = (clip->timecodeFrameRate ? QStringLiteral("BWF") : QStringLiteral("时码")) + QLatin1Char(' ')
                + *clip->startTimecode;
            if (clip->timecodeFrameRateAssumed.value_or(false) && clip->timecodeFrameRate)
                line += QStringLiteral("（估计 ") + Fmt::fps(*clip->timecodeFrameRate) + QStringLiteral(" fps）");
            timecodes << line;
        }
        if (clip->audioTimecode) {
            QString line = QStringLiteral("LTC ") + *clip->audioTimecode;
            if (clip->audioTimecodeChannel)
                line += QStringLiteral(" · CH ") + QString::number(*clip->audioTimecodeChannel);
            timecodes << line;
        }
    }
    // Both timecodes share one line, so the block is 13 points high whether there is one or two.
    const double tcBlock = timecodes.isEmpty() ? 0 : 13;
    // With a timecode and two digests this is 13 + 32 + 25 = 70; with neither it is 32.
    const double r = tcBlock + 32 + digestBlock(file);
    if (m_y + r + 3 > kLimit)
        newPage();
    const double top = m_y;
    fill(QRectF(44, top, 507, r), rowBG, 5);
    // Audio clips show just their name, other files their whole path on the card.
    drawText(audio ? lastComponent(file.relPath) : file.relPath, 56, top + 5, 253.5, sys(9, W8::semibold), ink, Align::left);
    drawText(QStringLiteral("xxHash64  ") + (file.hash.isEmpty() ? QStringLiteral("—") : file.hash), 56, top + 18, 253.5,
             mono(7), sub, Align::left);

    QStringList facts{Fmt::bytes(file.size)};
    // Sound facts follow the size for audio rows; a row of another kind shows the size alone. A
    // fact the clip lacks is left out without a placeholder.
    if (audio && clip) {
        if (clip->duration && std::isfinite(*clip->duration))
            facts << Fmt::hms(*clip->duration);
        if (known(clip->audioCodec))
            facts << *clip->audioCodec;
        if (clip->sampleRate)
            if (const auto hz = truncated(*clip->sampleRate))
                facts << QString::number(*hz) + QStringLiteral(" Hz");
        if (clip->channels)
            facts << QString::number(*clip->channels) + QStringLiteral(" 声道");
    }
    drawText(facts.join(QStringLiteral("  ·  ")), 297.5, top + 5, 241.5, sys(8.5), ink, Align::right);
    statusMark(card, file, 479, top + 18);
    if (!timecodes.isEmpty())
        drawText(timecodes.join(QStringLiteral("    ")), 56, top + 30, 483, mono(7.5), sub, Align::left);
    // The digests start 30 points below the top, or 43 when a timecode line stands above them.
    drawAdditionalHashes(file, 56, top + 30 + tcBlock, 483);
    m_y += r + 3;
}

// Verified only where every backup's copy was read back from its drive; the card's backup lines
// say which were not.
void ReportGenerator::statusMark(const CardRecord &card, const FileRecord &file, double x, double y)
{
    const bool failed = file.status == FileStatus::failed;
    const bool verified = card.verifiedEverywhere(file);
    // The last wording covers a file that did not fail but was not verified on every backup; it is
    // red as well, since green needs the full proof. The mark is aligned to the right edge, x +
    // 60.
    drawText(failed ? QStringLiteral("✕ 失败") : verified ? QStringLiteral("✓ 已校验") : QStringLiteral("✕ 未回读"), x, y, 60,
             sys(8, W8::semibold), verified ? good : bad, Align::right);
}

void ReportGenerator::drawAdditionalHashes(const FileRecord &file, double x, double y, double width)
{
    if (!file.additionalHashes)
        return;
    // A fixed order, so the digests appear alike in each row whatever the order of the container.
    const std::pair<AdditionalHashAlgorithm, QString> order[] = {
        {AdditionalHashAlgorithm::md5, QStringLiteral("MD5")}, {AdditionalHashAlgorithm::sha1, QStringLiteral("SHA-1")}};
    for (const auto &[algorithm, name] : order) {
        const auto it = file.additionalHashes->find(algorithm);
        if (it == file.additionalHashes->end())
            continue;
        drawText(name + QStringLiteral("  ") + it->second, x, y, width, mono(7.5), sub, Align::left);
        // The step digestBlock reckons with. An absent digest takes no line, which is how it is
        // counted there.
        y += 11;
    }
}
