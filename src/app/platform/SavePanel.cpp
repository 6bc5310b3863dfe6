/*
 * Puts a save question to the folder chooser and hands the caller one file or none. choose() keeps
 * the caller's callback in m_done, which also marks the panel as open, and builds the chooser's
 * request. The chooser's reply, a cancel and a missing chooser all end in answer(), which
 * completes the name and calls back.
 */
#include "platform/SavePanel.h"

#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>

ViewSavePanel::ViewSavePanel(std::function<FolderChooser &()> chooser,
                             std::function<QList<FolderChooser::Place>()> places, QObject *parent)
    : QObject(parent), m_chooser(std::move(chooser)), m_places(std::move(places))
{
}

ViewSavePanel::~ViewSavePanel() = default;

void ViewSavePanel::choose(const Request &request, Done done)
{
    if (m_done)
        std::exchange(m_done, {})(std::nullopt);
    m_done = std::move(done);
    // Only the first filter's first pattern counts: "Images (*.png *.jpg)" gives ".png", while
    // "All (*)" gives no suffix and the name stays as typed.
    static const QRegularExpression suffix(QStringLiteral("\\*(\\.[A-Za-z0-9]+)"));
    const auto m = suffix.match(request.nameFilters.value(0));
    m_suffix = m.hasMatch() ? m.captured(1) : QString();
    Q_EMIT openChanged();
    if (!m_chooser)
        return answer({});
    FolderChooser::Request ask;
    ask.prompt = request.title.isEmpty() ? QStringLiteral("保存") : request.title;
    ask.canCreate = true;
    ask.start = request.start.isEmpty() ? startFolder() : request.start;
    if (m_places)
        ask.places = m_places();
    if (ask.places.isEmpty())
        ask.places = {{QStringLiteral("主目录"), QDir::homePath(), QStringLiteral("home")}};
    ask.fileName = request.suggestedName;
    // The files of the kinds offered are listed beside the folders: a name taken shows.
    static const QRegularExpression pattern(QStringLiteral("\\*\\.[A-Za-z0-9]+"));
    for (const QString &filter : request.nameFilters)
        for (auto it = pattern.globalMatch(filter); it.hasNext();)
            ask.fileFilters << it.next().captured(0);
    // Only this question's answer counts: a newer one has replaced it in the chooser.
    const quint64 asked = ++m_asked;
    // If question 2 opens before question 1 is answered, m_asked is 2 and a late reply carrying 1
    // is dropped.
    QPointer<ViewSavePanel> self(this);
    m_chooser().choose(ask, [self, asked](const QList<QUrl> &files) {
        if (self && asked == self->m_asked)
            self->answer(files.value(0));
    });
}

void ViewSavePanel::answer(const QUrl &chosen)
{
    if (!m_done)
        return;
    QUrl file = chosen;
    // With ".pdf", "report" becomes "report.pdf" and "report.PDF" stays; an empty URL is left
    // empty, as it means cancel.
    if (!file.isEmpty() && !m_suffix.isEmpty() && !file.fileName().endsWith(m_suffix, Qt::CaseInsensitive))
        file = QUrl::fromLocalFile(file.toLocalFile() + m_suffix);
    // Taken first: the answer may start the next request.
    Done done = std::exchange(m_done, {});
    // m_done is already empty here, so listeners reading isOpen() see false.
    Q_EMIT openChanged();
    done(file.isEmpty() ? std::nullopt : std::optional<QUrl>(file));
}

QUrl ViewSavePanel::startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(QDir(documents).exists() ? documents : QDir::homePath());
}
