#include "platform/SavePanel.h"

#include <QDir>
#include <QStandardPaths>

ViewSavePanel::~ViewSavePanel() = default;

void ViewSavePanel::choose(const Request &request, Done done)
{
    if (m_done)
        std::exchange(m_done, {})(std::nullopt);
    m_done = std::move(done);
    Q_EMIT openChanged();
    Q_EMIT requested(request.start.isEmpty() ? startFolder() : request.start, request.suggestedName,
                     request.nameFilters, request.title);
}

void ViewSavePanel::answer(const QUrl &file)
{
    if (!m_done)
        return;
    // Taken first: the answer may start the next request.
    Done done = std::exchange(m_done, {});
    Q_EMIT openChanged();
    done(file.isEmpty() ? std::nullopt : std::optional<QUrl>(file));
}

QUrl ViewSavePanel::startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(QDir(documents).exists() ? documents : QDir::homePath());
}
