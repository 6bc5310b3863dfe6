#pragma once
// A list model whose rows carry an identity: setRows() takes the whole new list and announces
// only what differs from the old one (rows gone, rows come, rows whose facts changed), so a view
// keeps every delegate that still shows the same thing. Row is a struct with `key` (its
// identity), `at` (where the derived model finds its data, not compared) and `facts` (what
// the row shows, compared with ==). Two rows of one key, or kept rows in a new order, reset
// the list instead.
#include <QAbstractListModel>
#include <QHash>

#include <vector>

template <typename Row>
class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

protected:
    const std::vector<Row> &rows() const { return m_rows; }
    const Row *rowAt(const QModelIndex &index) const
    {
        if (!index.isValid() || index.parent().isValid() || index.row() >= int(m_rows.size()))
            return nullptr;
        return &m_rows[size_t(index.row())];
    }

    // Returns whether anything was announced.
    bool setRows(std::vector<Row> fresh)
    {
        QHash<decltype(Row::key), int> place;
        place.reserve(qsizetype(fresh.size()));
        for (size_t i = 0; i < fresh.size(); ++i) {
            if (place.contains(fresh[i].key))
                return reset(std::move(fresh), false);
            place.insert(fresh[i].key, int(i));
        }
        // Rows of one key cannot be told apart: the list they are in is replaced whole.
        if (!m_keysUnique)
            return reset(std::move(fresh), true);
        // A list filled for the first time (a long history as it loads) is taken as it is, not
        // row by row.
        if (m_rows.empty()) {
            if (fresh.empty())
                return false;
            beginInsertRows({}, 0, int(fresh.size()) - 1);
            m_rows = std::move(fresh);
            endInsertRows();
            return true;
        }

        // Kept rows find their data at its new place at once; rows going find none.
        bool announced = false;
        for (Row &r : m_rows)
            r.at = place.contains(r.key) ? fresh[size_t(place.value(r.key))].at : -1;
        for (int end = int(m_rows.size()); end > 0;) {
            if (place.contains(m_rows[size_t(end - 1)].key)) {
                --end;
                continue;
            }
            int first = end - 1;
            while (first > 0 && !place.contains(m_rows[size_t(first - 1)].key))
                --first;
            beginRemoveRows({}, first, end - 1);
            m_rows.erase(m_rows.begin() + first, m_rows.begin() + end);
            endRemoveRows();
            announced = true;
            end = first;
        }
        for (size_t i = 1; i < m_rows.size(); ++i)
            if (place.value(m_rows[i - 1].key) > place.value(m_rows[i].key))
                return reset(std::move(fresh), true) || announced;

        int firstChanged = -1;
        auto flushChanged = [&](int end) {
            if (firstChanged < 0)
                return;
            Q_EMIT dataChanged(index(firstChanged), index(end - 1));
            announced = true;
            firstChanged = -1;
        };
        size_t kept = 0;
        for (size_t i = 0; i < fresh.size();) {
            if (kept < m_rows.size() && m_rows[kept].key == fresh[i].key) {
                if (!(m_rows[kept].facts == fresh[i].facts)) {
                    m_rows[kept].facts = std::move(fresh[i].facts);
                    if (firstChanged < 0)
                        firstChanged = int(kept);
                } else {
                    flushChanged(int(kept));
                }
                ++kept;
                ++i;
                continue;
            }
            flushChanged(int(kept));
            size_t end = i;
            while (end < fresh.size() && !(kept < m_rows.size() && m_rows[kept].key == fresh[end].key))
                ++end;
            beginInsertRows({}, int(kept), int(kept + (end - i) - 1));
            m_rows.insert(m_rows.begin() + qsizetype(kept), std::make_move_iterator(fresh.begin() + qsizetype(i)),
                          std::make_move_iterator(fresh.begin() + qsizetype(end)));
            endInsertRows();
            announced = true;
            kept += end - i;
            i = end;
        }
        flushChanged(int(kept));
        return announced;
    }

private:
    bool reset(std::vector<Row> fresh, bool keysUnique)
    {
        beginResetModel();
        m_rows = std::move(fresh);
        m_keysUnique = keysUnique;
        endResetModel();
        return true;
    }

    std::vector<Row> m_rows;
    bool m_keysUnique = true;
};
