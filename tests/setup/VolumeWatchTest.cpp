// The system's volumes as they come and go, on a provider and a mount monitor the test drives:
// a table read at once where the provider lists on this thread, else one listing on a worker
// for a whole burst of news, handed back here, and nothing from a provider replaced meanwhile.
#include "volumes/VolumeWatch.h"

#include "WaitFor.h"
#include "platform/MountMonitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

VolumeInfo volume(const QString &at)
{
    VolumeInfo v;
    v.url = at;
    v.name = at.section(QLatin1Char('/'), -1);
    v.removable = v.cardLike = true;
    return v;
}

// Volumes the test sets; listed off the window's thread where asked to, each listing waiting
// while the test holds the gate.
struct StandInProvider : VolumeProvider {
    bool offThread = false;
    std::vector<VolumeInfo> table;
    QSet<QString> present;   // folders that are there
    mutable std::mutex lock;
    mutable std::condition_variable opened;
    mutable bool held = false;
    mutable int listings = 0;             // listings begun
    mutable QList<QStringList> asked;     // the folders each listing asked about
    int adopted = 0;

    std::vector<VolumeInfo> volumes() override { return table; }
    VolumeCapacity capacity(const QString &) override { return {5, 9}; }
    bool folderPresent(const QString &path) override { return present.contains(path); }
    bool listsOffThread() const override { return offThread; }
    VolumeListing list(const QStringList &folders) const override
    {
        std::unique_lock g(lock);
        ++listings;
        asked << folders;
        opened.wait(g, [this] { return !held; });
        VolumeListing listing{table, {}, {}, {}};
        for (const QString &f : folders)
            if (present.contains(f))
                listing.presentFolders.insert(f);
        for (const VolumeInfo &v : table)
            listing.uuids.insert(v.url, QStringLiteral("UUID-") + v.name);
        return listing;
    }
    void adopt(const VolumeListing &) override { ++adopted; }

    void hold()
    {
        std::lock_guard g(lock);
        held = true;
    }
    void open()
    {
        {
            std::lock_guard g(lock);
            held = false;
        }
        opened.notify_all();
    }
    int begun() const
    {
        std::lock_guard g(lock);
        return listings;
    }
};

// What each listing handed over.
struct Listed {
    std::vector<VolumeInfo> volumes;
    QHash<QString, bool> present;   // of the folders the test asks about
    bool allowAutoStart = false;
    std::optional<QHash<QString, QString>> uuids;
};

struct Watch {
    std::shared_ptr<StandInProvider> provider = [] {
        auto p = std::make_shared<StandInProvider>();
        p->present = {QStringLiteral("/backup/there")};
        return p;
    }();
    MountMonitor *monitor = new MountMonitor;
    QStringList folders{QStringLiteral("/backup/there"), QStringLiteral("/backup/gone")};
    QStringList looked{QStringLiteral("/backup/there"), QStringLiteral("/backup/gone"), QStringLiteral("/added/later")};
    std::vector<Listed> listed;
    VolumeWatch watch{[this] { return folders; },
                      [this](std::vector<VolumeInfo> volumes, const std::function<bool(const QString &)> &present,
                             bool allowAutoStart, const QHash<QString, QString> *uuids) {
                          Listed l{std::move(volumes), {}, allowAutoStart, std::nullopt};
                          for (const QString &f : looked)
                              l.present.insert(f, present(f));
                          if (uuids)
                              l.uuids = *uuids;
                          listed.push_back(std::move(l));
                      },
                      provider, monitor};

    ~Watch() { provider->open(); }
};

} // namespace

TEST(VolumeWatch, AProviderThatListsHereIsReadAtOnce)
{
    Watch w;
    w.provider->table = {volume(QStringLiteral("/media/u/A001"))};
    w.watch.request(true);
    ASSERT_EQ(w.listed.size(), 1u);
    EXPECT_EQ(w.listed[0].volumes, w.provider->table);
    EXPECT_TRUE(w.listed[0].allowAutoStart);
    EXPECT_FALSE(w.listed[0].uuids);   // read here, no UUIDs
    EXPECT_TRUE(w.listed[0].present.value(QStringLiteral("/backup/there")));
    EXPECT_FALSE(w.listed[0].present.value(QStringLiteral("/backup/gone")));
    EXPECT_FALSE(w.watch.listing());
    EXPECT_EQ(w.provider->begun(), 0);

    w.watch.refresh(false);
    ASSERT_EQ(w.listed.size(), 2u);
    EXPECT_FALSE(w.listed[1].allowAutoStart);
}

// Thirty drives mounted at once come as a stream of news: one listing answers them all, and one
// more follows news that came while it ran.
TEST(VolumeWatch, ABurstOfNewsMakesOneListingOffThisThreadAndNewsMeanwhileOneMore)
{
    Watch w;
    w.provider->offThread = true;
    w.provider->table = {volume(QStringLiteral("/media/u/A001"))};
    w.watch.observe();
    for (int i = 0; i < 30; ++i)
        Q_EMIT w.monitor->mounted(QStringLiteral("/media/u/D%1").arg(i));
    Q_EMIT w.monitor->unmounted(QStringLiteral("/media/u/D0"));
    ASSERT_TRUE(waitFor([&] { return w.listed.size() == 1; }));
    EXPECT_EQ(w.provider->begun(), 1);
    EXPECT_EQ(w.provider->adopted, 1);
    EXPECT_EQ(w.provider->asked.value(0), w.folders);
    EXPECT_TRUE(w.listed[0].allowAutoStart);   // one of the news was a mount
    EXPECT_EQ(w.listed[0].volumes, w.provider->table);
    ASSERT_TRUE(w.listed[0].uuids);
    EXPECT_EQ(w.listed[0].uuids->value(QStringLiteral("/media/u/A001")), "UUID-A001");
    EXPECT_TRUE(w.listed[0].present.value(QStringLiteral("/backup/there")));
    EXPECT_FALSE(w.listed[0].present.value(QStringLiteral("/backup/gone")));
    EXPECT_FALSE(w.watch.listing());

    // News while a listing runs: one more listing after it, for all of them, and a folder added
    // meanwhile, not asked about, stays as it was until that one.
    w.provider->hold();
    w.watch.request(false);
    ASSERT_TRUE(waitFor([&] { return w.provider->begun() == 2; }));
    EXPECT_TRUE(w.watch.listing());
    w.folders << QStringLiteral("/added/later");
    for (int i = 0; i < 5; ++i)
        w.watch.request(false);
    w.provider->open();
    ASSERT_TRUE(waitFor([&] { return w.listed.size() == 3; }));
    EXPECT_FALSE(w.listed[1].allowAutoStart);
    EXPECT_TRUE(w.listed[1].present.value(QStringLiteral("/added/later")));   // not asked: counts as there
    EXPECT_FALSE(w.listed[2].present.value(QStringLiteral("/added/later")));  // asked: it is not
    EXPECT_EQ(w.provider->begun(), 3);
    EXPECT_FALSE(w.watch.listing());
}
