#pragma once
// A list of maps as a list model: each named role reads that key of its row, and the role
// `row` the whole map, for delegates that hand a row on. setRows() takes the whole new list
// and announces only what differs, rows being the same row by their key, so a view keeps the
// delegates of rows that stay, with their state and animations.
#include "ui/KeyedListModel.h"

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

struct MapRow {
    QString key;
    int at = -1;   // not used: a row holds its own map
    QVariantMap facts;
};

class MapListModel : public KeyedListModel<MapRow> {
    Q_OBJECT
    // Announced after every change of the rows, even when their number stays: a binding that
    // reads it is worked out again whenever the list changes.
    Q_PROPERTY(int count READ count NOTIFY changed)
    // The rows as given, for the calls that take a whole list.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
public:
    using KeyOf = std::function<QString(const QVariantMap &row)>;
    // A row that is not a map (a folder URL, say) becomes {roles[0]: value}; rows() gives it
    // back plain. Rows are the same row when keyOf gives the same text; by default that is the
    // value of roles[0].
    MapListModel(QStringList roles, QObject *parent = nullptr, KeyOf keyOf = {});

    // An empty model of the same roles and keys.
    MapListModel *emptyCopy(QObject *parent) const { return new MapListModel(m_roles, parent, m_keyOf); }

    int count() const { return rowCount(); }
    // True when a row came, went or changed (and `changed` was sent).
    bool setRows(const QVariantList &rows);
    QVariantList rows() const;
    // The row's map, or an empty map outside the list.
    Q_INVOKABLE QVariantMap get(int row) const;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void changed();

private:
    QStringList m_roles;
    KeyOf m_keyOf;
    bool m_plain = false;   // the rows were given as plain values
};
