// offloadctl offload: copies one card to every destination with the engine's run, progress on
// standard error, the card record as JSON on standard output; --history appends the record
// to a history.json through the history store.
#include "Commands.h"
#include "HistoryStore.h"
#include "OffloadEngine.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

using namespace Qt::StringLiterals;

// The record and the history keep absolute paths, whatever folder the command ran in.
QString absolute(const QString &path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

const char *kUsage = "--card DIR --name ROLL --dest DIR [--dest DIR ...] [--project NAME] "
                     "[--format mhl11|ascMHL] [--strict] [--md5] [--sha1] [--history FILE]";

struct Args {
    QString card;
    QString name;
    QStringList destinations;
    QString project;
    ManifestFormat format = ManifestFormat::mhl11;
    bool strict = false;
    std::set<AdditionalHashAlgorithm> hashes;
    std::optional<QString> history;
};

std::optional<Args> parse(const QStringList &args)
{
    Args a;
    bool haveCard = false, haveName = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &flag = args[i];
        const bool hasValue = i + 1 < args.size();
        if (flag == u"--card" && hasValue) {
            a.card = absolute(args[++i]);
            haveCard = true;
        } else if (flag == u"--name" && hasValue) {
            a.name = args[++i];
            haveName = true;
        } else if (flag == u"--dest" && hasValue) {
            a.destinations << absolute(args[++i]);
        } else if (flag == u"--project" && hasValue) {
            a.project = args[++i];
        } else if (flag == u"--format" && hasValue) {
            auto f = fromRaw<ManifestFormat>(args[++i]);
            if (!f)
                return std::nullopt;
            a.format = *f;
        } else if (flag == u"--history" && hasValue) {
            a.history = args[++i];
        } else if (flag == u"--strict") {
            a.strict = true;
        } else if (flag == u"--md5") {
            a.hashes.insert(AdditionalHashAlgorithm::md5);
        } else if (flag == u"--sha1") {
            a.hashes.insert(AdditionalHashAlgorithm::sha1);
        } else {
            return std::nullopt;
        }
    }
    if (!haveCard || !haveName || a.destinations.isEmpty())
        return std::nullopt;
    return a;
}

// What the progress line calls each phase.
QString phaseText(OffloadEngine::Phase phase)
{
    switch (phase) {
    case OffloadEngine::Phase::scanning: return u"扫描"_s;
    case OffloadEngine::Phase::copying: return u"拷贝"_s;
    case OffloadEngine::Phase::paused: return u"暂停"_s;
    case OffloadEngine::Phase::finishing: return u"收尾"_s;
    }
    return rawValue(phase);
}

// One line per snapshot, in the order the engine made them: the phase, the share done, the file
// at hand of how many ("拷贝 42.5% 3/8 CLIP/C0003.MOV").
struct ProgressPrinter {
    std::mutex lock;
    int64_t lastSequence = 0;

    void operator()(const OffloadEngine::Progress &p)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (p.sequence <= lastSequence)
            return;
        lastSequence = p.sequence;
        QString line = phaseText(p.phase) + u' ' + QString::number(p.fraction() * 100, 'f', 1) + u"% "_s
            + QString::number(p.fileIndex) + u'/' + QString::number(p.fileCount);
        if (p.failedCount > 0)
            line += u" 失败 "_s + QString::number(p.failedCount);
        if (p.pauseReason)
            line += u" "_s + *p.pauseReason;
        else if (!p.currentFile.isEmpty())
            line += u' ' + p.currentFile;
        err() << line << '\n';
        err().flush();
    }
};

std::atomic<bool> g_interrupted{false};

int offload(const QStringList &raw)
{
    const auto args = parse(raw);
    if (!args) {
        err() << "用法：offloadctl offload " << kUsage << '\n';
        return 2;
    }
    std::optional<HistoryStore> history;
    if (args->history) {
        // The history store owns a folder and keeps history.json inside it.
        const QFileInfo file(*args->history);
        if (file.fileName() != u"history.json") {
            err() << "--history 必须指向名为 history.json 的文件\n";
            return 2;
        }
        history.emplace(file.absolutePath());
    }

    OffloadEngine engine;
    // Ctrl-C cancels the run, which removes its temporary files on the way out. The handler
    // only sets a flag: cancel() takes a lock, which a signal handler must not.
    std::signal(SIGINT, [](int) { g_interrupted = true; });
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        while (!finished) {
            if (g_interrupted)
                engine.cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    ProgressPrinter printer;
    const SourceSpec source{args->card, args->name, std::nullopt};
    const OffloadOptions options(args->strict, args->hashes, args->format, std::nullopt);
    auto record = engine.run(source, args->destinations, args->project, options, std::ref(printer));
    finished = true;
    watcher.join();
    std::signal(SIGINT, SIG_DFL);
    if (!record) {
        err() << record.error().errorDescription() << '\n';
        return 2;
    }
    out() << encodeCardRecord(*record) << '\n';
    out().flush();
    if (history) {
        std::vector<CardRecord> records = history->load();
        records.push_back(*record);
        if (auto saved = history->saveChecked(records); !saved) {
            err() << saved.error().errorDescription() << '\n';
            return 2;
        }
        if (auto aside = history->takeSetAside())
            err() << HistoryStore::setAsideText(*aside) << '\n';
    }
    for (const FileRecord &f : record->failedFiles())
        err() << "未通过校验：" << f.relPath << "：" << f.error.value_or(u"未知错误"_s) << '\n';
    if (!record->mhlComplete())
        err() << u"哈希清单 (MHL) 只写入了 %1 个目的地，共 %2 个"_s.arg(record->mhlFiles.size()).arg(record->destinations.size()) << '\n';
    for (const QString &why : record->manifestErrors.value_or(QStringList()))
        err() << "没有哈希清单：" << why << '\n';
    for (const QString &why : record->notReadBack.value_or(QStringList()))
        err() << "未回读：" << why << '\n';
    return record->success() ? 0 : 1;
}

const bool registered = registerCommand(u"offload"_s, QString::fromLatin1(kUsage), offload);

} // namespace
