// Reports and the file manager: exporting the PDF report of cards, opening folders.
#include "CardHistory.h"

#include "HistoryStore.h"
#include "ReportGenerator.h"
#include "Res.h"
#include "platform/FileManager.h"
#include "platform/MainThread.h"
#include "platform/PortalSavePanel.h"
#include "ui/Window.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// The overlay stays up at least this long, then this long in its done state.
constexpr int kReportMinimumMs = 1700;
constexpr int kReportDoneMs = 900;

} // namespace

// Takes either a record's map or a bare id: anything that doesn't convert to a filled map is read
// as the id itself. Text that is no UUID gives null. The pointer leads into m_records, so use it
// before the records can change.
const CardRecord *CardHistory::historyRecord(const QVariant &record) const
{
    const QVariantMap map = record.toMap();
    const QVariant id = map.isEmpty() ? record : map.value(QStringLiteral("id"));
    const QUuid uuid = QUuid::fromString(id.toString());
    if (uuid.isNull())
        return nullptr;
    const auto it = std::find_if(m_records.begin(), m_records.end(), [&](const CardRecord &r) { return r.id == uuid; });
    return it == m_records.end() ? nullptr : &*it;
}

// ---- Report export ----

ViewSavePanel *CardHistory::savePanelObject()
{
    if (!m_viewSavePanel)
        m_viewSavePanel = std::make_shared<ViewSavePanel>([this]() -> FolderChooser & { return m_desktop.ownFolderChooser(); },
                                                          [this] { return m_desktop.folderPlaces(); });
    return m_viewSavePanel.get();
}

SavePanel &CardHistory::savePanel()
{
    if (!m_savePanel) {
        // Called for its effect: both branches below need m_viewSavePanel to be set. The
        // environment variable is read only when no panel has been made yet, so changing it later
        // does nothing to an existing one.
        savePanelObject();
        // The desktop's save dialog where a portal answers, else ZELK's own chooser with a name
        // field; ZELK's own choosers throughout where a desktop's portal misbehaves.
        if (qEnvironmentVariable("ZELK_FOLDER_CHOOSER") == QLatin1String("zelk"))
            m_savePanel = m_viewSavePanel;
        else
            m_savePanel = std::make_shared<PortalSavePanel>(QDBusConnection::sessionBus(), m_viewSavePanel);
    }
    return *m_savePanel;
}

QVariant CardHistory::reportValue() const
{
    // A null pointer in the variant, not an invalid variant, so QML sees null when no export is
    // under way.
    if (!m_report)
        return QVariant::fromValue(nullptr);
    return QVariantMap{{QStringLiteral("title"), m_report->title},
                       {QStringLiteral("cards"), qint64(m_report->cards)},
                       {QStringLiteral("files"), qint64(m_report->files)},
                       {QStringLiteral("done"), m_report->done}};
}

// m_report is replaced before either signal goes out, so a listener reads the new state.
// reportChanged follows each call, reportShown only when the export appears or goes away; the step
// to done sends the first alone.
void CardHistory::setReport(std::optional<ReportJob> report)
{
    const bool wasPresent = m_report.has_value();
    m_report = std::move(report);
    Q_EMIT reportChanged();
    if (wasPresent != m_report.has_value())
        Q_EMIT reportShown(m_report.has_value());
}

void CardHistory::exportReport(const QString &title, const QVariantList &cards)
{
    // Ids are kept instead of pointers, because the records may change while the save panel is
    // open. Cards not in the history drop out here.
    QList<QUuid> ids;
    for (const QVariant &c : cards)
        if (const CardRecord *r = historyRecord(c))
            ids << r->id;
    exportReport(title, ids);
}

void CardHistory::exportReport(const QString &title, const QList<QUuid> &records)
{
    // Keeps the save panel from opening for nothing. drawReport() tests both conditions again,
    // since records may go or another export may start before the panel answers.
    const bool any = std::any_of(m_records.begin(), m_records.end(), [&](const CardRecord &r) { return records.contains(r.id); });
    if (!any || m_report)
        return;
    // With a path given by the environment no panel is shown, and the finished report is not
    // opened.
    if (qEnvironmentVariableIsSet("ZELK_REPORT_PATH")) {
        drawReport(title, records, qEnvironmentVariable("ZELK_REPORT_PATH"), false);
        return;
    }
    QPointer<CardHistory> self(this);
    savePanel().choose({title + QStringLiteral("_拷卡报告.pdf"), {QStringLiteral("PDF (*.pdf)")}, QStringLiteral("导出报告"),
                        ViewSavePanel::startFolder()},
                        [self, title, records](const std::optional<QUrl> &file) {
                            // The panel may answer after the history is gone, hence the QPointer.
                            // No file means no export, and a URL that isn't local has no path to
                            // write to.
                            if (!self || !file || !file->isLocalFile())
                                return;
                            // PDF only: a name typed without the suffix gets it.
                            QString path = file->toLocalFile();
                            // The suffix is compared without case: "a.PDF" stays as it is, "a.txt"
                            // becomes "a.txt.pdf".
                            if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
                                path += QLatin1String(".pdf");
                            self->drawReport(title, records, path, true);
                        });
}

// The export under way: the records are copied off the history a few per turn of the event
// loop, so a long history never holds up a frame, then drawn on the report thread.
struct CardHistory::ReportDrawing {
    QString title;
    QList<QUuid> ids;
    // Index into `ids` of the next record to copy; it also moves past ids no longer found, so the
    // copying always comes to an end.
    qsizetype next = 0;
    // Copies in the order of `ids`. The report thread moves them out, so they are not to be read
    // once the drawing has begun.
    std::vector<CardRecord> cards;
    QString path;
    bool open = false;
    QElapsedTimer began;
};

void CardHistory::drawReport(const QString &title, const QList<QUuid> &records, const QString &path, bool open)
{
    if (m_report)
        return;
    // Counted from the history as it stands now, for the overlay; a record deleted during the
    // copying still counts in these numbers.
    int64_t cards = 0, files = 0;
    for (const CardRecord &r : m_records)
        if (records.contains(r.id)) {
            ++cards;
            files += int64_t(r.files.size());
        }
    if (cards == 0)
        return;
    auto drawing = std::make_shared<ReportDrawing>();
    drawing->title = title;
    drawing->ids = records;
    drawing->path = path;
    drawing->open = open;
    drawing->began.start();
    // From here m_report is set and turns away any further export, until a failure or the end of
    // the done state clears it.
    setReport(ReportJob{title, cards, files, false});
    m_drawingReport = true;
    copyReportCards(drawing);
}

void CardHistory::copyReportCards(const std::shared_ptr<ReportDrawing> &drawing)
{
    constexpr int kTurnMs = 4;
    QElapsedTimer turn;
    turn.start();
    // The time is checked between records, so one large record can overrun the 4 ms. Each record
    // is looked up afresh by id, because m_records may have changed since the last turn.
    while (drawing->next < drawing->ids.size() && turn.elapsed() < kTurnMs) {
        const QUuid &id = drawing->ids[drawing->next++];
        // A record deleted meanwhile is left out.
        const auto it = std::find_if(m_records.begin(), m_records.end(), [&](const CardRecord &r) { return r.id == id; });
        if (it != m_records.end())
            drawing->cards.push_back(*it);
    }
    if (drawing->next < drawing->ids.size()) {
        // A timer of 0 ms lets waiting events run first. With `this` as its context, the call is
        // dropped if the history is destroyed meanwhile.
        QTimer::singleShot(0, this, [this, drawing] { copyReportCards(drawing); });
        return;
    }
    const QString thumbs = QDir(m_store->dir()).filePath(QStringLiteral("Thumbnails"));
    m_reportPool.setMaxThreadCount(1);
    // The drawing touches nothing of the model; the pool is waited for before the model goes.
    (void)QtConcurrent::run(&m_reportPool, [this, drawing, thumbs] {
        // The generator lives only inside this inner lambda, so it is destroyed on the pool thread
        // before the result is posted. reportDrawn() then runs on the main thread, where the model
        // and its signals belong.
        auto written = [&] {
            ReportGenerator generator(drawing->title, std::move(drawing->cards), {Res::image(QStringLiteral("app_icon")), thumbs});
            return std::make_shared<Result<void>>(generator.write(drawing->path));
        }();
        MainThread::post(this, [this, written, drawing] { reportDrawn(*written, drawing); });
    });
}

void CardHistory::reportDrawn(const Result<void> &written, const std::shared_ptr<ReportDrawing> &drawing)
{
    m_drawingReport = false;
    if (!written) {
        // The overlay goes before the alert comes, and m_report is free again for another try.
        setReport(std::nullopt);
        m_window.setAlert(QStringLiteral("导出报告失败：") + written.error().errorDescription());
        return;
    }
    // Tops up what the export took to the minimum: after 500 ms it waits another 1200, after 2300
    // ms not at all. The clock started in drawReport(), so the copying counts too.
    const qint64 wait = std::max<qint64>(0, kReportMinimumMs - drawing->began.elapsed());
    QTimer::singleShot(wait, this, [this, path = drawing->path, open = drawing->open] {
        if (m_report) {
            ReportJob done = *m_report;
            done.done = true;
            setReport(done);
        }
        // The done state is held for its own time, then the overlay is cleared before the file
        // opens. Only here does m_report become empty after a success, so a new export is refused
        // until then.
        QTimer::singleShot(kReportDoneMs, this, [this, path, open] {
            setReport(std::nullopt);
            if (open)
                m_desktop.fileManager().open(QUrl::fromLocalFile(path));
        });
    });
}

// ---- The file manager ----

void CardHistory::openFolder(const QString &path)
{
    if (!path.isEmpty())
        m_desktop.fileManager().open(QUrl::fromLocalFile(path));
}

void CardHistory::revealHistoryFolder()
{
    // cleanPath() drops a trailing slash, so the URL names the folder itself as the item to
    // reveal.
    m_desktop.fileManager().reveal({QUrl::fromLocalFile(QDir::cleanPath(m_store->dir()))});
}
