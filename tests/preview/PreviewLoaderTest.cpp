/*
 * Drives the preview loader with an inspector that blocks its callers, so each test decides when a
 * clip's inspection begins to matter and when it ends. Requests go through the loader's two slots:
 * the tests fill these with hold(), queue further requests, then free a slot with release() and
 * check who is admitted next. A started inspection shows up in the inspector's log, and answer()
 * lets it finish; the result then reaches the test through its callback while ASSERT_SOON runs the
 * event loop. The last test stands apart and checks how a clip's size and frame rate are written
 * as text.
 */
#include "QtTestValues.h"
#include "preview/PreviewLoader.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

// Runs the event loop while it waits, up to 5 seconds, so that results queued for this thread can
// arrive. The condition is evaluated repeatedly and must have no side effects.
#define ASSERT_SOON(cond) ASSERT_TRUE(QTest::qWaitFor([&] { return bool(cond); }, 5000)) << #cond

namespace {

// An inspector whose every call waits until the test answers it ("V path" for a preview,
// "D path" for a duration), so that the test decides when each inspection ends.
class HeldInspector : public ClipInspector {
public:
    std::optional<Preview> preview(const QString &path, const CancelCheck &) override
    {
        return wait(QStringLiteral("V ") + path).preview;
    }
    std::optional<double> videoDuration(const QString &path, const CancelCheck &) override
    {
        return wait(QStringLiteral("D ") + path).duration;
    }

    // One type serves both kinds of call: preview() reads only the first field and videoDuration()
    // only the second. With both empty it stands for a clip that could not be read.
    struct Answer {
        std::optional<Preview> preview;
        std::optional<double> duration;
    };
    // An answer may come before its call: it stays in m_answers until wait() takes it. All waiters
    // are woken because two workers may be waiting for different calls, and waking just one could
    // pick the wrong one.
    void answer(const QString &call, Answer a = {})
    {
        std::lock_guard lock(m_mutex);
        m_answers.insert(call, std::move(a));
        m_changed.notify_all();
    }
    // Every call from now on returns nothing at once.
    void openAll()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    QStringList log() const
    {
        std::lock_guard lock(m_mutex);
        // A list of the caller's own: a shared one would be let go outside the lock while a
        // worker appends to it, and Qt checks for sharing with a relaxed load.
        return QStringList(m_log.begin(), m_log.end());
    }
    int maxInFlight() const
    {
        std::lock_guard lock(m_mutex);
        return m_maxInFlight;
    }

private:
    Answer wait(const QString &call)
    {
        // Standard primitives, which ThreadSanitizer follows into the wait.
        std::unique_lock lock(m_mutex);
        // Logged before blocking, so a test that sees the call in log() knows that the inspection
        // has started and is held.
        m_log << call;
        m_maxInFlight = std::max(m_maxInFlight, ++m_inFlight);
        m_changed.wait(lock, [&] { return m_open || m_answers.contains(call); });
        --m_inFlight;
        // Taking the answer removes it, so the same call made again blocks until it is answered
        // again. After openAll() there may be no entry, and take() then returns an empty Answer.
        return m_answers.take(call);
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QHash<QString, Answer> m_answers;
    QStringList m_log;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
    bool m_open = false;
};

// The default QSize is invalid (-1 by -1), which leaves the image null, so such a clip has a
// duration but no pixels.
ClipInspector::Preview clip(double duration, QSize still = {})
{
    ClipInspector::Preview p;
    p.info.duration = duration;
    if (still.isValid()) {
        p.image = QImage(still, QImage::Format_RGB32);
        p.image.fill(Qt::darkGray);
    }
    return p;
}

class PreviewLoaderTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The order matters: workers still held in wait() must be let go first, or waiting for
        // them would not end. Events are processed last, so that calls still queued for this
        // thread run before the next test.
        inspector->openAll();
        loader.reset();
        PreviewLoader::waitForWorkers();
        QCoreApplication::processEvents();
    }
    // A slot taken by the test itself, given back with loader->release().
    void hold()
    {
        bool admitted = false;
        // The callback writes to a local variable, so this relies on being admitted inside
        // acquire(). Call it only while a slot is free; the assertion fails otherwise.
        loader->acquire(true, PreviewLoader::newToken(), [&](bool ok) { admitted = ok; });
        ASSERT_TRUE(admitted);
    }
    // A tile's request whose answer lands in `into`.
    PreviewLoader::Token ask(const QString &path, PreviewLoader::ResultPtr &into, int *answers = nullptr)
    {
        // The counter is kept apart from the result so that a test can check how many requests
        // were answered at all, a cancelled one being expected to get no callback.
        auto token = PreviewLoader::newToken();
        loader->preview(path, token, [&into, answers](PreviewLoader::ResultPtr r) {
            into = std::move(r);
            if (answers)
                ++*answers;
        });
        return token;
    }

    // Declared before the loader, whose initialiser uses it. It is shared, so a test that replaces
    // the loader keeps the same inspector, with its log and its peak count.
    std::shared_ptr<HeldInspector> inspector = std::make_shared<HeldInspector>();
    std::unique_ptr<PreviewLoader> loader = std::make_unique<PreviewLoader>(inspector);
};

} // namespace

// A and B take the slots and the rest queue. Tiles go ahead of duration reads, but each kind keeps
// its own order: with V1, D1 and D2 waiting, V2 is placed after V1 and before D1.
TEST_F(PreviewLoaderTest, TilesOvertakeWaitingDurationReadsAndAReleasePassesTheSlotOn)
{
    QStringList admitted;
    auto request = [&](const QString &name, bool visible) {
        loader->acquire(visible, PreviewLoader::newToken(), [&admitted, name](bool ok) {
            if (ok)
                admitted << name;
        });
    };
    struct Step {
        const char *name;
        bool visible;
        int active;
        QList<bool> waiting;   // true: a tile's request
    };
    const Step steps[] = {
        {"A", true, 1, {}},
        {"B", false, 2, {}},
        {"V1", true, 2, {true}},
        {"D1", false, 2, {true, false}},
        {"D2", false, 2, {true, false, false}},
        {"V2", true, 2, {true, true, false, false}},
        {"D3", false, 2, {true, true, false, false, false}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        request(QString::fromLatin1(s.name), s.visible);
        EXPECT_EQ(loader->active(), s.active);
        EXPECT_EQ(loader->waiting(), s.waiting);
    }
    EXPECT_EQ(admitted, (QStringList{"A", "B"}));

    const QStringList order{"V1", "V2", "D1", "D2", "D3"};
    for (int i = 0; i < order.size(); ++i) {
        // The event loop is not run here, so the next waiter must be admitted inside release()
        // itself. The active count stays at 2 because the slot changes hands without becoming
        // free.
        loader->release();
        EXPECT_EQ(admitted.last(), order[i]);
        EXPECT_EQ(loader->active(), 2);
    }
    // Nobody waits any more, so the last two holders give their slots back for good.
    loader->release();
    loader->release();
    EXPECT_EQ(loader->active(), 0);
    EXPECT_TRUE(inspector->log().isEmpty());
}

// Neither kind has a slot reserved for it: a tile and a duration read fill both slots in either
// order, and a third request waits even if it is a tile's.
TEST_F(PreviewLoaderTest, AdmitsTwoOfEitherKindAtOnceAndQueuesTheThird)
{
    for (const bool firstVisible : {true, false}) {
        SCOPED_TRACE(firstVisible);
        loader = std::make_unique<PreviewLoader>(inspector);
        int admitted = 0;
        loader->acquire(firstVisible, PreviewLoader::newToken(), [&](bool ok) { admitted += ok; });
        loader->acquire(!firstVisible, PreviewLoader::newToken(), [&](bool ok) { admitted += ok; });
        EXPECT_EQ(admitted, 2);
        EXPECT_TRUE(loader->waiting().isEmpty());
        loader->acquire(firstVisible, PreviewLoader::newToken(), [&](bool ok) { admitted += ok; });
        EXPECT_EQ(admitted, 2);
        EXPECT_EQ(loader->waiting().size(), 1);
    }
}

TEST_F(PreviewLoaderTest, TwoRequestsForOneClipInspectItOnce)
{
    // With both slots taken, both requests queue before any result exists, so the second can find
    // the clip only by looking in the cache again once it is admitted.
    hold();
    hold();
    PreviewLoader::ResultPtr first, second;
    int answers = 0;
    ask("/card/A.mov", first, &answers);
    ask("/card/A.mov", second, &answers);
    EXPECT_EQ(loader->waiting().size(), 2);

    loader->release();   // the first is admitted and inspects
    ASSERT_SOON(inspector->log() == QStringList{"V /card/A.mov"});
    inspector->answer("V /card/A.mov", {clip(1.0, {64, 36}), {}});
    // Its release hands the slot to the second, which finds the result and gives the slot back.
    ASSERT_SOON(answers == 2);
    // Compares pointers: both requests got the same result object. The slot still active is the
    // second one taken by hold().
    EXPECT_EQ(first, second);
    EXPECT_EQ(loader->active(), 1);
    EXPECT_EQ(inspector->log(), QStringList{"V /card/A.mov"});
}

TEST_F(PreviewLoaderTest, ATileGoneWhileWaitingLeavesTheQueueAndGetsNothing)
{
    hold();
    hold();
    PreviewLoader::ResultPtr gone, stays;
    int answers = 0;
    auto token = ask("/card/A.mov", gone, &answers);
    ask("/card/B.mov", stays, &answers);
    loader->cancel(token);
    EXPECT_EQ(loader->waiting().size(), 2);   // removed by a queued call, not inside cancel()
    ASSERT_SOON(loader->waiting().size() == 1);
    EXPECT_EQ(loader->active(), 2);

    loader->release();
    ASSERT_SOON(inspector->log() == QStringList{"V /card/B.mov"});
    inspector->answer("V /card/B.mov", {clip(1.0), {}});
    ASSERT_SOON(stays != nullptr);
    EXPECT_EQ(gone, nullptr);
    // The cancelled request's callback was not run, not even with a null result; the one answer is
    // B's.
    EXPECT_EQ(answers, 1);
}

// A and B are being inspected while C waits. Cancelling A does not interrupt its held inspection,
// but once that ends the slot goes to C, and A's result is neither delivered nor cached.
TEST_F(PreviewLoaderTest, ATileGoneDuringItsInspectionGetsNothingAndTheNextWaiterIsAdmitted)
{
    PreviewLoader::ResultPtr a, b, c;
    auto tokenA = ask("/card/A.mov", a);
    ask("/card/B.mov", b);
    ask("/card/C.mov", c);
    ASSERT_SOON(inspector->log().size() == 2);
    EXPECT_EQ(loader->waiting().size(), 1);

    loader->cancel(tokenA);
    inspector->answer("V /card/A.mov", {clip(1.0, {64, 36}), {}});
    ASSERT_SOON(inspector->log().contains("V /card/C.mov"));
    // Gives an answer wrongly sent for A the chance to arrive before the checks that there is
    // none.
    QCoreApplication::processEvents();
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(loader->cached("/card/A.mov"), nullptr);
    EXPECT_EQ(loader->active(), 2);
}

TEST_F(PreviewLoaderTest, ARequestAlreadyCancelledIsRefusedAtOnceAndNothingIsQueued)
{
    hold();
    hold();
    auto token = PreviewLoader::newToken();
    *token = true;
    // Empty until the callback runs, which tells a refusal (false) from a callback that was never
    // called.
    std::optional<bool> resumed;
    loader->acquire(true, token, [&](bool ok) { resumed = ok; });
    EXPECT_EQ(resumed, false);
    EXPECT_TRUE(loader->waiting().isEmpty());
    EXPECT_EQ(loader->active(), 2);
}

TEST_F(PreviewLoaderTest, AFailedInspectionIsCachedAndAskedFromTheCacheWithoutASlot)
{
    PreviewLoader::ResultPtr first;
    ask("/card/broken.mov", first);
    ASSERT_SOON(!inspector->log().isEmpty());
    inspector->answer("V /card/broken.mov");   // nothing could be read
    ASSERT_SOON(first != nullptr);
    // A failure is a result object without info or image, not a null pointer. Having no pixels, it
    // adds nothing to the cache's cost.
    EXPECT_FALSE(first->info);
    EXPECT_TRUE(first->image.isNull());
    EXPECT_EQ(loader->cachedCost(), 0);

    hold();
    hold();
    PreviewLoader::ResultPtr again;
    ask("/card/broken.mov", again);
    EXPECT_EQ(again, first);   // at once, both slots being busy
    EXPECT_EQ(inspector->log().size(), 1);
}

// Unlike a preview, a duration request queues even when its answer is cached, and looks in the
// cache only once it has a slot.
TEST_F(PreviewLoaderTest, ADurationReadWaitsForASlotThenUsesACachedDuration)
{
    PreviewLoader::ResultPtr seen, unreadable;
    ask("/card/A.mov", seen);
    ask("/card/X.mov", unreadable);
    ASSERT_SOON(inspector->log().size() == 2);
    inspector->answer("V /card/A.mov", {clip(12.5, {64, 36}), {}});
    inspector->answer("V /card/X.mov");
    ASSERT_SOON(seen && unreadable);

    hold();
    hold();
    // The outer optional says whether the callback has run, the inner one whether it was given a
    // duration.
    std::optional<std::optional<double>> cachedAnswer, readAnswer;
    loader->duration("/card/A.mov", PreviewLoader::newToken(), [&](std::optional<double> d) { cachedAnswer = d; });
    loader->duration("/card/X.mov", PreviewLoader::newToken(), [&](std::optional<double> d) { readAnswer = d; });
    EXPECT_EQ(loader->waiting(), (QList<bool>{false, false}));
    EXPECT_FALSE(cachedAnswer);

    loader->release();
    // One release serves both requests: A's is answered from the cache within the call and its
    // slot passes straight on to X's.
    EXPECT_EQ(cachedAnswer, std::optional<double>(12.5));   // from the cache, no media read
    // The slot went on to the second read, which has no duration cached and reads it.
    ASSERT_SOON(inspector->log().size() == 3);
    EXPECT_EQ(inspector->log().last(), "D /card/X.mov");
    inspector->answer("D /card/X.mov", {{}, 3.0});
    ASSERT_SOON(readAnswer);
    EXPECT_EQ(*readAnswer, std::optional<double>(3.0));
    EXPECT_EQ(loader->cachedCount(), 2);   // a duration read adds nothing
    EXPECT_EQ(loader->active(), 1);
}

// Each case reaches one limit alone. Clips without stills cost nothing, so 181 of them meet the
// entry limit; stills of 512 × 512 × 4 bytes are 1 MiB each, so 72 of the 75 stay.
TEST_F(PreviewLoaderTest, TheCacheKeepsBothItsLimitsAndNeverMoreThanTwoInspectionsRun)
{
    struct Case {
        const char *name;
        int clips;
        QSize still;   // RGB32: 4 bytes a pixel
        int entries;
    };
    const Case cases[] = {
        {"entries", 181, {}, PreviewLoader::kMaxEntries},
        // 1 MiB stills: 75 of them would pass 72 MiB.
        {"bytes", 75, {512, 512}, 72},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        loader = std::make_unique<PreviewLoader>(inspector);
        // Sized once and not resized afterwards, since each callback holds a reference to its
        // element.
        std::vector<PreviewLoader::ResultPtr> results(c.clips);
        for (int i = 0; i < c.clips; ++i)
            ask(QStringLiteral("/%1/%2.mov").arg(c.name).arg(i), results[i]);
        for (int i = 0; i < c.clips; ++i) {
            // The case's name is part of the path because the inspector's log spans both cases; a
            // path used twice would look started before it was. Answering in the order asked lets
            // each finished clip make room for the next.
            const QString call = QStringLiteral("V /%1/%2.mov").arg(c.name).arg(i);
            ASSERT_SOON(inspector->log().contains(call));
            inspector->answer(call, {clip(1.0, c.still), {}});
        }
        ASSERT_SOON(std::all_of(results.begin(), results.end(), [](const auto &r) { return r != nullptr; }));
        EXPECT_EQ(loader->cachedCount(), c.entries);
        EXPECT_LE(loader->cachedCost(), PreviewLoader::kMaxCost);
        EXPECT_EQ(loader->active(), 0);
    }
    // The peak covers both cases. Exactly 2 means the limit held and that both slots were in use
    // together.
    EXPECT_EQ(inspector->maxInFlight(), 2);
}

// The size needs both width and height, so 3840 without a height leaves just the rate. A whole
// rate is written without decimals (25), any other here with three (29.97 becomes 29.970).
TEST(ClipFormat, SizeAndRateEitherAloneOrADash)
{
    struct Case {
        std::optional<int64_t> width, height;
        std::optional<double> fps;
        const char *format;
    };
    const Case cases[] = {
        {3840, 2160, 23.976, "3840×2160 · 23.976 FPS"},
        {3840, {}, 25.0, "25 FPS"},
        {{}, {}, 29.97, "29.970 FPS"},
        {{}, {}, 24.0, "24 FPS"},
        {1920, 1080, {}, "1920×1080"},
        {{}, {}, {}, "—"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        ClipInfo info;
        info.width = c.width;
        info.height = c.height;
        info.fps = c.fps;
        EXPECT_EQ(clipFormat(info), QString::fromUtf8(c.format));
    }
    EXPECT_EQ(clipFormat(std::nullopt), "—");
}
