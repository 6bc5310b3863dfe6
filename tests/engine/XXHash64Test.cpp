/*
 * Compares XXHash64 with fixed digests, with the xxhash library and with the xxhsum tool. The same
 * bytes go in whole and in pieces of many sizes, since the incremental state has to carry an
 * unfinished 32-byte stripe from one update() to the next. The text forms, other seeds, and
 * copying or reading the state half way are covered as well.
 */
#include "XXHash64.h"

#include "ChildProcess.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xxhash.h>

#include <vector>

namespace {

// Cuts data into pieces whose lengths run through pattern again and again, the last one trimmed to
// what is left. The pattern must not be empty and needs a length above 0, or the loop would never
// end. Empty data gives the digest of a state that was never updated.
uint64_t hashInChunks(const QByteArray &data, const std::vector<size_t> &pattern, uint64_t seed = 0)
{
    XXHash64 h(seed);
    size_t at = 0, i = 0;
    const auto n = size_t(data.size());
    while (at < n) {
        const size_t len = std::min(pattern[i++ % pattern.size()], n - at);
        h.update(data.constData() + at, len);
        at += len;
    }
    return h.digest();
}

// `xxhsum -H64` over the given files, one digest text per file, in order.
QStringList xxhsum(const QStringList &paths)
{
    ChildProcess p;
    // A tool that can't be started, takes over 30 s or exits with an error gives an empty list,
    // which the caller takes as a reason to skip.
    if (!p.start(QStringLiteral("xxhsum"), QStringList{QStringLiteral("-H64")} + paths) || !p.waitForFinished(30000)
        || p.exitCode() != 0)
        return {};
    QStringList digests;
    // Each output line starts with the digest, and 64 bits make 16 hex digits; the file name after
    // them is cut off.
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            digests << QString::fromLatin1(line.left(16));
    return digests;
}

struct Sized {
    const char *name;
    QByteArray data;
};

std::vector<Sized> sizedInputs()
{
    std::vector<Sized> v;
    // Sizes just below, at and above one stripe and two, where the handling of leftover bytes
    // changes.
    for (qsizetype size : {0, 1, 31, 32, 33, 63, 64, 4095, 4096})
        v.push_back({"", randomBytes(size)});
    v.push_back({"abc", QByteArray("abc")});
    // The 7 extra bytes leave a tail after many full stripes.
    v.push_back({"several MiB", randomBytes(5 * 1024 * 1024 + 7)});
    return v;
}
} // namespace

TEST(XXHash64, KnownValuesAndTheirTextForms)
{
    // swapped is the same value with its eight bytes in reverse order: ef46...e999 becomes
    // 99e9...46ef.
    struct Case { QByteArray input; const char *canonical, *swapped; };
    const Case cases[] = {
        {QByteArray(), "ef46db3751d8e999", "99e9d85137db46ef"},
        {QByteArray("abc"), "44bc2cf5ad770999", "990977adf52cbc44"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.canonical);
        const uint64_t v = XXHash64::hash(c.input);
        EXPECT_EQ(XXHash64::hex(v), QLatin1String(c.canonical));
        EXPECT_EQ(XXHash64::swappedHex(v), QLatin1String(c.swapped));
    }
    // Small values keep all 16 digits.
    EXPECT_EQ(XXHash64::hex(0), QStringLiteral("0000000000000000"));
    EXPECT_EQ(XXHash64::hex(0xabcULL), QStringLiteral("0000000000000abc"));
    EXPECT_EQ(XXHash64::swappedHex(0xabcULL), QStringLiteral("bc0a000000000000"));
    EXPECT_EQ(XXHash64::hex(0x0fedcba987654321ULL), QStringLiteral("0fedcba987654321"));
    EXPECT_EQ(XXHash64::hex(UINT64_MAX), QStringLiteral("ffffffffffffffff"));
}

// Whole, byte by byte and in splits on either side of the 32-byte stripe, against the
// reference library; every split must give the one-shot value.
TEST(XXHash64, MatchesLibxxhashHoweverTheInputIsSplit)
{
    // In the mixed pattern 3 + 29 fills exactly one stripe, 64 then starts on a boundary, and the
    // single byte after it moves the rest off again.
    const std::vector<std::vector<size_t>> splits = {{1}, {7}, {31}, {32}, {33}, {3, 29, 64, 1, 100}, {65536}};
    for (const Sized &in : sizedInputs()) {
        SCOPED_TRACE(testing::Message() << in.name << " " << in.data.size() << " bytes");
        const uint64_t expected = XXH64(in.data.constData(), size_t(in.data.size()), 0);
        EXPECT_EQ(XXHash64::hash(in.data), expected);
        for (const auto &split : splits)
            EXPECT_EQ(hashInChunks(in.data, split), expected) << "first piece " << split.front();
    }
}

TEST(XXHash64, MatchesLibxxhashForOtherSeeds)
{
    const QByteArray data = randomBytes(1000, 42);
    for (uint64_t seed : {uint64_t(1), uint64_t(0x9E3779B185EBCA87ULL), UINT64_MAX}) {
        // 0 and 5 never fill a stripe, 40 is one stripe and 8 bytes, and 1000 is 31 stripes and 8
        // bytes.
        for (qsizetype size : {0, 5, 40, 1000}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " size " << size);
            EXPECT_EQ(hashInChunks(data.left(size), {13}, seed), XXH64(data.constData(), size_t(size), seed));
        }
    }
}

TEST(XXHash64, CanonicalTextEqualsXxhsum)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList paths, ours;
    int i = 0;
    for (const Sized &in : sizedInputs()) {
        const QString path = dir.filePath(QString::number(i++));
        writeFile(path, in.data);
        paths << path;
        ours << XXHash64::hex(XXHash64::hash(in.data));
    }
    const QStringList theirs = xxhsum(paths);
    if (theirs.isEmpty())
        GTEST_SKIP() << "xxhsum not available";
    EXPECT_EQ(ours, theirs);
}

TEST(XXHash64, DigestAndCopiesLeaveTheStateAlone)
{
    const QByteArray data = randomBytes(200);
    const uint64_t whole = XXH64(data.constData(), size_t(data.size()), 0);
    XXHash64 h;
    // 45 bytes are one full stripe and 13 waiting bytes, so the state is read and copied with a
    // partly filled buffer.
    h.update(data.constData(), 45);
    const uint64_t mid = h.digest();
    EXPECT_EQ(mid, XXH64(data.constData(), 45, 0));
    EXPECT_EQ(h.digest(), mid);

    XXHash64 fork = h;   // a value: goes on by itself
    fork.update("x", 1);
    h.update(data.constData() + 45, size_t(data.size() - 45));
    EXPECT_EQ(h.digest(), whole);
    // The copy saw 45 bytes and "x", 46 in all, and nothing of what h was given afterwards.
    EXPECT_EQ(fork.digest(), XXH64((data.left(45) + "x").constData(), 46, 0));

    // Empty and null input change nothing.
    h.update(nullptr, 10);
    // The null call before this one claims 10 bytes, so the pointer has to be tested before the
    // length is believed.
    h.update(data.constData(), 0);
    EXPECT_EQ(h.digest(), whole);
}
