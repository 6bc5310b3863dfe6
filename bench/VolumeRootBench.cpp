// The engine checks every root before and after each file, and reads every copy back uncached:
// what those cost, on the host disk and on a loop-mounted ext4 volume whose UUID comes from
// probing the device (no udev here).
#include "PlatformFiles.h"
#include "VolumeRoot.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

// Waits for the command to end. A shell that can't start or crashes gives a negative code, so it
// counts as a failure like any non-zero exit.
bool sh(const QString &command)
{
    return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}) == 0;
}

// Times check() alone: the root is opened once before the loop, and the label tells whether it
// recorded a UUID.
void checkRoot(benchmark::State &state, const QString &folder)
{
    auto root = VolumeRoot::open(folder, QStringLiteral("bench"));
    if (!root) {
        state.SkipWithError("can't record the root");
        return;
    }
    for (auto _ : state) {
        auto ok = root->check();
        benchmark::DoNotOptimize(ok.ok());
    }
    state.SetLabel(root->uuid ? "with UUID" : "no UUID");
}

void BM_CheckHostFolder(benchmark::State &state)
{
    QTemporaryDir tmp;
    checkRoot(state, tmp.path());
}
BENCHMARK(BM_CheckHostFolder);

void BM_CheckLoopExt4Folder(benchmark::State &state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root to mount");
        return;
    }
    QTemporaryDir tmp;
    const QString img = tmp.filePath(QStringLiteral("v.img")), mnt = tmp.filePath(QStringLiteral("mnt"));
    QDir().mkpath(mnt);
    // Each step runs only if the one before it succeeded. mkfs needs -F because the image is a
    // plain file, and Backup is made after the mount so that it lies on the ext4 volume.
    if (!sh(QStringLiteral("truncate -s 16M %1 && mkfs.ext4 -q -F %1 && mount -o loop %1 %2 && mkdir %2/Backup").arg(img, mnt))) {
        state.SkipWithError("can't mount a loop volume");
        return;
    }
    checkRoot(state, mnt + QStringLiteral("/Backup"));
    // The root opened in checkRoot() is destroyed by now. Unmounting must come before tmp is
    // removed, since the image and the mount point lie in it.
    sh(QStringLiteral("umount %1").arg(mnt));
}
BENCHMARK(BM_CheckLoopExt4Folder);

void BM_WithBackupFolderThreeDeep(benchmark::State &state)
{
    QTemporaryDir tmp;
    QDir().mkpath(tmp.filePath(QStringLiteral("Project/Day 1/A001")));
    auto root = VolumeRoot::open(tmp.path(), QStringLiteral("bench"));
    const QString folder = tmp.filePath(QStringLiteral("Project/Day 1/A001"));
    // The folders and the root are ready before timing starts, so only reaching the folder and the
    // callback are measured.
    for (auto _ : state) {
        auto ok = root->withBackupFolder(folder, false, [](int fd) { benchmark::DoNotOptimize(fd); });
        benchmark::DoNotOptimize(ok.ok());
    }
}
BENCHMARK(BM_WithBackupFolderThreeDeep);

// Read-back of a 64 MiB file in 4 MiB chunks: arg 0 = O_DIRECT, 1 = buffered with dropped pages.
void BM_UncachedReadBack(benchmark::State &state)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("clip.bin"));
    constexpr qint64 kSize = 64 << 20;
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, 'x');
        for (qint64 i = 0; i < kSize; i += block.size()) {
            block[0] = char(i);
            f.write(block);
        }
        // flush() hands Qt's buffer to the kernel and fsync() writes the pages out; dirty pages
        // couldn't be dropped from the cache.
        f.flush();
        ::fsync(f.handle());
    }
    const size_t offset = state.range(0) ? 1 : 0;
    // The extra 4096 bytes leave room for the one-byte offset, which spoils the alignment for arg
    // 1.
    AlignedBuffer buf((4 << 20) + 4096, UncachedReader::kAlignment);
    for (auto _ : state) {
        // Reopened each round, so every pass starts at the beginning of the file.
        auto r = UncachedReader::open(path);
        qint64 total = 0;
        for (ssize_t n; (n = r->read(buf.data() + offset, 4 << 20)) > 0;)
            total += n;
        benchmark::DoNotOptimize(total);
        state.SetLabel(r->direct() ? "O_DIRECT" : "buffered, pages dropped");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_UncachedReadBack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
