#include "Commands.h"
#include "Models.h"
#include "ProxyQueue.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace {

// The deepest folder that holds every source: the proxies mirror the folders below it.
QString commonFolder(const std::vector<QString> &sources)
{
    QStringList common;
    bool first = true;
    for (const QString &s : sources) {
        QStringList parts = QDir::cleanPath(s).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        parts.removeLast();
        if (first) {
            common = parts;
            first = false;
            continue;
        }
        qsizetype n = 0;
        while (n < common.size() && n < parts.size() && common[n] == parts[n])
            ++n;
        common = common.mid(0, n);
    }
    return QLatin1Char('/') + common.join(QLatin1Char('/'));
}

// The record's JSON on one line. The encoder indents; JSON strings hold no raw line break, so
// every line break and the indentation after it can go.
QString oneLine(const QByteArray &json)
{
    QByteArray line;
    line.reserve(json.size());
    for (qsizetype i = 0; i < json.size(); ++i) {
        if (json[i] != '\n') {
            line.append(json[i]);
            continue;
        }
        while (i + 1 < json.size() && json[i + 1] == ' ')
            ++i;
    }
    return QString::fromUtf8(line);
}

const bool registered = registerCommand(
    QStringLiteral("proxy"), QStringLiteral("--preset h2641080p|h264720p|proRes422Proxy1080p SRC... --out DIR"),
    [](const QStringList &args) {
        std::optional<ProxyPreset> preset;
        QString outDir;
        std::vector<QString> sources;
        bool bad = false;
        for (int i = 0; i < args.size(); ++i) {
            if (args[i] == QLatin1String("--preset") && i + 1 < args.size())
                preset = fromRaw<ProxyPreset>(args[++i]), bad = bad || !preset;
            else if (args[i] == QLatin1String("--out") && i + 1 < args.size())
                outDir = args[++i];
            else if (args[i].startsWith(QLatin1String("--")))
                bad = true;
            else
                sources.push_back(QFileInfo(args[i]).absoluteFilePath());
        }
        if (bad || !preset || outDir.isEmpty() || sources.empty()) {
            err() << "usage: offloadctl proxy --preset h2641080p|h264720p|proRes422Proxy1080p SRC... --out DIR\n";
            return 2;
        }

        // Ctrl-C or SIGTERM cancels the batch, so that no temporary folder stays behind.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        std::stop_source cancel;
        std::atomic<bool> finished = false;
        std::thread watcher([&] {
            const timespec step{0, 100'000'000};
            while (!finished) {
                if (sigtimedwait(&signals, nullptr, &step) > 0)
                    cancel.request_stop();
            }
        });

        ProxyQueue::Batch batch;
        batch.sources = sources;
        batch.relativeTo = commonFolder(sources);
        batch.outputDirectory = QFileInfo(outDir).absoluteFilePath();
        batch.preset = *preset;
        bool allMade = true;
        {
            ProxyQueue queue;
            queue.run(
                batch, {},
                [&](const ProxyRecord &r) {
                    allMade = allMade && (r.status == ProxyStatus::generated || r.status == ProxyStatus::alreadyExists);
                    out() << oneLine(encodeProxyRecord(r)) << '\n';
                    out().flush();
                },
                cancel.get_token());
        }
        finished = true;
        watcher.join();
        return allMade ? 0 : 1;
    });
} // namespace
