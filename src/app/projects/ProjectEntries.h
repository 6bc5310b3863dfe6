#pragma once
// The project page's list for one project: its local records and the summaries of other
// computers and members, one row each, oldest start first, the first entry of each local day
// with its heading. Follows the project list, announcing only the rows that differ.
#include "history/HistoryRowFacts.h"
#include "ui/KeyedListModel.h"

#include <QPointer>
#include <QVariantList>

class ProjectBook;

struct ProjectEntryFacts {
    QDateTime start;
    std::optional<HistoryRowFacts> local;
    QVariantMap cloud;
    QString dayTitle, dayDetail;   // empty but on a day's first entry
    bool operator==(const ProjectEntryFacts &) const = default;
};

struct ProjectEntryRow {
    QString key;          // "local:" or "cloud:" and the record's id
    qsizetype at = -1;    // into the history (local) or the cloud summaries
    ProjectEntryFacts facts;
};

class ProjectEntries : public KeyedListModel<ProjectEntryRow> {
    Q_OBJECT
    Q_MOC_INCLUDE("projects/ProjectBook.h")
    Q_PROPERTY(ProjectBook *projects READ projects WRITE setProjects NOTIFY projectsChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        StartRole,
        IsLocalRole,
        // The local record as recordListValue() gives it, else null.
        RecordRole,
        // The summary in its wire form, else null.
        CloudRole,
        DayTitleRole,
        DayDetailRole,
    };
    explicit ProjectEntries(QObject *parent = nullptr);

    ProjectBook *projects() const;
    void setProjects(ProjectBook *projects);
    QString name() const { return m_name; }
    void setName(const QString &name);
    int count() const { return rowCount(); }

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void projectsChanged();
    void nameChanged();
    void countChanged();

private:
    void sync();

    QPointer<ProjectBook> m_projects;
    QString m_name;
    QVariantList m_cloud;
};
