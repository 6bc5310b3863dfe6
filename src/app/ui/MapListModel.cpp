/*
 * Shows a list of maps, or of plain values, as a model with one role per name. setRows() turns the
 * entries into keyed rows and leaves the comparison to the base class; rows(), get() and data()
 * read the stored facts back.
 */
#include "MapListModel.h"

MapListModel::MapListModel(QStringList roles, QObject *parent, KeyOf keyOf)
    : KeyedListModel(parent), m_roles(std::move(roles)), m_keyOf(std::move(keyOf))
{
    // Without a key function, the text of the first role's value identifies a row, so rows that
    // share it make the base class reset the list.
    if (!m_keyOf) {
        const QString first = m_roles.value(0);
        m_keyOf = [first](const QVariantMap &row) { return row.value(first).toString(); };
    }
}

bool MapListModel::setRows(const QVariantList &rows)
{
    std::vector<MapRow> fresh;
    fresh.reserve(size_t(rows.size()));
    m_plain = false;
    for (const QVariant &r : rows) {
        MapRow row;
        const bool plain = r.metaType().id() != QMetaType::QVariantMap;
        // One plain entry is enough to make rows() return the first role's value for the whole
        // list.
        m_plain = m_plain || plain;
        // With a first role "name", the plain entry "a" becomes {name: "a"}, so the key function
        // and data() see maps only.
        row.facts = plain ? QVariantMap{{m_roles.value(0), r}} : r.toMap();
        row.key = m_keyOf(row.facts);
        fresh.push_back(std::move(row));
    }
    if (!KeyedListModel::setRows(std::move(fresh)))
        return false;
    Q_EMIT changed();
    return true;
}

QVariantList MapListModel::rows() const
{
    QVariantList out;
    out.reserve(qsizetype(KeyedListModel::rows().size()));
    for (const MapRow &r : KeyedListModel::rows())
        out << (m_plain ? r.facts.value(m_roles.value(0)) : QVariant(r.facts));
    return out;
}

QVariantMap MapListModel::get(int row) const
{
    // index() is invalid for a row out of range, which rowAt() turns into null and this into an
    // empty map.
    const MapRow *r = rowAt(index(row));
    return r ? r->facts : QVariantMap();
}

QVariant MapListModel::data(const QModelIndex &index, int role) const
{
    const MapRow *r = rowAt(index);
    if (!r)
        return {};
    // With two roles, UserRole + 1 and + 2 give their values and + 3 the whole map.
    const int at = role - Qt::UserRole - 1;
    if (at == m_roles.size())
        return r->facts;
    return at >= 0 && at < m_roles.size() ? r->facts.value(m_roles[at]) : QVariant();
}

QHash<int, QByteArray> MapListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_roles[i].toUtf8());
    // This number has to match the one data() answers with the whole map, one past the last named
    // role.
    names.insert(Qt::UserRole + 1 + int(m_roles.size()), QByteArrayLiteral("row"));
    return names;
}
