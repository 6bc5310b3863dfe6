#include "platform/FolderChooser.h"

ViewFolderChooser::~ViewFolderChooser() = default;

void ViewFolderChooser::choose(const Request &request, Done done)
{
    if (m_done)
        std::exchange(m_done, {})({});
    m_done = std::move(done);
    Q_EMIT openChanged();
    Q_EMIT requested(request.prompt, request.multiple, request.canCreate, request.start);
}

void ViewFolderChooser::answer(const QList<QUrl> &folders)
{
    if (!m_done)
        return;
    // Taken first: the answer may start the next request.
    Done done = std::exchange(m_done, {});
    Q_EMIT openChanged();
    done(folders);
}
