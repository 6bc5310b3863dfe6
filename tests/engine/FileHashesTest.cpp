/*
 * Checks FileHashes, which computes an xxHash and, on request, MD5 and SHA-1 over data arriving in
 * pieces. Expected values come from independent sources: the md5sum and sha1sum programs, the
 * xxHash library's one-call function and fixed digests of "abc". Once those agree, oneShot uses
 * FileHashes itself as the reference for the tests on intermediate results, copies and moves.
 */
#include "FileHashes.h"

#include "ExternalTools.h"
#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xxhash.h>

namespace {
using Alg = AdditionalHashAlgorithm;

// The last piece may be shorter than chunk, and empty data leads to no update call at all. A chunk
// of 0 would loop forever.
void feed(FileHashes &h, const QByteArray &data, size_t chunk)
{
    for (qsizetype at = 0; at < data.size(); at += qsizetype(chunk))
        h.update(data.constData() + at, std::min(chunk, size_t(data.size() - at)));
}

// The temporary directory must outlive both tool runs, because it deletes the file when it goes
// out of scope.
std::map<Alg, QString> fromTools(const QByteArray &data)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data"));
    writeFile(path, data);
    return {{Alg::md5, toolDigest(QStringLiteral("md5sum"), {path})},
            {Alg::sha1, toolDigest(QStringLiteral("sha1sum"), {path})}};
}

std::map<Alg, QString> oneShot(const QByteArray &data, const std::set<Alg> &algs)
{
    FileHashes h(algs);
    h.update(data.constData(), size_t(data.size()));
    return h.additional();
}
} // namespace

TEST(FileHashes, AdditionalDigestsEqualMd5sumAndSha1sum)
{
    // Covers empty input, less than one block, exactly one 64-byte block of MD5 and SHA-1, and a
    // long input that ends in a partial block.
    for (qsizetype size : {0, 3, 64, 1024 * 1024 + 3}) {
        SCOPED_TRACE(size);
        const QByteArray data = randomBytes(size);
        const auto expected = fromTools(data);
        // Without these two checks, a tool that failed to run would show up only as a puzzling
        // digest mismatch.
        ASSERT_FALSE(expected.at(Alg::md5).isEmpty()) << "md5sum did not run";
        ASSERT_FALSE(expected.at(Alg::sha1).isEmpty()) << "sha1sum did not run";
        FileHashes h({Alg::md5, Alg::sha1});
        // 4099 is 64 blocks plus 3 bytes, so the pieces keep shifting against the block boundaries
        // and leftover bytes must be carried between updates.
        feed(h, data, 4099);
        EXPECT_EQ(h.additional(), expected);
        EXPECT_EQ(h.xxHash.digest(), XXH64(data.constData(), size_t(data.size()), 0));
    }
}

TEST(FileHashes, GivesExactlyTheDigestsAskedFor)
{
    struct Case { std::set<Alg> asked; bool md5, sha1; };
    const Case cases[] = {{{}, false, false}, {{Alg::md5}, true, false}, {{Alg::sha1}, false, true},
                          {{Alg::md5, Alg::sha1}, true, true}};
    for (const Case &c : cases) {
        FileHashes h(c.asked);
        h.update("abc", 3);
        EXPECT_EQ(h.hasMD5(), c.md5);
        EXPECT_EQ(h.hasSHA1(), c.sha1);
        const auto map = h.additional();
        EXPECT_EQ(map.size(), c.asked.size());
        if (c.md5) {
            EXPECT_EQ(map.at(Alg::md5), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
        }
        if (c.sha1) {
            EXPECT_EQ(map.at(Alg::sha1), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
        }
        // The xxHash is expected in every case, even when no additional digest was asked for.
        EXPECT_EQ(XXHash64::hex(h.xxHash.digest()), QStringLiteral("44bc2cf5ad770999"));
    }
}

// Finishing a digest normally ends its state, so additional must leave the running one untouched.
// Asking twice shows that reading is repeatable, and the second half then shows that hashing can
// go on.
TEST(FileHashes, AdditionalDoesNotDisturbTheRunningState)
{
    const QByteArray data = randomBytes(10000);
    const std::set<Alg> both{Alg::md5, Alg::sha1};
    FileHashes h(both);
    h.update(data.constData(), 5000);
    EXPECT_EQ(h.additional(), oneShot(data.left(5000), both));
    EXPECT_EQ(h.additional(), oneShot(data.left(5000), both));
    h.update(data.constData() + 5000, 5000);
    EXPECT_EQ(h.additional(), oneShot(data, both));
}

TEST(FileHashes, CopiesRunOnIndependently)
{
    const std::set<Alg> both{Alg::md5, Alg::sha1};
    // 777 bytes are 12 blocks of 64 plus 9, so the copies are taken with a partial block pending
    // and must carry those bytes along.
    const QByteArray a = randomBytes(777), b("tail of the original"), c("tail of the copy");
    FileHashes original(both);
    original.update(a.constData(), size_t(a.size()));

    FileHashes copy(original);
    // Starts with no additional algorithms, so the assignment has to bring over the set of
    // algorithms as well as their state.
    FileHashes assigned;
    assigned = original;
    // Original and copy now get different tails while assigned gets none, so any shared state
    // would spoil at least one of the three results.
    original.update(b.constData(), size_t(b.size()));
    copy.update(c.constData(), size_t(c.size()));

    EXPECT_EQ(original.additional(), oneShot(a + b, both));
    EXPECT_EQ(copy.additional(), oneShot(a + c, both));
    EXPECT_EQ(assigned.additional(), oneShot(a, both));
    EXPECT_EQ(copy.xxHash.digest(), XXH64((a + c).constData(), size_t(a.size() + c.size()), 0));

    FileHashes moved(std::move(copy));
    EXPECT_EQ(moved.additional(), oneShot(a + c, both));
    EXPECT_TRUE(copy.additional().empty());   // moved-from stays usable, and asks for nothing
}
