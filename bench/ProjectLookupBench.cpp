// What the views pay to read projects on the GUI thread: App.projects.project(name) gives every drive
// folder with where it is mounted now, and the picker reads each of its projects as it opens.
// Ten projects in the book, each with a folder on two loop-mounted ext4 drives and one on a
// drive that is not plugged in. Reported per read: the time, and the read() calls the process
// made (syscr of /proc/self/io), which counts the mount table and sysfs files read. The model
// looks for the drives once after each volume change: the last case pays that every time.
#include "HistoryStore.h"
#include "model/AppModel.h"
#include "projects/ProjectBook.h"
#include "setup/Sources.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

constexpr int kProjects = 10;

bool sh(const QString &command)
{
    return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}) == 0;
}

qint64 readCalls()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("syscr:"))
            return line.mid(6).trimmed().toLongLong();
    return 0;
}

// Two labelled ext4 drives mounted below a temporary folder, unmounted (and their loop devices
// freed) on the way out.
struct Drives {
    QTemporaryDir dir;
    QStringList mounted;
    bool add(const QString &label)
    {
        const QString img = dir.filePath(label + QStringLiteral(".img")), at = dir.filePath(label);
        QDir().mkpath(at);
        if (!sh(QStringLiteral("truncate -s 16M '%1' && mkfs.ext4 -q -F -L '%2' '%1' && mount -o loop '%1' '%3'")
                    .arg(img, label, at)))
            return false;
        mounted << at;
        return QDir().mkpath(at + QStringLiteral("/Jobs/Film"));
    }
    ~Drives()
    {
        for (const QString &at : mounted)
            sh(QStringLiteral("umount '%1'").arg(at));
    }
};

struct Book {
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(QStringLiteral("settings.json"))};
    AppModel model{nullptr, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("history"))), &settings};
};

void readProjects(benchmark::State &state, int perIteration, bool afterVolumeChange = false)
{
    if (::geteuid() != 0)
        return state.SkipWithError("needs root to mount");
    Drives drives;
    if (!drives.add(QStringLiteral("BENCH_A")) || !drives.add(QStringLiteral("BENCH_B")))
        return state.SkipWithError("can't mount a loop volume");
    std::vector<DriveFolder> folders;
    for (const QString &at : drives.mounted)
        if (const auto f = DriveFolder::fromUrl(QUrl::fromLocalFile(at + QStringLiteral("/Jobs/Film"))))
            folders.push_back(*f);
    if (folders.size() != 2 || !folders[0].uuid)
        return state.SkipWithError("the drives give no identity");
    folders.push_back({QStringLiteral("00000000-0000-4000-8000-00000000DEAD"), QStringLiteral("GONE"), QStringLiteral("Film")});

    Book book;
    std::vector<ZelkProject> projects;
    for (int i = 0; i < kProjects; ++i) {
        ZelkProject p;
        p.id = QUuid::createUuid();
        p.name = QStringLiteral("Film %1").arg(i);
        p.settings.drives = folders;
        projects.push_back(p);
    }
    book.model.projects()->setProjectBook(projects);

    const QString first = drives.mounted.first() + QStringLiteral("/Jobs/Film");
    qint64 refreshReads = 0;   // the refresh's own, left out of the count
    const qint64 before = readCalls();
    for (auto _ : state) {
        if (afterVolumeChange) {
            state.PauseTiming();
            const qint64 r = readCalls();
            book.model.sources()->refreshVolumes(false);
            refreshReads += readCalls() - r;
            state.ResumeTiming();
        }
        for (int i = 0; i < perIteration; ++i) {
            const QVariant p = book.model.projects()->project(QVariant(QStringLiteral("Film %1").arg(i)));
            const QVariantList d = p.toMap().value(QStringLiteral("settings")).toMap().value(QStringLiteral("drives")).toList();
            if (d.size() != 3 || d[0].toMap().value(QStringLiteral("mountedURL")).toUrl().toLocalFile() != first
                || !d[2].toMap().value(QStringLiteral("mountedURL")).isNull())
                return state.SkipWithError("a drive folder was placed wrongly");
        }
    }
    const double reads = double(readCalls() - before - refreshReads);
    state.counters["readCallsPerProject"] = reads / (double(state.iterations()) * perIteration);
    state.counters["projectsPerIteration"] = perIteration;
}

// A view bound to one project, read again.
void BM_ReadOneProject(benchmark::State &state) { readProjects(state, 1); }
BENCHMARK(BM_ReadOneProject)->Unit(benchmark::kMicrosecond);

// The picker opening over the whole book.
void BM_PickerReadsEveryProject(benchmark::State &state) { readProjects(state, kProjects); }
BENCHMARK(BM_PickerReadsEveryProject)->Unit(benchmark::kMicrosecond);

// The picker opening just after a drive was plugged in or out.
void BM_PickerReadsEveryProjectAfterAVolumeChange(benchmark::State &state) { readProjects(state, kProjects, true); }
BENCHMARK(BM_PickerReadsEveryProjectAfterAVolumeChange)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
