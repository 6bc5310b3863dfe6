/*
 * Keeps the rows of one project's page in step with the project book. A new book, a new name or
 * the book's projectsChanged signal runs sync(), which finds the summary of exactly that name,
 * turns its cards and cloud summaries into keyed rows, sorts them and puts day headings on them. A
 * row holds an index instead of the entry itself, and data() uses it to read the history or the
 * kept cloud list.
 */
#include "ProjectEntries.h"

#include "ProjectBook.h"
#include "history/RecordValue.h"
#include "projects/ProjectDays.h"

#include <QJsonObject>

#include <algorithm>

ProjectEntries::ProjectEntries(QObject *parent) : KeyedListModel(parent) {}

ProjectBook *ProjectEntries::projects() const { return m_projects; }

void ProjectEntries::setProjects(ProjectBook *projects)
{
    if (m_projects == projects)
        return;
    // Without this the former book would go on triggering sync() here.
    if (m_projects)
        disconnect(m_projects, nullptr, this, nullptr);
    m_projects = projects;
    if (m_projects)
        connect(m_projects, &ProjectBook::projectsChanged, this, &ProjectEntries::sync);
    Q_EMIT projectsChanged();
    sync();
}

void ProjectEntries::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
    sync();
}

// Rebuilds all rows from scratch; with no book, or no project of that name, the list becomes
// empty.
void ProjectEntries::sync()
{
    std::vector<ProjectEntryRow> fresh;
    QVariantList cloud;
    if (m_projects) {
        const std::vector<CardRecord> &history = m_projects->history();
        const std::vector<ProjectSummary> &projects = m_projects->shownSummaries();
        const auto project = std::find_if(projects.begin(), projects.end(),
                                          [&](const ProjectSummary &p) { return p.name == m_name; });
        if (project != projects.end()) {
            // The summary's cards point into the book's history vector, so subtracting its start
            // below gives the record's index there. That holds only while the vector stays as it
            // was when the summaries were made.
            for (const CardRecord *r : project->cards) {
                // The history's rows are in line with the history before any project list reader.
                const HistoryRowFacts *known = m_projects->rowFacts(r->id);
                // The prefix keeps a local and a cloud entry with the same id apart as rows and in
                // the day headings.
                fresh.push_back({QStringLiteral("local:") + r->id.toString(QUuid::WithoutBraces).toUpper(),
                                 qsizetype(r - history.data()),
                                 {r->start, known ? *known : HistoryRowFacts::of(*r), {}, {}, {}}});
            }
            for (const CloudOffload &s : project->cloud) {
                const QVariantMap wire = cloudRowValue(s);
                // The size before the append is the index this summary is about to take: the first
                // gets 0, the second 1. Sorting moves the rows but not this list, so the index
                // stays right.
                fresh.push_back({QStringLiteral("cloud:") + wire.value(QStringLiteral("id")).toString(), cloud.size(),
                                 {QDateTime::fromMSecsSinceEpoch(s.startedAt, Qt::UTC), std::nullopt, wire, {}, {}}});
                cloud << wire;
            }
        }
    }
    // Equal starts keep local before cloud.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const ProjectEntryRow &a, const ProjectEntryRow &b) { return a.facts.start < b.facts.start; });
    QList<std::pair<QString, QDateTime>> starts;
    for (const ProjectEntryRow &r : fresh)
        starts.append({r.key, r.facts.start});
    // Must come after the sort, since a heading goes to the first entry of each day in page order.
    const QHash<QString, ProjectView::Day> days = ProjectView::days(starts);
    for (ProjectEntryRow &r : fresh) {
        const auto day = days.constFind(r.key);
        if (day != days.cend()) {
            r.facts.dayTitle = day->title;
            r.facts.dayDetail = day->detail;
        }
    }
    // Replaced before the rows, because the new rows' indexes refer to this list and data() may be
    // asked as soon as they are set.
    m_cloud = cloud;
    const int before = rowCount();
    setRows(std::move(fresh));
    if (rowCount() != before)
        Q_EMIT countChanged();
}

QVariant ProjectEntries::data(const QModelIndex &index, int role) const
{
    const ProjectEntryRow *row = rowAt(index);
    if (!row || row->at < 0 || !m_projects)
        return {};
    const bool local = row->key.startsWith(QLatin1String("local:"));
    const CardRecord *record = nullptr;
    if (local) {
        // The history may have shrunk since the last sync, so the kept index is checked against
        // its present size.
        if (size_t(row->at) >= m_projects->history().size())
            return {};
        record = &m_projects->history()[size_t(row->at)];
    } else if (row->at >= m_cloud.size()) {
        return {};
    }
    switch (role) {
    // Cuts the prefix off again: local:AB12 gives AB12.
    case IdRole: return row->key.section(QLatin1Char(':'), 1);
    case StartRole: return row->facts.start;
    case IsLocalRole: return local;
    // Built on each request from the record as it stands, so the saved state and its reason are
    // current, not those of the last sync.
    case RecordRole: return record ? QVariant(recordListValue(*record, m_projects->recordSaved(record->id), m_projects->unsavedReason())) : QVariant();
    case CloudRole: return record ? QVariant() : m_cloud.at(row->at);
    case DayTitleRole: return row->facts.dayTitle;
    case DayDetailRole: return row->facts.dayDetail;
    default: return {};
    }
}

QHash<int, QByteArray> ProjectEntries::roleNames() const
{
    return {{IdRole, "entryId"},   {StartRole, "start"},       {IsLocalRole, "isLocal"},
            {RecordRole, "record"}, {CloudRole, "cloud"},       {DayTitleRole, "dayTitle"},
            {DayDetailRole, "dayDetail"}};
}
