/*
 * Holds one folder request at a time for the views and hands their answer to the caller's
 * callback. A stored callback is what makes the chooser open: choosing stores it, then signals the
 * views, and answering takes it out before running it. The rest turns paths and places into names
 * a user can tell apart.
 */
#include "platform/FolderChooser.h"

#include <QDir>
#include <QHash>
#include <QVariantMap>

namespace {
// Two places that would read the same (two drives of one label) are told apart by where each is
// mounted, as set-up's offers are.
QList<FolderChooser::Place> toldApart(QList<FolderChooser::Place> places)
{
    // Counted before any name changes, so both of two places named Card get their path, not just
    // the second.
    QHash<QString, int> names;
    for (const FolderChooser::Place &p : places)
        ++names[p.name];
    for (FolderChooser::Place &p : places)
        if (names.value(p.name) > 1)
            p.name += QStringLiteral(" · ") + QDir::cleanPath(p.path);
    return places;
}
} // namespace

ViewFolderChooser::~ViewFolderChooser() = default;

void ViewFolderChooser::choose(const Request &request, Done done)
{
    // The older request ends with an empty list, the same answer as a cancel.
    if (m_done)
        std::exchange(m_done, {})({});
    m_request = request;
    m_request.places = toldApart(request.places);
    // Stored before the signals, because isOpen reads it when the views react.
    m_done = std::move(done);
    Q_EMIT openChanged();
    Q_EMIT requested(request.prompt, request.multiple, request.canCreate, request.start);
}

QString FolderChooser::pickedLabel(const QString &path, const QList<Place> &places)
{
    const QString clean = QDir::cleanPath(path);
    const Place *best = nullptr;
    for (const Place &p : places) {
        const QString root = QDir::cleanPath(p.path);
        // The root folder would hold any path and so tell nothing apart.
        if (p.path.isEmpty() || root == QLatin1String("/"))
            continue;
        // The added slash keeps /media/card10 from counting as inside /media/card1. Of nested
        // places the longest root wins.
        if ((clean == root || clean.startsWith(root + QLatin1Char('/'))) && (!best || root.size() > QDir::cleanPath(best->path).size()))
            best = &p;
    }
    const QString own = clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
    if (!best)
        return own.isEmpty() ? clean : own;
    if (clean == QDir::cleanPath(best->path))
        return best->name;
    return own + QStringLiteral("（") + best->name + QStringLiteral("）");
}

QString ViewFolderChooser::savedPath(const QString &path) const
{
    const QString first = m_request.fileFilters.value(0);
    // From "*.pdf" this keeps ".pdf", so /a/report becomes /a/report.pdf while /a/report.PDF stays
    // as it is. Without a filter of that form the path is unchanged.
    const QString suffix = first.startsWith(QLatin1String("*.")) ? first.mid(1) : QString();
    if (path.isEmpty() || suffix.isEmpty() || path.endsWith(suffix, Qt::CaseInsensitive))
        return path;
    return path + suffix;
}

QVariantList ViewFolderChooser::places() const
{
    QVariantList out;
    for (const Place &p : m_request.places)
        out << QVariantMap{{QStringLiteral("name"), p.name}, {QStringLiteral("path"), p.path}, {QStringLiteral("kind"), p.kind}};
    return out;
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
