/*
 * Exercises the automation hook at three stages: picking source folders out of the command line,
 * parsing an action text against the history, and carrying an armed action through to the
 * features. The first two tests compare returned values directly. The third arms one hook per case
 * against its own recording fake, changes that fake or its front object after arming, then waits
 * and compares the logged calls. The history is a plain vector whose last matching entry is the
 * newest.
 */
#include "automation/AutomationHook.h"

#include <QDir>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "QtTestValues.h"
#include "WaitFor.h"
#include "automation/RecordBackups.h"
#include "history/HistoryRecords.h"
#include "automation/RecordProxies.h"
#include "automation/RunStart.h"
#include "automation/SetupActions.h"

namespace {
// Each call makes a fresh id, so two records of one card differ by id alone and a test can tell
// which of them was picked.
CardRecord record(const char *card)
{
    CardRecord r;
    r.id = QUuid::createUuid();
    r.cardName = QString::fromUtf8(card);
    return r;
}

// The features an action drives, noting each call the hook makes, in order. A copy's start is
// blocked for the first `blockedTries` asks.
struct Features final : HistoryRecords, SetupActions, RunStart, RecordBackups, RecordProxies {
    // Open to the test so that it can be changed after arming; records() returns a reference to
    // it, so a later read sees the change.
    std::vector<CardRecord> history;
    QStringList calls;
    // Mutable because startBlocker() is const yet counts this down on each blocked answer.
    mutable int blockedTries = 0;

    // The one history query here with real content. The other overrides return fixed or empty
    // answers and add nothing to `calls`, so using them leaves no trace in the compared lists.
    const std::vector<CardRecord> &records() const override { return history; }
    HistoryModel *rows() const override { return nullptr; }
    const HistoryRowFacts *rowFacts(const QUuid &) const override { return nullptr; }
    bool recordOnDisk(const QUuid &) const override { return true; }
    const CardRecord *findRecord(const QUuid &) const override { return nullptr; }
    QVariant record(const QString &) const override { return {}; }
    void changeHistory(HistoryChange, std::function<void()>, std::function<void(const OffloadError &)>) override {}
    void changeUnsaved(const HistoryChange &) override {}
    void markUnfiled(const QUuid &) override {}
    void markUnsaved(const QUuid &) override {}
    bool recordSaved(const QUuid &) const override { return true; }
    QString unsavedReason() const override { return {}; }
    const std::optional<ReportJob> &report() const override { return m_report; }

    void prepareCopy(const QString &project, const QUrl &destination, std::function<void(bool)> then) override
    {
        calls << QStringLiteral("copy %1 into %2").arg(project, destination.toLocalFile());
        // The folder is looked at off the window's thread: taken (or not) a moment later.
        QTimer::singleShot(300, [this, then] {
            // Logged before the callback runs, so the answer precedes "start" in the list even if
            // the callback starts the copy at once.
            calls << (folderTaken ? QStringLiteral("taken") : QStringLiteral("refused"));
            then(folderTaken);
        });
    }
    bool folderTaken = true;
    // With blockedTries at 2, the first two asks return "scanning" and the third returns nullopt,
    // which stands for free to start.
    std::optional<QString> startBlocker(const QDateTime &) const override
    {
        if (blockedTries == 0)
            return std::nullopt;
        --blockedTries;
        return QStringLiteral("scanning");
    }
    void start() override { calls << QStringLiteral("start"); }
    void verifyBackups(const CardRecord &r) override { calls << QStringLiteral("verify ") + r.id.toString(); }
    void redistribute(const CardRecord &r, const QUrl &destination) override
    {
        calls << QStringLiteral("recopy %1 into %2").arg(r.id.toString(), destination.toLocalFile());
    }
    void generate(const CardRecord &r) override { calls << QStringLiteral("proxy ") + r.id.toString(); }

    // One object fills all five roles, which puts the calls from different features into a single
    // ordered list.
    AutomationTargets targets() { return {*this, *this, *this, *this, *this}; }

private:
    std::optional<ReportJob> m_report;
};
}

TEST(AutomationHook, SourcesFollowEachSourceOptionOnceInOrder)
{
    const QDir cwd(QStringLiteral("/work/here"));
    struct Case {
        const char *name;
        QStringList args;
        QStringList folders;
    };
    // In "repeated" the second /m/A is dropped and B is resolved against cwd. In "last" the bare
    // /m/A counts for nothing and the closing --source has no value to give. In "option after
    // option" the middle --source serves twice: as the value of the first, giving
    // /work/here/--source, and as an option itself, taking /m/C.
    const Case cases[] = {
        {"repeated", {"zelk", "--source", "/m/A", "--source", "B", "--source", "/m/A"}, {"/m/A", "/work/here/B"}},
        {"last", {"zelk", "/m/A", "--source"}, {}},
        {"option after option", {"zelk", "--source", "--source", "/m/C"}, {"/work/here/--source", "/m/C"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList got;
        for (const QUrl &url : commandLineSources(c.args, cwd))
            got << url.toLocalFile();
        EXPECT_EQ(got, c.folders);
    }
}

TEST(AutomationHook, ActionNamesTheNewestRecordOfItsCard)
{
    const std::vector<CardRecord> history{record("A001"), record("B002"), record("A001")};
    // record() sets no time, so it is the position at the end that makes this A001 newer than
    // history[0].
    const QUuid newest = history[2].id;
    using Kind = AutomationAction::Kind;
    struct Case {
        const char *value;
        std::optional<AutomationAction> action;
    };
    // Card names must match exactly, case included, and an unknown card gives no action. A folder
    // is required for recopy and copy, and keeps its own colons: /media/x:y arrives whole. The
    // name given to copy is not looked up in the history, so Show passes though no record has it,
    // and the action's record id stays null.
    const Case cases[] = {
        {"verify:A001", AutomationAction{Kind::verify, newest, {}, {}}},
        {"verify::A001", AutomationAction{Kind::verify, newest, {}, {}}},
        {"proxy:B002", AutomationAction{Kind::proxy, history[1].id, {}, {}}},
        {"recopy:A001", std::nullopt},
        {"recopy:A001:/media/x:y", AutomationAction{Kind::recopy, newest, QUrl::fromLocalFile("/media/x:y"), {}}},
        {"copy:Show:/media/x:y", AutomationAction{Kind::copy, {}, QUrl::fromLocalFile("/media/x:y"), "Show"}},
        {"copy:Show", std::nullopt},
        {"zap:A001", std::nullopt},
        {"verify:a001", std::nullopt},
        {"verify:C003", std::nullopt},
        {"verify", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(automationAction(QString::fromUtf8(c.value), history), c.action);
    }
}

// Each action reaches its own feature with the newest record of its card once the wait is over;
// a copy starts only once its folder is taken and its cards no longer block it, and never into
// a folder that was refused. A record gone by then, or a front closed
// before, leaves everything alone.
TEST(AutomationHook, ActionsReachTheirFeatureOnceTheWindowIsUp)
{
    const std::vector<CardRecord> history{record("A001"), record("B002"), record("A001")};
    const QString newest = history[2].id.toString();
    struct Case {
        const char *name;
        const char *value;
        QStringList calls;
        bool recordGone = false;
        bool frontClosed = false;
        bool folderRefused = false;
    };
    // The trailing flags are recordGone, frontClosed and folderRefused, in that order. The copy
    // that starts has to stay last, because the wait below watches only the last entry.
    const Case cases[] = {
        {"record gone", "verify:A001", {}, true},
        {"front closed", "verify:A001", {}, false, true},
        {"verify", "verify:A001", {"verify " + newest}},
        {"recopy", "recopy:A001:/media/x:y", {"recopy " + newest + " into /media/x:y"}},
        {"proxy", "proxy:B002", {"proxy " + history[1].id.toString()}},
        {"copy into a folder refused", "copy:Show:/media/y", {"copy Show into /media/y", "refused"}, false, false, true},
        {"copy", "copy:Show:/media/x", {"copy Show into /media/x", "taken", "start"}},
    };
    // All are armed at once: the ones armed first are due first, so once the last has acted the
    // ones that stay quiet have had their turn.
    std::vector<std::unique_ptr<Features>> features;
    // Held by pointer so that a single front can be destroyed while its Features lives on to show
    // that nothing was called.
    std::vector<std::unique_ptr<QObject>> fronts;
    for (const Case &c : cases) {
        features.push_back(std::make_unique<Features>());
        Features &f = *features.back();
        f.history = history;
        // Set for every case, though only a copy whose folder was taken is expected to wait for
        // it.
        f.blockedTries = 2;
        f.folderTaken = !c.folderRefused;
        fronts.push_back(std::make_unique<QObject>());
        armAutomationHook(f.targets(), fronts.back().get(), QString::fromUtf8(c.value));
        // Removes the newest A001 after the hook was armed with it. The older A001 is still in the
        // history, so the empty list expected here also shows that the hook does not fall back to
        // it.
        if (c.recordGone)
            f.history.pop_back();
        if (c.frontClosed)
            fronts.back().reset();
    }
    // An assert rather than an expect: without the final start, the lists below could be compared
    // before the hooks had finished.
    ASSERT_TRUE(waitFor([&] { return features.back()->calls.contains(QStringLiteral("start")); }, 10000));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Whole lists are compared, so a repeated, extra or misplaced call fails as well as a
        // lacking one.
        EXPECT_EQ(features[i]->calls, cases[i].calls);
    }
    // Shows that the start came after both blocked answers were used up, not on the first ask.
    EXPECT_EQ(features.back()->blockedTries, 0);
}
