/*
 * Reads, writes and lists files for tests, generates seeded bytes, and counts a file's cached
 * pages by mapping it and asking the kernel. The functions that touch the disk hold a DriveTouch
 * for their whole body.
 */
#include "TestFiles.h"

#include "DriveGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

QByteArray readFile(const QString &path)
{
    DriveTouch touch("a test's own files, written before the app looks or read after it wrote");
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    DriveTouch touch("a test's own files, written before the app looks or read after it wrote");
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A failed ASSERT returns from this function only; the calling test runs on unless it checks
    // for the failure.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size()) << path.toStdString();
}

QStringList entryNames(const QString &dir)
{
    DriveTouch touch("a test's own files, written before the app looks or read after it wrote");
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray randomBytes(qsizetype size, quint64 seed)
{
    // splitmix64: every seed, zero included, gives a full-quality stream.
    QByteArray out(size, Qt::Uninitialized);
    quint64 state = seed;
    for (qsizetype at = 0; at < size; at += 8) {
        quint64 z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        // The last round copies only what is left: for 10 bytes the second round starts at 8 and
        // copies 2.
        std::memcpy(out.data() + at, &z, size_t(std::min<qsizetype>(8, size - at)));
    }
    return out;
}

int residentPages(const QString &path)
{
    DriveTouch touch("a test's own files, written before the app looks or read after it wrote");
    QFile f(path);
    // An empty file has to leave here, because mmap refuses a length of zero.
    if (!f.open(QIODevice::ReadOnly) || f.size() == 0)
        return 0;
    void *map = ::mmap(nullptr, size_t(f.size()), PROT_READ, MAP_SHARED, f.handle(), 0);
    if (map == MAP_FAILED)
        return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    // One entry per page, rounded up: with 4096-byte pages a file of 4097 bytes needs 2.
    std::vector<unsigned char> vec(size_t((f.size() + page - 1) / page));
    int resident = -1;
    if (::mincore(map, size_t(f.size()), vec.data()) == 0) {
        resident = 0;
        // Only the lowest bit of each entry says whether the page is resident; the others are
        // reserved.
        for (unsigned char v : vec)
            resident += v & 1;
    }
    ::munmap(map, size_t(f.size()));
    return resident;
}
