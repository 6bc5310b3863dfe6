/*
 * Serves scripted cards to the views as a list model whose rows are maps keyed by role name. The
 * order of roles() fixes the role numbers, which data() and roleNames() must derive alike.
 * fakeCard() builds a map with a value for every role; setCards() swaps all rows by a reset, while
 * update() changes one in place.
 */
#include "FakeRun.h"

#include <QUuid>

const QStringList &FakeCardList::roles()
{
    static const QStringList names{"id", "cardName", "status", "stage", "fraction", "speed", "eta", "record", "phase", "fileIndex",
                                   "fileCount", "currentFile", "failedCount", "pauseReason", "destinations"};
    return names;
}

QVariant FakeCardList::data(const QModelIndex &index, int role) const
{
    // Turns the role number back into a place in roles(): Qt::UserRole + 2 gives 2, "status".
    const int r = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= m_cards.size() || r < 0 || r >= roles().size())
        return {};
    return m_cards.at(index.row()).value(roles().at(r));
}

QHash<int, QByteArray> FakeCardList::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < roles().size(); ++i)
        names.insert(Qt::UserRole + i, roles().at(i).toUtf8());
    return names;
}

void FakeCardList::setCards(const QList<QVariantMap> &cards)
{
    beginResetModel();
    m_cards = cards;
    endResetModel();
}

void FakeCardList::update(int row, const QVariantMap &changes)
{
    // Merges by key, so whatever `changes` leaves out keeps its value; the row must exist.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        m_cards[row].insert(it.key(), it.value());
    // Naming no roles tells the views that any of the row's may have changed.
    Q_EMIT dataChanged(index(row), index(row));
}

QVariantMap fakeCard(const QString &name, const QString &status, const QString &phase, double fraction, const QVariantMap &more)
{
    QVariantMap card{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                     {"cardName", name},
                     {"status", status},
                     {"stage", status == QLatin1String("queued") ? QStringLiteral("排队中") : QStringLiteral("拷贝并校验")},
                     {"fraction", fraction},
                     {"speed", 0.0},
                     {"eta", QVariant()},
                     {"record", QVariant()},
                     {"phase", phase},
                     {"fileIndex", 0},
                     {"fileCount", 0},
                     {"currentFile", QString()},
                     {"failedCount", 0},
                     {"pauseReason", QString()},
                     {"destinations", QVariantList()}};
    // Runs last, so that `more` replaces the defaults, even the id and stage.
    for (auto it = more.begin(); it != more.end(); ++it)
        card.insert(it.key(), it.value());
    return card;
}
