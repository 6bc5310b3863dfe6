#include "ui/MapListModel.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QUrl>

#include <algorithm>
#include <random>
#include <gtest/gtest.h>

namespace {

QVariantMap volume(const char *name, qint64 free = 0)
{
    return {{"url", QStringLiteral("file:///media/lin/") + QString::fromLatin1(name)}, {"name", name}, {"free", free}};
}

// What the model announced between two lists, in the words of the item model signals.
struct Announced {
    explicit Announced(MapListModel &m)
        : inserted(&m, &QAbstractItemModel::rowsInserted), removed(&m, &QAbstractItemModel::rowsRemoved),
          changed(&m, &QAbstractItemModel::dataChanged), reset(&m, &QAbstractItemModel::modelReset),
          count(&m, &MapListModel::changed)
    {
    }
    QSignalSpy inserted, removed, changed, reset, count;
    // First and last row of each insert, remove or change.
    static QList<std::pair<int, int>> spans(const QSignalSpy &spy)
    {
        QList<std::pair<int, int>> out;
        for (const QList<QVariant> &args : spy) {
            if (args.size() == 3 && args[0].canConvert<QModelIndex>() && !args[0].value<QModelIndex>().isValid())
                out.append({args[1].toInt(), args[2].toInt()});
            else
                out.append({args[0].value<QModelIndex>().row(), args[1].value<QModelIndex>().row()});
        }
        return out;
    }
};

} // namespace

TEST(MapListModel, RowsReadByRoleAndWholeAndAsGiven)
{
    MapListModel m({"url", "name", "free"});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.setRows({volume("A001", 5), volume("RAID")});
    const QHash<int, QByteArray> roles = m.roleNames();
    ASSERT_EQ(m.count(), 2);
    EXPECT_EQ(m.data(m.index(0), roles.key("name")), "A001");
    EXPECT_EQ(m.data(m.index(0), roles.key("free")), qint64(5));
    EXPECT_EQ(m.data(m.index(1), roles.key("row")), volume("RAID"));
    EXPECT_FALSE(m.data(m.index(2), roles.key("name")).isValid());
    EXPECT_EQ(m.get(1), volume("RAID"));
    EXPECT_TRUE(m.get(7).isEmpty());
    EXPECT_EQ(m.rows(), (QVariantList{volume("A001", 5), volume("RAID")}));

    // Plain values are rows of the first role, and come back plain.
    MapListModel folders({"url"});
    const QVariantList urls{QUrl("file:///media/lin/RAID/Backup"), QStringLiteral("/media/lin/T7")};
    folders.setRows(urls);
    EXPECT_EQ(folders.data(folders.index(0), folders.roleNames().key("url")), QUrl("file:///media/lin/RAID/Backup"));
    EXPECT_EQ(folders.rows(), urls);
}

// Rows are kept by their key: a list that only changes is announced as the rows that went,
// came or changed, never as a new list, so views keep the delegates of the rows that stay.
TEST(MapListModel, ChangesAreAnnouncedRowByRowNeverAsANewList)
{
    MapListModel m({"url", "name", "free"});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.setRows({volume("A001"), volume("B002"), volume("C003"), volume("D004")});

    struct Step {
        QVariantList rows;
        QList<std::pair<int, int>> inserted, removed, changed;
    };
    const Step steps[] = {
        // B002 leaves, E005 comes at the end, C003's free space changes.
        {{volume("A001"), volume("C003", 9), volume("D004"), volume("E005")}, {{3, 3}}, {{1, 1}}, {{1, 1}}},
        // Two come in front and between.
        {{volume("F006"), volume("A001"), volume("G007"), volume("C003", 9), volume("D004"), volume("E005")},
         {{0, 0}, {2, 2}}, {}, {}},
        // The same list: nothing to say.
        {{volume("F006"), volume("A001"), volume("G007"), volume("C003", 9), volume("D004"), volume("E005")}, {}, {}, {}},
        // All go.
        {{}, {}, {{0, 5}}, {}},
    };
    for (const Step &step : steps) {
        Announced a(m);
        m.setRows(step.rows);
        EXPECT_EQ(a.reset.size(), 0);
        EXPECT_EQ(Announced::spans(a.inserted), step.inserted);
        EXPECT_EQ(Announced::spans(a.removed), step.removed);
        EXPECT_EQ(Announced::spans(a.changed), step.changed);
        EXPECT_EQ(a.count.size(), step.inserted.isEmpty() && step.removed.isEmpty() && step.changed.isEmpty() ? 0 : 1);
        EXPECT_EQ(m.rows(), step.rows);
    }
}

// Rows that cannot be told apart by their key, or kept rows in a new order, replace the list.
TEST(MapListModel, RowsOfOneKeyOrANewOrderReplaceTheList)
{
    MapListModel m({"url", "name", "free"});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QVariantList lists[] = {
        {volume("A001"), volume("B002")},
        {volume("B002"), volume("A001")},                        // a new order
        {volume("A001"), volume("A001", 1), volume("A001", 2)},  // one key thrice
        {volume("A001", 2)},                                     // then one of them
        {volume("A001", 2), volume("B002")},                     // and on as before
    };
    const int resets[] = {1, 1, 1, 1, 0};
    for (size_t i = 0; i < std::size(lists); ++i) {
        Announced a(m);
        m.setRows(lists[i]);
        EXPECT_EQ(a.reset.size(), i == 0 ? 0 : resets[i]) << i;
        EXPECT_EQ(m.rows(), lists[i]) << i;
        EXPECT_EQ(a.count.size(), 1) << i;
    }
}

// The lists the set-up page meets, each after the one before: a burst of thirty drives that
// came one by one and went, a backup folder removed from the middle, another project's rows
// in place of all, a drive pulled and plugged back with another free space, rows reordered,
// and then many lists drawn at random from a few keys. A view that follows only what the
// model announces (a mirror of its rows, kept by the inserts, removals, changes and resets)
// holds the model's rows after each list, and the checker finds every signal well formed.
TEST(MapListModel, AViewFollowingTheAnnouncementsHoldsEveryList)
{
    MapListModel m({"url", "name", "free"});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const int rowRole = m.roleNames().key("row");
    QVariantList mirror;
    const auto read = [&](int row) { return m.data(m.index(row), rowRole); };
    QObject::connect(&m, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int first, int last) {
        for (int r = first; r <= last; ++r)
            mirror.insert(r, read(r));
    });
    QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex &, int first, int last) {
        mirror.remove(first, last - first + 1);
    });
    QObject::connect(&m, &QAbstractItemModel::dataChanged, [&](const QModelIndex &from, const QModelIndex &to) {
        for (int r = from.row(); r <= to.row(); ++r)
            mirror[r] = read(r);
    });
    QObject::connect(&m, &QAbstractItemModel::modelReset, [&] {
        mirror.clear();
        for (int r = 0; r < m.rowCount(); ++r)
            mirror << read(r);
    });

    std::vector<QVariantList> lists;
    QVariantList burst;
    for (int i = 0; i < 30; ++i) {
        burst << volume(qPrintable(QStringLiteral("RAID%1").arg(i)), i);
        lists.push_back(burst);
    }
    lists.push_back({});
    lists.push_back({volume("A001"), volume("RAID"), volume("SSD"), volume("T7")});
    lists.push_back({volume("A001"), volume("SSD"), volume("T7")});                    // removed
    lists.push_back({volume("Archive"), volume("Vault", 3), volume("A001")});          // another project
    lists.push_back({volume("Archive"), volume("A001")});                             // pulled
    lists.push_back({volume("Archive"), volume("Vault", 9), volume("A001", 1)});       // back
    lists.push_back({volume("A001", 1), volume("Archive"), volume("Vault", 9)});       // reordered
    std::mt19937 random(75);
    const char *keys[] = {"A", "B", "C", "D", "E", "F", "G"};
    for (int i = 0; i < 400; ++i) {
        QVariantList list;
        for (const char *key : keys)
            if (random() % 2)
                list << volume(key, qint64(random() % 3));
        std::shuffle(list.begin(), list.end(), random);
        if (random() % 8 == 0 && !list.isEmpty())
            list << list.front();   // one key twice
        lists.push_back(list);
    }
    for (size_t i = 0; i < lists.size(); ++i) {
        m.setRows(lists[i]);
        ASSERT_EQ(m.rows(), lists[i]) << i;
        ASSERT_EQ(mirror, lists[i]) << i;
    }
}
