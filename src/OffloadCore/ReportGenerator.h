#pragma once
// The offload report of one or more cards: one PDF of A4 pages (595 x 842 points), a cover
// with the overview of all cards, one section per card, and a closing guide to checking a
// backup by hand. One generator draws one report, synchronously, on its caller's thread.
// No text it draws depends on the process locale.
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "Models.h"
#include "Result.h"

class QPainter;
class QPdfWriter;
class QFont;
class QColor;
class QRectF;
struct ReportFace;

class ReportGenerator {
public:
    struct Assets {
        std::optional<QImage> appIcon;     // drawn on the cover and in every footer
        std::optional<QString> thumbsDir;  // the history's Thumbnails folder
    };

    // The video, colour and audio lines most of a card's clips share.
    struct CommonSpec {
        std::optional<QString> video;
        std::optional<QString> color;
        std::optional<QString> audio;

        CommonSpec() = default;
        explicit CommonSpec(const std::vector<FileRecord> &files);

        // Highest count wins; equal counts go to the smaller text (code points after NFC).
        static std::optional<QString> mostCommon(const std::vector<std::optional<QString>> &texts);
        static std::optional<QString> videoLine(const ClipInfo &clip);
        static std::optional<QString> colorLine(const ClipInfo &clip);
        static std::optional<QString> audioLine(const ClipInfo &clip);
        // The clip's lines, in the order video, colour, audio, that differ from the common ones.
        QStringList differences(const std::optional<ClipInfo> &clip) const;
    };

    ReportGenerator(QString title, std::vector<CardRecord> cards, Assets assets = {});
    ~ReportGenerator();
    ReportGenerator(const ReportGenerator &) = delete;
    ReportGenerator &operator=(const ReportGenerator &) = delete;

    // Writes the whole report to path; the file appears only once it is complete.
    Result<void> write(const QString &path);

    // The cards in report order: by start, equal starts in the caller's order.
    const std::vector<CardRecord> &cards() const { return m_cards; }

    // Camera make and model of most clips, as "Make Model" unless the model already starts
    // with the make; models that differ only in letter case count as one.
    static std::optional<QString> mostCommonCamera(const std::vector<FileRecord> &files);
    // Height of a video row: 46 points plus 11 per additional digest and 3 when there is one.
    static double rowHeight(const FileRecord &file, const CommonSpec &spec);

    static constexpr double W = 595;
    static constexpr double H = 842;
    static constexpr double M = 44;
    static constexpr double footerH = 46;
    static constexpr double thumbW = 64;
    static constexpr double thumbH = 36;

private:
    class TextMapFixer;
    class Fonts;
    enum class Align { left, center, right };

    void beginPage();
    void endPage();
    void newPage();
    void fill(const QRectF &rect, const QColor &color, double radius);
    double lineHeight(const ReportFace &face) const;
    void drawText(const QString &text, double x, double y, double width, const ReportFace &face,
                  const QColor &color, Align align);
    bool drawWholeLine(const QString &line, const QRectF &box, const QFont &font, const QColor &color, Align align);
    double measureLines(const QString &text, const ReportFace &face, double width, bool anyCharacter) const;
    void drawLines(const QString &text, double x, double y, double width, const ReportFace &face,
                   const QColor &color, Align align, bool anyCharacter);
    void drawIcon(const QRectF &rect);
    void section(const QString &title, const QString &caption);
    void kv(const QString &key, const QString &value, const std::optional<QColor> &valueColor, bool monoValue);

    // The cards' runs the report counts and shows: of one card's runs into the same folders, the newest.
    std::vector<const CardRecord *> countedCards() const;
    void cover();
    void coverRow(const QStringList &cells, bool header);
    void verificationGuide();

    void cardSection(const CardRecord &card);
    void videoHeader();
    void videoRow(const CardRecord &card, const FileRecord &file, const CommonSpec &spec);
    void drawThumbnail(const FileRecord &file, double top);
    void compactRow(const CardRecord &card, const FileRecord &file, bool audio);
    void statusMark(const CardRecord &card, const FileRecord &file, double x, double y);
    void drawAdditionalHashes(const FileRecord &file, double x, double y, double width);

    QString m_title;
    std::vector<CardRecord> m_cards;
    Assets m_assets;
    std::unique_ptr<QPdfWriter> m_writer;
    std::unique_ptr<QPainter> m_ctx;   // exists only while write() runs
    std::unique_ptr<TextMapFixer> m_textMap;
    std::unique_ptr<Fonts> m_fonts;    // exists only while write() runs
    int m_thumbsFd = -1;               // the thumbnails folder, open while write() runs
    double m_y = 0;
    int m_page = 0;
    QDateTime m_generated;
};
