/*
 * Checks the rules that turn a proxy batch, given as a plain map, into the texts, tones, fractions
 * and rows shown for it. Helpers build a session from jobs and files; the tests then add results
 * or a current file and ask the rules again, so most of them need no window. The last test is
 * different: it loads a small page and compares the status and preset names offered to QML with
 * the stored texts of the C++ enumerations, because the maps carry those texts.
 */
#include "Models.h"
#include "ProxyRules.h"
#include "ProxySessions.h"
#include "QmlHarness.h"

#include <QQmlExpression>

#include <gtest/gtest.h>

using namespace proxytest;

namespace {

// Three files belong to card A and one to card B. twoCards() leaves a3 out, so its files run a1,
// a2, b1.
const QVariantMap a1 = file(QStringLiteral("A"), QStringLiteral("CLIP/A001C001.MOV"));
const QVariantMap a2 = file(QStringLiteral("A"), QStringLiteral("CLIP/A001C002.MOV"));
const QVariantMap a3 = file(QStringLiteral("A"), QStringLiteral("CLIP/A001C003.MOV"));
const QVariantMap b1 = file(QStringLiteral("B"), QStringLiteral("B001C001.MP4"));

QVariantMap twoCards()
{
    return session(QStringLiteral("s"), {job(QStringLiteral("A"), QStringLiteral("A001"), {a1, a2}),
                                         job(QStringLiteral("B"), QStringLiteral("B001"), {b1})});
}

// Makes one card with one file per status and adds the results in the same order, so the list of
// statuses describes the whole batch. An empty list gives a card without files.
QVariantMap withResults(std::initializer_list<const char *> statuses)
{
    QVariantList files;
    for (size_t i = 0; i < statuses.size(); ++i)
        files << file(QStringLiteral("A"), QStringLiteral("F%1.MOV").arg(i));
    QVariantMap s = session(QStringLiteral("s"), {job(QStringLiteral("A"), QStringLiteral("A001"), files)});
    int i = 0;
    for (const char *status : statuses)
        addResult(s, files.at(i++).toMap(), result(QString::fromLatin1(status)));
    return s;
}

} // namespace

TEST(ProxyRules, BatchFractionAndFileCountFollowResultsAndTheCurrentFile)
{
    QVariantMap s = session(QStringLiteral("s"), {job(QStringLiteral("A"), QStringLiteral("A001"), {a1, a2, a3})});
    addResult(s, a1, result(QStringLiteral("generated")));
    s[QStringLiteral("current")] = progress(a2, 0.5);
    // One result plus half a file is 1.5 of 3. The count includes the file in work, so it shows 2
    // although only one is finished.
    EXPECT_DOUBLE_EQ(ProxyRules::batchFraction(s), 0.5);
    EXPECT_EQ(ProxyRules::fileCount(s), QStringLiteral("2 / 3"));

    // Every file done but not yet stamped finished: never 4 over 3.
    addResult(s, a2, result(QStringLiteral("generated")));
    // A failure counts as done too. With three results and a3 still current at 1, a plain sum
    // would pass the total, so both values are bounded by it.
    addResult(s, a3, result(QStringLiteral("failed")));
    s[QStringLiteral("current")] = progress(a3, 1);
    EXPECT_DOUBLE_EQ(ProxyRules::batchFraction(s), 1);
    EXPECT_EQ(ProxyRules::fileCount(s), QStringLiteral("3 / 3"));

    const QVariantMap empty = session(QStringLiteral("e"), {job(QStringLiteral("A"), QStringLiteral("A001"), {})});
    // With no files the total is 0, and the fraction must be 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(ProxyRules::batchFraction(empty), 0);
    EXPECT_EQ(ProxyRules::fileCount(empty), QStringLiteral("0 / 0"));
    EXPECT_EQ(ProxyRules::remaining(QVariant()), QStringLiteral("—"));
    EXPECT_EQ(ProxyRules::remaining(50.0), QStringLiteral("00:00:50"));
    EXPECT_EQ(ProxyRules::elapsed(empty, 1000), QStringLiteral("00:00:00"));
    QVariantMap started = empty;
    // 3725.4 s are 1 h, 2 min and 5.4 s, and the part of a second is cut off. A clock that reads
    // earlier than the start, as -3000 does below, gives zero and no negative time.
    started[QStringLiteral("startedAt")] = 1000 - 3725.4;
    EXPECT_EQ(ProxyRules::elapsed(started, 1000), QStringLiteral("01:02:05"));
    EXPECT_EQ(ProxyRules::elapsed(started, -3000), QStringLiteral("00:00:00"));
}

TEST(ProxyRules, NextFileWalksTheJobsByTheNumberOfResults)
{
    QVariantMap s = twoCards();
    EXPECT_EQ(ProxyRules::nextFile(s).toMap(), a1);
    addResult(s, a1, result(QStringLiteral("generated")));
    addResult(s, a2, result(QStringLiteral("failed")));
    // Two results step over two files in job order, whatever their outcome, and that leads into
    // the second card. The results are counted, not matched to files, so the rule relies on files
    // being worked through in list order.
    EXPECT_EQ(ProxyRules::nextFile(s).toMap(), b1);
    // With no current file the gate falls back to the next one, and to nothing when all have
    // results.
    EXPECT_EQ(ProxyRules::gateFile(s).toMap(), b1);
    addResult(s, b1, result(QStringLiteral("generated")));
    EXPECT_FALSE(ProxyRules::nextFile(s).isValid());
    EXPECT_FALSE(ProxyRules::gateFile(s).isValid());

    // The gate shows the file being converted, whole, from its progress.
    QVariantMap running = twoCards();
    running[QStringLiteral("current")] = progress(a2, 0.3);
    EXPECT_EQ(ProxyRules::gateFile(running).toMap(), a2);
    EXPECT_EQ(ProxyRules::fractionFor(running, a2).toDouble(), 0.3);
    // The fraction belongs to the current file alone; another file gets an invalid value, which
    // the row rules read as not started.
    EXPECT_FALSE(ProxyRules::fractionFor(running, a1).isValid());
}

TEST(ProxyRules, CountLineAndStampTellWhatHappened)
{
    // The fields after the session are the cancelling flag, the count line, the two stamp texts
    // and the good flag. In these cases good is true only when every file was generated: a single
    // skip is enough to lose it, and a batch without files does not have it.
    struct Case {
        const char *name;
        QVariantMap session;
        bool cancelling;
        const char *line, *en, *zh;
        bool good;
    };
    // Files already there and files of an unsupported format are both counted as skipped. Parts
    // with a count of 0 are left out, except the generated one: two failures read as 0 generated,
    // 2 failed. One generated file is enough for the ready stamp, but not in a batch that was
    // cancelled.
    const Case cases[] = {
        {"four generated", withResults({"generated", "generated", "generated", "generated"}), false,
         "4 个已生成", "PROXIES READY", "代理已生成", true},
        {"two failed", withResults({"failed", "failed"}), false, "0 个已生成，2 个失败", "PROXIES", "代理任务结束", false},
        {"mixed", withResults({"generated", "generated", "generated", "alreadyExists", "failed", "failed"}), false,
         "3 个已生成，1 个跳过，2 个失败", "PROXIES READY", "代理已生成", false},
        {"one already there", withResults({"generated", "alreadyExists"}), false, "1 个已生成，1 个跳过",
         "PROXIES READY", "代理已生成", false},
        {"unsupported and cancelled", withResults({"unsupportedFormat", "cancelled", "cancelled"}), false,
         "0 个已生成，1 个跳过，2 个取消", "PROXIES", "代理任务结束", false},
        {"cancelled batch", withResults({"generated", "cancelled"}), true, "1 个已生成，1 个取消", "PROXIES",
         "已取消生成", false},
        {"no files", withResults({}), false, "没有视频可生成代理", "PROXIES", "代理任务结束", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap s = c.session;
        s[QStringLiteral("cancelling")] = c.cancelling;
        EXPECT_EQ(ProxyRules::countLine(s), QString::fromUtf8(c.line));
        const QVariantMap stamp = ProxyRules::stamp(s);
        EXPECT_EQ(stamp.value(QStringLiteral("en")).toString(), QString::fromUtf8(c.en));
        EXPECT_EQ(stamp.value(QStringLiteral("zh")).toString(), QString::fromUtf8(c.zh));
        EXPECT_EQ(stamp.value(QStringLiteral("good")).toBool(), c.good);
        // The stamp's good flag and the clean flag of the counts must agree, so the two views of a
        // batch cannot contradict each other.
        EXPECT_EQ(ProxyRules::counts(s).value(QStringLiteral("clean")).toBool(), c.good);
    }
}

TEST(ProxyRules, RowStatusAndColourOfEveryFileState)
{
    struct Case {
        QVariant result, fraction;
        bool cancelling;
        const char *status, *tone;
    };
    // A result outranks the fraction and the cancelling flag, as the second row shows with 0.2 and
    // true. Without a result, a missing fraction means waiting, even while cancelling. Percentages
    // are cut, not rounded, so 0.999 reads 99% and a file in work does not claim 100%. A failure
    // message that brings its own failure prefix loses it, so the word is not said twice.
    const Case cases[] = {
        {result(QStringLiteral("generated")), {}, false, "已生成 ✓", "good"},
        {result(QStringLiteral("alreadyExists")), 0.2, true, "已存在，跳过", "good"},
        {result(QStringLiteral("unsupportedFormat")), {}, false, "跳过：读不了这个格式", "amber"},
        {result(QStringLiteral("cancelled")), {}, false, "已取消", "amber"},
        {result(QStringLiteral("failed"), QStringLiteral("代理生成失败：磁盘已满")), {}, false, "失败：磁盘已满", "bad"},
        {result(QStringLiteral("failed"), QStringLiteral("读不到素材")), {}, false, "失败：读不到素材", "bad"},
        {result(QStringLiteral("failed")), {}, false, "失败：未知错误", "bad"},
        {{}, {}, true, "等待", "dim"},
        {{}, 0.42, false, "转码中 42%", "amber"},
        {{}, 0.999, false, "转码中 99%", "amber"},
        {{}, 0.37, true, "正在取消…", "amber"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(ProxyRules::rowStatus(c.result, c.fraction, c.cancelling), QString::fromUtf8(c.status));
        // The tone takes no cancelling flag: a file in work is amber whether it goes on or is
        // being stopped.
        EXPECT_EQ(ProxyRules::rowTone(c.result, c.fraction), QString::fromLatin1(c.tone));
    }
}

TEST(ProxyRules, AJobHasOutputsOnlyWithAReadyProxy)
{
    QVariantMap s = twoCards();
    addResult(s, a1, result(QStringLiteral("failed")));
    addResult(s, a2, result(QStringLiteral("unsupportedFormat")));
    addResult(s, b1, result(QStringLiteral("alreadyExists")));
    const QVariantList jobs = s.value(QStringLiteral("jobs")).toList();
    // Both files of card A have results, but neither left a usable proxy. Card B's single file was
    // already there, and that is enough.
    EXPECT_FALSE(ProxyRules::hasOutputs(s, jobs.at(0).toMap()));
    EXPECT_TRUE(ProxyRules::hasOutputs(s, jobs.at(1).toMap()));
    EXPECT_EQ(ProxyRules::openFolderAction(true), QStringLiteral("open"));
    EXPECT_EQ(ProxyRules::openFolderAction(false), QStringLiteral("alert"));
}

TEST(ProxyRules, TheListHasARowPerFileAndOneForACardWithoutVideo)
{
    QVariantMap s = session(QStringLiteral("s"), {job(QStringLiteral("A"), QStringLiteral("A001"), {a1, a2}),
                                                  job(QStringLiteral("C"), QStringLiteral("C001"), {}),
                                                  job(QStringLiteral("B"), QStringLiteral("B001"), {b1})});
    const QVariantList rows = ProxyRules::listRows(s);
    // Two files, one placeholder and one file make 4 rows. The placeholder holds no file but keeps
    // its section, the index of its job as text, so a card without video still appears in the
    // list.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_FALSE(rows.at(2).toMap().value(QStringLiteral("file")).isValid());
    EXPECT_EQ(rows.at(2).toMap().value(QStringLiteral("section")).toString(), QStringLiteral("1"));
    EXPECT_EQ(ProxyRules::currentRow(s), -1);
    s[QStringLiteral("current")] = progress(b1, 0.1);
    // b1 is the third file but sits in row 3 counted from 0, because the placeholder takes row 2.
    // Counting files instead of rows would point at the wrong line.
    EXPECT_EQ(ProxyRules::currentRow(s), 3);
}

TEST(ProxyRules, CountdownRingNumberAndFraction)
{
    const double now = 500;
    const QVariantMap running{{QStringLiteral("duration"), 30}, {QStringLiteral("remaining"), 30},
                              {QStringLiteral("deadline"), now + 12.3}};
    // While a deadline is set, remaining is ignored. The 12.3 s left are rounded up to 13, so 0
    // appears only when the time is up. The ring takes 12.3 / 30 = 0.41, or with the last argument
    // true the rounded seconds, 13 / 30.
    EXPECT_EQ(ProxyRules::ringNumber(running, now), 13);
    EXPECT_NEAR(ProxyRules::ringFraction(running, now, false), 0.41, 1e-9);
    EXPECT_NEAR(ProxyRules::ringFraction(running, now, true), 13.0 / 30, 1e-9);

    EXPECT_EQ(ProxyRules::ringNumber(running, now + 40), 0);
    EXPECT_EQ(ProxyRules::ringFraction(running, now + 40, false), 0);

    QVariantMap none = running;
    // A duration of 0 must give an empty ring and not a division by zero.
    none[QStringLiteral("duration")] = 0;
    EXPECT_EQ(ProxyRules::ringFraction(none, now, false), 0);

    // Paused: the frozen remainder, whatever the clock says.
    const QVariantMap paused{{QStringLiteral("duration"), 30}, {QStringLiteral("remaining"), 7.2},
                             {QStringLiteral("deadline"), QVariant()}};
    EXPECT_EQ(ProxyRules::ringNumber(paused, now), 8);
    EXPECT_EQ(ProxyRules::ringNumber(paused, now + 100), 8);
    EXPECT_NEAR(ProxyRules::ringFraction(paused, now + 100, false), 7.2 / 30, 1e-9);
}

TEST(ProxyRules, PresetLabels)
{
    // The input is the stored text of a preset; the ProRes label leaves out the 422 that its text
    // contains.
    EXPECT_EQ(ProxyRules::presetLabel(QStringLiteral("h2641080p")), QStringLiteral("H.264 1080p"));
    EXPECT_EQ(ProxyRules::presetLabel(QStringLiteral("h264720p")), QStringLiteral("H.264 720p"));
    EXPECT_EQ(ProxyRules::presetLabel(QStringLiteral("proRes422Proxy1080p")), QStringLiteral("ProRes Proxy 1080p"));
}

TEST(ProxyRules, TheEnumerationsReachQmlNamedLikeTheirStoredTexts)
{
    QmlHarness h;
    // The page keeps both enumeration objects as properties, so that the C++ side can fetch them
    // by name further down.
    QQuickItem *page = h.loadPage("import QtQuick\nimport Zelk\n"
                                  "Item { readonly property var status: App.proxies.statuses; readonly property var preset: App.proxies.presets }");
    ASSERT_NE(page, nullptr);
    QStringList statuses;
    // The order counts, because this list is later compared with the properties in the order they
    // are declared. A status added for QML has to be added here as well.
    for (ProxyStatus s : {ProxyStatus::generated, ProxyStatus::alreadyExists, ProxyStatus::unsupportedFormat,
                          ProxyStatus::cancelled, ProxyStatus::failed})
        statuses << rawValue(s);
    QStringList presets;
    for (ProxyPreset p : allCases<ProxyPreset>())
        presets << rawValue(p);
    const struct { const char *qmlName, *holder; QStringList stored; } enumerations[] = {
        {"App.proxies.statuses", "status", statuses},
        {"App.proxies.presets", "preset", presets},
    };
    for (const auto &e : enumerations) {
        SCOPED_TRACE(e.qmlName);
        // Every case, by its name, holds its stored text...
        for (const QString &stored : e.stored) {
            QQmlExpression read(qmlContext(page), page, QLatin1String(e.qmlName) + u'.' + stored);
            EXPECT_EQ(read.evaluate().toString(), stored);
            EXPECT_FALSE(read.hasError()) << read.error().toString().toStdString();
        }
        // ...and there is no name besides the cases.
        const QObject *names = page->property(e.holder).value<QObject *>();
        ASSERT_NE(names, nullptr);
        const QMetaObject *meta = names->metaObject();
        QStringList own;
        // Starting at propertyOffset() skips inherited properties such as objectName and leaves
        // those the class declares itself.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            own << QString::fromLatin1(meta->property(i).name());
        EXPECT_EQ(own, e.stored);
    }
    // A stored text read from a result compares equal to its case.
    QQmlExpression compare(qmlContext(page), page, QStringLiteral("({ status: \"failed\" }).status === App.proxies.statuses.failed"));
    // Strict comparison converts nothing, so this holds only if the enumeration objects give
    // strings and not numbers.
    EXPECT_TRUE(compare.evaluate().toBool());
}
